# The control socket against a scripted card (root: private /dev, peers of other users).
kx_unit_test(modemd_ctrl_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctrl_test.cpp
  LIBS modemd_core vgfixture)

# client_command over arbitrary commands on a scripted card.
kx_fuzz_target(fuzz_modemd_ctrl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ctrl.cpp
  LIBS modemd_core)

# make bench: a hayes exchange through the socket against the same on the pty.
if(NOT KX_CROSS)
  kx_benchmark(modemd_ctrl_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ctrl.cpp
    LIBS modemd_at vgfixture modemsim)
endif()

# The socket end to end: the hawk's loop, the AT engine on a simulated card and the
# library's client (root: private /dev, bind-mounted ptys).
kx_unit_test(modemd_ctrl_sim_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctrl_sim_test.cpp
  LIBS modemd_at vgfixture modemsim)

# The real daemon with a simulated card and the library's client.
kx_unit_test(modemd_ctrl_daemon_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctrl_daemon_test.cpp
  LIBS ${VGUTILS_TEST_LIB} vgfixture modemsim)
if(TARGET modemd_ctrl_daemon_test)
  add_dependencies(modemd_ctrl_daemon_test modemd)
endif()
