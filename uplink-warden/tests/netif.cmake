# Interface operations in network namespaces of their own (root, real interfaces): native and
# sanitizer builds only.
kx_unit_test(uplink_netif_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netif_test.cpp
  LIBS uplinkcore vgfixture
  NATIVE_ONLY)

# Routing, passthrough, hooks and events with the real ip program in network namespaces.
kx_unit_test(uplink_routing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/routing_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
kx_unit_test(uplink_ping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ping_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
