// DHCP client control, its script and the handling of its results.
#include "dhcp.h"
#include "child.h"
#include "netif.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <cstdio>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::string dhcpFile(const wan_link *link, const char *file)
{
    // A file that the event script leaves for a link, under the link's status directory.
    return vg_path(strformat(UPLINK_STATUS_DIR "/%s/dhcp/%s", link->name, file));
}

void clearAddresses(wan_link *link)
{
    std::memset(&link->address, 0, sizeof link->address);
    std::memset(&link->netmask, 0, sizeof link->netmask);
    std::memset(&link->gateway, 0, sizeof link->gateway);
    std::memset(&link->dns0, 0, sizeof link->dns0);
    std::memset(&link->dns1, 0, sizeof link->dns1);
}

const char *shown(const struct sockaddr *a, char *buf)
{
    addr2str(buf, a);
    return buf;
}

// The n-th (from 0) blank-separated word of text; "" when there is none.
std::string leaseWord(const char *text, int n)
{
    const char *p = text;
    for (int i = 0;; ++i) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
        if (start == p || i == n)
            return std::string(start, p);
    }
}

// Reads one IPv4 address of the lease; of a list (a lease may name several routers) the
// first. False (logged) when it cannot be read.
bool leaseAddress(wan_link *link, const char *file, const char *what, struct sockaddr *out)
{
    const std::string first = leaseWord(readfile(dhcpFile(link, file).c_str()), 0);
    std::memset(out, 0, sizeof *out);
    // An empty word or one holding ':' is refused, so an IPv6 text never goes into the 16-byte
    // sockaddr.
    if (first.empty() || first.find(':') != std::string::npos ||
        str2addr(first.c_str(), out) != 0) {
        std::memset(out, 0, sizeof *out);
        uw_log(0, LOG_ERR, "%s: can't read discovered %s", link->name, what);
        return false;
    }
    return true;
}

// Stores a lease value in the link; true when the link held another value before.
bool takeAddress(wan_link *link, const char *what, struct sockaddr *held,
                 const struct sockaddr *lease)
{
    bool changed = false;
    // A family of 0 means the link held nothing yet, so the first lease after clearAddresses does
    // not count as a change.
    if (held->sa_family != 0 && addr_differs(held, lease) != 0) {
        char a[64], b[64];
        uw_log(0, LOG_ERR, "%s: %s changed from %s to %s", link->name, what, shown(held, a),
               shown(lease, b));
        changed = true;
    }
    *held = *lease;
    return changed;
}

// The n-th (0 or 1) blank-separated word of text as a name server; unset when missing or
// not an address.
void nameServer(const char *text, int n, struct sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    const std::string word = leaseWord(text, n);
    // A missing word leaves the entry cleared, and an unparsable one is cleared again. No ':' test
    // is made here, because the entry is a sockaddr_storage.
    if (!word.empty() && str2addr(word.c_str(), reinterpret_cast<struct sockaddr *>(out)) != 0)
        std::memset(out, 0, sizeof *out);
}

bool dnsChanged(const struct sockaddr_storage &held, const struct sockaddr_storage &lease)
{
    auto *h = reinterpret_cast<const struct sockaddr *>(&held);
    auto *l = reinterpret_cast<const struct sockaddr *>(&lease);
    // Only a change between two set entries counts, so a server that appears or vanishes does not.
    return h->sa_family != 0 && l->sa_family != 0 && addr_differs(h, l) != 0;
}

int leaseResult(wan_link *link, int take_dns)
{
    struct sockaddr address, netmask, gateway;
    if (!leaseAddress(link, "address", "address", &address) ||
        !leaseAddress(link, "netmask", "netmask", &netmask) ||
        !leaseAddress(link, "gateway", "gateway", &gateway))
        return link->state;
    bool changed = takeAddress(link, "address", &link->address, &address);
    // takeAddress stands left of ||, so all three values are stored and logged even after an
    // earlier one changed.
    changed = takeAddress(link, "netmask", &link->netmask, &netmask) || changed;
    changed = takeAddress(link, "gateway", &link->gateway, &gateway) || changed;
    if (changed) {
        uw_log(0, LOG_ERR, "%s: received new DHCP address configuration", link->name);
        // A new address, netmask or gateway turns the link down instead of up.
        return LINK_STATE_DOWN;
    }
    if (!take_dns) {
        uw_log(0, LOG_INFO, "%s: no nameserver negotiation, using global ones", link->name);
        return LINK_STATE_UP;
    }
    const std::string dns = readfile(dhcpFile(link, "dns").c_str());
    struct sockaddr_storage dns0, dns1;
    nameServer(dns.c_str(), 0, &dns0);
    nameServer(dns.c_str(), 1, &dns1);
    changed = dnsChanged(link->dns0, dns0) || dnsChanged(link->dns1, dns1);
    link->dns0 = dns0;
    link->dns1 = dns1;
    if (changed) {
        uw_log(0, LOG_ERR, "%s: received new DHCP nameserver configuration", link->name);
        return LINK_STATE_DOWN;
    }
    return LINK_STATE_UP;
}

} // namespace

std::string dhcp_script_path(const wan_link *link)
{
    // Derived from the link name, so each link has its own script and pid file.
    return strformat("/var/run/udhcpc-%s.script", link->name);
}

std::string dhcp_pid_path(const wan_link *link)
{
    return strformat("/var/run/udhcpc-%s.pid", link->name);
}

std::string dhcp_script_text(const wan_link *link)
{
    const std::string dir = vg_path(strformat(UPLINK_STATUS_DIR "/%s/dhcp", link->name));
    const std::string notify = vg_path(UPLINK_STATUS_DIR "/notify");
    std::string t;
    t += "#!/bin/sh\n";
    t += "\n";
    t += "EV=\"$1\"\n";
    t += "\n";
    t += "D=" + dir + "\n";
    t += "mkdir -p $D\n";
    t += "\n";
    // For bound and renew the lease variables go into files that leaseResult reads back (address,
    // netmask, gateway, dns). Any other event deletes them.
    t += "if [ x$EV = xbound -o x$EV = xrenew ]; then\n";
    t += "  echo $EV       > $D/state\n";
    t += "  echo $dns      > $D/dns\n";
    t += "  echo $ip       > $D/address\n";
    t += "  echo $subnet   > $D/netmask\n";
    t += "  echo $router   > $D/gateway\n";
    t += "  echo $serverid > $D/server\n";
    t += "else\n";
    t += "  rm -f $D/*\n";
    t += "fi\n";
    t += "\n";
    // Every event ends with "<link> dhcp-<event>" in the notify FIFO, for example "wan1
    // dhcp-deconfig", which is the word dhcp_result receives.
    t += strformat("echo \"%s dhcp-$EV\" > %s\n", link->name, notify.c_str());
    t += "exit 0\n";
    return t;
}

int dhcp_write_script(wan_link *link)
{
    const std::string path = vg_path(dhcp_script_path(link).c_str());
    const std::string text = dhcp_script_text(link);
    // The script is written whole and made executable, so the client can run it.
    if (replace_file(path.c_str(), text.data(), text.size(), 0555) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to open %s", link->name, path.c_str());
        return -1;
    }
    // Success returns the link's state, so a caller can pass it on unchanged.
    return link->state;
}

int dhcp_remove_files(wan_link *link)
{
    ::unlink(vg_path(dhcp_pid_path(link).c_str()));
    ::unlink(vg_path(dhcp_script_path(link).c_str()));
    // Unlink failures, such as files that are already gone, are ignored.
    return link->state;
}

pid_t dhcp_pid(const wan_link *link)
{
    return uw_pidfile_pid(vg_path(dhcp_pid_path(link).c_str()));
}

int dhcp_start(wan_link *link)
{
    pid_t pid = dhcp_pid(link);
    if (pid > 0) {
        // A client of a dialing link is left running. For any other state a leftover client is
        // stopped and a new one is started.
        if (link->state == LINK_STATE_DIALING)
            return link->state;
        uw_log(0, LOG_INFO, "%s: dhcp client is running on %s (pid %d) -> stopping it",
               link->name, link->interface, static_cast<int>(pid));
        dhcp_stop(link);
    }
    uw_log(0, LOG_INFO, "%s: starting dhcp client on %s", link->name, link->interface);

    char host[32] = "";
    struct utsname uts;
    // snprintf cuts the node name to 31 characters. "router" stands in when uname fails or gives
    // an empty name.
    if (::uname(&uts) == 0)
        std::snprintf(host, sizeof host, "%s", uts.nodename);
    if (host[0] == '\0')
        std::strcpy(host, "router");

    // Cleared so that takeAddress does not count the first lease as a change.
    clearAddresses(link);
    if_set_state(link->interface, 2);

    // The words go to the client as they are: no shell sees the host name.
    const std::string script = vg_path(dhcp_script_path(link).c_str());
    const std::string pidFile = vg_path(dhcp_pid_path(link).c_str());
    const std::string program = vg_path(DHCP_CLIENT_PROGRAM);
    // -s and -p point the client at the script dhcp_write_script wrote and at the pid file
    // dhcp_pid reads.
    const char *argv[] = {"udhcpc", "-f", "-S", "-A", "5", "-i", link->interface,
                          "-F", host, "-h", host, "-s", script.c_str(),
                          "-p", pidFile.c_str(), nullptr};
    if (run_program(program.c_str(), const_cast<char *const *>(argv), 1) < 0) {
        uw_log(0, LOG_ERR, "%s: cannot start dhcp client", link->name);
        return -1;
    }
    // The client gets one second to write its pid file, and having no pid after that counts as a
    // failed start.
    uw_clock.sleep(1);
    if (dhcp_pid(link) <= 0) {
        uw_log(0, LOG_ERR, "%s: dhcp client didn't come up", link->name);
        dhcp_stop(link);
        return -1;
    }
    return LINK_STATE_DIALING;
}

int dhcp_stop(wan_link *link)
{
    pid_t pid = dhcp_pid(link);
    if (pid > 0) {
        uw_log(0, LOG_INFO, "%s: stopping dhcp client (pid %d)", link->name,
               static_cast<int>(pid));
        uw_stop_pid(pid, SIGQUIT);
    }
    // Returns 0 whether or not a client was running.
    return 0;
}

int dhcp_check(wan_link *link)
{
    // Only up links are checked, so a dialing link without a client keeps its state.
    if (link->state == LINK_STATE_UP && dhcp_pid(link) <= 0) {
        uw_log(0, LOG_INFO, "%s: dhcp client is not running", link->name);
        return LINK_STATE_DOWN;
    }
    return link->state;
}

int dhcp_result(wan_link *link, const char *word, int take_dns)
{
    // The script reports bound and renew the same way, and both read the lease files.
    if (std::strcmp(word, "dhcp-bound") == 0 || std::strcmp(word, "dhcp-renew") == 0)
        return leaseResult(link, take_dns);
    if (std::strcmp(word, "dhcp-deconfig") == 0) {
        uw_log(0, LOG_INFO, "%s: setting address 0.0.0.0 on %s", link->name, link->interface);
        struct sockaddr_in any{};
        any.sin_family = AF_INET;
        struct sockaddr a;
        std::memcpy(&a, &any, sizeof a);
        if_set_address(link->interface, &a);
        clearAddresses(link);
        // An up link goes down, and any other state becomes dialing to wait for a new lease.
        return link->state == LINK_STATE_UP ? LINK_STATE_DOWN : LINK_STATE_DIALING;
    }
    // Any other word leaves the state unchanged.
    return link->state;
}
