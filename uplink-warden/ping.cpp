// Ping hosts: the common entry and one per link, their resolution, and the ping check that a
// link passes before it counts as up.
#include "routing.h"
#include "vgutils_ping.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <syslog.h>

// Every ping in ping_check goes through this one struct. It starts as uw_rawping, and replacing
// its function changes how all links ping.
uplink_pinger uw_pinger = {uw_rawping};

namespace {

// Walks uw.pings by casting each list node to a ping_entry, which needs node to be the entry's
// first member.
#define for_each_ping(p)                                                                    \
    for (ping_entry *p = reinterpret_cast<ping_entry *>(uw.pings.next);                     \
         &p->node != &uw.pings; p = reinterpret_cast<ping_entry *>(p->node.next))

const char *ownerName(const ping_entry *p)
{
    // An entry without a link applies to every link and is shown as ANY.
    return p->link != nullptr ? p->link->name : "ANY";
}

std::string addrText(const struct sockaddr *a)
{
    char buf[64];
    buf[0] = '\0';
    // Non-IPv4 addresses give an empty string; uw_rawping turns an empty gateway into a null one.
    if (a->sa_family == AF_INET)
        addr2str(buf, a);
    return buf;
}

// Stores a host name; a name that does not fit is refused rather than cut into another one.
void storeHost(char *dst, const char *name, const char *owner)
{
    dst[0] = '\0';
    if (name == nullptr || *name == '\0')
        return;
    // The limit includes the NUL, so the longest stored name has PING_HOST_MAX-1 characters. A
    // refused name is logged with only its first 32 characters and leaves the slot empty.
    if (std::strlen(name) >= PING_HOST_MAX) {
        uw_log(0, LOG_ERR, "ping host name '%.*s...' for %s is too long", 32, name, owner);
        return;
    }
    std::strcpy(dst, name);
}

// Keeps only the first IPv4 address and logs only when it changes. A failed lookup leaves the
// previous address, so a host resolved once keeps being pinged.
void resolveOne(const char *name, char *addr, const char *which, const char *owner)
{
    if (*name == '\0')
        return;
    struct hostent *h = ::gethostbyname(name);
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr ||
        h->h_addr_list[0] == nullptr)
        return;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text) == nullptr)
        return;
    if (std::strcmp(text, addr) != 0) {
        std::strcpy(addr, text);
        uw_log(0, LOG_INFO, "updated %s pinghost '%s' to %s for %s", which, name, addr, owner);
    }
}

int pingOnce(wan_link *link, const ping_entry *p, const char *host)
{
    uw_log(0, LOG_INFO, "%s: pinging %s over %s (address %s, netmask %s, gateway %s)",
           link->name, host, link->interface, addrText(&link->address).c_str(),
           addrText(&link->netmask).c_str(), addrText(&link->gateway).c_str());
    return uw_pinger.ping(link, host, p->timeout_ms);
}

void clearPingState(wan_link *link)
{
    // An empty value deletes the file (a missing one stays missing).
    link_status_write(link->name, "ping-state", "");
}

} // namespace

// A link in passthru mode pings with its own address and netmask as the source through __rawping;
// other links use rawping with just the interface and gateway.
int uw_rawping(const wan_link *link, const char *host, int timeout_ms)
{
    const std::string gw = addrText(&link->gateway);
    const char *gateway = gw.empty() ? nullptr : gw.c_str();
    if (link->mode & LINK_MODE_PASSTHRU) {
        // The interface gave its address away: the link's own address is the source.
        const std::string address = addrText(&link->address);
        const std::string netmask = addrText(&link->netmask);
        return __rawping(link->interface, host, gateway, address.c_str(), netmask.c_str(),
                         timeout_ms, -1, nullptr);
    }
    return rawping(link->interface, host, gateway, timeout_ms);
}

int ping_add(wan_link *link, const char *host1, const char *host2, int timeout_ms)
{
    // Timeouts below PING_TIMEOUT_FLOOR_MS are raised to it.
    if (timeout_ms < PING_TIMEOUT_FLOOR_MS)
        timeout_ms = PING_TIMEOUT_FLOOR_MS;
    const char *owner = link != nullptr ? link->name : "ANY";
    const bool second = host2 != nullptr && *host2 != '\0';
    uw_log(0, LOG_INFO, "adding ping on %s for %s%s%s", owner, host1 != nullptr ? host1 : "",
           second ? " / " : "", second ? host2 : "");
    // calloc zeroes the entry, so addr1 and addr2 start empty, which ping_check reads as not yet
    // resolved.
    auto *p = static_cast<ping_entry *>(std::calloc(1, sizeof(ping_entry)));
    if (p == nullptr) {
        uw_log(0, LOG_ERR, "no mem");
        return -1;
    }
    p->link = link;
    storeHost(p->host1, host1, owner);
    storeHost(p->host2, host2, owner);
    p->timeout_ms = timeout_ms;
    list_add_tail(&p->node, &uw.pings);
    // Every add resolves all entries again, not only the new one.
    ping_resolve_all();
    return 0;
}

void ping_resolve_all()
{
    for_each_ping(p) {
        resolveOne(p->host1, p->addr1, "primary", ownerName(p));
        resolveOne(p->host2, p->addr2, "secondary", ownerName(p));
    }
}

// Tries each resolved entry that belongs to this link or to all links. Each entry gets three
// passes over both addresses, with a one-second sleep after each pass. The first answer returns 0
// and clears the ping-state file. For example, an entry whose hosts never answer costs three
// passes, about three seconds, before the next entry is tried.
int ping_check(wan_link *link)
{
    int counted = 0;
    for_each_ping(p) {
        if (p->link != nullptr && p->link != link)
            continue;
        if (p->addr1[0] == '\0' && p->addr2[0] == '\0') {
            uw_log(0, LOG_NOTICE, "pinghosts for %s have not been resolved yet", ownerName(p));
            continue;
        }
        ++counted;
        for (int pass = 0; pass < 3; ++pass) {
            for (const char *host : {p->addr1, p->addr2}) {
                if (host[0] == '\0' || pingOnce(link, p, host) != 0)
                    continue;
                uw_log(0, LOG_NOTICE, "%s: pinghost %s for %s can be reached over %s",
                       link->name, host, ownerName(p), link->interface);
                clearPingState(link);
                return 0;
            }
            uw_clock.sleep(1);
        }
    }
    // With no resolved entry for this link, the check passes; -1 comes only when entries were
    // tried and all failed.
    if (counted == 0) {
        uw_log(0, LOG_INFO, "%s: nothing to ping for %s", link->name, link->interface);
        clearPingState(link);
        return 0;
    }
    uw_log(0, LOG_ERR, "%s: unable to ping any hosts over %s", link->name, link->interface);
    return -1;
}

void ping_remove(wan_link *link)
{
    if (link == nullptr)
        return;
    list_node *n = uw.pings.next;
    while (n != &uw.pings) {
        // next is saved before the node is unlinked and freed.
        list_node *next = n->next;
        auto *p = reinterpret_cast<ping_entry *>(n);
        if (p->link == link) {
            list_del(n);
            std::free(p);
        }
        n = next;
    }
}

void ping_free_all()
{
    // Frees entries of every link, including those without one, and leaves uw.pings empty.
    while (uw.pings.next != &uw.pings) {
        list_node *n = uw.pings.next;
        list_del(n);
        std::free(reinterpret_cast<ping_entry *>(n));
    }
}
