# The family operations, QMI mode and the card operations against simulated cards (root:
# private /dev).
kx_unit_test(modemd_families_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/families_test.cpp
  LIBS modemd_core vgfixture modemsim)

kx_unit_test(modemd_cardops_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cardops_test.cpp
  LIBS modemd_core vgfixture modemsim)

# The real daemon bringing up a simulated card of every family.
kx_unit_test(modemd_bringup_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bringup_test.cpp
  LIBS vgfixture modemsim)
if(TARGET modemd_bringup_test)
  add_dependencies(modemd_bringup_test modemd)
endif()

# make bench: the AT engine's byte-wise write and one round trip on a pty.
kx_benchmark(modemd_at_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_at.cpp
  LIBS modemd_core vgfixture modemsim)

# Card reset and SIM switch against simulated cards (root: private /dev).
kx_unit_test(modemd_reset_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reset_test.cpp
  LIBS modemd_core vgfixture modemsim)
if(TARGET modemd_reset_test)
  # About a minute of cards coming back and failing (gpsd's 3 s pause, AT timeouts).
  set_tests_properties(modemd_reset_test PROPERTIES LABELS "unit;slow")
endif()
