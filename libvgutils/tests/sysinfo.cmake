kx_unit_test(vgutils_sysinfo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysinfo_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
