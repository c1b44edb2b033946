// The WLAN row of the link-type table: wpa_supplicant started and stopped per link, the
// association watched through the wireless extensions and "wpa_cli status", the addresses
// set statically or taken by DHCP.
#include "wlan.h"
#include "child.h"
#include "dhcp.h"
#include "netif.h"
#include "wireless.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kSupplicant = "/usr/sbin/wpa_supplicant";
const char *const kWpaCli = "/usr/sbin/wpa_cli";

// The link's parameter record: a wlan_link_params allocated zero-filled with the link (the row's
// parms_size), so every WLAN function reads and writes the same per-link state through it.
wlan_link_params *parms(const wan_link *link)
{
    return static_cast<wlan_link_params *>(link->parms);
}

// For interface "wlan0" this gives "/var/run/wpa_supplicant-wlan0.pid"; startSupplicant and
// stopSupplicant both build it this way and pass it through vg_path, so they agree on the file.
std::string supplicantPidPath(const wan_link *link)
{
    return std::string("/var/run/wpa_supplicant-") + link->interface + ".pid";
}

// Address, netmask and gateway are required and get only sizeof(struct sockaddr) of room, so an
// address that needs a sockaddr_storage is rejected as invalid; dns0 and dns1 may be absent and
// get full sockaddr_storage room.
int readStatic(wan_link *link, settings_table *s, wlan_link_params *p)
{
    struct {
        const char *key;
        struct sockaddr *out;
    } required[] = {{"address", &p->address}, {"netmask", &p->netmask}, {"gateway", &p->gateway}};
    for (const auto &r : required) {
        // link_key_address gives 1 taken, 0 absent, -1 unusable; both 0 and -1 end configuration
        // with their own log line.
        int rc = link_key_address(s, r.key, r.out, sizeof(struct sockaddr));
        if (rc == 0) {
            uw_log(0, LOG_ERR, "%s: no static %s configured", link->name, r.key);
            return -1;
        }
        if (rc < 0) {
            uw_log(0, LOG_ERR, "%s: invalid static %s configured", link->name, r.key);
            return -1;
        }
    }
    // Only -1 fails here: an absent name server (0) is accepted and leaves the field as it was.
    if (link_key_address(s, "dns0", reinterpret_cast<struct sockaddr *>(&p->dns0),
                         sizeof p->dns0) < 0) {
        uw_log(0, LOG_ERR, "%s: invalid static dns0 configured", link->name);
        return -1;
    }
    if (link_key_address(s, "dns1", reinterpret_cast<struct sockaddr *>(&p->dns1),
                         sizeof p->dns1) < 0) {
        uw_log(0, LOG_ERR, "%s: invalid dns1 configured", link->name);
        return -1;
    }
    return 0;
}

// Undoes applyStatic on the way down in static mode, so a later link reports no stale addresses or
// name servers.
void clearLinkAddresses(wan_link *link)
{
    std::memset(&link->address, 0, sizeof link->address);
    std::memset(&link->netmask, 0, sizeof link->netmask);
    std::memset(&link->gateway, 0, sizeof link->gateway);
    std::memset(&link->dns0, 0, sizeof link->dns0);
    std::memset(&link->dns1, 0, sizeof link->dns1);
}

// Resets the remembered association so that wlan_check's next comparison sees every station, SSID,
// signal and bitrate as a change and rewrites those status files.
void clearAssociation(wlan_link_params *p)
{
    std::memset(p->station, 0, sizeof p->station);
    p->ssid[0] = '\0';
    p->signal = WLAN_NO_SIGNAL;
    p->bitrate = 0;
}

// Takes the static addresses into the link: up.
int applyStatic(wan_link *link)
{
    // Only the link record is filled from the configured values; this function itself makes no
    // interface call. It is reached from wlanSupervise only while the link is dialing and
    // authenticated.
    wlan_link_params *p = parms(link);
    char net[128];
    uw_log(0, LOG_INFO, "%s: setting %s on %s", link->name, net2str(net, &p->address, &p->netmask),
           link->interface);
    link->address = p->address;
    link->netmask = p->netmask;
    link->gateway = p->gateway;
    link->dns0 = p->dns0;
    link->dns1 = p->dns1;
    return LINK_STATE_UP;
}

void stopSupplicant(wan_link *link)
{
    wlan_link_params *p = parms(link);
    // A pid of 0 or less means no pid file, so nothing is signalled; the association is still
    // reset.
    pid_t pid = uw_pidfile_pid(vg_path(supplicantPidPath(link).c_str()));
    if (pid > 0) {
        uw_log(0, LOG_INFO, "%s: stopping supplicant on %s (pid %d)", link->name, link->interface,
               static_cast<int>(pid));
        uw_stop_pid(pid, SIGTERM);
    }
    // With the association DOWN, wlan_check answers DOWN without probing until a supplicant is
    // started again.
    p->association = WLAN_ASSOC_DOWN;
}

// dialing when the supplicant runs, down otherwise.
int startSupplicant(wan_link *link)
{
    wlan_link_params *p = parms(link);
    // Reset first, so every early return below leaves the link seen as down.
    p->association = WLAN_ASSOC_DOWN;
    uw_log(0, LOG_NOTICE, "%s: starting supplicant on %s", link->name, link->interface);
    const std::string pidPath = vg_path(supplicantPidPath(link).c_str());
    // The pid file of a supplicant stopped a moment ago, not yet gone, would count as the
    // new one's.
    ::unlink(pidPath.c_str());
    const std::string conf =
        vg_path((std::string("/etc/wpa_supplicant/") + link->interface + ".conf").c_str());
    std::vector<const char *> argv = {"wpa_supplicant", "-B", "-i", link->interface,
                                      "-P", pidPath.c_str(), "-c", conf.c_str()};
    if (uw.debug > 0) {
        argv.push_back("-s");
        argv.push_back("-d");
    }
    argv.push_back(nullptr);
    const std::string program = vg_path(kSupplicant);
    if (run_program(program.c_str(), const_cast<char *const *>(argv.data()), 1) < 0)
        return LINK_STATE_DOWN;
    // Waits for the daemonized supplicant to write its pid file: up to ten one-second sleeps,
    // fewer in wall time when a signal ends a sleep early.
    for (int i = 0; i < 10; ++i) {
        uw_clock.sleep(1);
        if (uw_pidfile_pid(pidPath.c_str()) > 0) {
            // STARTING makes the next wlan_check probe the interface instead of returning DOWN at
            // once.
            p->association = WLAN_ASSOC_STARTING;
            return LINK_STATE_DIALING;
        }
    }
    uw_log(0, LOG_ERR, "%s: couldn't get supplicant pidfile", link->name);
    return LINK_STATE_DOWN;
}

// Asks wpa_cli for the authentication state: false when it cannot be run.
bool queryAuthentication(const wan_link *link, bool *completed, char *ssid, size_t ssidSize)
{
    // Returns false, touching neither output, when wpa_cli is not executable or cannot be run;
    // wlan_probe has already zeroed the SSID and set completed to false.
    const std::string program = vg_path(kWpaCli);
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    const char *argv[] = {"wpa_cli", "-i", link->interface, "status", nullptr};
    char out[4096];
    if (eval_program(program.c_str(), const_cast<char *const *>(argv), out, sizeof out) < 0)
        return false;
    *completed = false;
    ssid[0] = '\0';
    char *save = nullptr;
    for (char *line = ::strtok_r(out, "\n", &save); line != nullptr;
         line = ::strtok_r(nullptr, "\n", &save)) {
        // Compares the 19 characters of "wpa_state=COMPLETED", so any other wpa_state leaves
        // completed false.
        if (std::strncmp(line, "wpa_state=COMPLETED", 19) == 0)
            *completed = true;
        else if (std::strncmp(line, "ssid=", 5) == 0) {
            std::snprintf(ssid, ssidSize, "%s", stripwhite(line + 5));
        }
    }
    return true;
}

std::string stationText(const uint8_t *s)
{
    // Six bytes give 17 characters, e.g. "00:1A:2B:3C:4D:5E", well inside the buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", s[0], s[1], s[2], s[3], s[4],
                  s[5]);
    return buf;
}

// SIOCGIWAP reports an all-zero access point address while the interface is not associated.
bool allZero(const uint8_t *s)
{
    for (int i = 0; i < 6; ++i)
        if (s[i] != 0)
            return false;
    return true;
}

// The same iwreq is reused for each ioctl, so the whole request is zeroed first; copying at most
// IFNAMSIZ - 1 bytes after the memset keeps the name terminated.
void setName(struct iwreq &wrq, const char *name)
{
    std::memset(&wrq, 0, sizeof wrq);
    std::strncpy(wrq.ifr_name, name, IFNAMSIZ - 1);
}

// --- the row ---------------------------------------------------------------------------

int wlanConfigure(wan_link *link, settings_table *s)
{
    wlan_link_params *p = parms(link);
    // A bridged interface is refused; only a result of exactly 1 counts, so other results let
    // configuration go on.
    if (if_is_bridged(link->interface) == 1) {
        uw_log(0, LOG_ERR, "%s: interface %s is bridged", link->name, link->interface);
        return -1;
    }
    p->association = WLAN_ASSOC_DOWN;
    p->failures = 0;
    clearAssociation(p);
    p->last_scan = uw_uptime();

    settings_entry *mode = settings_get(s, "mode");
    if (mode == nullptr) {
        uw_log(0, LOG_ERR, "%s: no mode configured", link->name);
        return -1;
    }
    // The mode key must be "static" or "dhcp"; any other value or a missing key fails
    // configuration.
    if (std::strcmp(mode->value, "static") == 0) {
        p->mode = WLAN_MODE_STATIC;
        if (readStatic(link, s, p) != 0)
            return -1;
    } else if (std::strcmp(mode->value, "dhcp") == 0) {
        p->mode = WLAN_MODE_DHCP;
        settings_entry *negdns = settings_get(s, "negdns");
        // Name servers are taken from DHCP when negdns is absent or its number is odd: negdns 0
        // leaves the flag as it was, negdns 1 sets it.
        if (negdns == nullptr || (negdns->number & 1))
            p->flags |= WLAN_FLAG_NEGDNS;
    } else {
        uw_log(0, LOG_ERR, "%s: invalid mode configured", link->name);
        return -1;
    }

    p->minsst = -100;
    settings_entry *minsst = settings_get(s, "minsst");
    if (minsst != nullptr) {
        // minsst must lie in -100..-10 dBm; when absent it stays -100, the lowest level wlan_probe
        // accepts.
        if (minsst->number < -100 || minsst->number > -10) {
            uw_log(0, LOG_ERR, "%s: invalid minimum required signal strength %d specified",
                   link->name, minsst->number);
            return -1;
        }
        p->minsst = minsst->number;
    }

    p->network_count = 0;
    // Networks are read from network0 upward and stop at the first missing key: with network0,
    // network1 and network3, network_count is 2 and network3 is ignored. networks[0] is the one
    // wlanSupervise treats as best.
    for (int n = 0; n < WLAN_NETWORKS_MAX; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "network%d", n);
        settings_entry *e = settings_get(s, key);
        if (e == nullptr)
            break;
        if (e->value[0] == '\0') {
            uw_log(0, LOG_ERR, "%s: invalid network%d specified", link->name, n);
            return -1;
        }
        std::snprintf(p->networks[n], sizeof p->networks[n], "%s", e->value);
        p->network_count++;
        uw_log(0, LOG_NOTICE, "added network%d '%s'", n, p->networks[n]);
    }

    if (p->mode == WLAN_MODE_DHCP && dhcp_write_script(link) == -1)
        return -1;
    // Configuration keeps whatever state the link already has.
    return link->state;
}

int wlanDestroy(wan_link *link)
{
    // An unknown mode returns -1; only DHCP mode has files to remove.
    switch (parms(link)->mode) {
    case WLAN_MODE_DHCP:
        dhcp_remove_files(link);
        return 0;
    case WLAN_MODE_STATIC:
        return 0;
    default:
        return -1;
    }
}

int wlanDown(wan_link *link)
{
    wlan_link_params *p = parms(link);
    switch (p->mode) {
    case WLAN_MODE_STATIC:
        clearLinkAddresses(link);
        break;
    case WLAN_MODE_DHCP:
        dhcp_stop(link);
        break;
    default:
        uw_log(0, LOG_ERR, "%s: unknown wlan mode", link->name);
        // An unknown mode returns before the supplicant is stopped or any counter is reset.
        return -1;
    }
    stopSupplicant(link);
    p->failures = 0;
    // Restarting last_scan delays the next roaming scan by a full minute after every turn-down.
    p->last_scan = uw_uptime();
    clearAssociation(p);
    return 0;
}

int wlanUp(wan_link *link)
{
    // Tears down any previous supplicant and DHCP client first; the result is startSupplicant's
    // DIALING, or DOWN when the start failed.
    wlanDown(link);
    return startSupplicant(link);
}

int wlanSupervise(wan_link *link)
{
    wlan_link_params *p = parms(link);
    // Roaming check: up, more than one network configured, and associated to a network other than
    // networks[0].
    if (link->state == LINK_STATE_UP && p->network_count > 1 &&
        std::strcmp(p->ssid, p->networks[0]) != 0) {
        uw_log(0, LOG_INFO, "%s: associated to '%s' but best is '%s'", link->name, p->ssid,
               p->networks[0]);
        const uint32_t elapsed = uw_uptime() - p->last_scan;
        // At most one scan per 60 seconds: last_scan 1000 and uptime 1060 give elapsed 60 and
        // trigger a scan; uptime 1059 does not.
        if (elapsed > 59) {
            uw_log(0, LOG_INFO, "%s: triggering scan on %s after %ds", link->name,
                   link->interface, static_cast<int>(elapsed));
            const char *argv[] = {"wpa_cli", "-i", link->interface, "scan", nullptr};
            const std::string program = vg_path(kWpaCli);
            run_program(program.c_str(), const_cast<char *const *>(argv), 1);
            p->last_scan = uw_uptime();
        }
    }
    // Stores the association before mapping it, including a DOWN that wlan_check returns without
    // storing.
    p->association = wlan_check(link);
    switch (p->association) {
    case WLAN_ASSOC_STARTING:
    case WLAN_ASSOC_ASSOCIATED:
        return LINK_STATE_DIALING;
    case WLAN_ASSOC_AUTHENTICATED:
        // Authenticated: static mode goes UP once from DIALING; DHCP starts its client from
        // DIALING and checks the lease while UP; any other state is kept.
        if (p->mode == WLAN_MODE_STATIC)
            return link->state == LINK_STATE_DIALING ? applyStatic(link) : link->state;
        if (link->state == LINK_STATE_DIALING)
            return dhcp_start(link);
        if (link->state == LINK_STATE_UP)
            return dhcp_check(link);
        return link->state;
    default:
        // A lost association from UP tears the link down fully (addresses, DHCP, supplicant)
        // before DOWN is returned.
        if (link->state == LINK_STATE_UP)
            wlanDown(link);
        return LINK_STATE_DOWN;
    }
}

int wlanNotify(wan_link *link, const char *word)
{
    uw_log(0, LOG_INFO, "%s: got notification '%s'", link->name, word);
    // In DHCP mode, words beginning with "dhcp" go to dhcp_result with the negdns choice; every
    // other word leaves the state unchanged.
    if (parms(link)->mode == WLAN_MODE_DHCP && std::strncmp(word, "dhcp", 4) == 0)
        return dhcp_result(link, word, (parms(link)->flags & WLAN_FLAG_NEGDNS) != 0);
    return link->state;
}

} // namespace

// Members in link_type order: configure, destroy, up, down, supervise, notify, then the size of
// the parameter record.
const link_type wlan_link_type = {wlanConfigure, wlanDestroy,  wlanUp, wlanDown,
                                  wlanSupervise, wlanNotify,   sizeof(wlan_link_params)};

const char *wlan_association_name(int association)
{
    switch (association) {
    case WLAN_ASSOC_DOWN: return "down";
    case WLAN_ASSOC_STARTING: return "starting up";
    case WLAN_ASSOC_ASSOCIATED: return "associated";
    case WLAN_ASSOC_AUTHENTICATED: return "authenticated";
    default: return "unknown";
    }
}

// Returns -1 when the socket or SIOCGIWAP fails, STARTING when no access point is associated,
// otherwise ASSOCIATED or AUTHENTICATED; seen holds what was read even when the result is demoted.
int wlan_probe(wan_link *link, wlan_probe_result *seen)
{
    wlan_link_params *p = parms(link);
    std::memset(seen, 0, sizeof *seen);
    seen->signal = WLAN_NO_SIGNAL;
    int fd = uw_wireless.open();
    if (fd < 0) {
        uw_log(0, LOG_ERR, "%s: unable to open iw sockets for %s", link->name, link->interface);
        return -1;
    }
    struct iwreq wrq;
    setName(wrq, link->interface);
    if (uw_wireless.request(fd, SIOCGIWAP, &wrq) != 0) {
        uw_log(0, LOG_ERR, "%s: SIOCGIWAP for %s failed", link->name, link->interface);
        uw_wireless.close(fd);
        return -1;
    }
    uint8_t station[6];
    std::memcpy(station, wrq.u.ap_addr.sa_data, 6);
    if (allZero(station)) {
        uw_log(0, LOG_INFO, "%s: %s is not associated (was %s)", link->name, link->interface,
               wlan_association_name(p->association));
        uw_wireless.close(fd);
        return WLAN_ASSOC_STARTING;
    }
    std::memcpy(seen->station, station, 6);
    int result = WLAN_ASSOC_ASSOCIATED;

    // The statistics: a 32-byte record of which only the quality matters here.
    unsigned char stats[32];
    std::memset(stats, 0, sizeof stats);
    setName(wrq, link->interface);
    wrq.u.data.pointer = stats;
    wrq.u.data.length = sizeof stats;
    wrq.u.data.flags = 0;
    struct iw_statistics st;
    bool haveStats = uw_wireless.request(fd, SIOCGIWSTATS, &wrq) == 0;
    std::memcpy(&st, stats, sizeof st < sizeof stats ? sizeof st : sizeof stats);
    // IW_QUAL_DBM in the updated bits marks the level as dBm; without it, or without the
    // statistics, signal stays WLAN_NO_SIGNAL.
    if (!haveStats || !(st.qual.updated & IW_QUAL_DBM)) {
        uw_log(0, LOG_ERR, "%s: unable to query signal strength for %s", link->name,
               link->interface);
    } else {
        // The level byte holds dBm offset by 256: 196 gives -60. Values outside -100..-10 are
        // logged and not taken.
        int level = static_cast<int>(st.qual.level) - 256;
        if (level < -100 || level > -10)
            uw_log(0, LOG_ERR, "%s: got an invalid signal strength %d for %s", link->name, level,
                   link->interface);
        else
            seen->signal = level;
    }

    setName(wrq, link->interface);
    if (uw_wireless.request(fd, SIOCGIWRATE, &wrq) != 0)
        uw_log(0, LOG_ERR, "%s: unable to query bitrate for %s", link->name, link->interface);
    else
        seen->bitrate = wrq.u.bitrate.value / 1000000;

    bool completed = false;
    if (!queryAuthentication(link, &completed, seen->ssid, sizeof seen->ssid))
        uw_log(0, LOG_ERR, "%s: unable to query authentication state for %s", link->name,
               link->interface);
    else if (completed)
        result = WLAN_ASSOC_AUTHENTICATED;

    // Authenticated counts only with a known SSID; a completed state without an SSID is reported
    // as just associated.
    if (result == WLAN_ASSOC_AUTHENTICATED && seen->ssid[0] != '\0') {
        if (p->association == WLAN_ASSOC_AUTHENTICATED) {
            // The minimum signal and the SSID are checked only once the link was already
            // authenticated, so a weak first association is not refused; a later drop below
            // minsst, or a different SSID, demotes it to STARTING. A missing signal reading never
            // demotes.
            if (seen->signal != WLAN_NO_SIGNAL && seen->signal < p->minsst) {
                uw_log(0, LOG_ERR, "%s: insufficient signal strength (%d < %d)", link->name,
                       seen->signal, p->minsst);
                result = WLAN_ASSOC_STARTING;
            } else if (std::strcmp(seen->ssid, p->ssid) != 0) {
                uw_log(0, LOG_ERR, "%s: SSID on %s changed from '%s' to '%s'", link->name,
                       link->interface, p->ssid, seen->ssid);
                result = WLAN_ASSOC_STARTING;
            }
        }
    } else {
        result = WLAN_ASSOC_ASSOCIATED;
    }
    uw_wireless.close(fd);
    return result;
}

int wlan_check(wan_link *link)
{
    wlan_link_params *p = parms(link);
    // DOWN means no supplicant was started, so no probe is made.
    if (p->association == WLAN_ASSOC_DOWN)
        return WLAN_ASSOC_DOWN;
    wlan_probe_result seen;
    int result = wlan_probe(link, &seen);
    // A failed probe keeps the last known association rather than counting as a loss.
    if (result < 0)
        return p->association;
    if (link->state == LINK_STATE_UP) {
        // While UP, up to two probes in a row that are not authenticated are tolerated and keep
        // the old association; the third (failures 3) returns DOWN. Any authenticated probe resets
        // the count.
        if (result != WLAN_ASSOC_AUTHENTICATED) {
            p->failures++;
            if (p->failures > 2) {
                uw_log(0, LOG_ERR, "%s: taking %s down after %d failures", link->name,
                       link->interface, p->failures);
                return WLAN_ASSOC_DOWN;
            }
            uw_log(0, LOG_INFO, "%s: ignoring broken connection on %s (%d time%s)", link->name,
                   link->interface, p->failures, p->failures > 1 ? "s" : "");
            return p->association;
        }
        p->failures = 0;
    }
    // Each status file below is rewritten only when its value changed, so unchanged probes write
    // nothing.
    if (result != p->association) {
        uw_log(0, LOG_NOTICE, "%s: %s was %s, is %s now", link->name, link->interface,
               wlan_association_name(p->association), wlan_association_name(result));
        p->association = result;
        link_status_write(link->name, "wpa-state", wlan_association_name(result));
    }
    if (seen.ssid[0] != '\0' && std::strcmp(seen.ssid, p->ssid) != 0) {
        uw_log(0, LOG_NOTICE, "%s: SSID on %s changed from '%s' to '%s'", link->name,
               link->interface, p->ssid, seen.ssid);
        std::snprintf(p->ssid, sizeof p->ssid, "%s", seen.ssid);
        link_status_write(link->name, "ssid", p->ssid);
    }
    // A probe without a signal or bitrate reading keeps the last value instead of clearing it.
    if (seen.signal != WLAN_NO_SIGNAL && seen.signal != p->signal) {
        uw_log(0, LOG_DEBUG, "%s: signal strength for %s changed from %d to %d", link->name,
               link->interface, p->signal, seen.signal);
        p->signal = seen.signal;
        link_status_write(link->name, "rssi", strformat("%d", p->signal));
    }
    if (seen.bitrate > 0 && seen.bitrate != p->bitrate) {
        uw_log(0, LOG_DEBUG, "%s: bitrate for %s changed from %d to %d", link->name,
               link->interface, p->bitrate, seen.bitrate);
        p->bitrate = seen.bitrate;
        link_status_write(link->name, "bitrate", strformat("%d", p->bitrate));
    }
    if (!allZero(seen.station) && std::memcmp(seen.station, p->station, 6) != 0) {
        std::memcpy(p->station, seen.station, 6);
        const std::string text = stationText(p->station);
        link_status_write(link->name, "station", text.c_str());
        uw_log(0, LOG_NOTICE, "%s: %s is now %s with station %s", link->name, link->interface,
               wlan_association_name(p->association), text.c_str());
    }
    return result;
}
