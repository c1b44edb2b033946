# lamp-warden's unit tests: LED values and output, sources, options, layout and loop with
# a fake sleep and recorded LED writes (portable: also run under qemu-ppc).
find_package(Threads REQUIRED)
kx_unit_test(lamp_warden_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/leds_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sources_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loop_test.cpp
  LIBS lampwarden_core vgfixture Threads::Threads)
if(TARGET lamp_warden_test)
  vg_loglevel_module(lamp_warden_test "lamp-warden")
endif()
