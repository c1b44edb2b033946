# Link table, status tree, notify FIFO, state machine and election, in-process with a scripted
# link type and a fake clock.
add_library(uwtestfixture STATIC ${CMAKE_CURRENT_LIST_DIR}/uw_fixture.cpp)
target_link_libraries(uwtestfixture PUBLIC uplinkcore vgfixture ${KX_GTEST_LIBS})
target_include_directories(uwtestfixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
kx_unit_test(uplink_links_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp
  LIBS uwtestfixture)
kx_unit_test(uplink_notify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_test.cpp
  LIBS uwtestfixture)
kx_unit_test(uplink_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  LIBS uwtestfixture)
kx_unit_test(uplink_elect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/elect_test.cpp
  LIBS uwtestfixture)
kx_unit_test(uplink_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loop_test.cpp
  LIBS uwtestfixture)
find_package(Threads REQUIRED)
kx_unit_test(uplink_resolver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resolver_test.cpp
  LIBS uwtestfixture Threads::Threads)
