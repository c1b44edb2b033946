// The WWAN link type: its configuration keys, the turn-up through card, SIM, readiness and
// signal, the attach of PPP links, and the supervision; the connection modes' own steps
// are rows of wwan_modes.
#include "wwan.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <syslog.h>

namespace {

// A value as it may be logged: control characters shown escaped.
std::string shown(const char *value)
{
    // Room for four output characters for each of 256 input bytes, plus the terminator.
    char buf[4 * 256 + 1];
    escape(value, std::strlen(value), buf, sizeof buf);
    return buf;
}

bool hasControl(const char *text)
{
    // The cast keeps bytes from 0x80 up from turning negative on a signed char and counting as
    // control characters; only 0x00 to 0x1F and DEL match.
    for (const char *c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return true;
    return false;
}

bool hasAny(const char *text, const char *set)
{
    return std::strpbrk(text, set) != nullptr;
}

// A text key into a field: 1 copied, 0 missing, -1 too long (logged).
int textKey(wan_link *link, settings_table *s, const char *key, char *field, size_t size)
{
    // A missing key is not an error here; callers decide whether the key is required.
    settings_entry *e = settings_get(s, key);
    if (e == nullptr)
        return 0;
    // The value must leave room for the terminator: with size 64, a value of 63 characters is
    // copied and one of 64 is rejected.
    if (std::strlen(e->value) >= size) {
        uw_log(0, LOG_ERR, "%s: %s is too long (at most %d characters)", link->name, key,
               static_cast<int>(size - 1));
        return -1;
    }
    std::snprintf(field, size, "%s", e->value);
    return 1;
}

void flagKey(settings_table *s, const char *key, uint32_t bit, uint32_t *flags)
{
    // A present key with number 0 leaves the bit as it was, so flags must start cleared
    // (wwan_configure zeroes the whole block first).
    settings_entry *e = settings_get(s, key);
    if (e != nullptr && e->number != 0)
        *flags |= bit;
}

// The values that reach AT commands, chat lines and pppd options must keep their words.
int checkValues(wan_link *link, const wwan_link_params *p)
{
    const char *n = link->name;
    // The APN and number must not contain quotes, backslashes, spaces or control characters.
    for (const char *key : {"apn", "number"}) {
        const char *v = std::strcmp(key, "apn") == 0 ? p->apn : p->number;
        if (hasAny(v, "\"'\\ ") || hasControl(v)) {
            uw_log(0, LOG_ERR, "%s: invalid %s '%s'", n, key, shown(v).c_str());
            return -1;
        }
    }
    // Credentials are never logged. DirectIP commands carry them in double quotes inside
    // modemd's apostrophes, where neither quote can be escaped.
    for (const char *key : {"username", "password"}) {
        const char *v = std::strcmp(key, "username") == 0 ? p->username : p->password;
        // Quotes are refused only in DirectIP mode; control characters are refused in every mode.
        if (hasControl(v) || (p->mode == WWAN_MODE_DIRECTIP && hasAny(v, "\"'"))) {
            uw_log(0, LOG_ERR, "%s: invalid characters in %s", n, key);
            return -1;
        }
    }
    if (p->mode == WWAN_MODE_PPP) {
        // A PPP device must be a path under /dev/ without spaces or quotes; the other modes need a
        // valid network interface name.
        if (std::strncmp(p->device, "/dev/", 5) != 0 || hasAny(p->device, " \"'") ||
            hasControl(p->device)) {
            uw_log(0, LOG_ERR, "%s: invalid device '%s'", n, shown(p->device).c_str());
            return -1;
        }
    } else if (!link_valid_ifname(p->device)) {
        uw_log(0, LOG_ERR, "%s: invalid device '%s'", n, shown(p->device).c_str());
        return -1;
    }
    struct in_addr a;
    // The address is optional; when it is given, it must parse as a dotted IPv4 address.
    if (p->address[0] != '\0' && inet_pton(AF_INET, p->address, &a) != 1) {
        uw_log(0, LOG_ERR, "%s: invalid address '%s'", n, shown(p->address).c_str());
        return -1;
    }
    return 0;
}

const wwan_mode_ops &modeOps(const wwan_link_params *p)
{
    // Valid only after wwan_configure has set mode to 1, 2 or 3; any other value would index
    // outside the three rows.
    return wwan_modes[p->mode - 1];
}

// Sends a command up to three times, one second apart: 0 once it succeeded, else -1.
int atTries(wwan_link_params *p, const char *command)
{
    // The sleep falls only between tries, so a full failure costs two seconds of sleep plus up to
    // three 3-second command timeouts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            uw_clock.sleep(1);
        if (modem_at(p, command, nullptr, 0, 3) == 0)
            return 0;
    }
    return -1;
}

} // namespace

int wwan_configure(wan_link *link, settings_table *s)
{
    wwan_link_params *p = wwan_parms(link);
    // Zeroing makes every optional text key an empty string and every flag, MTU and maxfail 0
    // unless its key is present.
    std::memset(p, 0, sizeof *p);
    p->signal = WWAN_SIGNAL_NONE;
    p->minsst = WWAN_SIGNAL_MIN;
    const char *n = link->name;

    settings_entry *e = settings_get(s, "interface-index");
    if (e == nullptr) {
        uw_log(0, LOG_ERR, "%s: no interface index configured", n);
        return -1;
    }
    // Only the low eight bits of the number are kept.
    p->unit = static_cast<uint8_t>(e->number);
    int rc = textKey(link, s, "device", p->device, sizeof p->device);
    if (rc == 0)
        uw_log(0, LOG_ERR, "%s: no device configured", n);
    // Both a missing device (logged just above) and a too-long one (logged by textKey) end
    // configuration.
    if (rc != 1)
        return -1;
    if ((e = settings_get(s, "card")) == nullptr) {
        uw_log(0, LOG_ERR, "%s: no card configured", n);
        return -1;
    }
    p->card_number = e->number;
    if ((e = settings_get(s, "mode")) == nullptr) {
        uw_log(0, LOG_ERR, "%s: no mode configured", n);
        return -1;
    }
    if (std::strcmp(e->value, "ppp") == 0) {
        p->mode = WWAN_MODE_PPP;
    } else if (std::strcmp(e->value, "directip") == 0) {
        p->mode = WWAN_MODE_DIRECTIP;
    } else if (std::strcmp(e->value, "qmi") == 0) {
        p->mode = WWAN_MODE_QMI;
    } else {
        uw_log(0, LOG_ERR, "%s: invalid mode '%s'", n, shown(e->value).c_str());
        return -1;
    }
    if ((e = settings_get(s, "sim")) == nullptr) {
        uw_log(0, LOG_ERR, "%s: no sim configured", n);
        return -1;
    }
    p->sim = e->number;
    rc = textKey(link, s, "number", p->number, sizeof p->number);
    if (rc == 0)
        uw_log(0, LOG_ERR, "%s: no number configured", n);
    if (rc != 1)
        return -1;
    e = settings_get(s, "stype");
    // The type must be present and lie within 0 to WWAN_TECH_MAX.
    if (e == nullptr || e->number < 0 || e->number > WWAN_TECH_MAX) {
        uw_log(0, LOG_ERR, "%s: no service type configured", n);
        return -1;
    }
    p->stype = static_cast<uint8_t>(e->number);
    // These keys are optional: only a value that is too long fails.
    if (textKey(link, s, "username", p->username, sizeof p->username) < 0 ||
        textKey(link, s, "password", p->password, sizeof p->password) < 0 ||
        textKey(link, s, "apn", p->apn, sizeof p->apn) < 0)
        return -1;
    flagKey(s, "isdn", WWAN_FLAG_ISDN, &p->flags);
    flagKey(s, "home-only", WWAN_FLAG_HOME_ONLY, &p->flags);
    if ((e = settings_get(s, "minsst")) != nullptr) {
        // Accepted range is -120 to -40 dBm; a missing key keeps the default of -120.
        if (e->number < WWAN_SIGNAL_MIN || e->number > WWAN_SIGNAL_MAX) {
            uw_log(0, LOG_ERR, "%s: invalid minimum required signal strength %d specified", n,
                   e->number);
            return -1;
        }
        p->minsst = e->number;
    }
    flagKey(s, "negdns", WWAN_FLAG_NEGDNS, &p->flags);
    flagKey(s, "hdrcomp", WWAN_FLAG_HDRCOMP, &p->flags);
    flagKey(s, "softcomp", WWAN_FLAG_SOFTCOMP, &p->flags);
    if ((e = settings_get(s, "auth")) != nullptr)
        p->auth = static_cast<uint8_t>(e->number);
    if ((e = settings_get(s, "ppp-mtu")) != nullptr)
        p->ppp_mtu = e->number;
    if ((e = settings_get(s, "maxfail")) != nullptr)
        p->maxfail = e->number;
    if (textKey(link, s, "address", p->address, sizeof p->address) < 0)
        return -1;
    // The checks run last because the rules for credentials and device depend on the mode read
    // earlier.
    if (checkValues(link, p) != 0)
        return -1;

    // A dial number not starting with '*', including an empty one, is treated as circuit-switched
    // and gets a 60-second dial threshold.
    if (p->number[0] != '*') {
        uw_log(0, LOG_INFO, "%s: increasing dial threshold for CSD connection", n);
        link->dial_timeout = 60;
    }
    if (p->mode != WWAN_MODE_PPP)
        p->phase = -1;
    // The mode's own configure step returns the link's state or -1.
    return modeOps(p).configure(link);
}

int wwan_destroy(wan_link *link)
{
    // The mode's tear-down may still hang up through modemd: the connection goes last.
    wwan_link_params *p = wwan_parms(link);
    modeOps(p).destroy(link);
    modemd_free(p->modemd);
    p->modemd = nullptr;
    return 0;
}

int wwan_up(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    // The card stays held across calls until wwan_down releases it.
    if (p->card == nullptr && card_acquire(link) != 0)
        return LINK_STATE_DOWN;
    if (!card_alive(p->card->number))
        return LINK_STATE_DOWN;
    // The AT command's result is ignored. Example: APN "internet" with only header compression
    // gives AT+CGDCONT=1,"IP","internet","",1, followed by a carriage return.
    if (p->mode == WWAN_MODE_DIRECTIP) {
        const bool hcomp = (p->flags & WWAN_FLAG_HDRCOMP) != 0;
        const bool dcomp = (p->flags & WWAN_FLAG_SOFTCOMP) != 0;
        uw_log(0, LOG_INFO, "%s: setting APN '%s' on wwan%d (hcomp %d, dcomp %d)", link->name,
               p->apn, p->card->number, hcomp ? 1 : 0, dcomp ? 1 : 0);
        char command[160];
        std::snprintf(command, sizeof command, "AT+CGDCONT=1,\"IP\",\"%s\",\"\",%s,%s\r", p->apn,
                      hcomp ? "1" : "", dcomp ? "1" : "");
        modem_at(p, command, nullptr, 0, 5);
    }
    // A SIM that is still present and not blocked only keeps the link down, so it is tried again;
    // otherwise the link goes to the error state.
    if (!sim_check(link))
        return sim_usable(link) ? LINK_STATE_DOWN : LINK_STATE_ERROR;
    if (!card_ready(link))
        return LINK_STATE_DOWN;
    // Example: a stored signal of -95 with minsst -90 keeps the link down; the no-signal value
    // -999 is below every allowed minimum.
    if (p->signal < p->minsst) {
        uw_log(0, LOG_INFO, "%s: signal strength of %d is not sufficient (below %d dBm)",
               link->name, p->signal, p->minsst);
        return LINK_STATE_DOWN;
    }
    uw_log(0, LOG_NOTICE, "%s: starting to dial WWAN interface at %d dBm", link->name,
           p->signal);
    // Only PPP mode attaches to the packet service before the mode's up step runs.
    if (p->mode == WWAN_MODE_PPP && wwan_attach(link) != 0)
        return LINK_STATE_DOWN;
    return modeOps(p).up(link);
}

int wwan_down(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    modeOps(p).down(link);
    if (p->card != nullptr)
        card_release(link);
    return 0;
}

int wwan_supervise(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    // Readiness is checked only for links that are up; an answer of "up" in the ping-state status
    // overrides an unready card.
    if (link->state == LINK_STATE_UP) {
        int ready = card_ready(link);
        if (!ready && std::strncmp(link_status_read(link->name, "ping-state"), "up", 2) == 0) {
            uw_log(0, LOG_INFO, "%s: card is not ready but ping supervision says up",
                   link->name);
            ready = 1;
        }
        if (!ready) {
            uw_log(0, LOG_INFO, "%s: not ready, turning link down (was %s)", link->name,
                   link_state_name(link->state));
            // The mode's supervise step is skipped, and the result of down is returned.
            return modeOps(p).down(link);
        }
    }
    return modeOps(p).supervise(link);
}

int wwan_notify(wan_link *link, const char *word)
{
    wwan_link_params *p = wwan_parms(link);
    // Words for the other mode family are ignored: a DirectIP link given "ppp-up" keeps its
    // current state.
    const char *prefix = p->mode == WWAN_MODE_PPP ? "ppp" : "dhcp";
    if (std::strncmp(word, prefix, std::strlen(prefix)) != 0)
        return link->state;
    return modeOps(p).notify(link, word);
}

int wwan_attach(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    // Attaching is refused during shutdown or when no card is held.
    if (p->card == nullptr || uw.stop)
        return -1;
    const uint32_t family = p->card->family;
    if (family & CARD_FAMILY_MC509)
        return 0;
    const bool mpn = (family & CARD_FAMILY_MPN) != 0;
    // The detach result is ignored; it only makes the attach that follows start from a detached
    // state.
    if (!mpn)
        modem_at(p, "AT+CGATT=0\r", nullptr, 0, 3);
    if (atTries(p, mpn ? "AT+CRM=1\r" : "AT+CGATT=1\r") != 0) {
        uw_log(0, LOG_ERR, "%s: unable to attach link", link->name);
        return -1;
    }
    char reply[256];
    // The attach counts as done only once the query reply shows the attached value. The reply is
    // cleared before each try so text from an earlier try cannot match.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            uw_clock.sleep(1);
        reply[0] = '\0';
        if (modem_at(p, mpn ? "AT+CRM?\r" : "AT+CGATT?\r", reply, sizeof reply, 3) == 0 &&
            std::strstr(reply, mpn ? "+CRM: 1" : "+CGATT: 1") != nullptr) {
            uw_log(0, LOG_DEBUG, "%s: link is attached", link->name);
            return 0;
        }
    }
    uw_log(0, LOG_ERR, "%s: unable to attach link", link->name);
    return -1;
}
