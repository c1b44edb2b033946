kx_unit_test(vgutils_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
kx_fuzz_target(fuzz_makeargv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_makeargv.cpp
  LIBS ${VGUTILS_TEST_LIB})
