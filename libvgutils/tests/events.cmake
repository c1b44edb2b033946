kx_unit_test(vgutils_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture)
