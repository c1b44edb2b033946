kx_unit_test(vgutils_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
kx_unit_test(vgutils_strings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/c_usage.c
  LIBS ${VGUTILS_TEST_LIB})
