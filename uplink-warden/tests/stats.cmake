# Traffic statistics on fixture texts and the fake clock (also under qemu-ppc).
kx_unit_test(uplink_stats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stats_test.cpp
  LIBS uwtestfixture)
# ... and on a veth pair in network namespaces of the test's own (root).
kx_unit_test(uplink_stats_ns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stats_ns_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
