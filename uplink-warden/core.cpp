// Program-wide state, the seams with their defaults, and the name texts.
#include "netif.h"
#include "routing.h"
#include "stats.h"
#include "uplink.h"
#include "wwan.h"

#include <cstring>
#include <initializer_list>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

uplink_globals uw;

void uplink_reset_globals()
{
    // Zeroing also nulls the list heads and sets notify_fd to 0, a valid descriptor, so both are
    // set again right after, with -1 meaning no notify channel.
    std::memset(&uw, 0, sizeof uw);
    uw.notify_fd = -1;
    uw.max_attempts = 5;
    // A head whose next and prev point at itself is an empty circular list.
    for (list_node *head : {&uw.links, &uw.cards, &uw.sims, &uw.pings}) {
        head->next = head;
        head->prev = head;
    }
}

namespace {

time_t realUptime()
{
    return jiffy();
}

time_t realWallclock()
{
    return ::time(nullptr);
}

void realSleep(unsigned sec)
{
    ::sleep(sec);
}

void dnsApply(wan_link *link)
{
    resolver_for_link(link);
}

const link_type wwanType = {wwan_configure, wwan_destroy, wwan_up, wwan_down, wwan_supervise,
                            wwan_notify, sizeof(wwan_link_params)};

// The rows in the order WWAN, WLAN, Ethernet.
void builtinTypes()
{
    // Type numbers start at 1, so type N sits in row N-1 of the three-row table.
    link_types[LINK_TYPE_WWAN - 1] = wwanType;
    link_types[LINK_TYPE_WLAN - 1] = wlan_link_type;
    link_types[LINK_TYPE_ETH - 1] = eth_link_type;
}

} // namespace

link_type link_types[3];

uplink_clock uw_clock;
uplink_ifops uw_ifops;
uplink_hooks uw_hooks;

// Installs the real clock, interface operations and hooks. Callers reach them through these
// tables, so any entry can be replaced after this runs.
void uplink_default_seams()
{
    builtinTypes();
    uw_clock = {realUptime, realWallclock, realSleep};
    uw_ifops = {if_configure, if_deconfigure, if_state, if_get_address, if_get_netmask};
    uw_hooks.cards_discover = wwan_discover;
    uw_hooks.sims_release = sims_free;
    uw_hooks.cards_release = cards_free;
    uw_hooks.routing_init = routing_init;
    uw_hooks.resolver_init = resolver_init;
    uw_hooks.ping_add = ping_add;
    uw_hooks.ping_remove = ping_remove;
    uw_hooks.pings_release = ping_free_all;
    uw_hooks.ping_check = ping_check;
    uw_hooks.link_route = link_route;
    uw_hooks.dns_apply = dnsApply;
    uw_hooks.stats_load = stats_load;
    uw_hooks.stats_reset = stats_reset;
    uw_hooks.stats_job = stats_job;
    uw_hooks.link_card = wwan_link_card;
}

namespace {
// The seams hold their defaults from the start.
struct SeamInit {
    // seamInit is defined after link_types and the seam objects in this file, so they exist before
    // this constructor fills them, ahead of main.
    SeamInit()
    {
        uplink_default_seams();
        uplink_reset_globals();
    }
} seamInit;
} // namespace

uint32_t uw_uptime()
{
    // The uptime is cut to 32 bits.
    return static_cast<uint32_t>(uw_clock.uptime());
}

const char *link_state_name(int state)
{
    switch (state) {
    case LINK_STATE_DOWN: return "down";
    case LINK_STATE_DIALING: return "dialing";
    case LINK_STATE_UP: return "up";
    case LINK_STATE_ERROR: return "error";
    default:
        // An unknown state is logged at error level but still gets a printable name.
        uw_log(0, LOG_ERR, "unknown link state %d", state);
        return "unknown";
    }
}

const char *link_type_name(int type)
{
    switch (type) {
    case LINK_TYPE_WWAN: return "wwan";
    case LINK_TYPE_WLAN: return "wlan";
    case LINK_TYPE_ETH: return "eth";
    default: return "unknown";
    }
}

const char *link_mode_name(const wan_link *link)
{
    // Distributed wins when both mode bits are set, and neither bit gives switchover.
    if (link->mode & LINK_MODE_DISTRIBUTED)
        return "distributed";
    if (link->mode & LINK_MODE_PERMANENT)
        return "permanent";
    return "switchover";
}

const char *link_suspension_text(uint32_t bits)
{
    // One static buffer, so each call overwrites the text that an earlier call returned.
    static char buf[64];
    if (bits == 0)
        return "not suspended";
    std::strcpy(buf, "suspended [");
    if (bits & LINK_SUSPEND_AUTO)
        std::strcat(buf, "auto|");
    if (bits & LINK_SUSPEND_MANUAL)
        std::strcat(buf, "manual|");
    size_t n = std::strlen(buf);
    // The last character is the '|' after the last flag written, and it becomes the closing
    // bracket. With both bits set the text is "suspended [auto|manual]".
    buf[n - 1] = ']';
    return buf;
}

int link_valid_ifname(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    size_t n = std::strlen(name);
    // 15 characters plus the terminator fill the kernel's 16-byte interface name buffer. "." and
    // ".." are refused as names.
    if (n > 15 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    for (const char *p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Slash, colon, blank, control characters and DEL are refused, while bytes above 0x7F
        // pass.
        if (c == '/' || c == ':' || c == ' ' || c < 0x20 || c == 0x7F)
            return 0;
    }
    return 1;
}
