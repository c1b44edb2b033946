// The master's SIM watcher: the SIM driver reports the set of inserted SIMs; a change
// schedules a reset of the card whose slot holds the SIM, sent to that card's hawk once the
// change has settled. Also the command one hawk (or the master) sends another.
#include "modemd.h"
#include "vgutils_modemd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stddef.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// sim_reset_schedule refuses new entries once 16 are pending.
const int kMaxScheduled = 16;
const int kResetTimeout = 60;      // the hawk answers "reset" when the reset is over
// The guard around a peer command outlasts the request's own time-out, so that a slow
// answer fails that command only: an expired alarm ends the whole process.
const int kPeerGuard = 30;
// The guard is the larger of 30 and the clamped time-out plus 10. A clamped 25 gives 35, and a
// clamped 5 gives 30.
const int kPeerGuardMargin = 10;

// A pending reset: the card index and the jiffy() time it was scheduled. entryOf recovers it from
// its node with offsetof.
struct ScheduledReset {
    list_node node;
    int32_t card;
    int32_t when;
};

// simFd is -1 while no driver is open. simState holds one bit per inserted SIM. scheduledCount is
// kept in step with the list, and lastRun is the jiffy() of the last pass of sim_resets_run.
int simFd = -1;
uint32_t simState = 0;
list_node scheduled = LIST_NODE_INIT(scheduled);
int scheduledCount = 0;
int32_t lastRun = 0;

int32_t now()
{
    return static_cast<int32_t>(jiffy());
}

ScheduledReset *entryOf(list_node *n)
{
    return reinterpret_cast<ScheduledReset *>(reinterpret_cast<char *>(n) -
                                              offsetof(ScheduledReset, node));
}

// Parses up to eight hex digits; a report that does not start with hex is ignored. Each bit that
// differs from simState schedules a reset. For example, state 0x1 and report 0x3 give changed 0x2,
// so sim1 is inserted.
void handleReport(const char *report)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s", report);
    const char *trimmed = stripwhite(text);
    unsigned int bits = 0;
    if (std::sscanf(trimmed, "%8x", &bits) != 1)
        return;
    log_message(0, LOG_INFO, "SIM driver reports 0x%08x (current state 0x%08x)", bits, simState);
    uint32_t changed = bits ^ simState;
    for (int sim = 0; sim < MODEMD_SIMS; ++sim) {
        if (((changed >> sim) & 1u) == 0)
            continue;
        if ((bits >> sim) & 1u)
            log_message(0, LOG_NOTICE, "sim%d has been inserted", sim);
        else
            log_message(0, LOG_NOTICE, "sim%d has been removed", sim);
        sim_reset_schedule(sim);
    }
    // Stored even when scheduling failed, so the same change is not reported twice.
    simState = bits;
}

} // namespace

extern "C" {

// Drops all pending resets and any earlier descriptor before opening again.
int sim_driver_open(void)
{
    sim_resets_drop(-1);
    scheduledCount = 0;
    lastRun = now();
    if (simFd >= 0) {
        ::close(simFd);
        simFd = -1;
    }
    const char *dev = vg_path("/dev/sim");
    // Without the device this returns 0 with simFd at -1, so polling does nothing and
    // sim_driver_active reports 0.
    if (::access(dev, R_OK) != 0) {
        log_message(0, LOG_INFO, "not handling SIM removals");
        return 0;
    }
    simFd = ::open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (simFd < 0) {
        log_message(0, LOG_ERR, "unable to open SIM driver (%s)", std::strerror(errno));
        return -1;
    }
    // The starting state comes from the sysinfo state files, bit set where the first character is
    // '1'. Later reports are compared against it.
    simState = 0;
    for (int sim = 0; sim < MODEMD_SIMS; ++sim) {
        if (readfile(vg_path(strformat("/proc/sysinfo/sim%d/state", sim)))[0] == '1')
            simState |= 1u << sim;
    }
    log_message(0, LOG_NOTICE, "SIM driver opened (current state 0x%02x)", simState);
    return 0;
}

int sim_driver_active(void)
{
    return simFd >= 0;
}

int sim_driver_poll(void)
{
    if (simFd < 0)
        return 0;
    fd_set rd;
    FD_ZERO(&rd);
    // A descriptor at or above FD_SETSIZE cannot be placed in an fd_set.
    if (simFd >= FD_SETSIZE)
        return -1;
    FD_SET(simFd, &rd);
    // Waits at most 100 ms for a report.
    struct timeval tv = {0, 100000};
    int r = ::select(simFd + 1, &rd, nullptr, nullptr, &tv);
    if (r < 0) {
        log_message(0, LOG_INFO, "select failed (%s)", std::strerror(errno));
        return -1;
    }
    if (r == 0)
        return 0;
    char report[512];
    // The descriptor is non-blocking: reads go on until no data is left, and each chunk is handled
    // as one report.
    for (;;) {
        ssize_t n = ::read(simFd, report, sizeof report - 1);
        if (n <= 0)
            break;
        report[n] = '\0';
        handleReport(report);
    }
    return 0;
}

int sim_reset_schedule(int sim)
{
    if (scheduledCount >= kMaxScheduled) {
        log_message(0, LOG_ERR, "to many reset requests scheduled");
        return -1;
    }
    int card = card_of_sim(sim);
    // A SIM no card holds needs no reset, so this is not an error.
    if (card < 0) {
        log_message(0, LOG_ERR, "sim%d is not in use", sim);
        return 0;
    }
    log_message(0, LOG_DEBUG, "sim%d is hold by wwan%d", sim, card);
    ScheduledReset *e = static_cast<ScheduledReset *>(std::calloc(1, sizeof(ScheduledReset)));
    if (e == nullptr) {
        log_message(0, LOG_ERR, "no mem");
        return -1;
    }
    e->card = card;
    e->when = now();
    list_add_tail(&e->node, &scheduled);
    ++scheduledCount;
    return 0;
}

// A card of -1 drops every entry.
void sim_resets_drop(int card)
{
    list_node *n = scheduled.next;
    while (n != &scheduled) {
        list_node *next = n->next;
        ScheduledReset *e = entryOf(n);
        if (card < 0 || e->card == card) {
            list_del(n);
            std::free(e);
            --scheduledCount;
        }
        n = next;
    }
    // Keeps the count from going negative.
    if (scheduledCount < 0)
        scheduledCount = 0;
}

// Runs at most once per jiffy() value, so requests age between passes.
void sim_resets_run(void)
{
    int32_t t = now();
    if (scheduledCount == 0 || t == lastRun)
        return;
    for (int card = 0; card < MODEMD_CARDS; ++card) {
        int32_t oldest = -1;
        for (list_node *n = scheduled.next; n != &scheduled; n = n->next) {
            ScheduledReset *e = entryOf(n);
            if (e->card != card)
                continue;
            int32_t age = t - e->when;
            if (age < 0)
                age = -age;
            log_message(0, LOG_DEBUG, "reset request for wwan%d was scheduled %ds ago", card, age);
            if (age > oldest)
                oldest = age;
        }
        // A card is reset only when its oldest request is older than 1. For example, scheduled at
        // 100, it waits at 101 and is sent at 102. Its entries are dropped first, so a burst of
        // changes gives one reset.
        if (oldest > 1) {
            sim_resets_drop(card);
            log_message(0, LOG_NOTICE, "triggering reset of wwan%d", card);
            peer_command(card, "reset", kResetTimeout);
        }
    }
    lastRun = t;
}

// One watcher pass: read any reports, then send the resets that have settled.
int sim_watch(void)
{
    int rc = sim_driver_poll();
    sim_resets_run();
    return rc;
}

void sim_driver_close(void)
{
    if (simFd < 0)
        return;
    sim_resets_drop(-1);
    scheduledCount = 0;
    log_message(0, LOG_INFO, "closing SIM driver");
    ::close(simFd);
    simFd = -1;
}

// Failures are only logged; the result is 0 in every case.
int peer_command(int card, const char *command, int timeout)
{
    modemd_request *req = static_cast<modemd_request *>(std::calloc(1, sizeof(modemd_request)));
    if (req == nullptr) {
        log_message(0, LOG_ERR, "cannot connect to modemd%d\n", card);
        return 0;
    }
    std::snprintf(req->text, sizeof req->text, "%s", command != nullptr ? command : "");
    req->length = static_cast<int32_t>(std::strlen(req->text));
    req->timeout = timeout;
    // The request's time-out is clamped to the MODEMD bounds before the guard is derived from it.
    int limit = timeout < MODEMD_TIMEOUT_MIN ? MODEMD_TIMEOUT_MIN
                : timeout > MODEMD_TIMEOUT_MAX ? MODEMD_TIMEOUT_MAX : timeout;
    int guard = limit + kPeerGuardMargin > kPeerGuard ? limit + kPeerGuardMargin : kPeerGuard;
    ::alarm(static_cast<unsigned>(guard));
    modemd_connection *conn = modemd_init(card, "modemd");
    if (conn == nullptr) {
        log_message(0, LOG_ERR, "cannot connect to modemd%d\n", card);
    } else {
        if (modemd_command(conn, req) != 0)
            log_message(0, LOG_ERR, "cannot talk to modemd%d\n", card);
        modemd_free(conn);
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::alarm(0);
    std::free(req);
    return 0;
}

} // extern "C"
