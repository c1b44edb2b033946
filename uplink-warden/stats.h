// uplink-warden: traffic statistics of the links, taken from the kernel's interface counters
// and kept under "/etc/nvstatus/uplink-warden/<link>" across restarts.
#pragma once

#include "uplink.h"

#include <cstdint>
#include <cstdio>

// The counter file; tests point it at a file of their own.
extern const char *uw_stats_source;

// Reads the line of one interface from an open copy of the counter file: 0 with the received
// and transmitted byte counts (64-bit also on 32-bit targets), -1 when the interface has no
// line (logged "interface %s not found in /proc/net/dev") or its line is malformed.
int stats_parse(FILE *f, const char *ifname, uint64_t *rx, uint64_t *tx);

// Fills the link's current samples from the counter file: 0 or -1.
int stats_read(wan_link *link);
// At link configuration: the totals from the link's files, the rate files set to "0".
void stats_load(wan_link *link);
// One sample of an up link: adds what the interface carried since the last sample.
void stats_sample(wan_link *link);
// "reset-stats": totals 0, the reset time in `since`.
void stats_reset(wan_link *link);
// The statistics job of the main loop: one sample of every link that is up.
void stats_job();
