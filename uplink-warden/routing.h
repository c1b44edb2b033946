// uplink-warden: routing and link events, name servers and ping hosts.
#pragma once

#include "uplink.h"

#include <string>
#include <vector>

// ------------------------------------------------------------------------------------------
// Outside programs
// ------------------------------------------------------------------------------------------

// Runs the program at a board path (through vg_path) with the given arguments (argv[0] is
// the program's last path component) and waits: 0 when it exited with status 0, else -1.
// No shell is involved, so interface names and addresses stay single arguments.
int uw_run(const char *boardPath, const std::vector<std::string> &args);
// The command as text for the log: the path and the arguments separated by blanks.
std::string uw_command_text(const char *boardPath, const std::vector<std::string> &args);

// ------------------------------------------------------------------------------------------
// Routing, IP passthrough, hook programs and link events
// ------------------------------------------------------------------------------------------

// At start-up: removes the default route. 0.
int routing_init();
// The whole reaction to a link going up or down; hot: the link is (or was) the hotlink.
void link_route(wan_link *link, int up, int hot);

// ------------------------------------------------------------------------------------------
// Name servers ("/tmp/resolv.conf")
// ------------------------------------------------------------------------------------------

#define UPLINK_RESOLV_CONF "/tmp/resolv.conf"

// At start-up, with the common name servers: 0 or -1.
int resolver_init();
// The link became the hotlink: its status files, then its servers unless common ones are set.
int resolver_for_link(wan_link *link);
// Writes the wanted servers (either may be unset: family 0) unless the file already lists
// exactly them: 0, or -1 when the file cannot be read or written.
int resolver_apply(const struct sockaddr_storage *dns0, const struct sockaddr_storage *dns1);

// ------------------------------------------------------------------------------------------
// Ping hosts and the ping check
// ------------------------------------------------------------------------------------------

#define PING_HOST_MAX 64
#define PING_ADDR_MAX 16
#define PING_TIMEOUT_FLOOR_MS 500

struct ping_entry {
    list_node node;
    wan_link *link; // nullptr: the common entry
    char host1[PING_HOST_MAX];
    char host2[PING_HOST_MAX];
    char addr1[PING_ADDR_MAX];
    char addr2[PING_ADDR_MAX];
    int timeout_ms;
};

// Appends an entry (host names may be nullptr or empty) and resolves all entries again.
// 0, or -1 when no memory.
int ping_add(wan_link *link, const char *host1, const char *host2, int timeout_ms);
void ping_resolve_all();
// 0: the link may come up; -1: no ping host answered over it.
int ping_check(wan_link *link);
// Removes the entries of one link (the link is going away).
void ping_remove(wan_link *link);
void ping_free_all();

// The ping itself (tests replace it): rawping for ordinary links, __rawping with the
// link's address and netmask for a passthrough link. 0 for an answer.
struct uplink_pinger {
    int (*ping)(const wan_link *link, const char *host, int timeout_ms);
};
extern uplink_pinger uw_pinger;
int uw_rawping(const wan_link *link, const char *host, int timeout_ms);
