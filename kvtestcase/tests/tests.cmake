# The test tool's tests: in-process unit tests per test group (also under qemu-ppc) and a
# process test of the program itself.
set(_tc_tests ${CMAKE_CURRENT_LIST_DIR})
kx_unit_test(kvtestcase_entry_test
  SOURCES ${_tc_tests}/entry_test.cpp
  LIBS kvtest_core vgfixture)
kx_unit_test(kvtestcase_board_test
  SOURCES ${_tc_tests}/board_test.cpp
  LIBS kvtest_core vgfixture)
kx_unit_test(kvtestcase_io_test
  SOURCES ${_tc_tests}/io_test.cpp
  LIBS kvtest_core vgfixture)

if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(kvtestcase_process_test ${_tc_tests}/process_test.cpp)
  target_link_libraries(kvtestcase_process_test PRIVATE vgfixture ${KX_GTEST_LIBS})
  add_dependencies(kvtestcase_process_test kvtestcase)
  target_compile_definitions(kvtestcase_process_test PRIVATE
    KVTESTCASE_BIN="$<TARGET_FILE:kvtestcase>")
  kx_system_test(kvtestcase_process_test COMMAND kvtestcase_process_test)
endif()
kx_unit_test(kvtestcase_eth_test
  SOURCES ${_tc_tests}/eth_test.cpp
  LIBS kvtest_core vgfixture)
# The regression case runs the ping tool 800 times: on a busy machine that takes minutes.
if(TEST kvtestcase_eth_test)
  set_tests_properties(kvtestcase_eth_test PROPERTIES TIMEOUT 900)
endif()
# Interface requests on a veth pair: native only (qemu-user does not pass the Ethernet
# tool requests on).
kx_unit_test(kvtestcase_eth_netns_test NATIVE_ONLY
  SOURCES ${_tc_tests}/eth_netns_test.cpp
  LIBS kvtest_core vgfixture)
kx_unit_test(kvtestcase_wlan_test
  SOURCES ${_tc_tests}/wlan_test.cpp
  LIBS kvtest_core vgfixture)
kx_unit_test(kvtestcase_gps_test
  SOURCES ${_tc_tests}/gps_test.cpp
  LIBS kvtest_core vgfixture)
kx_fuzz_target(fuzz_kvtestcase_gps
  SOURCES ${_tc_tests}/fuzz_gps.cpp
  LIBS kvtest_core)
# The whole GNSS test in a child process on a pty: native only.
kx_unit_test(kvtestcase_gps_flow_test NATIVE_ONLY
  SOURCES ${_tc_tests}/gps_flow_test.cpp
  LIBS kvtest_core vgfixture util)
kx_unit_test(kvtestcase_uart_test
  SOURCES ${_tc_tests}/uart_test.cpp
  LIBS kvtest_core vgfixture kx_ptyfix)

# The shared test helpers (tc_fixture.h) of every test program that this build has.
foreach(t kvtestcase_entry_test kvtestcase_board_test kvtestcase_io_test kvtestcase_eth_test
          kvtestcase_eth_netns_test kvtestcase_wlan_test kvtestcase_gps_test
          kvtestcase_gps_flow_test kvtestcase_uart_test)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${_tc_tests})
  endif()
endforeach()
kx_unit_test(kvtestcase_qmi_lines_test
  SOURCES ${_tc_tests}/qmi_lines_test.cpp
  LIBS kvtest_core)
# The terminal-device test against the modem simulator (ptys on board nodes): native only.
if(TARGET modemsim)
  kx_unit_test(kvtestcase_qmi_tty_test NATIVE_ONLY
    SOURCES ${_tc_tests}/qmi_tty_test.cpp
    LIBS kvtest_core vgfixture modemsim)
  if(TARGET kvtestcase_qmi_tty_test)
    target_include_directories(kvtestcase_qmi_tty_test PRIVATE ${_tc_tests})
  endif()
endif()
# The modem test through modemd against the fake modemd, and the slot and power methods.
if(TARGET modemsim)
  kx_unit_test(kvtestcase_modem_test NATIVE_ONLY
    SOURCES ${_tc_tests}/modem_test.cpp
    LIBS kvtest_core vgfixture modemsim)
  if(TARGET kvtestcase_modem_test)
    target_include_directories(kvtestcase_modem_test PRIVATE ${_tc_tests})
  endif()
endif()
