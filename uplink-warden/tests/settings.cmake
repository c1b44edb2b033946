# The settings reader: portable, so its tests also run under qemu-ppc.
find_package(Threads REQUIRED)
kx_unit_test(uplink_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS uwsettings Threads::Threads)
kx_fuzz_target(fuzz_settings_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_line.cpp
  LIBS uwsettings)
kx_fuzz_target(fuzz_settings_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_file.cpp
  LIBS uwsettings)
kx_unit_test(uplink_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LIBS uwsettings vgfixture)
