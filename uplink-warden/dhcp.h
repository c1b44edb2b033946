// The DHCP client of a link: udhcpc with a generated event script that reports each event
// into the notify FIFO as "dhcp-" and the event's name.
#pragma once

#include "uplink.h"

#include <string>

#define DHCP_CLIENT_PROGRAM "/sbin/udhcpc"

// "/var/run/udhcpc-<link>.script" and ".pid" (board paths, before the path seam).
std::string dhcp_script_path(const wan_link *link);
std::string dhcp_pid_path(const wan_link *link);
// The script's text for the link.
std::string dhcp_script_text(const wan_link *link);

// Writes the client script (mode 0555): the link's state, or -1.
int dhcp_write_script(wan_link *link);
// Deletes the pid file and the script: the link's state.
int dhcp_remove_files(wan_link *link);
// The client's process id, 0 when none runs.
pid_t dhcp_pid(const wan_link *link);
// Starts the client on the link's interface: dialing, the link's state (a client of a
// dialing link already runs), or -1.
int dhcp_start(wan_link *link);
// Stops a running client (SIGQUIT, then SIGKILL): 0.
int dhcp_stop(wan_link *link);
// Down for an up link whose client is gone; otherwise the link's state.
int dhcp_check(wan_link *link);
// Takes a "dhcp-" word into the link. take_dns: the lease's name servers become the
// link's (WWAN links always; Ethernet and WLAN links when their name-server negotiation
// is on).
int dhcp_result(wan_link *link, const char *word, int take_dns);
