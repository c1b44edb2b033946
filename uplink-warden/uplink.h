// uplink-warden: the WAN link manager. The link record, the link table with its link types,
// the program-wide state, the state machine, the election and the seams that tests (and the
// link-type, routing and name-server code) plug into.
#pragma once

#include "log.h"
#include "settings.h"
#include "vgutils.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/socket.h>

// ------------------------------------------------------------------------------------------
// Link record
// ------------------------------------------------------------------------------------------

enum {
    LINK_TYPE_WWAN = 1,
    LINK_TYPE_WLAN = 2,
    LINK_TYPE_ETH = 3,
};

enum {
    LINK_MODE_PERMANENT = 2,
    LINK_MODE_DISTRIBUTED = 4,
    LINK_MODE_PASSTHRU = 8,
};

enum {
    LINK_STATE_ERROR = -1,
    LINK_STATE_DOWN = 0,
    LINK_STATE_DIALING = 1,
    LINK_STATE_UP = 2,
};

enum {
    LINK_SUSPEND_AUTO = 1,
    LINK_SUSPEND_MANUAL = 2,
};

#define UPLINK_MAX_LINKS 14
#define UPLINK_NAME_MAX 32

struct wan_link;

// One row of the link-type table: the type's six operations and the size of its parameter
// record (allocated zero-filled for every link of the type and owned by the link).
struct link_type {
    int (*configure)(wan_link *link, settings_table *settings); // initial state, or -1
    int (*destroy)(wan_link *link);                             // 0
    int (*up)(wan_link *link);                                  // state after a turn-up attempt
    int (*down)(wan_link *link);                                // 0
    int (*supervise)(wan_link *link);                           // state the type sees
    int (*notify)(wan_link *link, const char *word);            // state after a notify word
    size_t parms_size;
};

// Traffic counters of a link (bytes; 64-bit on every target).
struct link_traffic {
    uint64_t tx_total;
    uint64_t tx_current;
    uint64_t tx_last;
    uint64_t rx_total;
    uint64_t rx_current;
    uint64_t rx_last;
    uint32_t sample_time; // uptime of the last sample
};

struct wan_link {
    list_node node;
    uint8_t index;
    char name[UPLINK_NAME_MAX];
    char interface[UPLINK_NAME_MAX];
    char passthru[UPLINK_NAME_MAX];
    uint8_t type;
    uint32_t mode;
    uint8_t prio;
    uint8_t weight;
    uint16_t mtu;
    int32_t state;
    uint32_t state_since;
    const link_type *ops;
    void *parms;
    struct sockaddr address;
    struct sockaddr netmask;
    struct sockaddr gateway;
    struct sockaddr_storage dns0;
    struct sockaddr_storage dns1;
    link_traffic traffic;
    uint32_t suspension;
    int32_t backoff;
    int32_t attempts;
    uint32_t suspended_since;
    uint32_t suspension_duration;
    uint32_t last_attempt;
    uint32_t dial_timeout;
    int32_t dial_attempts;
    int32_t dial_failures;
    int32_t dial_successes;
    int32_t switchback;
};

// Rows in the order WWAN, WLAN, Ethernet (index: type - 1). The link-type code fills its row;
// a row that nobody filled refuses to configure its links with a log line.
extern link_type link_types[3];
// The rows of the link types built in (uplink_default_seams puts them back into the table).
extern const link_type wlan_link_type;
extern const link_type eth_link_type;

// ------------------------------------------------------------------------------------------
// Program-wide state
// ------------------------------------------------------------------------------------------

struct uplink_globals {
    int notify_fd;          // -1 while closed
    char notify_tail[256];  // a line still waiting for its LF
    size_t notify_tail_len;
    bool notify_overlong;   // the pending line passed 254 characters: the rest is dropped
    int debug;
    volatile sig_atomic_t stop;
    volatile sig_atomic_t stop_signal; // the terminating signal still to be logged, or 0
    volatile sig_atomic_t pipe_signal; // SIGPIPE seen and not yet logged
    list_node links;
    list_node cards;
    list_node sims;
    list_node pings;
    int link_count;
    wan_link *hotlink;
    int max_attempts;
    struct sockaddr_storage dns0;
    struct sockaddr_storage dns1;
    time_t last_link_job;
    time_t last_stats_job;
    int sim_failures;
};

extern uplink_globals uw;

// Clears the program-wide state and empties the four lists (frees nothing).
void uplink_reset_globals();

// ------------------------------------------------------------------------------------------
// Seams: the clock, the interface operations the state machine uses, and the hooks that the
// cards, routing, ping, name-server and statistics code fill. Tests replace them.
// ------------------------------------------------------------------------------------------

struct uplink_clock {
    time_t (*uptime)();          // seconds since boot
    time_t (*wallclock)();       // seconds since the epoch
    void (*sleep)(unsigned sec); // ends early on a signal
};
extern uplink_clock uw_clock;
uint32_t uw_uptime();

struct uplink_ifops {
    int (*configure)(const char *name, const struct sockaddr *address,
                     const struct sockaddr *netmask);
    int (*deconfigure)(const char *name);
    int (*state)(const char *name);
    int (*get_address)(const char *name, struct sockaddr *address);
    int (*get_netmask)(const char *name, struct sockaddr *netmask);
};
extern uplink_ifops uw_ifops;

struct uplink_hooks {
    int (*cards_discover)();                  // 0 or -1 (fails start-up)
    void (*sims_release)();
    void (*cards_release)();
    int (*routing_init)();                    // 0 or -1 (fails start-up)
    int (*resolver_init)();                   // 0, or -1: fatal
    int (*ping_add)(wan_link *link, const char *host1, const char *host2, int timeout_ms);
    void (*ping_remove)(wan_link *link);
    void (*pings_release)();
    int (*ping_check)(wan_link *link);        // 0 passed, -1 failed
    void (*link_route)(wan_link *link, int up, int hot);
    void (*dns_apply)(wan_link *link);
    void (*stats_load)(wan_link *link);
    void (*stats_reset)(wan_link *link);
    void (*stats_job)();
    // Card and SIM number of a WWAN link: 0, or -1 when the link has none.
    int (*link_card)(const wan_link *link, int *card, int *sim);
};
extern uplink_hooks uw_hooks;

// Puts back the real clock, the real interface operations and the built-in hooks.
void uplink_default_seams();

// ------------------------------------------------------------------------------------------
// Names
// ------------------------------------------------------------------------------------------

const char *link_state_name(int state);
const char *link_type_name(int type);
const char *link_mode_name(const wan_link *link);
// "not suspended" or "suspended [auto|manual]" (static buffer).
const char *link_suspension_text(uint32_t bits);
// 1 when Linux can give an interface this name.
int link_valid_ifname(const char *name);

// ------------------------------------------------------------------------------------------
// Status tree and notify FIFO
// ------------------------------------------------------------------------------------------

#define UPLINK_STATUS_DIR "/tmp/status/uplink-warden"
#define UPLINK_NVSTATUS_DIR "/etc/nvstatus/uplink-warden"
#define UPLINK_CONFIG_DIR "/etc/uplink-warden"

// Writes (or, for an empty value, deletes) a file of a link's status directory.
int link_status_write(const char *link_name, const char *file, const char *value);
int link_status_write_addr(const char *link_name, const char *file, const struct sockaddr *addr);
// The file's trimmed content ("" when missing), in readfile's buffer.
char *link_status_read(const char *link_name, const char *file);
int link_status_dir_create(const char *link_name);
int link_status_dir_delete(const char *link_name);
// Points "hotlink" at the link name (relative), or removes it for none.
int hotlink_link(const char *link_name);

int notify_create();
int notify_poll(int dispatch);
int notify_read(int dispatch);
void notify_close();

// ------------------------------------------------------------------------------------------
// Link table and configuration
// ------------------------------------------------------------------------------------------

int common_configure(settings_table *common);
int links_setup();
int link_create(int number, settings_table *settings);
int link_configure(wan_link *link, settings_table *settings);
void link_remove(wan_link *link);
void links_remove_all();
wan_link *link_find(const char *name);
// A link key holding an address, stored into room bytes at out (an IPv6 address needs a
// sockaddr_storage): 1 taken, 0 absent, -1 no address or one that does not fit.
int link_key_address(settings_table *s, const char *key, struct sockaddr *out, size_t room);

#define for_each_link(l)                                                                    \
    for (wan_link *l = reinterpret_cast<wan_link *>(uw.links.next);                         \
         &l->node != &uw.links; l = reinterpret_cast<wan_link *>(l->node.next))

// ------------------------------------------------------------------------------------------
// State machine, link job and election
// ------------------------------------------------------------------------------------------

int link_set_state(wan_link *link, int state);
void link_turn_up(wan_link *link);
void link_suspend(wan_link *link, uint32_t bits, uint32_t seconds);
void link_unsuspend(wan_link *link, uint32_t bits, uint32_t seconds);
void link_down(wan_link *link);
void link_supervise(wan_link *link);
int link_request(wan_link *link, const char *word);

void links_tick();
void links_elect();
wan_link *link_best();
void hotlink_set(wan_link *link);
void link_switchback(wan_link *link);

// ------------------------------------------------------------------------------------------
// Daemon
// ------------------------------------------------------------------------------------------

int uplink_main(int argc, char **argv);
int uplink_init();
void uplink_install_signals();
// One pass of the main loop; the remembered wall-clock time is in/out.
void uplink_loop_pass(time_t *wall);
void uplink_adjust_timestamps();
void uplink_shutdown();
