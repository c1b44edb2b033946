# Ping: runs in network namespaces joined by veth pairs, so it needs root and real
# interfaces; native and sanitizer builds only.
if(NOT KX_CROSS AND NOT KX_FUZZ)
  find_package(Threads REQUIRED)
  add_executable(vgutils_ping_test ${CMAKE_CURRENT_LIST_DIR}/ping_test.cpp)
  target_link_libraries(vgutils_ping_test PRIVATE vgutils ${KX_GTEST_LIBS} Threads::Threads)
  kx_system_test(vgutils_ping COMMAND vgutils_ping_test TIMEOUT 180)
endif()
