// Whether a WWAN link's card may dial, judged from cell-warden's status files, and the AT
// commands that uplink-warden sends to a modem through modemd.
#include "wwan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// One row per dialing technology, found by its tech number; lowest and highest bound the accepted
// network generations, both included.
struct TechRow {
    const char *name;
    int lowest, highest; // accepted generations; 0 and 0: any
};

// Indexed by the tech value from 0 to WWAN_TECH_MAX. For example, '2G/3G-only' accepts generations
// 2 and 3, and 'automatic' with 0 and 0 accepts any. Both '-first' rows accept 2 through 4 alike,
// so these bounds carry no preference order.
const TechRow kTechs[WWAN_TECH_MAX + 1] = {
    {"2G-only", 2, 2},    {"3G-only", 3, 3},   {"2G-first", 2, 4}, {"3G-first", 2, 4},
    {"2G/3G-only", 2, 3}, {"4G-only", 4, 4},   {"automatic", 0, 0}, {"4G-first", 2, 4},
};

// A cell-warden status file of the card, copied out of readfile's buffer.
void cellStatus(const uw_card *card, const char *key, char *out, size_t size)
{
    // snprintf copies the file text into out, so out ends in a NUL even when the file holds more
    // than size-1 characters.
    std::snprintf(out, size, "%s",
                  readfile(vg_path(strformat("/tmp/status/cell-warden/wwan%d/%s", card->number,
                                             key))));
}

// The decimal number of a whole text, or WWAN_SIGNAL_NONE.
int signalOf(const char *text)
{
    // Empty text counts as no signal; strtol alone would turn it into 0, which could pass as a
    // real reading.
    if (*text == '\0')
        return WWAN_SIGNAL_NONE;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Trailing characters, overflow or a value beyond int all give WWAN_SIGNAL_NONE. For example,
    // '-71' gives -71, but '-71 dBm' gives none.
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return WWAN_SIGNAL_NONE;
    return static_cast<int>(v);
}

// Compares at most size-1 characters with the stored copy. When they differ, it stores the new
// text cut to size-1 characters plus a NUL and returns true. Callers use this to log only
// transitions.
bool changed(char *stored, size_t size, const char *now)
{
    if (std::strncmp(stored, now, size - 1) == 0)
        return false;
    std::strncpy(stored, now, size - 1);
    stored[size - 1] = '\0';
    return true;
}

} // namespace

const char *wwan_tech_name(int tech)
{
    // Any tech outside the table's range is named "unknown" instead of indexing past it.
    return tech >= 0 && tech <= WWAN_TECH_MAX ? kTechs[tech].name : "unknown";
}

int wwan_tech_accepts(int tech, int generation)
{
    // An out-of-range tech or a row with lowest 0 accepts every generation. For example, '4G-only'
    // (4, 4) rejects generation 3 and accepts generation 4.
    if (tech < 0 || tech > WWAN_TECH_MAX || kTechs[tech].lowest == 0)
        return 1;
    return generation >= kTechs[tech].lowest && generation <= kTechs[tech].highest ? 1 : 0;
}

// Decides whether the link's card may dial. A yes is reused while fewer than 20 of uw_uptime's
// units have passed. Otherwise registration, service type and signal are each read from
// cell-warden, written to the link's status and checked. Any failed check makes this round not
// accepted, but a card that was ready only drops after its unready count reaches 5.
int card_ready(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    uw_card *card = p->card;
    // A missing card is fatal: uw_log with the fatal flag exits before the dereference below.
    if (card == nullptr)
        uw_log(1, LOG_CRIT, "card disappeared");
    const uint32_t now = uw_uptime();
    // Only a ready card is reused; a card that is not ready is checked again on every call.
    if (card->ready && now - card->last_check < 20)
        return 1;

    // The SIM must sit in this card's slot; the pseudo SIM sits in no slot at all.
    uw_sim *sim = card->sim;
    const bool simHere = sim != nullptr && (sim->number == SIM_NONE || sim_card(sim) == card);
    if (!simHere) {
        uw_log(0, LOG_DEBUG, "%s: no SIM yet assigned", link->name);
        return 0;
    }

    bool accepted = true;
    char reg[64];
    cellStatus(card, "registrationState", reg, sizeof reg);
    if (changed(card->regstate, sizeof card->regstate, reg))
        uw_log(0, LOG_DEBUG, "%s: registration status for %s changed to '%s'", link->name,
               card->name, reg);
    link_status_write(link->name, "regstate", reg);
    const bool homeOnly = (p->flags & WWAN_FLAG_HOME_ONLY) != 0;
    // The prefix compares mean any text beginning with 'registeredRoaming' or
    // 'registeredInHomeNetwork' matches. Home registration is always accepted; roaming is accepted
    // only when the link is not home-only.
    const bool roaming = std::strncmp(reg, "registeredRoaming", 17) == 0;
    if (std::strncmp(reg, "registeredInHomeNetwork", 23) != 0 && !(roaming && !homeOnly)) {
        // Roaming on a home-only link sets unready to 5, so the increment below makes it 6. A
        // ready card then stops being ready on this check instead of after five more.
        if (roaming && homeOnly)
            card->unready = 5;
        uw_log(0, LOG_INFO, "%s: invalid registration status '%s' for %s", link->name, reg,
               card->name);
        accepted = false;
    }

    char stype[64];
    cellStatus(card, "serviceType", stype, sizeof stype);
    if (changed(card->stype, sizeof card->stype, stype))
        uw_log(0, LOG_DEBUG, "%s: service type for %s changed to '%s'", link->name, card->name,
               stype);
    link_status_write(link->name, "stype", stype);
    // An empty or 'unknown' type is refused outright. Otherwise the generation derived from the
    // type must lie within the configured tech's range.
    if (stype[0] == '\0' || std::strncmp(stype, "unknown", 7) == 0) {
        uw_log(0, LOG_INFO, "%s: invalid service type '%s' for %s", link->name, stype,
               card->name);
        accepted = false;
    } else if (!wwan_tech_accepts(p->stype, get_generation(stype))) {
        uw_log(0, LOG_NOTICE, "%s: service type '%s' does not apply for %s", link->name, stype,
               wwan_tech_name(p->stype));
        accepted = false;
    } else if (link->state != LINK_STATE_UP) {
        uw_log(0, LOG_INFO, "%s: %s provides valid service type '%s' (%s required)", link->name,
               card->name, stype, wwan_tech_name(p->stype));
    }

    char rssi[64];
    cellStatus(card, "rssi", rssi, sizeof rssi);
    // p->signal is set even when the reading is invalid. The change is logged only when it moves
    // by more than 2 from the card's last value: -70 to -73 logs, but -70 to -72 does not.
    p->signal = signalOf(rssi);
    if (std::abs(p->signal - card->rssi) > 2)
        uw_log(0, LOG_DEBUG, "%s: signal strength for %s changed from %d to %d", link->name,
               card->name, card->rssi, p->signal);
    card->rssi = p->signal;
    link_status_write(link->name, "rssi", rssi);
    // The range test comes before the minimum test, so WWAN_SIGNAL_NONE or a stray value is
    // reported as invalid rather than as too weak.
    if (rssi[0] == '\0' || p->signal < WWAN_SIGNAL_MIN || p->signal > WWAN_SIGNAL_MAX) {
        uw_log(0, LOG_INFO, "%s: invalid signal strength '%s' for %s", link->name, rssi,
               card->name);
        accepted = false;
    } else if (p->signal < p->minsst) {
        uw_log(0, LOG_INFO, "%s: insufficient signal strength (%d < %d) for %s", link->name,
               p->signal, p->minsst, card->name);
        accepted = false;
    }

    // Acceptance resets the failure count. A ready card that keeps failing logs 'ignoring' at
    // counts 1 to 4 and turns unready at count 5.
    if (accepted) {
        card->unready = 0;
        card->ready = 1;
    } else if (!card->ready) {
        uw_log(0, LOG_INFO, "%s: %s is not yet ready", link->name, card->name);
    } else if (++card->unready < 5) {
        uw_log(0, LOG_INFO, "%s: ignoring unready %s (%d time%s)", link->name, card->name,
               card->unready, card->unready > 1 ? "s" : "");
    } else {
        uw_log(0, LOG_NOTICE, "%s: %s stopped being ready", link->name, card->name);
        card->ready = 0;
    }
    // last_check is stamped after every full check, passed or not, though only a ready card uses
    // it to skip.
    card->last_check = now;
    return card->ready;
}

// Opens the modemd connection on first use and keeps it in the params. On failure it stays null,
// so the next call tries again.
modemd_connection *wwan_modemd(wwan_link_params *p)
{
    if (p->modemd == nullptr) {
        uw_log(0, LOG_INFO, "wwan%d: initializing modemd connection", p->card_number);
        p->modemd = modemd_init(p->card_number, UPLINK_APP_NAME);
        if (p->modemd == nullptr)
            uw_log(0, LOG_ERR, "wwan%d: cannot connect to modemd\n", p->card_number);
    }
    return p->modemd;
}

// Sends one AT command to modemd as a 'hayes' request, trying up to five times one second apart.
// Returns 0 and copies the answer into reply if one is given. Returns -1 when the command is
// refused, every send fails, or the answer contains 'ERROR'.
int modem_at(wwan_link_params *p, const char *command, char *reply, size_t size, int timeout)
{
    if (command == nullptr) {
        uw_log(0, LOG_ERR, "no command given");
        return -1;
    }
    if (p->card == nullptr)
        uw_log(1, LOG_CRIT, "card disappeared");
    const char *card = p->card->name;
    if (p->mode == WWAN_MODE_QMI) {
        uw_log(0, LOG_ERR, "%s: unable to send AT command via QMI", card);
        return -1;
    }
    const size_t length = std::strlen(command);
    if (length >= 4090) {
        uw_log(0, LOG_ERR, "%s: AT command is too long", card);
        return -1;
    }
    if (length == 0) {
        uw_log(0, LOG_ERR, "%s: not sending empty command", card);
        return -1;
    }
    // The command travels inside apostrophes: one inside it, or a line end before its
    // end, would make modemd read a different request.
    if (std::strchr(command, '\'') != nullptr ||
        std::strcspn(command, "\r\n") < length - 1) {
        uw_log(0, LOG_ERR, "%s: refusing AT command with an apostrophe or a line end inside",
               card);
        return -1;
    }

    // Logged copies hide the credentials of the connection commands.
    static char shown[MODEMD_TEXT_SIZE];
    // shown, req and answer are static, so they keep their contents between calls and the function
    // is not reentrant.
    at_masked_copy(command, length, shown, sizeof shown);

    static modemd_request req;
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        if (attempt > 0)
            uw_clock.sleep(1);
        modemd_connection *conn = wwan_modemd(p);
        if (conn == nullptr)
            continue;
        // The request is cleared on each attempt because req.text and req.length are read below as
        // the modem's answer.
        std::memset(&req, 0, sizeof req);
        req.length = std::snprintf(req.text, sizeof req.text, "%s '%s'", "hayes", command);
        req.timeout = timeout;
        uw_log(0, LOG_DEBUG, "%s: sending '%s' to modem", card, shown);
        if (modemd_command(conn, &req) != 0) {
            uw_log(0, LOG_ERR, "%s: unable to run command", card);
            continue;
        }
        done = true;
    }
    if (!done)
        return -1;

    static char answer[MODEMD_TEXT_SIZE];
    // A negative length from modemd counts as an empty answer for the masked log copy.
    const size_t replyLength = req.length > 0 ? static_cast<size_t>(req.length) : 0;
    at_masked_copy(req.text, replyLength, answer, sizeof answer);
    uw_log(0, LOG_DEBUG, "%s: modem responded '%s'", card, answer);
    // 'ERROR' anywhere in the answer fails the command, even though the send itself succeeded.
    if (std::strstr(req.text, "ERROR") != nullptr) {
        uw_log(0, LOG_ERR, "%s: command '%s' failed", card, shown);
        return -1;
    }
    if (reply != nullptr && size > 0) {
        std::memset(reply, 0, size);
        std::snprintf(reply, size, "%s", req.text);
        // An answer of size-1 characters or more is still copied, cut by snprintf, and the
        // overflow is only logged.
        if (replyLength >= size - 1)
            uw_log(0, LOG_ERR, "%s: response buffer exceeded (%d > %d)", card,
                   static_cast<int>(replyLength), static_cast<int>(size - 1));
    }
    return 0;
}
