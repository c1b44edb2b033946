/* libvgutils: the router daemons' shared utility library. Usable from C and C++. */
#ifndef VGUTILS_H
#define VGUTILS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The daemons' path seam: puts $ROUTER_ROOT in front of a fixed board path ("/tmp/status",
 * "/etc/...", "/var/run", "/var/log", "/proc/sysinfo", "/sys/...", "/dev/...", outside
 * programs) when the variable is set. Paths that stay real (/proc/self, /proc/<pid>,
 * /proc/net, /bin/sh, /dev/null, and what a network namespace gives: /proc/net, /proc/sys/net,
 * /sys/class/net) and relative paths come back unchanged. The result lives in one of a ring
 * of eight per-thread buffers, so up to eight results may be used at once. A prefixed path
 * longer than 4095 characters comes back as the empty text. */
const char *vg_path(const char *board_path);

#ifdef __cplusplus
}
#endif

/* Groups kept in their own headers. */
#include "vgutils_configd.h"
#include "vgutils_ping.h"

#endif
