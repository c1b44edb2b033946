// The wireless requests of the WLAN link type: the wireless-extensions socket and the
// interface ioctls on it. Tests replace them with recorded results.
#pragma once

#include <net/if.h>
#include <linux/wireless.h>

struct uplink_wireless {
    int (*open)();                                       // a socket, or -1
    int (*request)(int fd, unsigned long request, struct iwreq *wrq); // 0, or -1 with errno
    void (*close)(int fd);
};
extern uplink_wireless uw_wireless;

// Puts back the real socket and ioctls.
void wireless_default_seam();
