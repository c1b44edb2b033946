# surveyor's unit tests with a fake clock and pinger and the stand-in configuration daemon
# in a child process (portable: also run under qemu-ppc).
find_package(Threads REQUIRED)
kx_unit_test(surveyor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surveyor_test.cpp
  LIBS surveyor_core vgfixture configd_standin Threads::Threads)
if(TARGET surveyor_test)
  vg_loglevel_module(surveyor_test "surveyor")
endif()

# Pings for real in network namespaces, and the real program there (needs root; native and
# sanitizer builds only).
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(surveyor_ns_test ${CMAKE_CURRENT_LIST_DIR}/ping_ns_test.cpp)
  target_link_libraries(surveyor_ns_test PRIVATE surveyor_core vgfixture configd_standin
                        ${KX_GTEST_LIBS} Threads::Threads)
  vg_loglevel_module(surveyor_ns_test "surveyor")
  target_compile_definitions(surveyor_ns_test PRIVATE SURVEYOR_EXE="$<TARGET_FILE:surveyor>")
  add_dependencies(surveyor_ns_test surveyor)
  kx_system_test(surveyor_ns COMMAND surveyor_ns_test TIMEOUT 180)
endif()

kx_benchmark(surveyor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surveyor_bench.cpp
  LIBS surveyor_core vgfixture configd_standin GTest::gtest Threads::Threads)
if(TARGET surveyor_bench)
  vg_loglevel_module(surveyor_bench "surveyor")
endif()
