// The PPP dialer: generated files for pppd and chat, and the pppd process of a link.
#include "ppp.h"
#include "child.h"
#include "wwan.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

bool isSet(const char *text)
{
    return text != nullptr && *text != '\0';
}

// A word of the options file: as it is when pppd reads it back as one word, else quoted.
std::string word(const char *text)
{
    if (!isSet(text))
        return ppp_quoted("");
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#')
            return ppp_quoted(text);
    }
    return text;
}

// The MPN and MC509 families share the modem variant of both the options and the chat script.
bool modemFamily(const ppp_dialer &d)
{
    return (d.family & (PPP_FAMILY_MPN | PPP_FAMILY_MC509)) != 0;
}

bool packetNumber(const ppp_dialer &d)
{
    // A dial number starting with '*' selects its own LCP echo and compression options and adds
    // the AT+CGDCONT line in the chat script.
    return d.number != nullptr && d.number[0] == '*';
}

std::string peers()
{
    return vg_path(PPP_PEERS_DIR);
}

std::string peerFile(const char *link, const char *suffix)
{
    return peers() + "/" + link + suffix;
}

const char *verbose(const ppp_dialer &d)
{
    return d.debug > 0 ? "-v" : "";
}

std::string ifScript(const char *link, bool up)
{
    std::string t;
    t += "#!/bin/sh\n";
    t += "\n";
    if (up)
        t += "umask 0022\n";
    t += std::string("PPPDIR=") + vg_path(strformat(UPLINK_STATUS_DIR "/%s/ppp", link)) + "\n";
    t += "mkdir -p $PPPDIR\n";
    t += "\n";
    // The file names are the ones ppp_notify reads back through pppFile: address, netmask,
    // gateway, dns0 and dns1.
    static const char *const files[][2] = {
        {"$IPLOCAL", "address"}, {"255.255.255.255", "netmask"}, {"$IPREMOTE", "gateway"},
        {"$PEERNAME", "peer"},   {"$IFNAME", "interface"},       {"$DNS1", "dns0"},
        {"$DNS2", "dns1"},
    };
    for (const auto &f : files) {
        if (up)
            t += std::string("echo ") + f[0] + " > $PPPDIR/" + f[1] + "\n";
        else
            t += std::string(": > $PPPDIR/") + f[1] + "\n";
    }
    t += "\n";
    t += std::string("echo \"$LINKNAME ") + (up ? "ppp-up" : "ppp-down") + "\" > " +
         vg_path(UPLINK_STATUS_DIR "/notify") + "\n";
    t += "\n";
    t += "exit 0\n";
    return t;
}

int writeOne(const char *link, const char *suffix, const std::string &text, mode_t mode)
{
    const std::string path = peerFile(link, suffix);
    // replace_file gets the mode, so the scripts are created executable and a password-holding
    // options file owner-only.
    if (replace_file(path.c_str(), text.data(), text.size(), mode) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to open %s", link, path.c_str());
        return -1;
    }
    return 0;
}

bool peersDir(const char *link)
{
    const std::string dir = peers();
    // The peers directory is created only when it does not exist yet.
    if (::access(dir.c_str(), F_OK) != 0 && create_directory(dir.c_str()) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to create %s", link, dir.c_str());
        return false;
    }
    return true;
}

std::string pppFile(const wan_link *link, const char *file)
{
    return vg_path(strformat(UPLINK_STATUS_DIR "/%s/ppp/%s", link->name, file));
}

// Reads an optional address of the scripts' files into out, cleared when it cannot.
void optionalAddress(const wan_link *link, const char *file, struct sockaddr *out)
{
    uw_read_ipv4(pppFile(link, file).c_str(), out);
}

void clearAddresses(wan_link *link)
{
    std::memset(&link->address, 0, sizeof link->address);
    std::memset(&link->netmask, 0, sizeof link->netmask);
    std::memset(&link->gateway, 0, sizeof link->gateway);
    std::memset(&link->dns0, 0, sizeof link->dns0);
    std::memset(&link->dns1, 0, sizeof link->dns1);
}

} // namespace

// Escapes only double quotes and backslashes, so a"b\c becomes "a\"b\\c". A null text counts as
// empty.
std::string ppp_quoted(const char *text)
{
    std::string q = "\"";
    for (const char *p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\')
            q += '\\';
        q += *p;
    }
    q += '"';
    return q;
}

// One pppd option per line, in a fixed order. The modem families get a persistent set that adds a
// default route; the others get a detached set with no auth, a fixed netmask and ms-dns. The four
// script paths point at the files that writeDialerFiles and ppp_write_scripts create under the
// peers directory.
std::string ppp_options_text(const ppp_dialer &d)
{
    std::string t;
    auto line = [&t](const std::string &s) { t += s + "\n"; };
    if (d.debug > 0)
        line("debug");
    line("modem");
    line(word(d.device));
    line("ifname " + word(d.interface));
    line("460800");
    line(std::string("linkname ") + d.link);
    line(strformat("unit %d", d.unit));
    line("lock");
    line("crtscts");
    line("noipdefault");
    if (modemFamily(d)) {
        for (const char *s : {"holdoff 60", "hide-password", "defaultroute", "persist", "noccp",
                              "ktune", "nomppe"})
            line(s);
    } else {
        for (const char *s :
             {"netmask 255.255.255.0", "ms-dns 192.168.1.251", "-detach", "asyncmap 0",
              "child-timeout 0", "holdoff 10", "noauth", "nodefaultroute",
              "noreplacedefaultroute", "ipcp-accept-remote", "ipcp-accept-local",
              "ipcp-max-failure 10"})
            line(s);
    }
    const std::string dir = peers();
    line(strformat("disconnect \"%s/%s-disconnect\"", dir.c_str(), d.link));
    line(strformat("connect \"%s/%s-connect\"", dir.c_str(), d.link));
    line(strformat("ip-up-script \"%s/%s-ip-up\"", dir.c_str(), d.link));
    line(strformat("ip-down-script \"%s/%s-ip-down\"", dir.c_str(), d.link));
    if (modemFamily(d)) {
        line("lcp-echo-interval 10");
        line("lcp-echo-failure 5");
    } else if (packetNumber(d)) {
        line("lcp-echo-interval 10");
        line("lcp-echo-failure 3");
        line("novj");
        line("noccp");
    } else {
        if (!d.hdrcomp)
            line("novj");
        if (!d.softcomp)
            line("noccp");
        line("lcp-echo-interval 20");
        line("lcp-echo-failure 3");
    }
    // Auth 1 refuses CHAP, 2 refuses PAP, 3 leaves both, and any other value refuses both.
    switch (d.auth) {
    case 1: line("-chap"); break;
    case 2: line("-pap"); break;
    case 3: break;
    default:
        line("-pap");
        line("-chap");
        break;
    }
    if (d.maxfail != 0)
        line(strformat("maxfail %d", d.maxfail));
    // User name and password stay one word each whatever they hold.
    if (isSet(d.user))
        line("user " + ppp_quoted(d.user));
    if (isSet(d.password))
        line("password " + ppp_quoted(d.password));
    if (d.negdns)
        line("usepeerdns");
    if (d.mtu != 0)
        line(strformat("mtu %d", d.mtu));
    // The trailing ':' sets only the local address and leaves the remote one to negotiation.
    if (isSet(d.address))
        line(word(d.address) + ":");
    return t;
}

std::string ppp_connect_text(const ppp_dialer &d)
{
    std::string t = "#!/bin/sh\n\n";
    // The connect script runs chat on the link's generated -chat file and exits with chat's
    // status.
    t += strformat("%s %s -f %s/%s-chat\n", vg_path(PPP_CHAT_PROGRAM), verbose(d),
                   peers().c_str(), d.link);
    t += "rc=$?\n";
    t += "exit $rc\n";
    return t;
}

std::string ppp_disconnect_text(const ppp_dialer &d)
{
    std::string t = "#!/bin/sh\n\n";
    // The disconnect script sends a break and then '+++ATH' to hang up, aborting on BUSY, ERROR or
    // NO DIALTONE.
    t += strformat("%s %s \\\n", vg_path(PPP_CHAT_PROGRAM), verbose(d));
    t += "ABORT   \"BUSY\" \\\n";
    t += "ABORT   \"ERROR\" \\\n";
    t += "ABORT   \"NO DIALTONE\" \\\n";
    t += "SAY     \"\\nSending break to the modem ... \\n\" \\\n";
    t += "\"\"      \"\\K\" \\\n";
    t += "\"\"      \"+++ATH\" \\\n";
    t += "SAY     \"\\n[DISCONNECTED]\\n\"\n";
    t += "rc=$?\n";
    t += "exit $rc\n";
    return t;
}

std::string ppp_chat_text(const ppp_dialer &d)
{
    const bool mc509 = (d.family & PPP_FAMILY_MC509) != 0;
    std::string t;
    t += "ABORT BUSY\n";
    t += "ABORT 'NO CARRIER'\n";
    t += "ABORT 'ERROR'\n";
    t += "ABORT 'NO ANSWER'\n";
    t += "REPORT CONNECT\n";
    if (modemFamily(d)) {
        t += "ABORT VOICE\n";
        t += "ABORT 'NO DIALTONE'\n";
        t += "ABORT DELAYED\n";
    }
    t += "TIMEOUT 10\n";
    t += "\"\" \"AT&F\"\n";
    t += "OK \"ATE1\"\n";
    if (!modemFamily(d)) {
        if (d.family & PPP_FAMILY_GTM)
            t += strformat("OK \"AT_OCHAP=%d\"\n", d.auth == 1 ? 0 : 1);
        if (packetNumber(d))
            t += strformat("OK AT+CGDCONT=1,\"IP\",\"%s\",,0,%s\n", d.apn != nullptr ? d.apn : "",
                           d.hdrcomp ? "1" : "");
    } else {
        t += "'OK' ATS7=60\n";
        t += "'OK' ATS0=0\n";
    }
    t += "TIMEOUT 60\n";
    const char *number = d.number != nullptr ? d.number : "";
    if (mc509)
        t += strformat("OK \"ATD%s\"\n", number);
    else
        t += strformat("OK \"ATDT%s%s\"\n", d.isdn ? "I" : "T", number);
    // Expects CONNECT and sends nothing, so chat ends and pppd takes over the line.
    t += "CONNECT \\c\n";
    t += "SAY \"[CONNECTED]\\n\"\n";
    t += "SAY \"Press ^C to close the connection\\n\"\n";
    return t;
}

std::string ppp_ip_up_text(const char *link)
{
    return ifScript(link, true);
}

std::string ppp_ip_down_text(const char *link)
{
    return ifScript(link, false);
}

// Writes only the ip-up and ip-down scripts, after making sure the peers directory exists; they
// depend on nothing but the link name.
int ppp_write_scripts(const char *link)
{
    if (!peersDir(link))
        return -1;
    if (writeOne(link, "-ip-up", ppp_ip_up_text(link), 0555) != 0 ||
        writeOne(link, "-ip-down", ppp_ip_down_text(link), 0555) != 0)
        return -1;
    return 0;
}

namespace {

// The options file, connect, disconnect and the chat script.
int writeDialerFiles(const ppp_dialer &d)
{
    // pppd reads its options as root: a password is kept from everybody else.
    const mode_t optionsMode = isSet(d.password) ? 0600 : 0644;
    // Written in this order and stopped at the first failure, so files written before a failure
    // stay on disk.
    if (writeOne(d.link, "", ppp_options_text(d), optionsMode) != 0 ||
        writeOne(d.link, "-connect", ppp_connect_text(d), 0555) != 0 ||
        writeOne(d.link, "-disconnect", ppp_disconnect_text(d), 0555) != 0 ||
        writeOne(d.link, "-chat", ppp_chat_text(d), 0644) != 0)
        return -1;
    return 0;
}

} // namespace

// Writes the scripts first, then the dialer files; any failure gives -1.
int ppp_write_dialer(const ppp_dialer &d)
{
    if (ppp_write_scripts(d.link) != 0)
        return -1;
    return writeDialerFiles(d);
}

int ppp_remove_link_files(const char *link)
{
    // A missing file is no error; unlink results are ignored and the result is always 0.
    for (const char *suffix : {"", "-connect", "-disconnect", "-chat", "-ip-up", "-ip-down"})
        ::unlink(peerFile(link, suffix).c_str());
    return 0;
}

// Fills a ppp_dialer from the link's WWAN params and writes all dialer files. The card's family
// comes from card_find on card_number. Any failure gives -1; success returns the link's current
// state unchanged.
int ppp_write_files(wan_link *link)
{
    if (link->type != LINK_TYPE_WWAN) {
        uw_log(0, LOG_ERR, "%s: PPP only supports WWAN yet", link->name);
        return -1;
    }
    const wwan_link_params *p = wwan_parms(link);
    bool ok = ppp_write_scripts(link->name) == 0;
    const uw_card *card = ok ? card_find(p->card_number) : nullptr;
    if (ok && card == nullptr) {
        uw_log(0, LOG_ERR, "%s: no card given", link->name);
        ok = false;
    }
    if (ok) {
        ppp_dialer d{};
        d.link = link->name;
        d.interface = link->interface;
        d.device = p->device;
        d.unit = p->unit;
        d.family = card->family;
        d.auth = p->auth;
        d.number = p->number;
        d.apn = p->apn;
        d.user = p->username;
        d.password = p->password;
        d.address = p->address;
        d.debug = uw.debug;
        d.hdrcomp = (p->flags & WWAN_FLAG_HDRCOMP) != 0;
        d.softcomp = (p->flags & WWAN_FLAG_SOFTCOMP) != 0;
        d.isdn = (p->flags & WWAN_FLAG_ISDN) != 0;
        d.negdns = (p->flags & WWAN_FLAG_NEGDNS) != 0;
        d.maxfail = p->maxfail;
        d.mtu = p->ppp_mtu;
        ok = writeDialerFiles(d) == 0;
    }
    if (!ok) {
        uw_log(0, LOG_ERR, "%s: unable to write config files", link->name);
        return -1;
    }
    return link->state;
}

int ppp_remove_files(wan_link *link)
{
    if (link->type != LINK_TYPE_WWAN) {
        uw_log(0, LOG_ERR, "%s: PPP only supports WWAN yet", link->name);
        return -1;
    }
    return ppp_remove_link_files(link->name);
}

pid_t ppp_pid(const wan_link *link)
{
    // pppd's pid is read from the per-link pid file, so it is found even though pppd is no child
    // of this process.
    return uw_pidfile_pid(vg_path(strformat("/var/run/ppp-%s.pid", link->name)));
}

// Stops any running pppd first, then starts 'pppd call' with the link name. It polls the pid file
// once a second for up to ten seconds, returning DIALING as soon as a pid appears.
int ppp_start(wan_link *link)
{
    ppp_stop(link);
    uw_log(0, LOG_INFO, "%s: starting ppp", link->name);
    const char *argv[] = {"pppd", "call", link->name, nullptr};
    if (run_program(vg_path(PPP_DAEMON_PROGRAM), const_cast<char *const *>(argv), 1) < 0)
        return link->state;
    for (int i = 0; i < 10; ++i) {
        uw_clock.sleep(1);
        if (ppp_pid(link) > 0)
            return LINK_STATE_DIALING;
    }
    uw_log(0, LOG_ERR, "%s: couldn't get ppp pidfile", link->name);
    // Without a pid file after about ten seconds, any late pppd is stopped and the link goes down.
    ppp_stop(link);
    return LINK_STATE_DOWN;
}

int ppp_stop(wan_link *link)
{
    const pid_t pid = ppp_pid(link);
    if (pid > 0) {
        uw_log(0, LOG_INFO, "%s: stopping ppp process (pid %d)", link->name,
               static_cast<int>(pid));
        // SIGTERM is sent only when the pid file names a process; the result is 0 either way.
        uw_stop_pid(pid, SIGTERM);
    }
    return 0;
}

// A down link is left alone. Otherwise a missing pid file means pppd is gone and the link goes
// down; any other case keeps the state.
int ppp_check(wan_link *link)
{
    if (link->state == LINK_STATE_DOWN)
        return link->state;
    const pid_t pid = ppp_pid(link);
    if (pid <= 0) {
        uw_log(0, LOG_INFO, "%s: ppp process has died", link->name);
        return LINK_STATE_DOWN;
    }
    // pppd runs detached and is no child of the daemon: this wait finds nothing to reap;
    // the pid file above is the real test.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status)) {
        uw_log(0, LOG_INFO, "%s: ppp process has exited", link->name);
        return LINK_STATE_DOWN;
    }
    return link->state;
}

// Handles the words written by the ip-up and ip-down scripts. 'ppp-up' needs both the address and
// netmask files; if either is missing, the state stays as it is. Gateway and DNS servers are
// optional.
int ppp_notify(wan_link *link, const char *word)
{
    if (std::strcmp(word, "ppp-up") == 0) {
        struct sockaddr address, netmask;
        if (uw_read_ipv4(pppFile(link, "address").c_str(), &address) != 0 ||
            uw_read_ipv4(pppFile(link, "netmask").c_str(), &netmask) != 0) {
            uw_log(0, LOG_ERR, "%s: cannot obtain PPP address", link->name);
            return link->state;
        }
        link->address = address;
        link->netmask = netmask;
        optionalAddress(link, "gateway", &link->gateway);
        // The DNS fields are cleared before reading, so a missing file leaves zero rather than an
        // old server.
        std::memset(&link->dns0, 0, sizeof link->dns0);
        std::memset(&link->dns1, 0, sizeof link->dns1);
        optionalAddress(link, "dns0", reinterpret_cast<struct sockaddr *>(&link->dns0));
        optionalAddress(link, "dns1", reinterpret_cast<struct sockaddr *>(&link->dns1));
        return LINK_STATE_UP;
    }
    if (std::strcmp(word, "ppp-down") == 0) {
        clearAddresses(link);
        return LINK_STATE_DOWN;
    }
    // Any other word leaves the link's state unchanged.
    return link->state;
}
