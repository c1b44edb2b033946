# uplink-warden as a process in network namespaces (root): native and sanitizer builds.
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(uplink_daemon_test ${CMAKE_CURRENT_LIST_DIR}/daemon_test.cpp)
  target_link_libraries(uplink_daemon_test PRIVATE uplinkharness ${KX_GTEST_LIBS})
  target_compile_definitions(uplink_daemon_test PRIVATE
                             UPLINK_WARDEN_EXE="$<TARGET_FILE:uplink-warden>")
  add_dependencies(uplink_daemon_test uplink-warden)
  kx_system_test(uplink_daemon COMMAND uplink_daemon_test TIMEOUT 120)
endif()

# The road of a cellular connection: the daemon with the fake modemd and the stand-in pppd.
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(uplink_wwan_road_test ${CMAKE_CURRENT_LIST_DIR}/wwan_road_test.cpp)
  target_link_libraries(uplink_wwan_road_test PRIVATE uplinkharness modemsim vgutils ${KX_GTEST_LIBS})
  target_compile_definitions(uplink_wwan_road_test PRIVATE
                             UPLINK_WARDEN_EXE="$<TARGET_FILE:uplink-warden>"
                             PPPSTUB_EXE="$<TARGET_FILE:pppstub>")
  add_dependencies(uplink_wwan_road_test uplink-warden pppstub)
  kx_system_test(uplink_wwan_road COMMAND uplink_wwan_road_test TIMEOUT 120)
endif()
