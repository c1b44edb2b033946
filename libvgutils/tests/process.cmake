kx_unit_test(vgutils_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
