// surveyor: supervises the router. It pings the WAN links that uplink-warden reports as up
// and publishes each link's verdict as its "ping-state" file, takes emergency action when
// links stay down too long, raises events when the digital inputs and outputs change,
// restarts IPsec and gpsd when their tunnels or signal stay down, keeps a time stamp of
// the wall clock and feeds the watchdog daemon.
//
// Every fixed board path and outside program goes through vg_path. The clock (seconds since
// boot) and the sleep share one seam, and the pings another, so that tests run 30 passes,
// 180 s, 1800 s or a maximum downtime in milliseconds. Pass functions take "now".
#pragma once

#include "vgutils.h"

#include <csignal>
#include <cstdint>
#include <ctime>

// ---------------------------------------------------------------------------------------
// Seams
// ---------------------------------------------------------------------------------------

// Seconds since boot and a sleep of whole seconds (the default sleep returns early when a
// signal arrives).
struct sv_clock_ops {
    time_t (*now)(void);
    void (*sleep)(unsigned seconds);
};
extern const sv_clock_ops sv_clock_real;
extern const sv_clock_ops *sv_clock;

// One echo over a link's interface: 0 when answered. raw: rawping with the link's
// gateway; icmp: icmpping (links with IP pass-through).
struct sv_ping_ops {
    int (*raw)(const char *ifname, const char *target, const char *gateway, int timeout_ms);
    int (*icmp)(const char *ifname, const char *target, int timeout_ms);
};
extern const sv_ping_ops sv_ping_real;
extern const sv_ping_ops *sv_ping;

// ---------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------

enum { SV_ACTION_NONE = 0, SV_ACTION_RESTART = 1, SV_ACTION_REBOOT = 2 };
enum { SV_LINK_UNSEEN = 0, SV_LINK_DOWN = 1, SV_LINK_UP = 2 };
enum { SV_PING_NONE = 0, SV_PING_DOWN = 1, SV_PING_UP = 2 };
enum { SV_UNSET = 0, SV_DOWN = 1, SV_UP = 2 };

// One configured ping check ("surveyor.ping.N.").
struct sv_ping_config {
    list_node node;
    char name[8];       // "ping%d"
    char link[16];      // "all" or "wanlink%d"
    char primary[64];
    char secondary[64];
    int32_t timeout;    // ms per echo
    int32_t interval;   // s between checks
    int32_t retry;      // s between checks while failing; -1: not set
    int32_t maxfailures;
    int32_t maxdowntime; // s
    int32_t action;      // SV_ACTION_*
};

// A check: one configuration applied to one link.
struct sv_check {
    list_node node;
    sv_ping_config *config;
    int32_t failures;
    time_t lastcheck;   // 0 before the first
    time_t lastsuccess;
};

// A supervised WAN link (its configuration file exists).
struct sv_link {
    list_node node;
    int index;
    char name[31];
    int state;          // SV_LINK_*
    int ping_state;     // SV_PING_*
    char dir[1024];     // status directory (board path)
    int passthru;
    char gateway[64];
    char interface[32];
    list_node checks;
};

struct sv_tunnel {
    int state;          // SV_UNSET, SV_DOWN, SV_UP
    time_t since;
};

struct surveyor_state {
    list_node configs;
    list_node links;
    time_t now;
    int wd_failures;
    uint32_t dio_word;
    time_t dio_time;    // 0: never read
    int max_wan_links;
    int ping_on;
    int max_ipsec;
    sv_tunnel *tunnels;
    time_t ipsec_last;
    int gnss_state;
    time_t gnss_since;
    time_t gnss_last;
    time_t stamp_last;
    unsigned long passes;
    systeminfo_table *sysinfo;
};

// Logs one line (1024 bytes at most) to the system log; fatal ends the process with 1.
void sv_log(int fatal, int priority, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Clears the state (lists empty).
void sv_state_clear(surveyor_state *st);

// ---------------------------------------------------------------------------------------
// Ping supervision
// ---------------------------------------------------------------------------------------

// Reads MAX_WAN_LINKS, the supervised links and the checks. 0, or -1 (all released).
int sv_ping_init(surveyor_state *st);
// Reads check n through an open connection: 1 read, 0 absent or ignored, -1 failed.
int sv_ping_read_config(surveyor_state *st, configd_connection *conn, int n);
// The link pass for every link, then the downtime pass.
void sv_ping_pass(surveyor_state *st, time_t now);
void sv_link_pass(surveyor_state *st, sv_link *link, time_t now);
void sv_downtime_pass(surveyor_state *st);
// Frees checks, links (removing their ping-state files) and configurations.
void sv_ping_release(surveyor_state *st);

// ---------------------------------------------------------------------------------------
// Main loop, keep-alive and service supervision
// ---------------------------------------------------------------------------------------

int sv_ipsec_init(surveyor_state *st);
void sv_gnss_init(surveyor_state *st);

void sv_keepalive(surveyor_state *st);
void sv_dio_pass(surveyor_state *st, time_t now);
void sv_ipsec_pass(surveyor_state *st, time_t now);
void sv_gnss_pass(surveyor_state *st, time_t now);
void sv_stamp(surveyor_state *st, time_t now);

// One pass of the loop after its sleep: ping, DIO, IPsec, GNSS, time stamp, keep-alive
// every 30th pass from pass 0.
void sv_pass(surveyor_state *st);

// Requests a reboot (reason 5, no delay), sleeps 15 s and exits with status 1.
[[noreturn]] void sv_reboot(void);

// Signals: SIGTERM/SIGINT stop the loop, SIGALRM aborts, SIGPIPE is logged.
extern volatile std::sig_atomic_t sv_stop_signal;
extern volatile std::sig_atomic_t sv_alarm_signal;
extern volatile std::sig_atomic_t sv_pipe_signal;
void sv_install_signals(void);
// Acts on signals that arrived (logs; exits with 1 after SIGALRM).
void sv_poll_signals(void);

// Runs the loop until a stop signal (or for a number of passes when passes >= 0).
void sv_loop(surveyor_state *st, long passes);

// Start-up, loop and shutdown; returns the exit status.
int surveyor_main(int argc, char **argv);
