// Card operations: the SIM and tech a card starts with, open and close, setup, suspend and
// resume of the slot's power, and the wake-ups of cell-warden and uplink-warden.
#include "modemd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The format takes a card index, so each card has its own cell-warden FIFO, while uplink-warden
// has a single one for all cards.
const char *const kConfigureFifo = "/tmp/status/cell-warden/wwan%d/configure";
const char *const kNotifyFifo = "/tmp/status/uplink-warden/notify";

// The number a whole status text holds; false for an empty text or one with anything
// else in it.
bool wholeNumber(const char *text, long *value)
{
    // This is stricter than a bare strtol: nothing may follow the digits, so a trailing newline or
    // blank makes it false. A value outside long's range sets errno and is refused.
    if (text == nullptr || text[0] == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *value = v;
    return true;
}

// Opens a wake-up FIFO for writing without ever waiting for a reader: -1 when nobody
// reads it (ENXIO), it cannot be opened, or what is there is no FIFO (the wake-up words
// are never written into some other file).
int fifoOpen(const char *boardPath)
{
    // With O_NONBLOCK, opening a FIFO for writing fails at once with ENXIO when no reader has it
    // open, instead of blocking.
    int fd = ::open(vg_path(boardPath), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    // fstat on the descriptor checks what was actually opened, not a name that could change
    // between a check and the open.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// One line into the FIFO (short lines go in whole or not at all); false when the reader's
// pipe is full or gone.
bool fifoWrite(int fd, const char *text)
{
    size_t len = std::strlen(text);
    ssize_t n;
    // The write is retried only when a signal interrupts it. Any other error, or a short write,
    // returns false.
    while ((n = ::write(fd, text, len)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(len);
}

const char *powerPath(const wwan_card *card)
{
    // The power file is chosen by the card's slot, not its index.
    return vg_path(strformat("/proc/pcie%d/power", card->slot));
}

} // namespace

extern "C" {

// Stored settings win only when both are usable: a sim of -1 or more and a tech in the table. For
// example, sim file 1 and tech file 7 give sim 1 with 4G-first, while an empty sim file keeps -2
// and falls back to the board's SIM settings.
int card_defaults(wwan_card *card)
{
    long value = 0;
    int sim = -2;
    int tech = -1;
    if (wholeNumber(readfile(vg_path(card_sim_path(card->index))), &value) && value >= INT_MIN &&
        value <= INT_MAX)
        sim = static_cast<int>(value);
    if (wholeNumber(readfile(vg_path(card_tech_path(card->index))), &value) && value >= INT_MIN &&
        value <= INT_MAX)
        tech = tech_check(static_cast<int>(value));
    if (sim >= -1 && tech >= 0) {
        log_message(0, LOG_INFO, "%s: using last settings (sim %d with %s)", card->name, sim,
                    tech_name(tech));
        card->sim = sim;
        card->tech = tech;
        return 0;
    }
    // On failure the card's sim and tech fields are left as they were.
    if (sims_default_read(card->index, &sim, &tech) != 0)
        return -1;
    log_message(0, LOG_NOTICE, "%s: using default settings (sim %d with %s)", card->name, sim,
                tech_name(tech));
    card->sim = sim;
    card->tech = tech;
    return 0;
}

int card_open(wwan_card *card)
{
    // Every failure below goes through card_close, which also calls card_links_remove and tells
    // uplink-warden the card is down.
    if (card_ports_add(card) != 0) {
        log_message(0, LOG_ERR, "%s: cannot add ttys", card->name);
        card_close(card);
        return -1;
    }
    if (card_port *app = card_port_find(card, PORT_APPLICATION))
        card->app_devnum = app->devnum;
    if (card->ops == nullptr || card->ops->open == nullptr || card->ops->open(card) != 0) {
        log_message(0, LOG_ERR, "%s: unable to open card", card->name);
        card_close(card);
        return -1;
    }
    // The scan, spare-flush and call-event clocks all start from the moment the card opened.
    int32_t now = static_cast<int32_t>(jiffy());
    card->last_scan = card->last_spare_flush = card->last_call_event = now;
    return 0;
}

int card_close(wwan_card *card)
{
    // UP is cleared before uplink-warden is told. Close and link removal follow whether or not the
    // card was up.
    card->flags &= ~CARD_FLAG_UP;
    uplink_notify(card, 0);
    if (card->ops != nullptr && card->ops->close != nullptr) {
        // With an ops close, the driver handles the descriptor; otherwise the raw fd is closed
        // here and set to -1, so a later close skips it.
        card->ops->close(card);
    } else if (card->fd >= 0) {
        ::close(card->fd);
        card->fd = -1;
    }
    card_links_remove(card);
    return 0;
}

int card_setup(wwan_card *card)
{
    // A value of -2 or below means no SIM was assigned yet; -1 skips the slot check below.
    if (card->sim < -1) {
        log_message(0, LOG_ERR, "%s: sim has not been assigned", card->name);
        return -1;
    }
    int current = sim_of_card(card);
    // A card on the wrong SIM is not set up. It only requests a reset and returns 0, so the caller
    // does not see a failure.
    if (card->sim >= 0 && card->sim != current) {
        log_message(0, LOG_ERR, "%s: need to switch to sim %d (currently sim %d)", card->name,
                    card->sim, current);
        card->flags |= CARD_FLAG_RESET_REQUESTED;
        return 0;
    }
    // The choice is saved before the driver setup runs, so card_defaults finds it on the next
    // start even when setup fails.
    writefile(vg_path(card_sim_path(card->index)), strformat("%d", card->sim));
    writefile(vg_path(card_tech_path(card->index)), strformat("%d", card->tech));
    if (card->ops == nullptr || card->ops->setup == nullptr || card->ops->setup(card) != 0)
        return -1;
    log_message(0, LOG_NOTICE, "%s: card setup finished (%s with sim %d)", card->name,
                tech_name(card->tech), card->sim);
    // Only a finished setup marks the card up. That unlocks the control commands gated on
    // CARD_FLAG_UP and wakes both wardens.
    card->flags |= CARD_FLAG_UP;
    uplink_notify(card, 1);
    cellwarden_trigger(card);
    return 0;
}

int card_suspend(wwan_card *card)
{
    if (!modemd_globals.power_management) {
        log_message(0, LOG_INFO, "power management is disabled");
        return 0;
    }
    log_message(0, LOG_INFO, "%s: suspending %s", card->name, card->model);
    // The card is marked suspended before closing, so every control command except resume is
    // refused from now on. A failed power write is logged, but the result is still 0.
    card->flags |= CARD_FLAG_SUSPENDED;
    card_close(card);
    if (writefile(powerPath(card), "inactive") != 0)
        log_message(0, LOG_ERR, "%s: cannot turn off power for %s", card->name, card->model);
    log_message(0, LOG_INFO, "%s: %s has been suspended", card->name, card->model);
    return 0;
}

int card_resume(wwan_card *card)
{
    if (!modemd_globals.power_management) {
        log_message(0, LOG_INFO, "power management is disabled");
        return 0;
    }
    // Resuming a card that is not suspended is an error; suspend has no matching check.
    if (!(card->flags & CARD_FLAG_SUSPENDED)) {
        log_message(0, LOG_ERR, "%s: card is not suspended", card->name);
        return -1;
    }
    log_message(0, LOG_INFO, "%s: resuming %s", card->name, card->model);
    if (writefile(powerPath(card), "active") != 0)
        log_message(0, LOG_ERR, "%s: cannot turn on power for %s", card->name, card->model);
    // The flag is cleared even if turning the power on failed, so control commands are accepted
    // again whatever follows.
    card->flags &= ~CARD_FLAG_SUSPENDED;
    // Wait, open and setup run in order. The first failure falls through to card_reset, whose
    // result becomes the result of the resume.
    if (card_wait(card, 0) == 0) {
        if (card_open(card) == 0) {
            if (card_setup(card) == 0) {
                log_message(0, LOG_NOTICE, "%s: %s has been resumed", card->name, card->model);
                return 0;
            }
            log_message(0, LOG_ERR, "%s: unable to setup card", card->name);
        } else {
            log_message(0, LOG_INFO, "%s: unable to open card", card->name);
        }
    }
    log_message(0, LOG_ERR, "%s: resume failed, resetting card", card->name);
    return card_reset(card);
}

void cellwarden_trigger(wwan_card *card)
{
    // A null card wakes cell-warden for every card index; otherwise only the card's own FIFO is
    // written.
    for (int index = 0; index < MODEMD_CARDS; ++index) {
        if (card != nullptr && index != card->index)
            continue;
        int fd = fifoOpen(strformat(kConfigureFifo, index));
        if (fd < 0)
            continue; // cell-warden does not read it (yet)
        // The FIFO is opened and closed for each write, so a warden that starts reading later is
        // reached on the next trigger.
        bool written = fifoWrite(fd, "1\n");
        ::close(fd);
        if (written)
            log_message(0, LOG_INFO, "wwan%d: triggered cell-warden to configure me", index);
    }
}

void uplink_notify(wwan_card *card, int up)
{
    int fd = fifoOpen(kNotifyFifo);
    if (fd < 0) {
        log_message(0, LOG_INFO, "uplink-warden is not yet up");
        return;
    }
    // Without a configured count, the first 10 links are checked.
    int links = modemd_globals.max_wan_links < 1 ? 10 : modemd_globals.max_wan_links;
    for (int link = 0; link < links; ++link) {
        long value = 0;
        const char *text = readfile(vg_path(strformat("/tmp/status/uplink-warden/wanlink%d/card", link)));
        // Only links whose card file holds this card's index are told. For example, link 2
        // assigned to card 0 gets wanlink2 deactivate when card 0 goes down.
        if (!wholeNumber(text, &value) || value != card->index)
            continue;
        log_message(0, LOG_INFO, "%s: notifying uplink-warden about card %s", card->name,
                    up ? "activation" : "shutdown");
        if (!fifoWrite(fd, strformat("wanlink%d %sactivate\n", link, up ? "" : "de")))
            log_message(0, LOG_ERR, "%s: unable to notify uplink-warden (%s)", card->name,
                        std::strerror(errno));
    }
    ::close(fd);
}

} // extern "C"
