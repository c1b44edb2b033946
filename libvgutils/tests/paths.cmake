kx_unit_test(vgutils_paths_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp
  LIBS ${VGUTILS_TEST_LIB})
