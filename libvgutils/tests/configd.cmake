# Configuration-daemon client against the stand-in daemon (run in a child process, so the
# test is portable and also runs on the PowerPC build).
kx_unit_test(vgutils_configd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/configd_test.cpp
             LIBS ${VGUTILS_TEST_LIB} configd_standin)

# The stand-in daemon as a program: options, path seam, clean stop, persistence.
if(NOT KX_CROSS AND NOT KX_FUZZ)
  add_executable(vgutils_configd_program_test ${CMAKE_CURRENT_LIST_DIR}/configd_program_test.cpp)
  target_link_libraries(vgutils_configd_program_test PRIVATE vgutils ${KX_GTEST_LIBS} kx_testsupport)
  target_compile_definitions(vgutils_configd_program_test PRIVATE
                             CONFIGD_STANDIN_EXE="$<TARGET_FILE:configd-standin>")
  add_dependencies(vgutils_configd_program_test configd-standin)
  kx_system_test(vgutils_configd_program COMMAND vgutils_configd_program_test)
endif()
