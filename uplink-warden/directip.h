// The WWAN connection modes without pppd: DirectIP (the connection opened by AT commands
// through modemd) and QMI (opened by the QMI daemon); the modem's network device then
// carries the link's interface name and gets its address by DHCP.
#pragma once

#include "uplink.h"

#define QMID_CONTROL_FILE "/tmp/status/qmid/ctl"

int directip_up(wan_link *link);
int directip_down(wan_link *link);        // 0
int directip_supervise(wan_link *link);
int qmi_up(wan_link *link);
int qmi_down(wan_link *link);             // 0
int qmi_supervise(wan_link *link);
// Writes one command into the QMI daemon's control file: 0 or -1.
int qmid_send(const char *text);
