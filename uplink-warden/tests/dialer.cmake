# The dialers: DHCP client (real udhcpc and udhcpd in network namespaces) and PPP (the
# generated files, real pppd's option parser and chat, the stand-in pppd on TUN interfaces).
kx_unit_test(uplink_dhcp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dhcp_test.cpp
  LIBS uwtestfixture
  NATIVE_ONLY)
kx_unit_test(uplink_ppp_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppp_files_test.cpp
  LIBS uwtestfixture
  DEFINES GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
kx_unit_test(uplink_ppp_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppp_peers_test.cpp
  LIBS uwtestfixture modemsim
  NATIVE_ONLY)
kx_unit_test(uplink_ppp_stub_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppp_stub_test.cpp
  LIBS uwtestfixture
  DEFINES PPPSTUB_EXE="$<TARGET_FILE:pppstub>"
  DEPENDS pppstub
  NATIVE_ONLY)
