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

# The real program in a temporary board root (native and sanitizer builds).
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(lamp_warden_program_test ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp)
  target_include_directories(lamp_warden_program_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(lamp_warden_program_test PRIVATE vgfixture ${KX_GTEST_LIBS} Threads::Threads)
  target_compile_definitions(lamp_warden_program_test PRIVATE
                             LAMP_WARDEN_EXE="$<TARGET_FILE:lamp-warden>")
  add_dependencies(lamp_warden_program_test lamp-warden)
  kx_system_test(lamp_warden_program COMMAND lamp_warden_program_test TIMEOUT 120)
endif()

kx_benchmark(lamp_warden_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lamp_bench.cpp
  LIBS lampwarden_core vgfixture)
if(TARGET lamp_warden_bench)
  vg_loglevel_module(lamp_warden_bench "lamp-warden")
endif()
