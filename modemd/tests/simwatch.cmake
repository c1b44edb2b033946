# The master's SIM watcher with the driver as a FIFO and fake card servers (root: private
# /dev); the unopenable driver runs the real daemon.
kx_unit_test(modemd_simwatch_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simwatch_test.cpp
  LIBS modemd_core vgfixture modemsim)
if(TARGET modemd_simwatch_test)
  add_dependencies(modemd_simwatch_test modemd)
endif()

# A hawk answering the master's reset after 40 s, and one never answering (60 s): "slow".
kx_unit_test(modemd_simwatch_slow_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simwatch_slow_test.cpp
  LIBS modemd_core vgfixture modemsim)
if(TARGET modemd_simwatch_slow_test)
  set_tests_properties(modemd_simwatch_slow_test PROPERTIES LABELS "unit;slow" TIMEOUT 300)
endif()
