# The family operations, QMI mode and the card operations against simulated cards (root:
# private /dev).
kx_unit_test(modemd_families_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/families_test.cpp
  LIBS modemd_core vgfixture modemsim)

kx_unit_test(modemd_cardops_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cardops_test.cpp
  LIBS modemd_core vgfixture modemsim)
