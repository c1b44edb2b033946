# The Ethernet and WLAN link types in network namespaces of the test's own (root): keys,
# bridges, carriers, PPPoE against stub programs, WLAN with recorded radio answers.
kx_unit_test(uplink_eth_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eth_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
kx_unit_test(uplink_pppoe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pppoe_test.cpp
  LIBS uwtestfixture
  DEFINES PPPSTUB_EXE="$<TARGET_FILE:pppstub>"
  DEPENDS pppstub
  NATIVE_ONLY)
kx_unit_test(uplink_eth_dhcp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eth_dhcp_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
kx_unit_test(uplink_wlan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wlan_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
# uplink-warden as a process with Ethernet links (root): each group its own test entry, so
# that the slow ones run side by side.
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(uplink_eth_daemon_test ${CMAKE_CURRENT_LIST_DIR}/eth_daemon_test.cpp)
  target_link_libraries(uplink_eth_daemon_test PRIVATE uplinkharness ${KX_GTEST_LIBS})
  target_compile_definitions(uplink_eth_daemon_test PRIVATE
                             UPLINK_WARDEN_EXE="$<TARGET_FILE:uplink-warden>")
  add_dependencies(uplink_eth_daemon_test uplink-warden)
  foreach(group DeactivateAndActivateThroughTheFifo LinkWithoutCarrierDialsUntilItsTimeoutAgainAndAgain
                SigtermTakesUpLinksDownWithTheirRoutesAndDirectories AFifoAsThePingStateFileHoldsNothingUp
                ALinkToKmsgAsThePingStateFileHoldsNothingUp)
    kx_system_test(uplink_eth_daemon_${group} COMMAND uplink_eth_daemon_test
                   --gtest_filter=EthDaemon.${group} TIMEOUT 180)
  endforeach()
endif()
# make bench: failover and switchback times of the daemon (root, network namespaces).
if(NOT KX_CROSS AND NOT KX_FUZZ)
  kx_benchmark(uplink_failover_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_failover.cpp
    LIBS uplinkharness)
  if(TARGET uplink_failover_bench)
    target_compile_definitions(uplink_failover_bench PRIVATE
                               UPLINK_WARDEN_EXE="$<TARGET_FILE:uplink-warden>")
    add_dependencies(uplink_failover_bench uplink-warden)
  endif()
endif()
