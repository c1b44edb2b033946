// The hawk core: the card record, the model table and the operation tables, the hawk's
// start-up, its select loop and the failure policy.
#include "modemd.h"
#include "loglevel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

namespace {

// The slots that no path of the daemon calls through a table.
int opItemFails(wwan_card *, int, at_request *) { return -1; }
// Slots that take an argument vector (scan, gps, sms and the tail) report failure with -1 without
// looking at their arguments.
int opArgsFails(wwan_card *, char **, at_request *) { return -1; }
// Used as the setup slot of mpn200 and mc7700, so setup always succeeds for those models.
int opSucceeds(wwan_card *) { return 0; }
// Used as the reset slot of mc7700 (and so of mc7750), so a reset of those models always returns
// -1.
int opFails(wwan_card *) { return -1; }

// Fills the set and get slots, which follow hayes in the operations table.
#define NEVER_CALLED opItemFails, opItemFails
// Fills dial, hangup and registrate, the last three slots of the table.
#define NEVER_CALLED_TAIL opArgsFails, opArgsFails, opArgsFails

} // namespace

extern "C" {

// flag, open, close, read, write, enumerate, reset, setup, hayes, set, get, scan, gps, sms,
// dial, hangup, registrate
modem_ops ops_mpn200 = {1, at_open, at_close, at_read, at_write, mpn200_enumerate,
                              mpn200_reset, opSucceeds, at_hayes, NEVER_CALLED, at_scan,
                              opArgsFails, opArgsFails, NEVER_CALLED_TAIL};
modem_ops ops_em770 = {1, at_open, at_close, at_read, at_write, huawei_enumerate,
                             huawei_reset, huawei_setup, at_hayes, NEVER_CALLED, at_scan,
                             huawei_gps, at_sms, NEVER_CALLED_TAIL};
// A separate copy of the em770 table, not a shared object: em770 and em820 hold the same functions
// in two structs.
modem_ops ops_em820 = ops_em770;
// Differs from em770 only in using huawei_lte_setup; the model table also points mu609 at this
// same object.
modem_ops ops_me909 = {1, at_open, at_close, at_read, at_write, huawei_enumerate,
                             huawei_reset, huawei_lte_setup, at_hayes, NEVER_CALLED, at_scan,
                             huawei_gps, at_sms, NEVER_CALLED_TAIL};
// gtm382 and gtm661 copy this table; gtm671 repeats the same functions with a different first
// field.
modem_ops ops_gtm380 = {3, at_open, at_close, at_read, at_write, option_enumerate,
                              option_reset, option_setup, at_hayes, NEVER_CALLED, at_scan,
                              option_gps, at_sms, NEVER_CALLED_TAIL};
modem_ops ops_gtm382 = ops_gtm380;
modem_ops ops_gtm661 = ops_gtm380;
modem_ops ops_gtm671 = {0, at_open, at_close, at_read, at_write, option_enumerate,
                              option_reset, option_setup, at_hayes, NEVER_CALLED, at_scan,
                              option_gps, at_sms, NEVER_CALLED_TAIL};
// QMI open and close, QMI hayes; no read, write, reset or setup: never accepted.
modem_ops ops_gtm689 = {3, qmi_open, qmi_close, nullptr, nullptr, option_enumerate,
                              nullptr, nullptr, qmi_hayes, NEVER_CALLED, opArgsFails,
                              opArgsFails, opArgsFails, NEVER_CALLED_TAIL};
// QMI transport with Sierra enumeration; reset always fails, setup always succeeds, and scan, gps
// and sms report failure.
modem_ops ops_mc7700 = {1, qmi_open, qmi_close, qmi_read, qmi_write, sierra_enumerate,
                              opFails, opSucceeds, qmi_hayes, NEVER_CALLED, opArgsFails,
                              opArgsFails, opArgsFails, NEVER_CALLED_TAIL};
// mc7750 copies mc7700, while mc7710 below goes over AT with Sierra reset, setup and gps.
modem_ops ops_mc7750 = ops_mc7700;
modem_ops ops_mc7710 = {1, at_open, at_close, at_read, at_write, sierra_enumerate,
                              sierra_reset, sierra_setup, at_hayes, NEVER_CALLED, at_scan,
                              sierra_gps, at_sms, NEVER_CALLED_TAIL};

// Searched in order by modem_model_find; the entry with family -1 ends the search, so it must stay
// last.
const modem_model modem_models[] = {
    {"gtm380", FAMILY_OPTION, &ops_gtm380},   {"gtm382", FAMILY_OPTION, &ops_gtm382},
    {"gtm661", FAMILY_OPTION, &ops_gtm661},   {"gtm671", FAMILY_OPTION, &ops_gtm671},
    {"gtm689", FAMILY_OPTION, &ops_gtm689},   {"em770", FAMILY_HUAWEI, &ops_em770},
    {"em820", FAMILY_HUAWEI, &ops_em820},     {"me909", FAMILY_HUAWEI_LTE, &ops_me909},
    {"mu609", FAMILY_HUAWEI_LTE, &ops_me909}, {"mc7700", FAMILY_SIERRA, &ops_mc7700},
    {"mc7710", FAMILY_SIERRA, &ops_mc7710},   {"mc7750", FAMILY_SIERRA, &ops_mc7750},
    {"mpn200", FAMILY_CELLIENT, &ops_mpn200}, {nullptr, -1, nullptr},
};

// Returns the first entry whose whole prefix begins the model string, so "em820-2" compares
// strlen("em820") = 5 characters and matches em820; a null model or no match gives null.
const modem_model *modem_model_find(const char *model)
{
    if (model == nullptr)
        return nullptr;
    for (const modem_model *m = modem_models; m->family != -1; ++m) {
        if (std::strncmp(m->prefix, model, std::strlen(m->prefix)) == 0)
            return m;
    }
    return nullptr;
}

// Logs every empty slot, then, if any of the sixteen was empty, ends the process through
// log_message's exit flag, so ops is stored only when all slots are set; a card using ops_gtm689
// ends its hawk here.
void card_set_ops(wwan_card *card, const modem_ops *ops)
{
    log_message(0, LOG_DEBUG, "%s: setting op functions for %s", card->name, card->model);
    struct Slot {
        bool empty;
        const char *message;
    };
    const Slot slots[] = {
        {ops->open == nullptr, "open function is not defined"},
        {ops->close == nullptr, "close function is not defined"},
        {ops->read == nullptr, "read function is not defined"},
        {ops->write == nullptr, "write function is not defined"},
        {ops->enumerate == nullptr, "enumerate function is not defined"},
        {ops->reset == nullptr, "reset function is not defined"},
        {ops->setup == nullptr, "setup function is not defined"},
        {ops->hayes == nullptr, "hayes function is not defined"},
        {ops->set == nullptr, "set function is not defined"},
        {ops->get == nullptr, "get function is not defined"},
        {ops->scan == nullptr, "scan function is not defined"},
        {ops->gps == nullptr, "gps function is not defined"},
        {ops->sms == nullptr, "sms function is not defined"},
        {ops->dial == nullptr, "dial function is not defined"},
        {ops->hangup == nullptr, "hangup function is not defined"},
        {ops->registrate == nullptr, "registrate function is not defined"},
    };
    bool bogus = false;
    for (const Slot &s : slots) {
        if (s.empty) {
            log_message(0, LOG_ERR, "%s", s.message);
            bogus = true;
        }
    }
    if (bogus)
        log_message(1, LOG_CRIT, "%s: bogus op functions for %s", card->name, card->model);
    card->ops = ops;
}

// Returns a static buffer that the next call overwrites; names come in the order QMI, DIRECTIP,
// PPP joined by single spaces, e.g. PPP|DIRECTIP gives "DIRECTIP PPP", and no bits give an empty
// string.
const char *oper_modes_text(uint32_t modes)
{
    static char buf[64];
    buf[0] = '\0';
    const struct {
        uint32_t bit;
        const char *name;
    } names[] = {{OPER_MODE_QMI, "QMI"}, {OPER_MODE_DIRECTIP, "DIRECTIP"}, {OPER_MODE_PPP, "PPP"}};
    for (const auto &n : names) {
        if (!(modes & n.bit))
            continue;
        if (buf[0] != '\0')
            std::strncat(buf, " ", sizeof buf - std::strlen(buf) - 1);
        // Each strncat is bounded by the space left, so a longer list is cut at 63 characters.
        std::strncat(buf, n.name, sizeof buf - std::strlen(buf) - 1);
    }
    return buf;
}

// Matches substrings: QMI anywhere wins alone, otherwise PPP and DIRECTIP combine, e.g. "PPP
// DIRECTIP" gives both bits and "QMI PPP" gives only QMI; null or no name gives 0, which card_init
// rejects.
uint32_t oper_modes_parse(const char *text)
{
    if (text == nullptr)
        return 0;
    if (std::strstr(text, "QMI") != nullptr)
        return OPER_MODE_QMI;
    uint32_t modes = 0;
    if (std::strstr(text, "PPP") != nullptr)
        modes |= OPER_MODE_PPP;
    if (std::strstr(text, "DIRECTIP") != nullptr)
        modes |= OPER_MODE_DIRECTIP;
    return modes;
}

// Takes null; drops the card's links and its scanned-network list before freeing the record
// itself.
void card_free(wwan_card *card)
{
    if (card == nullptr)
        return;
    card_links_remove(card);
    scanned_networks_free(&card->networks);
    std::free(card);
}

// Builds the record for one card from the /proc/sysinfo/wwanN files; on a failure after allocation
// *out still holds the partly filled card for the caller to free, and -1 is returned.
int card_init(int index, wwan_card **out)
{
    *out = nullptr;
    if (index < 0 || index >= MODEMD_CARDS) {
        log_message(0, LOG_ERR, "index %d is out of range", index);
        return -1;
    }
    char type[64];
    // The type is copied into a 64-byte local buffer, cutting a longer type; an empty read fails
    // the card below.
    std::snprintf(type, sizeof type, "%s", readfile(vg_path(strformat("/proc/sysinfo/wwan%d/type", index))));
    if (type[0] == '\0') {
        log_message(0, LOG_ERR, "card%d: cannot read type", index);
        return -1;
    }
    wwan_card *card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
    if (card == nullptr) {
        log_message(0, LOG_ERR, "no mem");
        return -1;
    }
    *out = card;
    card->index = static_cast<uint8_t>(index);
    // Both list heads point at themselves, the empty state of these circular lists.
    card->ports.next = card->ports.prev = &card->ports;
    card->networks.next = card->networks.prev = &card->networks;
    card->fd = -1;
    card->sim = -2;
    std::snprintf(card->name, sizeof card->name, "wwan%d", index);
    std::snprintf(card->model, sizeof card->model, "%s", type);

    const modem_model *m = modem_model_find(card->model);
    if (m != nullptr) {
        card->family = m->family;
        card_set_ops(card, m->ops);
    }
    // A family of 0 is treated as an unknown model and fails the card.
    if (card->family == 0) {
        log_message(0, LOG_ERR, "%s: unknown card family for %s", card->name, card->model);
        return -1;
    }
    // atoi gives 0 for an empty or non-numeric file, so only a negative number is rejected here.
    card->slot = std::atoi(readfile(vg_path(strformat("/proc/sysinfo/wwan%d/slot", index))));
    if (card->slot < 0) {
        log_message(0, LOG_ERR, "%s: invalid slot %d", card->name, card->slot);
        return -1;
    }
    card->oper_modes = oper_modes_parse(readfile(vg_path(strformat("/proc/sysinfo/wwan%d/operModes", index))));
    if (card->oper_modes == 0) {
        log_message(0, LOG_ERR, "invalid oper modes for card%d", index);
        return -1;
    }
    log_message(0, LOG_NOTICE, "%s: found %s on slot %d (%s)", card->name, card->model, card->slot,
                oper_modes_text(card->oper_modes));
    return 0;
}

// Never returns: the final log_message has its exit flag set, ending the hawk with status 1 after
// the server and card are freed; card may be null.
static void card_exit(wwan_card *card, int index)
{
    if (card != nullptr && card->server != nullptr)
        server_destroy(card->server);
    card_free(card);
    log_message(1, LOG_CRIT, "card%d: pid %d exits unexpectedly", index, static_cast<int>(::getpid()));
}

// Each failure before the loop goes through card_exit and ends the process, so every later step
// can rely on the card having passed the earlier ones; the loop itself has no exit and the hawk
// leaves through hawk_signals_check.
void card_main(int index)
{
    wwan_card *card = nullptr;
    if (card_init(index, &card) != 0)
        card_exit(card, index);
    hawk_signals_check();

    // The URC directory is deleted and recreated so it starts empty, while the NV directory is
    // only created so its contents survive a restart.
    delete_directory(vg_path(card_urc_dir(index)));
    create_directory(vg_path(card_urc_dir(index)));
    create_directory(vg_path(card_nv_dir(index)));

    if (card_defaults(card) < 0) {
        log_message(0, LOG_ERR, "%s: can't set defauls", card->name);
        card_exit(card, index);
    }
    const char *power = vg_path(strformat("/proc/pcie%d/power", card->slot));
    // Only a power file beginning with "inactive" triggers power-on and a wait; any other content
    // goes straight to opening the card.
    if (std::strncmp(readfile(power), "inactive", 8) == 0) {
        log_message(0, LOG_INFO, "%s: card is not powered yet", card->name);
        if (writefile(power, "active") != 0) {
            log_message(0, LOG_ERR, "%s: cannot turn on power for %s", card->name, card->model);
            card_exit(card, index);
        }
        if (card_wait(card, 0) != 0) {
            log_message(0, LOG_ERR, "%s: card did not come up", card->name);
            card_exit(card, index);
        }
    }
    if (card_open(card) != 0) {
        log_message(0, LOG_ERR, "%s: unable to open card", card->name);
        card_exit(card, index);
    }
    if (card_setup(card) != 0) {
        log_message(0, LOG_ERR, "%s: unable to set up card", card->name);
        card_exit(card, index);
    }
    // Drops this card's reset flag file, which reset_flag_update in the master reads to build the
    // system-wide flag.
    dropfile(vg_path(card_reset_path(index)));
    if (server_create(card) != 0) {
        log_message(0, LOG_ERR, "%s: unable to add server", card->name);
        card_exit(card, index);
    }
    // Each pass waits up to 500 ms in card_poll; every 30th pass (30, 60, ...) also runs the spare
    // flush check and the client sweep.
    for (uint32_t passes = 1;; ++passes) {
        card_poll(card);
        hawk_signals_check();
        loglevel_poll();
        card_check(card);
        if (passes % 30 == 0) {
            spare_flush_check(card);
            if (card->server != nullptr)
                client_sweep(card->server);
        }
    }
}

// Waits up to 500 ms for the card descriptor and at most 40 server descriptors; negative ones and
// ones not below FD_SETSIZE are left out, and with none left select only sleeps out the timeout.
void card_poll(wwan_card *card)
{
    fd_set rd;
    FD_ZERO(&rd);
    int maxfd = -1;
    auto add = [&](int fd) {
        if (fd >= 0 && fd < FD_SETSIZE) {
            FD_SET(fd, &rd);
            maxfd = std::max(maxfd, fd);
        }
    };
    add(card->fd);
    int serverFds[40];
    int n = card->server != nullptr ? server_fds(card->server, serverFds, 40) : 0;
    for (int i = 0; i < n; ++i)
        add(serverFds[i]);
    struct timeval tv = {0, 500000};
    int ready = ::select(maxfd + 1, &rd, nullptr, nullptr, &tv);
    // A signal arriving during the wait ends select with an error here; the caller's
    // hawk_signals_check then acts on it.
    if (ready < 0) {
        log_message(0, LOG_INFO, "select failed (%s)", std::strerror(errno));
        return;
    }
    if (ready == 0)
        return;
    // Card first, then the listening socket, then the clients in their order.
    if (card->fd >= 0 && FD_ISSET(card->fd, &rd) && card->ops != nullptr && card->ops->read != nullptr)
        card->ops->read(card);
    if (card->server != nullptr)
        server_serve(card->server, &rd);
}

// At exactly 3 failures the card is closed and reopened once; above 4, or when reopening or setup
// fails, a reset is requested, and a requested reset runs at the end of the same call.
void card_check(wwan_card *card)
{
    if (card->failures == 3) {
        log_message(0, LOG_INFO, "%s: re-opening after %d read failures", card->name, card->failures);
        card_close(card);
        if (card_open(card) == 0) {
            if (card_setup(card) != 0) {
                log_message(0, LOG_ERR, "%s: unable to setup card", card->name);
                card->flags |= CARD_FLAG_RESET_REQUESTED;
            }
        } else {
            log_message(0, LOG_INFO, "%s: unable to open card", card->name);
            card->flags |= CARD_FLAG_RESET_REQUESTED;
        }
    }
    if (card->failures > 4) {
        log_message(0, LOG_INFO, "%s: resetting after %d failures", card->name, card->failures);
        card->flags |= CARD_FLAG_RESET_REQUESTED;
    }
    if (card->flags & CARD_FLAG_RESET_REQUESTED)
        card_reset(card);
}

// Skipped for QMI cards and cards without a spare port; otherwise flushes when more than 29 jiffy
// ticks separate now from the last flush, e.g. last 100 and now 131 give 31 and a flush.
void spare_flush_check(wwan_card *card)
{
    if ((card->oper_modes & OPER_MODE_QMI) || card_port_find(card, PORT_SPARE) == nullptr)
        return;
    int32_t now = static_cast<int32_t>(jiffy());
    int32_t diff = now - card->last_spare_flush;
    // With the absolute value, a clock that jumps back by more than 29 also triggers a flush
    // instead of waiting to catch up.
    if (diff < 0)
        diff = -diff;
    if (diff > 29) {
        spare_flush(card);
        card->last_spare_flush = now;
    }
}

} // extern "C"
