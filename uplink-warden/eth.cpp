// The Ethernet row of the link-type table: its keys, the carrier checks and the three modes.
#include "eth.h"
#include "dhcp.h"
#include "netif.h"

#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <syslog.h>

namespace {

eth_link_params *parms(const wan_link *link)
{
    return static_cast<eth_link_params *>(link->parms);
}

// The address, netmask and gateway must fit in a plain sockaddr, so an IPv6 value for them fails
// as too large. The DNS keys take either family. A missing DNS key leaves its field untouched.
int readStatic(wan_link *link, settings_table *s, eth_link_params *p)
{
    struct {
        const char *key;
        struct sockaddr *out;
        bool required;
    } keys[] = {
        {"address", &p->u.stat.address, true},
        {"netmask", &p->u.stat.netmask, true},
        {"gateway", &p->u.stat.gateway, true},
        {"dns0", reinterpret_cast<struct sockaddr *>(&p->u.stat.dns0), false},
        {"dns1", reinterpret_cast<struct sockaddr *>(&p->u.stat.dns1), false},
    };
    for (const auto &k : keys) {
        int rc = link_key_address(s, k.key, k.out,
                                  k.required ? sizeof(struct sockaddr) : sizeof(sockaddr_storage));
        if (rc == 0 && k.required) {
            uw_log(0, LOG_ERR, "%s: no static %s configured", link->name, k.key);
            return -1;
        }
        if (rc < 0) {
            uw_log(0, LOG_ERR, "%s: invalid static %s configured", link->name, k.key);
            return -1;
        }
    }
    return 0;
}

// With no "negdns" key the flag is set. With the key, only an odd number sets it: 1 sets it, 0 and
// 2 do not.
uint32_t negdnsFlag(settings_table *s)
{
    settings_entry *e = settings_get(s, "negdns");
    return e == nullptr || (e->number & 1) ? ETH_FLAG_NEGDNS : 0;
}

// A text key of PPPoE (at most 63 characters): 1 copied, 0 missing, -1 too long (logged). A
// longer value is refused: cut, it would be another user name, password or service.
int textKey(wan_link *link, settings_table *s, const char *key, char *out)
{
    settings_entry *e = settings_get(s, key);
    out[0] = '\0';
    if (e == nullptr)
        return 0;
    // Refusing lengths of 64 or more keeps at most 63 characters, which fit with the terminator.
    if (std::strlen(e->value) >= ETH_TEXT_MAX) {
        uw_log(0, LOG_ERR, "%s: %s is too long (at most %d characters)", link->name, key,
               ETH_TEXT_MAX - 1);
        return -1;
    }
    std::snprintf(out, ETH_TEXT_MAX, "%s", e->value);
    return 1;
}

// A required text key of PPPoE: false (logged) when it is missing or too long.
bool requiredKey(wan_link *link, settings_table *s, const char *key, char *out)
{
    const int rc = textKey(link, s, key, out);
    if (rc == 0)
        uw_log(0, LOG_ERR, "%s: no %s configured", link->name, key);
    return rc == 1;
}

// Interface names may hold characters that a shell reads; the device's may not.
bool plainDevice(const char *name)
{
    for (const char *c = name; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && std::strchr("._-", *c) == nullptr)
            return false;
    }
    return true;
}

int readPppoe(wan_link *link, settings_table *s, eth_link_params *p)
{
    if (!requiredKey(link, s, "device", p->u.pppoe.device))
        return -1;
    // The device, service and access concentrator reach the command line that pppd hands
    // to a shell: only interface names and plain words pass.
    if (!link_valid_ifname(p->u.pppoe.device) || !plainDevice(p->u.pppoe.device)) {
        uw_log(0, LOG_ERR, "%s: invalid device configured", link->name);
        return -1;
    }
    // The service and access concentrator are optional. A missing one is an empty string when it
    // is checked.
    if (textKey(link, s, "service", p->u.pppoe.service) < 0)
        return -1;
    if (!pppoe_valid_text(p->u.pppoe.service)) {
        uw_log(0, LOG_ERR, "%s: invalid service configured", link->name);
        return -1;
    }
    if (textKey(link, s, "access-concentrator", p->u.pppoe.access_concentrator) < 0)
        return -1;
    if (!pppoe_valid_text(p->u.pppoe.access_concentrator)) {
        uw_log(0, LOG_ERR, "%s: invalid access concentrator configured", link->name);
        return -1;
    }
    if (!requiredKey(link, s, "username", p->u.pppoe.username) ||
        !requiredKey(link, s, "password", p->u.pppoe.password))
        return -1;
    p->u.pppoe.flags = negdnsFlag(s);
    return 0;
}

// Only a carrier check that returns 1 counts as link. Both 0 and an error are logged and treated
// as no link yet.
int hasLinkYet(wan_link *link, const char *iface)
{
    if (if_has_carrier(iface) == 1)
        return 1;
    uw_log(0, LOG_INFO, "%s: interface %s has no link yet", link->name, iface);
    return 0;
}

int unknownMode(wan_link *link)
{
    uw_log(0, LOG_ERR, "%s: unknown eth mode", link->name);
    return -1;
}

// --- the row ---------------------------------------------------------------------------

int ethConfigure(wan_link *link, settings_table *s)
{
    // On success the link's current state is returned, and link_configure passes it on. A bridged
    // interface is refused before the mode is read.
    eth_link_params *p = parms(link);
    if (if_is_bridged(link->interface) == 1) {
        uw_log(0, LOG_ERR, "%s: interface %s is bridged", link->name, link->interface);
        return -1;
    }
    settings_entry *mode = settings_get(s, "mode");
    if (mode == nullptr) {
        uw_log(0, LOG_ERR, "%s: no mode configured", link->name);
        return -1;
    }
    if (std::strcmp(mode->value, "static") == 0) {
        p->mode = ETH_MODE_STATIC;
        if (readStatic(link, s, p) != 0)
            return -1;
    } else if (std::strcmp(mode->value, "dhcp") == 0) {
        p->mode = ETH_MODE_DHCP;
        p->u.dhcp.flags = negdnsFlag(s);
        if (dhcp_write_script(link) == -1)
            return -1;
    } else if (std::strcmp(mode->value, "pppoe") == 0) {
        p->mode = ETH_MODE_PPPOE;
        if (readPppoe(link, s, p) != 0 || pppoe_write_files(link) != 0)
            return -1;
    } else {
        uw_log(0, LOG_ERR, "%s: invalid mode configured", link->name);
        return -1;
    }
    return link->state;
}

// Static mode wrote no files, so it has nothing to delete.
int ethDestroy(wan_link *link)
{
    switch (parms(link)->mode) {
    case ETH_MODE_DHCP:
        dhcp_remove_files(link);
        break;
    case ETH_MODE_PPPOE:
        pppoe_remove_files(link);
        break;
    default:
        break;
    }
    return 0;
}

int ethUp(wan_link *link)
{
    eth_link_params *p = parms(link);
    // PPPoE waits for carrier on its Ethernet device and leaves the interface to pppd. Static and
    // DHCP wait on the link's own interface.
    switch (p->mode) {
    case ETH_MODE_PPPOE:
        if (!hasLinkYet(link, p->u.pppoe.device))
            return LINK_STATE_DIALING;
        return pppoe_start(link);
    case ETH_MODE_STATIC:
    case ETH_MODE_DHCP:
        break;
    default:
        return unknownMode(link);
    }
    if_set_state(link->interface, 2);
    if (!hasLinkYet(link, link->interface))
        return LINK_STATE_DIALING;
    if (p->mode == ETH_MODE_DHCP)
        return dhcp_start(link);
    char net[128];
    uw_log(0, LOG_INFO, "%s: setting %s on %s", link->name,
           net2str(net, &p->u.stat.address, &p->u.stat.netmask), link->interface);
    // The static values are copied into the link each time it comes up. This includes the DNS
    // fields, which replace the common DNS copied at configuration.
    link->address = p->u.stat.address;
    link->netmask = p->u.stat.netmask;
    link->gateway = p->u.stat.gateway;
    link->dns0 = p->u.stat.dns0;
    link->dns1 = p->u.stat.dns1;
    return LINK_STATE_UP;
}

int ethDown(wan_link *link)
{
    switch (parms(link)->mode) {
    case ETH_MODE_DHCP:
        dhcp_stop(link);
        return 0;
    case ETH_MODE_PPPOE:
        pppoe_stop(link);
        return 0;
    case ETH_MODE_STATIC:
        return 0;
    default:
        return unknownMode(link);
    }
}

// DHCP and static links still dialing retry ethUp, so they come up once carrier appears. In other
// states, losing carrier takes an up link down: for PPPoE, on the interface or on the device.
// Other states are kept as they are.
int ethSupervise(wan_link *link)
{
    eth_link_params *p = parms(link);
    if (p->mode != ETH_MODE_STATIC && p->mode != ETH_MODE_DHCP && p->mode != ETH_MODE_PPPOE)
        return unknownMode(link);
    if (link->state == LINK_STATE_DIALING && p->mode != ETH_MODE_PPPOE)
        return ethUp(link);
    if (link->state != LINK_STATE_DIALING) {
        bool carrier = if_has_carrier(link->interface) == 1;
        if (carrier && p->mode == ETH_MODE_PPPOE)
            carrier = if_has_carrier(p->u.pppoe.device) == 1;
        if (!carrier)
            return link->state == LINK_STATE_UP ? LINK_STATE_DOWN : link->state;
    }
    switch (p->mode) {
    case ETH_MODE_DHCP:
        return dhcp_check(link);
    case ETH_MODE_PPPOE:
        return pppoe_check(link);
    default:
        return link->state;
    }
}

// Words go to the mode's handler by prefix: "dhcp…" only in DHCP mode and "ppp…" only in PPPoE
// mode. Any other word leaves the state as it is.
int ethNotify(wan_link *link, const char *word)
{
    eth_link_params *p = parms(link);
    uw_log(0, LOG_INFO, "%s: got notification '%s'", link->name, word);
    switch (p->mode) {
    case ETH_MODE_DHCP:
        if (std::strncmp(word, "dhcp", 4) == 0)
            return dhcp_result(link, word, (p->u.dhcp.flags & ETH_FLAG_NEGDNS) != 0);
        return link->state;
    case ETH_MODE_PPPOE:
        if (std::strncmp(word, "ppp", 3) == 0)
            return pppoe_notify(link, word);
        return link->state;
    case ETH_MODE_STATIC:
        return link->state;
    default:
        return unknownMode(link);
    }
}

} // namespace

// Returns 0 when the key is missing, -1 when it cannot be parsed or the address is larger than
// room, and 1 when copied. For example, an IPv6 address (sockaddr_in6) into room for a plain
// sockaddr gives -1. The output is zeroed to room before the copy. Any family other than AF_INET
// is sized as IPv6.
int link_key_address(settings_table *s, const char *key, struct sockaddr *out, size_t room)
{
    settings_entry *e = settings_get(s, key);
    if (e == nullptr)
        return 0;
    // str2addr writes a whole IPv6 socket address: parse into room for any family.
    struct sockaddr_storage a;
    std::memset(&a, 0, sizeof a);
    if (str2addr(e->value, reinterpret_cast<struct sockaddr *>(&a)) != 0)
        return -1;
    const size_t size = a.ss_family == AF_INET ? sizeof(struct sockaddr_in)
                                               : sizeof(struct sockaddr_in6);
    if (size > room)
        return -1;
    std::memset(out, 0, room);
    std::memcpy(out, &a, size);
    return 1;
}

// The entries follow link_type's order: configure, destroy, up, down, supervise, notify, then the
// size of the parameters that link_create allocates.
const link_type eth_link_type = {ethConfigure, ethDestroy,  ethUp, ethDown,
                                 ethSupervise, ethNotify,   sizeof(eth_link_params)};
