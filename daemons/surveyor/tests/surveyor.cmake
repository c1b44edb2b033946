# surveyor's unit tests with a fake clock and pinger and the stand-in configuration daemon
# in a child process (portable: also run under qemu-ppc).
find_package(Threads REQUIRED)
kx_unit_test(surveyor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/surveyor_test.cpp
  LIBS surveyor_core vgfixture configd_standin Threads::Threads)
if(TARGET surveyor_test)
  vg_loglevel_module(surveyor_test "surveyor")
endif()
