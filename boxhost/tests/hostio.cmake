# The status, configuration, event, voice, page, SNMP, LED, update and maintenance handlers: parser units, fuzz targets
# and tests through the mount (root, private namespaces; see testing/boxhost).
find_package(Threads REQUIRED)
foreach(t parsers hostio)
  kx_unit_test(boxhost_${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS boxhost_core Threads::Threads
    NATIVE_ONLY)
endforeach()
# The SMS handler asks the configuration daemon whether smsd is active.
if(TARGET boxhost_hostio_test)
  target_link_libraries(boxhost_hostio_test PRIVATE configd_standin)
endif()

kx_fuzz_target(fuzz_config_set SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_config_set.cpp LIBS boxhost_core)
# LED commands, checked with lamp-warden's reader of the override files.
kx_unit_test(boxhost_led_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/led_test.cpp
  LIBS boxhost_core lampwarden_core Threads::Threads
  NATIVE_ONLY)

kx_fuzz_target(fuzz_snmp_command SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_snmp_command.cpp LIBS boxhost_core)
kx_fuzz_target(fuzz_update_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_url.cpp LIBS boxhost_core)
kx_fuzz_target(fuzz_page_fields SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_page_fields.cpp LIBS boxhost_core)

find_program(BOXHOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(BOXHOST_PYTHON)
  foreach(t status_config event_voice page led_update_various snmp hostile)
    kx_system_test(boxhost_${t}_test
      COMMAND ${CMAKE_COMMAND} -E env BOXHOST=$<TARGET_FILE:boxhost>
              CONFIGD_STANDIN=$<TARGET_FILE:configd-standin>
              ${BOXHOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.py
      TIMEOUT 300)
  endforeach()
endif()
