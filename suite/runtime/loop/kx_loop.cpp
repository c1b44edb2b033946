/*
 * Runs the process's poll-based event loop. It keeps a growable table of poll entries and their
 * handlers, and sleep calls that expire timers, poll the table, run the handlers of ready
 * descriptors and then run deferred signal handlers. A per-signal slot table stands between the
 * kernel and the program: each signal the loop takes over gets a catcher that only counts
 * deliveries, and dispatchSignals later hands each count to the registered handler from ordinary
 * code. kxSigAction and kxSigProcMask keep each slot's state bits, handler and kernel disposition
 * in step. The catcher goes in when a slot's state first becomes non-zero, and the saved
 * disposition comes back when it returns to zero. kxSleepSetup must run after the timer library
 * and before any sleep; kxSleepCleanup restores kernel dispositions.
 */
#include "kx_loop.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kx_log.h"
#include "kx_loop_seams.h"

KxFdTable KX_FD_SIGNAL = {nullptr, nullptr, 0};

namespace {

// ---- descriptor table -------------------------------------------------------------------
short requested(unsigned kind)
{
    switch (kind) {
    case KX_FD_READ: return POLLRDNORM;
    case KX_FD_WRITE: return POLLOUT;
    case KX_FD_PRIO: return POLLRDBAND;
    case KX_FD_INPUT: return POLLIN;
    default: return 0;
    }
}

// Bits kxFdRevents reports for a kind: the asked-for bit plus POLLERR and POLLHUP, which poll
// returns whether or not they were asked for.
short reported(int kind)
{
    switch (kind) {
    case KX_FD_READ: return POLLRDNORM | POLLERR | POLLHUP;
    case KX_FD_WRITE: return POLLOUT | POLLERR | POLLHUP;
    case KX_FD_PRIO: return POLLRDBAND | POLLERR | POLLHUP;
    case KX_FD_INPUT: return POLLIN | POLLERR | POLLHUP;
    default: return 0;
    }
}

// ---- sleep state --------------------------------------------------------------------------
Timer_C g_wake;
// Cleared by the wake timer, a descriptor handler or a poll error, to end the sleep in progress.
volatile int32_t g_running;
int32_t g_sleepSetUp;
// Poll timeout set by the timer library; the default {0, 1} gives pollTimeoutMs 0*1000 +
// (1+999)/1000 = 1 ms.
KxTime g_timeout = {0, 1};

// ---- signal table -------------------------------------------------------------------------
// The catcher (signal context) only touches its own slot's count and info. The hand-over to
// the loop is an atomic exchange of the count: a delivery caught before the exchange is in
// the count taken, one caught after it starts a new count, so none is lost or counted twice.
// The info is copied before the exchange; the catcher writes it only while the count is 0.
static_assert(std::atomic<int32_t>::is_always_lock_free, "signal counts need lock-free atomics");

using InfoFn = void (*)(int, siginfo_t *, void *);
// Holds either handler form; which member is valid follows the SA_SIGINFO bit of the flags kept
// beside it.
union SigFn {
    void (*plain)(int);
    InfoFn info;
};

SigFn fnOf(const struct sigaction &sa)
{
    SigFn f;
    if (sa.sa_flags & SA_SIGINFO)
        f.info = sa.sa_sigaction;
    else
        f.plain = sa.sa_handler;
    return f;
}

SigFn plainFn(void (*h)(int))
{
    SigFn f;
    f.plain = h;
    return f;
}

struct SigSlot {
    std::atomic<int32_t> count;
    uint16_t state;                 // bit 0 loop handler installed, bit 1 blocked by the loop
    uint32_t flags;
    SigFn handler;                  // read as .info when flags have SA_SIGINFO
    siginfo_t info;
};

constexpr uint16_t kInstalled = 1;
constexpr uint16_t kBlocked = 2;

// Indexed by signal number; slot 0 never becomes active, since takeable rejects 0.
SigSlot g_sig[32];

// Forgets every signal: no count, no handler, nothing installed or blocked.
void clearSignalSlots()
{
    for (auto &s : g_sig) {
        s.count.store(0);
        s.state = 0;
        s.flags = 0;
        s.handler.plain = nullptr;
    }
}

// The signals the loop may take over: 1..31, without the two that cannot be caught.
bool takeable(int sig) { return sig >= 1 && sig <= 31 && sig != SIGKILL && sig != SIGSTOP; }

// Runs in signal context and touches only its own slot. The compare-exchange loop reloads c on
// each failure and stops raising it at INT32_MAX, so the count saturates instead of wrapping.
void catcher(int sig, siginfo_t *si, void *)
{
    if (sig < 1 || sig > 31)
        return;
    SigSlot &s = g_sig[sig];
    int32_t c = s.count.load(std::memory_order_acquire);
    if (c == 0 && si)
        memcpy(&s.info, si, sizeof s.info);
    while (c != INT32_MAX &&
           !s.count.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
}

// Retries sigaction on EINTR; other failures return -1 with errno set.
int setKernel(int sig, const struct sigaction *sa, struct sigaction *old)
{
    int r;
    do {
        r = sigaction(sig, sa, old);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Sets the kernel disposition to the counting catcher and returns the previous one in old, which
// kxSigProcMask keeps for restoring later.
int installCatcher(int sig, struct sigaction *old)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = catcher;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return setKernel(sig, &sa, old);
}

// Puts h back as an ordinary kernel disposition, with the given flags and an empty mask.
int setPlain(int sig, SigFn h, uint32_t flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    if (flags & SA_SIGINFO)
        sa.sa_sigaction = h.info;
    else
        sa.sa_handler = h.plain;
    sa.sa_flags = static_cast<int>(flags);
    sigemptyset(&sa.sa_mask);
    return setKernel(sig, &sa, nullptr);
}

// The loop's own blocked set, built from the kBlocked bits; the kernel's signal mask is not
// involved.
void loopBlocked(sigset_t *set)
{
    sigemptyset(set);
    for (int sig = 1; sig < 32; ++sig)
        if (g_sig[sig].state & kBlocked)
            sigaddset(set, sig);
}

// Visits only slots with a loop handler installed, not blocked, and a positive count. Info, flags
// and handler are read before the exchange, so a handler that changes its own slot still gets the
// values for the deliveries counted. With SA_RESETHAND the loop handler is removed before the
// call. With SA_SIGINFO the third argument is &n, e.g. 3 when three deliveries came in since the
// last pass.
void dispatchSignals()
{
    for (int sig = 0; sig < 32; ++sig) {
        SigSlot &s = g_sig[sig];
        if (!(s.state & kInstalled) || (s.state & kBlocked) || s.count.load(std::memory_order_acquire) <= 0)
            continue;
        siginfo_t info;
        memcpy(&info, &s.info, sizeof info);
        uint32_t flags = s.flags;
        SigFn h = s.handler;
        int32_t n = s.count.exchange(0, std::memory_order_acq_rel);
        if (flags & static_cast<uint32_t>(SA_RESETHAND))
            kxSigAction(sig, nullptr, nullptr);
        if (flags & SA_SIGINFO) {
            if (h.info)
                h.info(sig, &info, &n);
        } else if (h.plain) {
            h.plain(sig);
        }
    }
}

// Converts seconds to ms with the microseconds rounded up: {2, 1500} gives 2000 + 2 = 2002 ms.
// Negative totals give 0, and totals above INT_MAX are capped.
int pollTimeoutMs()
{
    int64_t ms = static_cast<int64_t>(g_timeout.sec) * 1000 + (static_cast<int64_t>(g_timeout.usec) + 999) / 1000;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

// ---- descriptors ----------------------------------------------------------------------------
int SigAlloc()
{
    // Both arrays grow to count+1 through kxSeamFdRealloc; the new slot starts free (fd -1, no
    // interest, no handler), and the count rises only after both succeed.
    KxFdTable &t = KX_FD_SIGNAL;
    size_t n = static_cast<size_t>(t.count) + 1;
    void *p = kxSeamFdRealloc(t.pfd, n * sizeof(struct pollfd));
    if (!p) {
        kxLogf("SigAlloc: Error: No memory left.\n");
        return -1;
    }
    t.pfd = static_cast<struct pollfd *>(p);
    void *h = kxSeamFdRealloc(t.hnd, n * sizeof(KxFdHandlerRec));
    if (!h) {
        // The poll array keeps its new size; the count stays as it was.
        kxLogf("SigAlloc: Error: No memory left.\n");
        return -1;
    }
    t.hnd = static_cast<KxFdHandlerRec *>(h);
    int i = t.count;
    t.pfd[i].fd = -1;
    t.pfd[i].events = 0;
    t.pfd[i].revents = 0;
    t.hnd[i].handler = nullptr;
    t.hnd[i].arg = nullptr;
    t.count++;
    return i;
}

int kxFdRegister(int fd, KxFdHandler handler, void *arg, unsigned kind)
{
    KxFdTable &t = KX_FD_SIGNAL;
    int slot = -1;
    // A slot with the same descriptor, handler and argument has its interest widened. Otherwise
    // the first free slot is taken with its old handler and interest cleared, and only when none
    // is free does the table grow.
    for (int i = 0; i < t.count; ++i) {
        if (t.pfd[i].fd == fd && t.hnd[i].handler == handler && t.hnd[i].arg == arg) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        for (int i = 0; i < t.count; ++i) {
            if (t.pfd[i].fd == -1) {
                slot = i;
                t.hnd[i].handler = nullptr;
                t.hnd[i].arg = nullptr;
                t.pfd[i].events = 0;
                break;
            }
        }
    }
    if (slot < 0) {
        slot = SigAlloc();
        if (slot < 0) {
            kxLogf("No room in KX_FD_SIGNAL table\n");
            return 1;
        }
    }
    t.pfd[slot].fd = fd;
    t.hnd[slot].handler = handler;
    t.hnd[slot].arg = arg;
    t.pfd[slot].revents = 0;
    // Interests add up: registering READ and then WRITE for the same triple leaves POLLRDNORM |
    // POLLOUT.
    t.pfd[slot].events = static_cast<short>(t.pfd[slot].events | requested(kind));
    return 0;
}

int kxFdUnregister(int fd, unsigned kind)
{
    KxFdTable &t = KX_FD_SIGNAL;
    bool found = false;
    // Every slot of fd is changed, whatever its handler; KX_FD_ALL clears all interest, so every
    // slot of fd becomes free.
    for (int i = 0; i < t.count; ++i) {
        if (t.pfd[i].fd != fd)
            continue;
        found = true;
        if (kind == KX_FD_ALL)
            t.pfd[i].events = 0;
        else
            t.pfd[i].events = static_cast<short>(t.pfd[i].events & ~requested(kind));
        if (t.pfd[i].events == 0)
            t.pfd[i].fd = -1;
    }
    return found ? 1 : -1;
}

int kxFdRevents(int fd, int kind)
{
    KxFdTable &t = KX_FD_SIGNAL;
    int rev = 0;
    bool found = false;
    // When fd holds several slots, the last one's returned events are used.
    for (int i = 0; i < t.count; ++i) {
        if (t.pfd[i].fd == fd) {
            rev = t.pfd[i].revents;
            found = true;
        }
    }
    return found ? (rev & reported(kind)) : 0;
}

// ---- sleeping ---------------------------------------------------------------------------------
int kxSleepSetup()
{
    // Forgets all signal slots without touching kernel dispositions, clears the stop flag and
    // creates the wake timer, whose handler is kxSleepBreak.
    if (!kxTimersIsSetUp()) {
        kxLogf("Timers library not initialized!\n");
        return 1;
    }
    clearSignalSlots();
    kxStopFlag = 0;
    g_wake.Create(0x0400, 1000, kxSleepBreak, nullptr, -1);
    g_sleepSetUp = 1;
    return 0;
}

int kxSleepCleanup()
{
    g_wake.Delete();
    // A slot that is only blocked still holds the disposition saved when the catcher went in, and
    // that disposition is put back; a slot with a loop handler is set to SIG_DFL.
    for (int sig = 1; sig < 32; ++sig) {
        SigSlot &s = g_sig[sig];
        if (!takeable(sig) || s.state == 0)
            continue;
        if (s.state == kBlocked)
            setPlain(sig, s.handler, s.flags);
        else
            setPlain(sig, plainFn(SIG_DFL), 0);
    }
    clearSignalSlots();
    g_sleepSetUp = 0;
    return 0;
}

int kxSleepIsSetUp() { return g_sleepSetUp; }

void kxSleepBreak(void *) { g_running = 0; }

void kxSleepSetTimeout(int, const KxTime *timeout)
{
    if (timeout)
        g_timeout = *timeout;
}

int kxSleep(int *ms)
{
    int64_t start = kxClockNow();
    int result = 0;
    g_running = 1;
    // The wake timer runs for *ms; when it fires, kxTimersExpire at the top of a pass calls
    // kxSleepBreak, and the loop ends right there.
    g_wake.StartMs(static_cast<uint32_t>(*ms));
    for (;;) {
        kxTimersExpire();
        if (!g_running)
            break;
        if (kxStopFlag) {
            result = -3;
            break;
        }
        int n = poll(KX_FD_SIGNAL.pfd, static_cast<nfds_t>(KX_FD_SIGNAL.count), pollTimeoutMs());
        if (n == -1) {
            // A poll error still lets this pass's signal dispatch run before the loop ends: EINTR
            // gives -1, anything else -3.
            result = errno == EINTR ? -1 : -3;
            g_running = 0;
        } else if (n > 0) {
            // The count is read at every step: slots added by a handler are visited too.
            for (int i = 0; i < KX_FD_SIGNAL.count; ++i) {
                if (KX_FD_SIGNAL.pfd[i].fd < 0 || KX_FD_SIGNAL.pfd[i].revents == 0)
                    continue;
                // A ready slot with no handler ends the sleep, as does a handler returning
                // non-zero; the remaining slots of the pass still run.
                KxFdHandler h = KX_FD_SIGNAL.hnd[i].handler;
                if (h) {
                    if (h(KX_FD_SIGNAL.hnd[i].arg) != 0)
                        g_running = 0;
                } else {
                    g_running = 0;
                }
            }
        }
        dispatchSignals();
    }
    int64_t end = kxClockNow();
    // Elapsed as whole seconds and microseconds, the microsecond part truncated.
    int64_t secDiff = end / 1000000 - start / 1000000;
    int64_t usecDiff = end % 1000000 - start % 1000000;
    // For example, start 5.900000 s and end 7.100000 s give secDiff 2, usecDiff 100000 - 900000 =
    // -800000, and elapsed 2000 - 800 = 1200 ms.
    int64_t elapsed = secDiff * 1000 + usecDiff / 1000;
    // The unsigned comparison gives 0 once elapsed reaches *ms: with *ms 1000 and elapsed 1200,
    // left is 0.
    int left = static_cast<uint32_t>(*ms) > static_cast<uint32_t>(elapsed)
                   ? static_cast<int>(static_cast<int64_t>(*ms) - elapsed) : 0;
    *ms = kxStopFlag ? 0 : left;
    return result;
}

int kxSleepFor(int ms)
{
    int left = ms;
    kxSleep(&left);
    return left;
}

// Sleeps repeatedly until the deadline passes, since each sleep can end early on a descriptor
// handler or a poll error. It returns 0 when the stop flag is set, or when a sleep reported
// nothing left while the deadline had not yet passed.
int kxSleepFull(int ms)
{
    Deadline_C d;
    d.SetIn(static_cast<uint32_t>(ms));
    for (;;) {
        if (d.Passed())
            return 1;
        if (kxStopFlag)
            return 0;
        int64_t left = d.LeftMs();
        int r = kxSleepFor(left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (d.Passed())
            return 1;
        if (r == 0)
            return 0;
    }
}

// ---- signals ----------------------------------------------------------------------------------
int kxSigProcMask(int how, const sigset_t *set, sigset_t *old)
{
    // old receives the loop's blocked set as it was before this call.
    if (old) {
        sigset_t prev;
        loopBlocked(&prev);
        *old = prev;
    }
    if (!set)
        return 0;
    int result = 0;
    for (int sig = 1; sig < 32; ++sig) {
        if (!takeable(sig))
            continue;
        SigSlot &s = g_sig[sig];
        bool member = sigismember(set, sig) == 1;
        bool was = (s.state & kBlocked) != 0;
        // how 0 adds set's signals, 1 removes them, and anything else makes set the blocked set;
        // e.g. blocked {HUP} with how 0 and set {INT} gives {HUP, INT}.
        bool want = how == 0 ? (was || member) : how == 1 ? (was && !member) : member;
        if (want == was)
            continue;
        bool wasIdle = s.state == 0;
        s.state = static_cast<uint16_t>(want ? (s.state | kBlocked) : (s.state & ~kBlocked));
        bool isIdle = s.state == 0;
        // A slot that first becomes non-idle gets the catcher, and the kernel's previous
        // disposition is kept in handler and flags. If the catcher cannot go in, the slot stays
        // idle, and -1 comes back after the other signals are processed.
        if (wasIdle && !isIdle) {
            struct sigaction prev;
            if (installCatcher(sig, &prev) != 0) {
                s.state = 0;
                result = -1;
                continue;
            }
            s.count.store(0);
            s.handler = fnOf(prev);
            s.flags = static_cast<uint32_t>(prev.sa_flags);
        } else if (!wasIdle && isIdle) {
            s.count.store(0);
            if (setPlain(sig, s.handler, s.flags) != 0) {
                s.state = kBlocked;
                result = -1;
                continue;
            }
            s.handler.plain = nullptr;
            s.flags = 0;
        }
    }
    return result;
}

int kxSigAction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (!takeable(sig)) {
        errno = EINVAL;
        return -1;
    }
    // act's mask joins the loop's blocked set before the change and stays there on success; prev
    // puts the blocked set back on failure and is reported as old's mask.
    sigset_t prev, add;
    if (act)
        add = act->sa_mask;
    else
        sigemptyset(&add);
    if (kxSigProcMask(0, &add, &prev) != 0)
        return -1;
    SigSlot &s = g_sig[sig];
    if (old) {
        memset(old, 0, sizeof *old);
        old->sa_mask = prev;
        old->sa_flags = static_cast<int>(s.flags);
        if (s.flags & SA_SIGINFO)
            old->sa_sigaction = s.handler.info;
        else
            old->sa_handler = s.handler.plain;
    }
    SigFn h = plainFn(nullptr);
    uint32_t flags = 0;
    if (act) {
        flags = static_cast<uint32_t>(act->sa_flags);
        h = fnOf(*act);
    }
    // A null act, SIG_DFL or SIG_IGN removes the loop handler. If the slot stays blocked, the
    // disposition is kept until it is unblocked; otherwise the kernel gets it at once.
    bool removal = !act || (!(flags & SA_SIGINFO) && (h.plain == SIG_DFL || h.plain == SIG_IGN));
    if (removal) {
        s.state = static_cast<uint16_t>(s.state & ~kInstalled);
        s.flags = 0;
        SigFn disp = act ? h : plainFn(SIG_DFL);
        if (s.state != 0) {
            s.handler = disp;
            return 0;
        }
        s.handler.plain = nullptr;
        s.count.store(0);
        if (setPlain(sig, disp, 0) != 0) {
            int e = errno;
            kxSigProcMask(2, &prev, nullptr);
            errno = e;
            return -1;
        }
        return 0;
    }
    // An idle slot gets the catcher first, with its count cleared; a slot that is already non-idle
    // keeps its catcher and its count.
    if (s.state == 0) {
        if (installCatcher(sig, nullptr) != 0) {
            int e = errno;
            kxSigProcMask(2, &prev, nullptr);
            errno = e;
            return -1;
        }
        s.count.store(0);
    }
    s.flags = flags;
    s.handler = h;
    s.state = static_cast<uint16_t>(s.state | kInstalled);
    return 0;
}

// Reports the signals of non-idle slots with a positive count, whether blocked or not.
int kxSigPending(sigset_t *set)
{
    if (!set) {
        errno = EFAULT;
        return -1;
    }
    sigemptyset(set);
    for (int sig = 1; sig < 32; ++sig)
        if (g_sig[sig].state != 0 && g_sig[sig].count.load() > 0)
            sigaddset(set, sig);
    return 0;
}

int kxSigCount(int sig)
{
    if (sig < 1 || sig > 31) {
        errno = EINVAL;
        return -1;
    }
    // An idle slot reports 0, whatever its stored count.
    return g_sig[sig].state == 0 ? 0 : g_sig[sig].count.load();
}

// n sets the count directly, so 0 drops deliveries not yet dispatched; an idle slot is refused
// with EINVAL.
int kxSigReset(int sig, int n)
{
    if (sig < 1 || sig > 31 || n < 0 || g_sig[sig].state == 0) {
        errno = EINVAL;
        return -1;
    }
    g_sig[sig].count.store(n);
    return 0;
}
