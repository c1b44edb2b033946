// The modem cards and SIMs of the board: discovery, acquiring and releasing them for a WWAN
// link, the SIM check, and the setup request that switches a card to a SIM.
#include "wwan.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The number a board file holds; fallback when it is empty or holds no number.
int fileNumber(const char *path, int fallback)
{
    const char *text = readfile(vg_path(path));
    if (*text == '\0')
        return fallback;
    char *end = nullptr;
    errno = 0;
    // The whole text must be a single decimal number in int range: "12" gives 12, while "12x",
    // overflow (ERANGE) or text without digits give fallback.
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return fallback;
    return static_cast<int>(v);
}

int cardSlotFile(int card)
{
    return fileNumber(strformat("/proc/sysinfo/wwan%d/slot", card), -1);
}

bool simPresent(const uw_sim *sim)
{
    // The pseudo SIM counts as always present; a real SIM counts as present only when its state
    // file starts with '1', so an empty read means absent.
    if (sim->number == SIM_NONE)
        return true;
    return readfile(vg_path(strformat("/proc/sysinfo/sim%d/state", sim->number)))[0] == '1';
}

const char *cardName(const uw_card *card)
{
    return card != nullptr ? card->name : "none";
}

// A real SIM whose card (by slot) has no alive file: modemd is resetting it.
bool simInReset(const uw_sim *sim)
{
    if (sim->number == SIM_NONE || sim->slot < 0)
        return false;
    // The first card whose slot file matches decides the result; no matching card means no reset.
    for (int n = 0; n < UPLINK_MAX_CARDS; ++n) {
        if (cardSlotFile(n) == sim->slot)
            return !card_alive(n);
    }
    return false;
}

void cardAdd(int n)
{
    char slot[64], type[sizeof(uw_card::type)];
    std::snprintf(slot, sizeof slot, "%s",
                  readfile(vg_path(strformat("/proc/sysinfo/wwan%d/slot", n))));
    std::snprintf(type, sizeof type, "%s",
                  readfile(vg_path(strformat("/proc/sysinfo/wwan%d/type", n))));
    // A card index needs both a slot file and a type file to be added, so gaps between indexes are
    // allowed.
    if (slot[0] == '\0' || type[0] == '\0')
        return;
    // card2family gives 0 for types it does not know, and such cards are skipped.
    uint32_t family = card2family(type);
    if (family == 0) {
        uw_log(0, LOG_ERR, "invalid card type '%s'", type);
        return;
    }
    // zalloc returns zeroed memory, so owner, sim and the flags start empty.
    auto *card = static_cast<uw_card *>(zalloc(sizeof(uw_card)));
    if (card == nullptr) {
        uw_log(0, LOG_ERR, "no mem for card");
        return;
    }
    std::snprintf(card->name, sizeof card->name, "card%d", n);
    std::snprintf(card->type, sizeof card->type, "%s", type);
    card->family = family;
    card->number = n;
    // A slot that is not a number still adds the card, with slot -1, which no SIM slot matches.
    card->slot = cardSlotFile(n);
    card->rssi = WWAN_SIGNAL_NONE;
    list_add_tail(&card->node, &uw.cards);
    uw_log(0, LOG_DEBUG, "added %s at slot %d", card->name, card->slot);
}

void simAdd(int number)
{
    // Duplicates are ignored, so a SIM named twice is added only once.
    if (sim_find(number) != nullptr)
        return;
    auto *sim = static_cast<uw_sim *>(zalloc(sizeof(uw_sim)));
    if (sim == nullptr) {
        uw_log(0, LOG_ERR, "no mem for sim");
        return;
    }
    if (number == SIM_NONE)
        std::snprintf(sim->name, sizeof sim->name, "nosim");
    else
        std::snprintf(sim->name, sizeof sim->name, "sim%d", number);
    sim->number = number;
    sim->slot = -1;
    sim->tech = -1;
    // Where modemd last used the SIM: the first card whose persistent file names it.
    for (int m = 0; m < UPLINK_MAX_CARDS; ++m) {
        // INT_MIN as fallback means an empty or unparsable file matches no SIM number that
        // sims_setup parses, since those are digits only.
        if (fileNumber(strformat("/etc/nvstatus/modemd/card%d/sim", m), INT_MIN) != number)
            continue;
        sim->slot = cardSlotFile(m);
        sim->tech = fileNumber(strformat("/etc/nvstatus/modemd/card%d/tech", m), -1);
        break;
    }
    if (simPresent(sim))
        sim->flags |= SIM_FLAG_PRESENT;
    // Keeps the list sorted by number: with 0 and 2 present, adding 1 inserts it before 2; if no
    // higher number exists, pos stays at the head and the SIM goes to the tail.
    list_node *pos = &uw.sims;
    for (list_node *n = uw.sims.next; n != &uw.sims; n = n->next) {
        if (reinterpret_cast<uw_sim *>(n)->number > number) {
            pos = n;
            break;
        }
    }
    list_add_tail(&sim->node, pos); // in front of the first higher number
}

// The link's card and SIM; a WWAN link that lost either ends the daemon.
void needCardAndSim(wan_link *link, const char *message)
{
    wwan_link_params *p = wwan_parms(link);
    if (p->card == nullptr || p->card->sim == nullptr)
        uw_log(1, LOG_CRIT, "%s", message);
}

} // namespace

// The card that the SIM sits in now (its slot read afresh); none for "nosim".
uw_card *sim_card(uw_sim *sim)
{
    if (sim->number == SIM_NONE) {
        sim->slot = -1;
        return nullptr;
    }
    // Each call rereads the slot file and updates sim->slot as a side effect, so slot -1
    // afterwards means unknown.
    sim->slot = fileNumber(strformat("/proc/sysinfo/sim%d/slot", sim->number), -1);
    if (sim->slot < 0)
        return nullptr;
    for (list_node *n = uw.cards.next; n != &uw.cards; n = n->next) {
        auto *c = reinterpret_cast<uw_card *>(n);
        if (c->slot == sim->slot)
            return c;
    }
    return nullptr;
}

int card_alive(int number)
{
    // A card counts as alive only while its alive status file is readable.
    return access(vg_path(strformat("/tmp/status/modemd/card%d/alive", number)), R_OK) == 0;
}

uw_card *card_find(int number)
{
    for (list_node *n = uw.cards.next; n != &uw.cards; n = n->next) {
        auto *c = reinterpret_cast<uw_card *>(n);
        if (c->number == number)
            return c;
    }
    return nullptr;
}

uw_sim *sim_find(int number)
{
    for (list_node *n = uw.sims.next; n != &uw.sims; n = n->next) {
        auto *s = reinterpret_cast<uw_sim *>(n);
        if (s->number == number)
            return s;
    }
    return nullptr;
}

int cards_setup()
{
    for (int n = 0; n < UPLINK_MAX_CARDS; ++n)
        cardAdd(n);
    return 0;
}

int sims_setup()
{
    // The pseudo SIM goes in first, whether or not the description file exists.
    simAdd(SIM_NONE);
    // The board's description of the SIM holders, read as every settings file is (see
    // fopen_regular): a regular file only, and nothing waited on. One whose read fails or
    // would wait names no SIM, whatever came before that read.
    FILE *f = fopen_regular(vg_path("/proc/sysinfo/pd/sim"), "r");
    if (f != nullptr) {
        std::vector<int> named;
        char line[128];
        bool continued = false; // the rest of an overlong line
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // fgets splits lines longer than 127 characters; the first piece is parsed, and
            // continued skips the later pieces, so a tail can never pass as a new line.
            bool whole = std::strchr(line, '\n') != nullptr;
            bool skip = continued;
            continued = !whole;
            if (skip)
                continue;
            const char *eq = std::strchr(line, '=');
            if (eq == nullptr || std::strncmp(eq + 1, "sim", 3) != 0)
                continue;
            // Expects a line such as "holder0=sim2", which names SIM 2; characters after the
            // digits are allowed.
            const char *digits = eq + 4;
            char *end = nullptr;
            errno = 0;
            long number = std::strtol(digits, &end, 10);
            // The isdigit check rejects whatever strtol would accept before the digits, such as a
            // sign or whitespace, so "sim-1" and "sim 1" name no SIM.
            if (end != digits && std::isdigit(static_cast<unsigned char>(*digits)) &&
                errno == 0 && number <= INT_MAX)
                named.push_back(static_cast<int>(number));
        }
        // SIMs are added only after the whole file has been read without error, so a failed read
        // adds none.
        if (!std::ferror(f)) {
            for (int number : named)
                simAdd(number);
        }
        std::fclose(f);
    }
    for (list_node *n = uw.sims.next; n != &uw.sims; n = n->next) {
        auto *s = reinterpret_cast<uw_sim *>(n);
        uw_log(0, LOG_DEBUG, "found %s (slot %d, tech %s, %s)", s->name, s->slot,
               wwan_tech_name(s->tech), (s->flags & SIM_FLAG_PRESENT) ? "present" : "absent");
    }
    return 0;
}

void cards_free()
{
    list_node *n = uw.cards.next;
    while (n != &uw.cards) {
        list_node *next = n->next;
        auto *c = reinterpret_cast<uw_card *>(n);
        // Cards that still hold a SIM or have an owner stay in the list and are only logged; the
        // next node is saved before anything is freed.
        if (c->sim != nullptr) {
            uw_log(0, LOG_INFO, "%s still holds %s", c->name, c->sim->name);
        } else if (c->owner != nullptr) {
            uw_log(0, LOG_ERR, "%s is still owned by %s", c->name, c->owner->name);
        } else {
            list_del(n);
            std::free(c);
        }
        n = next;
    }
}

void sims_free()
{
    list_node *n = uw.sims.next;
    while (n != &uw.sims) {
        list_node *next = n->next;
        auto *s = reinterpret_cast<uw_sim *>(n);
        // A SIM still held by a card is kept and logged; only unheld SIMs are freed.
        if (s->holder != nullptr) {
            uw_log(0, LOG_ERR, "%s is still referenced", s->name);
        } else {
            list_del(n);
            std::free(s);
        }
        n = next;
    }
}

int card_acquire(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    uw_card *card = card_find(p->card_number);
    if (card == nullptr) {
        uw_log(0, LOG_ERR, "%s: unable to find card %d", link->name, p->card_number);
        return -1;
    }
    // Acquiring again for the same link succeeds without touching the card's state.
    if (card->owner == link) {
        uw_log(0, LOG_INFO, "%s: huh, card %d is already acquired for that link", link->name,
               card->number);
        return 0;
    }
    if (card->owner != nullptr) {
        uw_log(0, LOG_INFO, "%s: %s is currently being used by %s", link->name, card->name,
               card->owner->name);
        return -1;
    }
    // sim_acquire reads p->card, so it is set first and cleared again if the SIM cannot be taken.
    p->card = card;
    if (sim_acquire(link) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to acquire %s with sim%d", link->name, card->name, p->sim);
        p->card = nullptr;
        return -1;
    }
    uw_log(0, LOG_INFO, "%s: link uses %s with %s (currently assigned to %s)", link->name,
           card->name, card->sim->name, cardName(sim_card(card->sim)));
    // Ownership and the reset of the status fields happen only once both the card and the SIM are
    // secured.
    card->owner = link;
    card->ready = 0;
    card->last_check = 0;
    card->unready = 0;
    card->regstate[0] = '\0';
    card->stype[0] = '\0';
    card->rssi = WWAN_SIGNAL_NONE;
    link_status_write(link->name, "card", strformat("%d", card->number));
    link_status_write(link->name, "sim", strformat("%d", card->sim->number));
    return 0;
}

int sim_acquire(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    uw_card *card = p->card;
    // Checks run in a fixed order: a card must be acquired, the SIM must be known and not in
    // reset, the card must not hold another SIM, and no other card may hold this one.
    if (card == nullptr) {
        uw_log(0, LOG_ERR, "%s: no card is acquired yet", link->name);
        return -1;
    }
    uw_sim *sim = sim_find(p->sim);
    if (sim == nullptr) {
        uw_log(0, LOG_ERR, "%s: cannot find sim%d", link->name, p->sim);
        return -1;
    }
    if (simInReset(sim)) {
        uw_log(0, LOG_ERR, "%s: reset is running for sim%d", link->name, p->sim);
        return -1;
    }
    if (card->sim == sim) {
        uw_log(0, LOG_INFO, "%s: %s is already acquired by %s", link->name, sim->name,
               card->name);
        return 0;
    }
    if (card->sim != nullptr) {
        uw_log(0, LOG_ERR, "%s: %s is acquired by %s (must be %s)", link->name,
               card->sim->name, card->name, sim->name);
        return -1;
    }
    if (sim->holder != nullptr) {
        uw_log(0, LOG_ERR, "%s: %s is already used by %s", link->name, sim->name,
               sim->holder->name);
        return -1;
    }
    // The presence flag is refreshed from the state file on both outcomes.
    if (!simPresent(sim)) {
        sim->flags &= ~SIM_FLAG_PRESENT;
        uw_log(0, LOG_ERR, "%s: %s is not present", link->name, sim->name);
        return -1;
    }
    sim->flags |= SIM_FLAG_PRESENT;
    // Card and SIM point at each other from here on; sim_release and card_release undo both
    // directions.
    sim->holder = card;
    sim->failures = 0;
    card->sim = sim;

    // The pseudo SIM never asks modemd for a setup: it would take the card's SIM away.
    if (sim->number == SIM_NONE)
        return 0;
    int rc = 0;
    uw_card *current = sim_card(sim);
    // A setup is requested when the SIM sits in another card or in none, or when the tech differs;
    // sim->tech is -1 when unknown, so any wanted tech then differs.
    if (current != card) {
        uw_log(0, LOG_INFO, "%s: link uses %s with %s (currently assigned to %s)", link->name,
               card->name, sim->name, cardName(current));
        rc = card_request_setup(link, sim->number, p->stype);
    } else if (static_cast<int>(p->stype) != sim->tech) {
        uw_log(0, LOG_INFO, "%s: %s requires tech %s (currently %s)", link->name, sim->name,
               wwan_tech_name(p->stype), wwan_tech_name(sim->tech));
        rc = card_request_setup(link, sim->number, p->stype);
    }
    if (rc != 0) {
        // Without the setup the card does not hold the SIM: another link may take it.
        sim->holder = nullptr;
        card->sim = nullptr;
    }
    return rc;
}

int card_request_setup(wan_link *link, int simNumber, int tech)
{
    wwan_link_params *p = wwan_parms(link);
    const char *cardLabel = p->card != nullptr ? p->card->name : "card";
    modemd_connection *conn = wwan_modemd(p);
    modemd_request req;
    std::memset(&req, 0, sizeof req);
    // The request text is "setup <sim> <tech>", e.g. "setup 2 1" for SIM 2 and tech 1.
    req.length = std::snprintf(req.text, sizeof req.text, "%s %d %d", "setup", simNumber, tech);
    req.timeout = 5;
    if (conn == nullptr || modemd_command(conn, &req) != 0) {
        uw_log(0, LOG_ERR, "%s: unable to setup %s", link->name, cardLabel);
        return -1;
    }
    uw_log(0, LOG_NOTICE, "%s: triggered setup for %s", link->name, cardLabel);
    // Polls once a second, up to 60 times, for the link's card to come alive; the result is 0 even
    // if it never does.
    for (int waited = 0; waited < 60 && !card_alive(p->card_number); ++waited)
        uw_clock.sleep(1);
    link->last_attempt = uw_uptime() - 5;
    return 0;
}

void card_release(wan_link *link)
{
    wwan_link_params *p = wwan_parms(link);
    uw_card *card = p->card;
    if (card == nullptr)
        uw_log(1, LOG_CRIT, "card disappeared");
    // A card that is already released is left untouched apart from the log line.
    if (card->owner == nullptr) {
        uw_log(0, LOG_ERR, "%s: card is already released", link->name);
        return;
    }
    uw_log(0, LOG_DEBUG, "%s: releasing %s with %s", link->name, card->name,
           card->sim != nullptr ? card->sim->name : "no sim");
    card->regstate[0] = '\0';
    card->stype[0] = '\0';
    card->rssi = WWAN_SIGNAL_NONE;
    if (card->sim != nullptr) {
        // last_sim keeps the SIM the card held before its release.
        card->last_sim = card->sim;
        // sim_release still needs p->card, so card->sim and p->card are cleared only after it
        // returns.
        sim_release(link);
        card->sim = nullptr;
    }
    card->owner = nullptr;
    p->card = nullptr;
    link_status_write(link->name, "regstate", "");
    link_status_write(link->name, "tech", "");
    link_status_write(link->name, "rssi", "");
}

int sim_release(wan_link *link)
{
    uw_card *card = wwan_parms(link)->card;
    if (card == nullptr) {
        uw_log(0, LOG_ERR, "%s: no card is acquired yet", link->name);
        return -1;
    }
    if (card->sim == nullptr) {
        uw_log(0, LOG_ERR, "%s: card %s does not hold a sim", link->name, card->name);
        return -1;
    }
    uw_sim *sim = card->sim;
    uw_log(0, LOG_DEBUG, "%s: releasing %s from %s", link->name, sim->name, card->name);
    // This clears only the SIM's side; card->sim is left for the caller to clear, as card_release
    // does.
    sim->holder = nullptr;
    sim->failures = 0;
    // Releasing lifts a block, so the next holder starts with zero failures.
    sim->flags &= ~SIM_FLAG_BLOCKED;
    return 0;
}

int sim_check(wan_link *link)
{
    needCardAndSim(link, "huh, card or sim disappeared");
    wwan_link_params *p = wwan_parms(link);
    uw_card *card = p->card;
    uw_sim *sim = card->sim;
    // Returns 1 when the SIM is ready and 0 otherwise; the pseudo SIM is always ready and its
    // flags are left alone.
    if (sim->number == SIM_NONE)
        return 1;
    if (simInReset(sim)) {
        uw_log(0, LOG_INFO, "%s: sim is in reset", link->name);
        return 0;
    }
    uw_card *current = sim_card(sim);
    // A SIM in reset or sitting in another card returns 0 before the failure counting below, so
    // neither case can lead to a block; the setup result is ignored here and the state is checked
    // again on a later call.
    if (current != card) {
        uw_log(0, LOG_INFO, "%s: link uses %s with %s (currently assigned to %s)", link->name,
               card->name, sim->name, cardName(current));
        card_request_setup(link, sim->number, p->stype);
        return 0;
    }

    bool ready = false;
    if (simPresent(sim))
        sim->flags |= SIM_FLAG_PRESENT;
    else
        sim->flags &= ~SIM_FLAG_PRESENT;
    if (!(sim->flags & SIM_FLAG_PRESENT)) {
        uw_log(0, LOG_ERR, "%s: %s is not present", link->name, sim->name);
    } else if (sim->flags & SIM_FLAG_BLOCKED) {
        uw_log(0, LOG_ERR, "%s: %s is blocked", link->name, sim->name);
    } else {
        char state[128];
        std::snprintf(state, sizeof state, "%s",
                      readfile(vg_path(strformat("/tmp/status/cell-warden/wwan%d/simStatus",
                                                 card->number))));
        uw_log(0, LOG_INFO, "%s: %s state is '%s'", link->name, sim->name, state);
        // Ready when the status text contains "unlocked" or "pin-disabled" anywhere, e.g. "sim
        // unlocked".
        if (std::strstr(state, "unlocked") != nullptr ||
            std::strstr(state, "pin-disabled") != nullptr) {
            ready = true;
            uw.sim_failures = 0;
            uw_log(0, LOG_INFO, "%s: %s is ready", link->name, sim->name);
        } else {
            uw_log(0, LOG_ERR, "%s: %s is not ready (%s)", link->name, sim->name,
                   state[0] != '\0' ? state : "unknown");
            const uint32_t up = uw_uptime();
            if (std::strncmp(state, "error", 5) == 0 && kvhw() != 9 && up >= 241 && up <= 299) {
                // Post-increment: the message appears from the fourth such error on, and the
                // counter goes back to zero on the next ready check.
                if (uw.sim_failures++ >= 3)
                    uw_log(0, LOG_ERR,
                           "%s on %s is present but still fails, maybe we faced a slack joint "
                           "and thus need to reset",
                           sim->name, card->name);
            }
        }
    }
    if (ready) {
        sim->flags &= ~SIM_FLAG_BLOCKED;
        sim->failures = 0;
        sim->flags |= SIM_FLAG_READY;
    } else {
        // Blocks at exactly SIM_BLOCK_FAILURES, so the message appears only once; a blocked SIM
        // takes the blocked branch above and cannot become ready here, so only sim_release lifts
        // the block.
        if (++sim->failures == SIM_BLOCK_FAILURES) {
            uw_log(0, LOG_ERR, "%s: blocking %s after %d attempts", link->name, sim->name,
                   sim->failures);
            sim->flags |= SIM_FLAG_BLOCKED;
        }
        sim->flags &= ~SIM_FLAG_READY;
    }
    return ready ? 1 : 0;
}

int sim_usable(wan_link *link)
{
    needCardAndSim(link, "card or sim disappeared");
    const uw_sim *sim = wwan_parms(link)->card->sim;
    // Reads only the flags from the last sim_acquire or sim_check and never rereads any file.
    return (sim->flags & SIM_FLAG_PRESENT) && !(sim->flags & SIM_FLAG_BLOCKED) ? 1 : 0;
}

int wwan_discover()
{
    // Both steps return 0; cards or SIMs that could not be read simply have no entries.
    cards_setup();
    sims_setup();
    return 0;
}

int wwan_link_card(const wan_link *link, int *card, int *sim)
{
    // On failure, *card and *sim are left unchanged.
    if (link->type != LINK_TYPE_WWAN || link->parms == nullptr)
        return -1;
    const wwan_link_params *p = wwan_parms(link);
    *card = p->card_number;
    *sim = p->sim;
    return 0;
}
