// Routing: default routes (single and multipath), IP passthrough, route scripts, hook
// programs and the "wan-up" / "wan-down" events. Every outside program runs with an argument
// vector, so interface names and addresses never pass through a shell.
#include "netif.h"
#include "routing.h"
#include "vgevents.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A board path: uw_run maps it through vg_path.
const char *const kIp = "/usr/sbin/ip";

// Families other than IPv4 and IPv6 give "", e.g. an address zeroed by pppoe_notify.
std::string addrText(const struct sockaddr *a)
{
    char buf[64];
    buf[0] = '\0';
    if (a->sa_family == AF_INET || a->sa_family == AF_INET6)
        addr2str(buf, a);
    return buf;
}

// Only a non-zero IPv4 gateway counts. The copy into sockaddr_in gives access to sin_addr.
bool hasGateway(const wan_link *link)
{
    if (link->gateway.sa_family != AF_INET)
        return false;
    struct sockaddr_in in;
    std::memcpy(&in, &link->gateway, sizeof in);
    return in.sin_addr.s_addr != 0;
}

// The mode bit alone is not enough: a weight of 0 sends the link down the single-route path.
bool distributed(const wan_link *link)
{
    return (link->mode & LINK_MODE_DISTRIBUTED) != 0 && link->weight > 0;
}

// Runs a script when it is executable (route scripts are optional).
void runIfExecutable(const std::string &boardPath)
{
    // The executable test uses the mapped path, while uw_run is given the board path because it
    // maps the path itself.
    const char *path = vg_path(boardPath.c_str());
    if (::access(path, X_OK) == 0)
        uw_run(boardPath.c_str(), {});
}

// Writes "1" or "0" into the passthru interface's proxy_arp switch.
void proxyArp(const wan_link *link, const char *value)
{
    // Only the first byte of value is written. O_NOFOLLOW refuses a symlink as the final
    // component. A failure is logged and not returned.
    std::string path = std::string("/proc/sys/net/ipv4/conf/") + link->passthru + "/proxy_arp";
    int fd = ::open(vg_path(path.c_str()), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::write(fd, value, 1) != 1)
        uw_log(0, LOG_ERR, "%s: unable to write %s (%s)", link->name, path.c_str(),
               std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
}

// A passthrough command whose failure is logged.
void passthruIp(const wan_link *link, const std::vector<std::string> &args)
{
    int rc = uw_run(kIp, args);
    if (rc != 0)
        uw_log(0, LOG_ERR, "%s: '%s' failed (rc %d)", link->name,
               uw_command_text(kIp, args).c_str(), rc);
}

// The MTU is set only when it is non-zero. Scripts run in a fixed order: sroute.<if>, eroute.<if>,
// sroute.any, eroute.any, then mroute.<if>; missing ones are skipped.
void prepareUp(wan_link *link)
{
    if (link->mtu != 0) {
        if (if_set_mtu(link->interface, link->mtu) == -1)
            uw_log(0, LOG_ERR, "%s: unable to set MTU on %s", link->name, link->interface);
        else
            uw_log(0, LOG_NOTICE, "%s: applied MTU %d on %s", link->name, link->mtu,
                   link->interface);
    }
    uw_log(0, LOG_NOTICE, "%s: adding routes", link->name);
    const std::string iface = link->interface;
    runIfExecutable("/etc/default/sroute." + iface);
    runIfExecutable("/etc/default/eroute." + iface);
    runIfExecutable("/etc/default/sroute.any");
    runIfExecutable("/etc/default/eroute.any");
    runIfExecutable("/etc/default/mroute." + iface);
}

// When the link is hot, the default route is deleted first. The route cache is flushed only when
// some route command ran.
void setRoutes(wan_link *link, int up, int hot)
{
    bool ran = false;
    if (hot) {
        uw_log(0, LOG_INFO, "deleting default route");
        uw_run(kIp, {"route", "del", "default"});
        ran = true;
    }
    const std::string address = addrText(&link->address);
    if (link->mode & LINK_MODE_PASSTHRU) {
        if (up) {
            uw_log(0, LOG_NOTICE, "%s: establishing IP passthrough for %s to interface %s",
                   link->name, address.c_str(), link->passthru);
            proxyArp(link, "1");
            // Going up flushes the interface's own addresses and routes the address as /32 to the
            // passthru interface. Going down removes only that /32 route.
            passthruIp(link, {"addr", "flush", "dev", link->interface});
            if (hot)
                passthruIp(link, {"route", "add", "default", "dev", link->interface});
            passthruIp(link, {"route", "add", address + "/32", "dev", link->passthru});
        } else {
            uw_log(0, LOG_NOTICE, "%s: stopping IP passthrough for %s to interface %s",
                   link->name, address.c_str(), link->passthru);
            proxyArp(link, "0");
            passthruIp(link, {"route", "del", address + "/32", "dev", link->passthru});
        }
        uw_run("/usr/local/sbin/passthru-changed", {link->name, up ? "up" : "down"});
    } else if (distributed(link)) {
        // One multipath route over every up distributed link, in table order. The vector
        // holds all of them (at most the table's 14), so no nexthop is ever cut off.
        std::vector<std::string> args = {"route", "add", "default", "scope", "global"};
        for_each_link(l) {
            if (!distributed(l) || l->state != LINK_STATE_UP)
                continue;
            const std::string weight = std::to_string(l->weight);
            if (hasGateway(l)) {
                const std::string gw = addrText(&l->gateway);
                uw_log(0, LOG_NOTICE, "%s: distributing default to %s (gateway %s, weight %d)",
                       l->name, l->interface, gw.c_str(), l->weight);
                args.insert(args.end(), {"nexthop", "via", gw, "dev", l->interface, "weight",
                                         weight});
            } else {
                uw_log(0, LOG_NOTICE, "%s: distributing to %s (weight %d)", l->name,
                       l->interface, l->weight);
                args.insert(args.end(), {"nexthop", "dev", l->interface, "weight", weight});
            }
        }
        uw_log(0, LOG_INFO, "running: %s", uw_command_text(kIp, args).c_str());
        uw_run(kIp, args);
        ran = true;
    } else if (up && hot) {
        if (hasGateway(link)) {
            const std::string gw = addrText(&link->gateway);
            uw_log(0, LOG_NOTICE, "%s: adding new default gateway %s on %s", link->name,
                   gw.c_str(), link->interface);
            uw_run(kIp, {"route", "add", "default", "scope", "global", "nexthop", "via", gw,
                         "dev", link->interface});
        } else {
            uw_log(0, LOG_NOTICE, "%s: adding new default route on %s", link->name,
                   link->interface);
            uw_run(kIp, {"route", "add", "default", "scope", "global", "dev", link->interface});
        }
        ran = true;
    }
    if (ran)
        uw_run(kIp, {"route", "flush", "table", "cache"});
}

} // namespace

// Words are joined by single spaces without quoting: "/usr/sbin/ip route del default". The result
// is for logs only.
std::string uw_command_text(const char *boardPath, const std::vector<std::string> &args)
{
    std::string text = boardPath;
    for (const std::string &a : args)
        text += " " + a;
    return text;
}

// argv[0] is the basename, e.g. "ip" from "/usr/sbin/ip". The pointers point into name and args,
// which live until run_program returns. The nullptr ends the vector.
int uw_run(const char *boardPath, const std::vector<std::string> &args)
{
    const char *slash = std::strrchr(boardPath, '/');
    const std::string name = slash != nullptr ? slash + 1 : boardPath;
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char *>(name.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // vg_path's buffer is copied: the program may be looked up again before the fork.
    const std::string path = vg_path(boardPath);
    return run_program(path.c_str(), argv.data(), 0);
}

int routing_init()
{
    // The result is ignored, and routing_init always returns 0.
    uw_run(kIp, {"route", "del", "default"});
    uw_log(0, LOG_INFO, "routing has been initialized");
    return 0;
}

void link_route(wan_link *link, int up, int hot)
{
    uw_log(0, LOG_INFO, "%s: going to notify routing about %s wanlink (%s, %s, %s)", link->name,
           distributed(link) ? "distributed" : "single", up ? "up" : "down",
           hot ? "hot" : "not hot", link->interface);
    // MTU and route scripts are applied only when the link comes up.
    if (up)
        prepareUp(link);
    // A cold distributed link is treated as hot when another distributed link is the hotlink. The
    // two then share one multipath default, which is rebuilt over both.
    if (distributed(link) && !hot && uw.hotlink != nullptr && uw.hotlink != link &&
        distributed(uw.hotlink)) {
        uw_log(0, LOG_INFO, "%s distributes with hotlink %s", link->name, uw.hotlink->name);
        hot = 1;
    }
    setRoutes(link, up, hot);

    const std::string address = addrText(&link->address);
    const char *where = hot ? "hotlink" : "coldlink";
    uw_run(up ? "/usr/local/sbin/wan-up" : "/usr/local/sbin/wan-down",
           {link->interface, address, where});
    const std::string text =
        std::string(link->interface) + " " + where + " " + (up ? address : std::string());
    vgevent(up ? VGEVENT_WAN_UP : VGEVENT_WAN_DOWN, link->index, text.c_str());
}
