kx_unit_test(modemd_loglevel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loglevel_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
if(TARGET modemd_loglevel_test)
  vg_loglevel_module(modemd_loglevel_test "modemd")
endif()
