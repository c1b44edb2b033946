# Interface operations in network namespaces of their own (root, real interfaces): native and
# sanitizer builds only.
kx_unit_test(uplink_netif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netif_test.cpp
  LIBS uplinkcore vgfixture
  NATIVE_ONLY)
