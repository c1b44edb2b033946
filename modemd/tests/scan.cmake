# The network scan's answer walk, list and payload (portable).
kx_unit_test(modemd_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp
  LIBS modemd_core vgfixture)

# The scan answer's group walk over arbitrary answers.
if(NOT KX_CROSS)
  kx_fuzz_target(fuzz_modemd_scan
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_scan.cpp
    LIBS modemd_core)
endif()

# Scan, registration and short messages against a simulated card (root: private /dev);
# the 10 s prompt timeouts add up to about a minute: label "slow".
kx_unit_test(modemd_scan_sms_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_sms_test.cpp
  LIBS modemd_core vgfixture modemsim)
if(TARGET modemd_scan_sms_test)
  set_tests_properties(modemd_scan_sms_test PROPERTIES LABELS "unit;slow")
endif()

# "scan", "sms" and a SIM switch between two hawks through the real daemon.
kx_unit_test(modemd_scan_sms_daemon_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_sms_daemon_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture modemsim)
if(TARGET modemd_scan_sms_daemon_test)
  add_dependencies(modemd_scan_sms_daemon_test modemd)
  set_tests_properties(modemd_scan_sms_daemon_test PROPERTIES LABELS "unit;slow")
endif()

# make bench: a second client's wait while a first client's scan occupies the hawk.
if(NOT KX_CROSS)
  kx_benchmark(modemd_busy_hawk_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_busy_hawk.cpp
    LIBS ${VGUTILS_TEST_LIB} vgfixture modemsim GTest::gtest)
  if(TARGET modemd_busy_hawk_bench)
    add_dependencies(modemd_busy_hawk_bench modemd)
    target_compile_definitions(modemd_busy_hawk_bench PRIVATE KX_BUILD_DIR="${CMAKE_BINARY_DIR}")
  endif()
endif()
