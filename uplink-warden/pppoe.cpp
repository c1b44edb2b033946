// PPPoE of Ethernet links: the options file and interface scripts, and pppd started with the
// pppoe program as its pty, as an argument vector.
#include "child.h"
#include "eth.h"
#include "ppp.h"
#include "routing.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The static cast checks nothing: callers must pass a link whose parms hold an eth_link_params.
// pppoe_write_files checks for an Ethernet link, but the other entry points do not.
eth_link_params *parms(const wan_link *link)
{
    return static_cast<eth_link_params *>(link->parms);
}

// Board path of the options file, e.g. "/etc/ppp/peers/wanlink0". The interface scripts share this
// base with the suffixes "-ip-up" and "-ip-down", which pppoe_remove_files relies on.
std::string optionsPath(const wan_link *link)
{
    return std::string(PPP_PEERS_DIR "/") + link->name;
}

// pppoe is told this path with -p, and pppoe_start, pppoe_stop and pppoe_check read the pid back
// from it.
std::string pppoePidPath(const wan_link *link)
{
    return std::string("/var/run/pppoe-") + link->name + ".pid";
}

// pppd writes "/var/run/ppp<unit>.pid" for the unit it runs as.
std::string pppdPidPath(const wan_link *link)
{
    // Interface "ppp3" gives "/var/run/ppp3.pid". An interface pppoe_unit rejects gives unit -1
    // and "/var/run/ppp-1.pid".
    return std::string("/var/run/ppp") + std::to_string(pppoe_unit(link)) + ".pid";
}

// The pty command that pppd hands to a shell: every word in it was checked at configure.
std::string ptyCommand(const wan_link *link)
{
    // Each optional word ends in a space, so the fixed tail follows it cleanly. For device "eth1"
    // with no service or concentrator, the result is "<nice> -n 10 <pppoe> -p <pid path> -I eth1
    // -T 80 -U -m 1412".
    const eth_link_params *p = parms(link);
    std::string c = std::string(vg_path(PPPOE_NICE_PROGRAM)) + " -n 10 " + vg_path(PPPOE_PROGRAM);
    c += std::string(" -p ") + vg_path(pppoePidPath(link).c_str());
    c += std::string(" -I ") + p->u.pppoe.device + " ";
    if (p->u.pppoe.service[0] != '\0')
        c += std::string("-S ") + p->u.pppoe.service + " ";
    if (p->u.pppoe.access_concentrator[0] != '\0')
        c += std::string("-C ") + p->u.pppoe.access_concentrator + " ";
    c += "-T 80 -U -m 1412";
    return c;
}

// A pid of 0 means no process, both for pppoe_stop and for pppoe_check.
pid_t pidIn(const std::string &boardPath)
{
    return uw_pidfile_pid(vg_path(boardPath.c_str()));
}

} // namespace

// Returns 1 only when every character is a letter, a digit or one of "._-@:+=/,", so spaces,
// quotes and other shell metacharacters are refused. An empty text passes. The unsigned char cast
// keeps isalnum defined for bytes above 127.
int pppoe_valid_text(const char *text)
{
    for (const char *c = text; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && std::strchr("._-@:+=/,", *c) == nullptr)
            return 0;
    }
    return 1;
}

// Accepts "ppp" followed by 1 to 6 decimal digits: "ppp12" gives 12 and "ppp007" gives 7, while
// "ppp", "ppp1a" and "eth0" give -1. Six digits keep atoi well inside the int range.
int pppoe_unit(const wan_link *link)
{
    const char *name = link->interface;
    if (std::strncmp(name, "ppp", 3) != 0)
        return -1;
    const char *digits = name + 3;
    size_t n = std::strlen(digits);
    if (n == 0 || n > 6)
        return -1;
    for (const char *c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
    }
    return std::atoi(digits);
}

// Writes one pppd option per line. The user name and password are written only when non-empty,
// through ppp_quoted so that pppd reads them back unchanged. The script paths are quoted and built
// from the mapped peers directory.
std::string pppoe_options_text(const wan_link *link)
{
    const eth_link_params *p = parms(link);
    std::string t;
    auto line = [&t](const std::string &l) { t += l + "\n"; };
    line("unit " + std::to_string(pppoe_unit(link)));
    line("netmask 255.255.255.0");
    line("ms-dns 192.168.1.251");
    line(std::string("linkname ") + link->name);
    line("lcp-echo-interval 20");
    line("lcp-echo-failure 3");
    line("noipdefault");
    line("nodefaultroute");
    if (p->u.pppoe.flags & ETH_FLAG_NEGDNS)
        line("usepeerdns");
    if (p->u.pppoe.username[0] != '\0')
        line("user " + ppp_quoted(p->u.pppoe.username));
    if (p->u.pppoe.password[0] != '\0')
        line("password " + ppp_quoted(p->u.pppoe.password));
    const std::string dir = vg_path(PPP_PEERS_DIR);
    line(strformat("ip-up-script \"%s/%s-ip-up\"", dir.c_str(), link->name));
    line(strformat("ip-down-script \"%s/%s-ip-down\"", dir.c_str(), link->name));
    return t;
}

// The type and unit checks come first, so a rejected link leaves no file behind. The options file
// is replaced before the scripts are written, so a script failure still leaves the new options
// file in place.
int pppoe_write_files(wan_link *link)
{
    if (link->type != LINK_TYPE_ETH) {
        uw_log(0, LOG_ERR, "%s: type must be ethernet", link->name);
        return -1;
    }
    if (pppoe_unit(link) < 0) {
        uw_log(0, LOG_ERR, "%s: unable to derive unit from interface", link->name);
        return -1;
    }
    create_directory(vg_path(PPP_PEERS_DIR));
    const std::string path = vg_path(optionsPath(link).c_str());
    // The file holds the password: its owner alone reads it.
    const std::string text = pppoe_options_text(link);
    if (replace_file(path.c_str(), text.data(), text.size(), 0600) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to open %s", link->name, path.c_str());
        return -1;
    }
    return ppp_write_scripts(link->name);
}

// Missing files are fine: unlink errors are ignored and the result is always 0.
int pppoe_remove_files(wan_link *link)
{
    const std::string base = vg_path(optionsPath(link).c_str());
    for (const char *suffix : {"", "-ip-up", "-ip-down"})
        ::unlink((base + suffix).c_str());
    return 0;
}

// Element 0 only fills the vector's first slot. pppoe_start drops it, and uw_run puts the
// program's own name there. The pty command stays one element, which pppd hands to a shell.
// pppoe_start logs elements 2, 4, 6 and 8.
std::vector<std::string> pppoe_command(const wan_link *link)
{
    return {"pppd",
            "pty",
            ptyCommand(link),
            "file",
            vg_path(optionsPath(link).c_str()),
            "user",
            parms(link)->u.pppoe.username,
            "unit",
            std::to_string(pppoe_unit(link))};
}

// Any earlier pppd and pppoe are stopped first, so only one pair runs per unit.
int pppoe_start(wan_link *link)
{
    pppoe_stop(link);
    // A pid file left by an earlier pppoe would count as this one's.
    const std::string pidPath = vg_path(pppoePidPath(link).c_str());
    ::unlink(pidPath.c_str());
    const std::vector<std::string> argv = pppoe_command(link);
    // Logged as a command line, with the words that a shell would have seen quoted.
    uw_log(0, LOG_INFO, "running %s pty '%s' file %s user '%s' unit %s", PPP_DAEMON_PROGRAM,
           argv[2].c_str(), argv[4].c_str(), argv[6].c_str(), argv[8].c_str());
    // On a failed run the state is left unchanged and nothing is polled.
    if (uw_run(PPP_DAEMON_PROGRAM, std::vector<std::string>(argv.begin() + 1, argv.end())) != 0)
        return link->state;
    // Polls once a second, up to 10 times, for the pppoe pid file rather than pppd's. On timeout
    // both processes are stopped and the link is down.
    for (int i = 0; i < 10; ++i) {
        uw_clock.sleep(1);
        // Only the first character is tested: any content at all counts as a written pid file.
        if (*readfile(pidPath.c_str()) != '\0')
            return LINK_STATE_DIALING;
    }
    uw_log(0, LOG_ERR, "%s: couldn't get ppp pidfile", link->name);
    pppoe_stop(link);
    return LINK_STATE_DOWN;
}

// SIGTERM goes to pppd when its pid is known, otherwise to pppoe. Survivors of the checks below
// get SIGKILL, both processes included. The result is always 0.
int pppoe_stop(wan_link *link)
{
    pid_t pppd = pidIn(pppdPidPath(link));
    pid_t pppoe = pidIn(pppoePidPath(link));
    if (pppd == 0 && pppoe == 0)
        return 0;
    if (pppd != 0) {
        uw_log(0, LOG_INFO, "%s: killing pppd pid %d", link->name, static_cast<int>(pppd));
        ::kill(pppd, SIGTERM);
    } else {
        uw_log(0, LOG_INFO, "%s: killing pppoe pid %d", link->name, static_cast<int>(pppoe));
        ::kill(pppoe, SIGTERM);
    }
    // The first check runs without sleeping, so the checks fall at about 0, 1 and 2 seconds.
    for (int check = 0; check < 3; ++check) {
        if (check > 0)
            uw_clock.sleep(1);
        if (pppd != 0 && !pid_alive(pppd))
            pppd = 0;
        if (pppoe != 0 && !pid_alive(pppoe))
            pppoe = 0;
        if (pppd == 0 && pppoe == 0)
            return 0;
    }
    for (pid_t pid : {pppd, pppoe}) {
        if (pid != 0)
            ::kill(pid, SIGKILL);
    }
    return 0;
}

// A down link stays down. A missing pid file means down.
int pppoe_check(wan_link *link)
{
    if (link->state == LINK_STATE_DOWN)
        return link->state;
    pid_t pid = pidIn(pppoePidPath(link));
    if (pid == 0) {
        uw_log(0, LOG_INFO, "%s: pppoe process has died", link->name);
        return LINK_STATE_DOWN;
    }
    int status = 0;
    // waitpid returns the pid only for an exited child of this process. Any other result, -1
    // included, keeps the current state.
    if (::waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status)) {
        uw_log(0, LOG_INFO, "%s: pppoe process has exited", link->name);
        return LINK_STATE_DOWN;
    }
    return link->state;
}

// Status files live at "<status dir>/<link>/ppp/<name>", all mapped through vg_path.
int pppoe_notify(wan_link *link, const char *word)
{
    auto statusFile = [link](const char *file) {
        return std::string(vg_path(strformat(UPLINK_STATUS_DIR "/%s/ppp/%s", link->name, file)));
    };
    if (std::strcmp(word, "ppp-up") == 0) {
        struct sockaddr address, netmask;
        // If either the address or the netmask is unreadable, the link is left untouched and keeps
        // its state.
        if (uw_read_ipv4(statusFile("address").c_str(), &address) != 0 ||
            uw_read_ipv4(statusFile("netmask").c_str(), &netmask) != 0) {
            uw_log(0, LOG_ERR, "%s: cannot obtain PPPOE address", link->name);
            return link->state;
        }
        link->address = address;
        link->netmask = netmask;
        // The gateway is cleared, so hasGateway in routing is false and the default route goes
        // through the device only.
        std::memset(&link->gateway, 0, sizeof link->gateway);
        struct sockaddr dns;
        if (readaddress(statusFile("dns0").c_str(), &dns) == 0) {
            // A struct sockaddr is smaller than the storage field, so the field is cleared first
            // to zero the bytes the copy does not reach. An unreadable dns file keeps the previous
            // server.
            std::memset(&link->dns0, 0, sizeof link->dns0);
            std::memcpy(&link->dns0, &dns, sizeof dns);
        }
        if (readaddress(statusFile("dns1").c_str(), &dns) == 0) {
            std::memset(&link->dns1, 0, sizeof link->dns1);
            std::memcpy(&link->dns1, &dns, sizeof dns);
        }
        return LINK_STATE_UP;
    }
    if (std::strcmp(word, "ppp-down") == 0) {
        // Zeroing sets each family to 0, so resolver and routing text helpers render these fields
        // as empty.
        std::memset(&link->address, 0, sizeof link->address);
        std::memset(&link->netmask, 0, sizeof link->netmask);
        std::memset(&link->gateway, 0, sizeof link->gateway);
        std::memset(&link->dns0, 0, sizeof link->dns0);
        std::memset(&link->dns1, 0, sizeof link->dns1);
        return LINK_STATE_DOWN;
    }
    return link->state;
}
