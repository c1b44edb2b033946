# Tables of the hawk core and the card files (portable).
kx_unit_test(modemd_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tables_test.cpp
  LIBS modemd_core vgfixture)

# The hawk core, card files and ports with the system log captured; simulated cards.
kx_unit_test(modemd_hawk_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hawk_test.cpp
  LIBS modemd_core vgfixture modemsim)

# The real daemon in a board root.
kx_unit_test(modemd_master_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_test.cpp
  LIBS vgfixture modemsim)
if(TARGET modemd_master_test)
  add_dependencies(modemd_master_test modemd)
endif()

# card_wait's 60 tries take a minute: label "slow" (runs in parallel with the rest).
kx_unit_test(modemd_card_wait_slow_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_wait_slow_test.cpp
  LIBS modemd_core vgfixture)
if(TARGET modemd_card_wait_slow_test)
  set_tests_properties(modemd_card_wait_slow_test PROPERTIES LABELS "unit;slow")
endif()

# The AT engine's request blocks, answer matching and masking.
kx_unit_test(modemd_at_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_test.cpp
  LIBS modemd_at vgfixture)

# at_complete and regex_capture over arbitrary answers.
if(NOT KX_CROSS)
  kx_fuzz_target(fuzz_modemd_at
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_at.cpp
    LIBS modemd_at)
endif()

# The AT engine against simulated cards (root: private /dev).
kx_unit_test(modemd_at_sim_test NATIVE_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/at_sim_test.cpp
  LIBS modemd_at vgfixture modemsim)
