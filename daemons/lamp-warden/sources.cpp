// LED sources: which sources the board has, which are in use, their state and signal, and
// the value each gives its LED. Everything is read from "/proc/sysinfo" and from status
// files that other services write; nothing here fails the daemon.
#include "lamp.h"
#include "vgutils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <net/if.h>
#include <syslog.h>
#include <unistd.h>

#ifndef PF_CAN
// Fallback definitions for C libraries whose headers lack the CAN protocol family or the raw CAN
// protocol, so canOpen still compiles.
#define PF_CAN 29
#endif
#ifndef CAN_RAW
#define CAN_RAW 1
#endif

namespace {

// Name-to-code table searched in both directions. lamp_source_code returns the code of the first
// exact name match, and lamp_source_name returns the first name with a given code, so the aliases
// listed first ("wwan" before "wwan0", "wlan" before "wlan0") are the names given back for those
// shared codes.
const struct {
    const char *name;
    int code;
} kSourceTable[] = {
    {"dout1", LAMP_SRC_DOUT1}, {"dout2", LAMP_SRC_DOUT2}, {"din1", LAMP_SRC_DIN1},
    {"din2", LAMP_SRC_DIN2},   {"can", LAMP_SRC_CAN},     {"ibis", LAMP_SRC_IBIS},
    {"wwan", 2},               {"wwan0", 2},              {"wwan1", 3},
    {"wwan2", 4},              {"wwan3", 5},              {"wwan4", 6},
    {"wwan5", 7},              {"pppoe", LAMP_SRC_PPPOE}, {"vpn", LAMP_SRC_VPN},
    {"wlan", LAMP_SRC_WLAN0},  {"wlan0", LAMP_SRC_WLAN0}, {"wlan1", LAMP_SRC_WLAN1},
    {"gnss", LAMP_SRC_GNSS},   {"voice", LAMP_SRC_VOICE},
};

// Count of status reads made by rd, exists, collectDio and the digital I/O probe.
// lamp_source_reads exposes it, so a caller can measure reads per update from the difference of
// two readings.
unsigned long g_reads;

// A status file (board path from a format) read whole and trimmed; "" when missing.
std::string rd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string rd(const char *fmt, ...)
{
    char board[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(board, sizeof board, fmt, ap);
    va_end(ap);
    // A formatting error or a path that does not fit in 512 bytes gives "" without reading or
    // counting a read, so callers treat it like a missing file.
    if (n < 0 || n >= static_cast<int>(sizeof board))
        return std::string();
    ++g_reads;
    return readfile(vg_path(board));
}

// True when the path, formatted from one int, exists under the board root; each call counts as a
// read though no content is read.
bool exists(const char *fmt, int index)
{
    char board[256];
    std::snprintf(board, sizeof board, fmt, index);
    ++g_reads;
    return ::access(vg_path(board), F_OK) == 0;
}

bool begins(const std::string &text, const char *prefix)
{
    // Compares only the first strlen(prefix) characters: begins("1\n", "1") is true, begins("",
    // "1") is false because the shorter text cannot match, and an empty prefix matches anything.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "up" 2, "dialing" 1, anything else (or no link) 0.
int linkState(int link)
{
    // A negative link is lamp_wan_lookup's not-found answer, so no file is read for it.
    if (link < 0)
        return LAMP_STATE_DOWN;
    // The text is compared for equality, so any other text, including a missing file's "", counts
    // as down.
    std::string s = rd("/tmp/status/uplink-warden/wanlink%d/state", link);
    if (s == "up")
        return LAMP_STATE_UP;
    if (s == "dialing")
        return LAMP_STATE_CONNECTING;
    return LAMP_STATE_DOWN;
}

// Signal quality from the link's rssi: empty 0; below poor 1; below fair 2; else 3.
int linkSignal(int link, int poor, int fair)
{
    if (link < 0)
        return 0;
    std::string r = rd("/tmp/status/uplink-warden/wanlink%d/rssi", link);
    if (r.empty())
        return 0;
    // Text that is not a number converts to 0, which is at or above both negative thresholds each
    // caller passes, so it rates 3.
    int v = std::atoi(r.c_str());
    // Example with the wwan thresholds -97 and -81: rssi -90 is not below -97 but is below -81,
    // giving 2; rssi -60 gives 3.
    if (v < poor)
        return 1;
    if (v < fair)
        return 2;
    return 3;
}

// Selects which tunnel-state rule vpnService applies.
enum class Vpn { OpenVpn, Ipsec, Pptp, Gre };

// 0 not running, 1 a tunnel is connecting (or broken), 2 tunnels up.
int vpnService(const char *dir, Vpn kind)
{
    // The service must report "1" before any tunnel is looked at; otherwise the result is 0 after
    // a single read.
    if (!begins(rd("/tmp/status/%s/status", dir), "1"))
        return 0;
    int result = 0;
    // Tunnels 0 to 3 are checked in order, and the first broken client tunnel ends the scan with
    // 1, so later tunnels are not read.
    for (int t = 0; t < 4; ++t) {
        if (!begins(rd("/tmp/status/%s/tunnel%d-running", dir, t), "1"))
            continue;
        result = 2;
        std::string state = rd("/tmp/status/%s/tunnel%d-state", dir, t);
        switch (kind) {
        case Vpn::OpenVpn:
        case Vpn::Pptp:
            // A client tunnel whose state is not "1" makes the service connecting. A server tunnel
            // in that state only resets result to 0, which a later running tunnel sets back to 2,
            // so for servers the last running tunnel decides.
            if (!begins(state, "1")) {
                if (!begins(rd("/tmp/status/%s/tunnel%d-type", dir, t), "server"))
                    return 1;
                result = 0;
            }
            break;
        case Vpn::Ipsec:
            // IPsec counts any state other than empty or one beginning with "0" as established, so
            // "2" is up.
            if (state.empty() || begins(state, "0"))
                return 1;
            break;
        case Vpn::Gre:
            if (!begins(state, "1"))
                return 1;
            break;
        }
    }
    return result;
}

void logState(const char *name, const lamp_sources *s, int index)
{
    lamp_log(LOG_DEBUG, "%s stat=%d sig=%d", name, s->state[index], s->signal[index]);
}

void collectWwan(lamp_sources *s, int slot)
{
    // Network entries are indexed from LAMP_NET_WWAN0, so modem slot n uses the nth entry after
    // it; the caller keeps slot within 0 to 5.
    int i = LAMP_NET_WWAN0 + slot;
    int link = lamp_wan_lookup("wwan", slot);
    s->state[i] = linkState(link);
    // Modem thresholds; wlan clients use -79 and -69 instead.
    s->signal[i] = linkSignal(link, -97, -81);
    char name[16];
    std::snprintf(name, sizeof name, "wwan%d", slot);
    logState(name, s, i);
}

void collectVpn(lamp_sources *s)
{
    // All four services are queried on every call, because the array initialiser evaluates each
    // entry.
    const int results[] = {
        vpnService("openvpn", Vpn::OpenVpn),
        vpnService("ipsec", Vpn::Ipsec),
        vpnService("pptp", Vpn::Pptp),
        vpnService("gre", Vpn::Gre),
    };
    bool any1 = false, any2 = false;
    for (int r : results) {
        any1 = any1 || r == 1;
        any2 = any2 || r == 2;
    }
    // Connecting outranks up: openvpn at 2 and ipsec at 1 give CONNECTING, so one broken tunnel
    // anywhere shows as connecting.
    s->state[LAMP_NET_VPN] = any1 ? LAMP_STATE_CONNECTING : any2 ? LAMP_STATE_UP : LAMP_STATE_DOWN;
    // VPN has no signal measure; 3 makes fromState pick green whenever the state is not down.
    s->signal[LAMP_NET_VPN] = 3;
    logState("vpn", s, LAMP_NET_VPN);
}

void collectWlan(lamp_sources *s, int module)
{
    int i = LAMP_NET_WLAN0 + module;
    std::string mode = rd("/tmp/status/wlan/status-wlan%d", module);
    // A client is rated through its uplink like a modem; with the wlan thresholds, rssi -70 is
    // below -69 but not below -79, giving signal 2.
    if (begins(mode, "client")) {
        int link = lamp_wan_lookup("wlan", module);
        s->state[i] = linkState(link);
        s->signal[i] = linkSignal(link, -79, -69);
    } else if (begins(mode, "access-point")) {
        // An access point is down when its daemon status is not "1", up when the station list is
        // non-empty, and connecting while it runs with no stations.
        if (!begins(rd("/tmp/status/wlan/apd-wlan%d-status", module), "1"))
            s->state[i] = LAMP_STATE_DOWN;
        else if (!rd("/tmp/status/wlan/stations-wlan%d", module).empty())
            s->state[i] = LAMP_STATE_UP;
        else
            s->state[i] = LAMP_STATE_CONNECTING;
        s->signal[i] = 3;
    } else {
        s->state[i] = LAMP_STATE_DOWN;
        s->signal[i] = 0;
    }
    char name[16];
    std::snprintf(name, sizeof name, "wlan%d", module);
    logState(name, s, i);
}

void collectGnss(lamp_sources *s)
{
    int state = LAMP_STATE_DOWN;
    // Receivers are scanned from gnss0, and the scan stops at the first missing directory, so a
    // gap hides every receiver after it.
    for (int n = 0; n < 6 && exists("/tmp/status/gnss%d", n); ++n) {
        if (std::atoi(rd("/tmp/status/gnss%d/status", n).c_str()) <= 0)
            continue;
        // A receiver with a positive signal makes the state UP. One with status but no signal
        // gives CONNECTING, and the comparison keeps an UP set by an earlier receiver.
        if (std::atoi(rd("/tmp/status/gnss%d/signal", n).c_str()) > 0)
            state = LAMP_STATE_UP;
        else if (state < LAMP_STATE_CONNECTING)
            state = LAMP_STATE_CONNECTING;
    }
    s->state[LAMP_NET_GNSS] = state;
    s->signal[LAMP_NET_GNSS] = 3;
    logState("gnss", s, LAMP_NET_GNSS);
}

void collectPppoe(lamp_sources *s)
{
    // For the "pppoe" type, lamp_wan_lookup ignores the number and returns the first link whose
    // type begins with "pppoe".
    s->state[LAMP_NET_PPPOE] = linkState(lamp_wan_lookup("pppoe", -1));
    s->signal[LAMP_NET_PPPOE] = 3;
    logState("pppoe", s, LAMP_NET_PPPOE);
}

void collectVoice(lamp_sources *s)
{
    int state = LAMP_STATE_DOWN;
    // The first of channels 0 to 5 that is dialing or active decides, so a dialing channel 0 shows
    // connecting even when channel 1 is active.
    for (int c = 0; c < 6; ++c) {
        std::string v = rd("/tmp/status/voiced/voice%d-status", c);
        if (begins(v, "dialing")) {
            state = LAMP_STATE_CONNECTING;
            break;
        }
        if (begins(v, "active")) {
            state = LAMP_STATE_UP;
            break;
        }
    }
    s->state[LAMP_NET_VOICE] = state;
    s->signal[LAMP_NET_VOICE] = 3;
    logState("voice", s, LAMP_NET_VOICE);
}

void collectDio(lamp_sources *s)
{
    uint32_t word = 0;
    ++g_reads;
    // A failed read is logged and treated as an all-zero word, so every digital input and output
    // then shows off.
    if (dio_status(&word) != 0) {
        lamp_log(LOG_ERR, "Unable to get dio status");
        word = 0;
    }
    unsigned bits = 0;
    // Only the top four bits of the word are used, each mapped to one named bit kept in dio_bits.
    if (word & 0x80000000u)
        bits |= LAMP_DIO_IN1;
    if (word & 0x40000000u)
        bits |= LAMP_DIO_IN2;
    if (word & 0x20000000u)
        bits |= LAMP_DIO_OUT1;
    if (word & 0x10000000u)
        bits |= LAMP_DIO_OUT2;
    s->dio_bits = bits;
    lamp_log(LOG_DEBUG, "dio 0x%08x", static_cast<unsigned>(word));
}

const char *upDown(int state)
{
    return state == LAMP_STATE_UP ? "up" : "down";
}

void collectCan(lamp_sources *s)
{
    int state = LAMP_STATE_DOWN;
    // The socket comes from the lamp_can operations, so the kernel calls can be swapped out; if it
    // cannot be opened, CAN stays down.
    int fd = lamp_can->open();
    if (fd >= 0) {
        // can0 to can5 are checked until one is up. An interface whose flags cannot be read, such
        // as one that does not exist, is skipped.
        for (int n = 0; n < 6 && state != LAMP_STATE_UP; ++n) {
            char name[IFNAMSIZ];
            std::snprintf(name, sizeof name, "can%d", n);
            short flags = 0;
            if (lamp_can->flags(fd, name, &flags) != 0)
                continue;
            bool up = (flags & IFF_UP) != 0;
            lamp_log(LOG_DEBUG, "%s is %s", name, up ? "up" : "down");
            if (up)
                state = LAMP_STATE_UP;
        }
        lamp_can->close(fd);
    }
    s->can_state = state;
    lamp_log(LOG_DEBUG, "can is %s", upDown(state));
}

// "/proc/sysinfo/<kind><n>/type" holds more than 3 characters for some n of 0 to 5.
bool anyTyped(const char *kind)
{
    for (int n = 0; n < 6; ++n) {
        // More than 3 characters is the presence rule here and in lamp_find_sources: a type such
        // as "ublox" counts, an empty file does not.
        if (rd("/proc/sysinfo/%s%d/type", kind, n).size() > 3)
            return true;
    }
    return false;
}

int canOpen()
{
    // The raw CAN socket serves only as the handle for the interface-flags ioctl in canFlags.
    return ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
}

int canFlags(int fd, const char *ifname, short *flags)
{
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    // The name is truncated to fit ifr_name and always terminated. On ioctl failure, -1 is
    // returned and *flags is left unchanged.
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    *flags = ifr.ifr_flags;
    return 0;
}

void canClose(int fd)
{
    ::close(fd);
}

} // namespace

// Default kernel-backed operations. lamp_can points at them but can be redirected to other
// operations.
const lamp_can_ops lamp_can_kernel = {canOpen, canFlags, canClose};
const lamp_can_ops *lamp_can = &lamp_can_kernel;

unsigned long lamp_source_reads(void)
{
    return g_reads;
}

int lamp_source_code(const char *name)
{
    // A null name, an unknown name or a different letter case gives LAMP_SRC_NONE.
    if (name != nullptr) {
        for (const auto &e : kSourceTable) {
            if (std::strcmp(e.name, name) == 0)
                return e.code;
        }
    }
    return LAMP_SRC_NONE;
}

const char *lamp_source_name(int code)
{
    // An unknown code, including LAMP_SRC_NONE, gives "none".
    for (const auto &e : kSourceTable) {
        if (e.code == code)
            return e.name;
    }
    return "none";
}

// Returns the index 0 to 4 of the first uplink whose type begins with type, or -1. For "wwan" the
// card must equal number, for "wlan" the interface must begin with "wlan<number>", and other types
// ignore number. Example: link 1 of type wwan with card 1 makes ("wwan", 1) return 1.
int lamp_wan_lookup(const char *type, int number)
{
    bool wwan = std::strcmp(type, "wwan") == 0;
    bool wlan = std::strcmp(type, "wlan") == 0;
    for (int i = 0; i < 5; ++i) {
        if (!begins(rd("/tmp/status/uplink-warden/wanlink%d/type", i), type))
            continue;
        if (wwan) {
            std::string card = rd("/tmp/status/uplink-warden/wanlink%d/card", i);
            if (card.empty() || std::atoi(card.c_str()) != number)
                continue;
        } else if (wlan) {
            std::string ifname = rd("/tmp/status/uplink-warden/wanlink%d/interface", i);
            char want[24];
            std::snprintf(want, sizeof want, "wlan%d", number);
            if (ifname.empty() || !begins(ifname, want))
                continue;
        }
        return i;
    }
    return -1;
}

void lamp_find_sources(lamp_sources *s)
{
    // Zeroing clears present, active, state and signal, so sources not found below stay absent and
    // inactive.
    std::memset(s, 0, sizeof *s);
    for (int n = 0; n < 6; ++n) {
        // Modem slots 0 to 5 and wlan modules 0 and 1 are present when their type has more than 3
        // characters.
        if (rd("/proc/sysinfo/wwan%d/type", n).size() > 3) {
            s->present[LAMP_NET_WWAN0 + n] = true;
            lamp_log(LOG_DEBUG, "wwan%d is present", n);
        }
    }
    for (int n = 0; n < 2; ++n) {
        if (rd("/proc/sysinfo/wlan%d/type", n).size() > 3) {
            s->present[LAMP_NET_WLAN0 + n] = true;
            lamp_log(LOG_DEBUG, "wlan%d is present", n);
        }
    }
    const struct {
        const char *kind;
        int flag;
    } kTyped[] = {{"gnss", LAMP_NET_GNSS}, {"voice", LAMP_NET_VOICE}, {"can", LAMP_FLAG_CAN}};
    // GNSS, voice and CAN are present when any of their units 0 to 5 has a type; present is
    // indexed by both network and flag constants.
    for (const auto &t : kTyped) {
        if (anyTyped(t.kind)) {
            s->present[t.flag] = true;
            lamp_log(LOG_DEBUG, "%s is present", t.kind);
        }
    }
    for (int n = 0; n < 6; ++n) {
        // IBIS needs a uart whose type has more than 2 characters and whose protocol contains
        // "ibis"; one such uart is enough.
        if (rd("/proc/sysinfo/uart%d/type", n).size() > 2 &&
            rd("/proc/sysinfo/uart%d/proto", n).find("ibis") != std::string::npos) {
            s->present[LAMP_FLAG_IBIS] = true;
            lamp_log(LOG_DEBUG, "ibis is present");
            break;
        }
    }
    // Digital I/O: the driver's description has at least one line. Read as every settings
    // file is (see fopen_regular): a description that is no regular file, or whose read
    // fails or would wait, is none.
    ++g_reads;
    if (FILE *f = fopen_regular(vg_path("/proc/sysinfo/pd/dio"), "r")) {
        char line[128];
        // One line read without error marks digital I/O present; an empty description leaves it
        // absent.
        if (std::fgets(line, sizeof line, f) != nullptr && !std::ferror(f)) {
            s->present[LAMP_FLAG_DIO] = true;
            lamp_log(LOG_DEBUG, "%s is present", "dio");
        }
        std::fclose(f);
    }
    // VPN and PPPoE are always present; lamp_update_activity decides whether they are in use.
    s->present[LAMP_NET_VPN] = true;
    s->present[LAMP_NET_PPPOE] = true;
}

void lamp_update_activity(lamp_sources *s)
{
    // Only present sources are re-rated; absent ones keep the false set by lamp_find_sources. A
    // modem is in use while some uplink claims its card.
    for (int n = 0; n < 6; ++n) {
        if (s->present[LAMP_NET_WWAN0 + n])
            s->active[LAMP_NET_WWAN0 + n] = lamp_wan_lookup("wwan", n) >= 0;
    }
    for (int n = 0; n < 2; ++n) {
        if (s->present[LAMP_NET_WLAN0 + n]) {
            std::string st = rd("/tmp/status/wlan/status-wlan%d", n);
            // A wlan module is in use when its mode file is non-empty and does not begin with
            // "off".
            s->active[LAMP_NET_WLAN0 + n] = !st.empty() && !begins(st, "off");
        }
    }
    if (s->present[LAMP_NET_GNSS]) {
        bool on = false;
        for (int n = 0; n < 6 && !on; ++n)
            on = begins(rd("/tmp/status/gnss%d/status", n), "1");
        s->active[LAMP_NET_GNSS] = on;
    }
    if (s->present[LAMP_NET_VOICE])
        s->active[LAMP_NET_VOICE] = std::atoi(rd("/tmp/status/voiced/status").c_str()) > 0;
    if (s->present[LAMP_NET_PPPOE]) {
        bool on = false;
        for (int n = 0; n < 5 && !on; ++n)
            on = begins(rd("/tmp/status/uplink-warden/wanlink%d/type", n), "pppoe");
        s->active[LAMP_NET_PPPOE] = on;
    }
    if (s->present[LAMP_NET_VPN]) {
        bool on = false;
        for (const char *svc : {"openvpn", "ipsec", "pptp", "gre"})
            on = on || begins(rd("/tmp/status/%s/status", svc), "1");
        s->active[LAMP_NET_VPN] = on;
    }
    // CAN, IBIS and digital I/O are in use whenever present.
    for (int f : {LAMP_FLAG_CAN, LAMP_FLAG_IBIS, LAMP_FLAG_DIO}) {
        if (s->present[f])
            s->active[f] = true;
    }
}

void lamp_collect_state(lamp_sources *s, int bank)
{
    // The right bank refreshes the network sources, and the left bank refreshes digital I/O, CAN
    // and IBIS; any other bank does nothing. Inactive sources keep their last state, which
    // lamp_source_value ignores.
    if (bank == LAMP_BANK_RIGHT) {
        for (int n = 0; n < 6; ++n) {
            if (s->active[LAMP_NET_WWAN0 + n])
                collectWwan(s, n);
        }
        if (s->active[LAMP_NET_VPN])
            collectVpn(s);
        for (int n = 0; n < 2; ++n) {
            if (s->active[LAMP_NET_WLAN0 + n])
                collectWlan(s, n);
        }
        if (s->active[LAMP_NET_GNSS])
            collectGnss(s);
        if (s->active[LAMP_NET_PPPOE])
            collectPppoe(s);
        if (s->active[LAMP_NET_VOICE])
            collectVoice(s);
    } else if (bank == LAMP_BANK_LEFT) {
        if (s->active[LAMP_FLAG_DIO])
            collectDio(s);
        if (s->active[LAMP_FLAG_CAN])
            collectCan(s);
        if (s->active[LAMP_FLAG_IBIS]) {
            // IBIS is always set down, so its LED stays off.
            s->ibis_state = LAMP_STATE_DOWN;
            lamp_log(LOG_DEBUG, "ibis is %s", upDown(s->ibis_state));
        }
    }
}

namespace {

const led_value kOff = LED_MODE_OFF;

led_value fromState(int state, int signal)
{
    // A down source is off whatever its signal.
    if (state == LAMP_STATE_DOWN)
        return kOff;
    led_value mode = state == LAMP_STATE_CONNECTING ? led_value(LED_MODE_SLOW) : led_value(LED_MODE_SOLID);
    // Signal 2 is yellow, 3 is green, and anything else is red. Example: a modem dialing with rssi
    // -90 has CONNECTING and signal 2, giving SLOW | YELLOW.
    led_value colour = signal == 2 ? led_value(LED_YELLOW) : signal == 3 ? led_value(LED_GREEN) : led_value(LED_RED);
    return static_cast<led_value>(mode | colour);
}

int netIndex(int code)
{
    // The six modem codes map onto six consecutive network entries; -1 marks a code that is not a
    // network source.
    if (code >= LAMP_SRC_WWAN0 && code <= LAMP_SRC_WWAN0 + 5)
        return LAMP_NET_WWAN0 + (code - LAMP_SRC_WWAN0);
    switch (code) {
    case LAMP_SRC_PPPOE: return LAMP_NET_PPPOE;
    case LAMP_SRC_VPN: return LAMP_NET_VPN;
    case LAMP_SRC_WLAN0: return LAMP_NET_WLAN0;
    case LAMP_SRC_WLAN1: return LAMP_NET_WLAN1;
    case LAMP_SRC_GNSS: return LAMP_NET_GNSS;
    case LAMP_SRC_VOICE: return LAMP_NET_VOICE;
    default: return -1;
    }
}

} // namespace

led_value lamp_source_value(const lamp_sources *s, int code)
{
    const led_value yellow = LED_MODE_SOLID | LED_YELLOW;
    int net = netIndex(code);
    // An inactive network source is off even if it still holds an older state.
    if (net >= 0)
        return s->active[net] ? fromState(s->state[net], s->signal[net]) : kOff;
    unsigned bit = 0;
    switch (code) {
    case LAMP_SRC_DOUT1: bit = LAMP_DIO_OUT1; break;
    case LAMP_SRC_DOUT2: bit = LAMP_DIO_OUT2; break;
    case LAMP_SRC_DIN1: bit = LAMP_DIO_IN1; break;
    case LAMP_SRC_DIN2: bit = LAMP_DIO_IN2; break;
    case LAMP_SRC_CAN:
        // CAN and IBIS show solid yellow when in use and up, and off otherwise.
        return s->active[LAMP_FLAG_CAN] && s->can_state == LAMP_STATE_UP ? yellow : kOff;
    case LAMP_SRC_IBIS:
        return s->active[LAMP_FLAG_IBIS] && s->ibis_state == LAMP_STATE_UP ? yellow : kOff;
    default: return kOff;
    }
    // A digital input or output is solid yellow while its bit is set and digital I/O is in use;
    // unknown codes already returned off.
    return s->active[LAMP_FLAG_DIO] && (s->dio_bits & bit) != 0 ? yellow : kOff;
}
