# WWAN links: cards and SIMs, readiness, AT commands and the WWAN link type, in-process
# against board trees and the fake modemd (native and sanitizer builds only).
kx_unit_test(uplink_cards_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cards_test.cpp
  LIBS uwtestfixture modemsim
  NATIVE_ONLY)
kx_unit_test(uplink_wwan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wwan_test.cpp
  LIBS uwtestfixture modemsim
  NATIVE_ONLY)
kx_unit_test(uplink_directip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/directip_test.cpp
  LIBS uwtestfixture modemsim
  NATIVE_ONLY)
