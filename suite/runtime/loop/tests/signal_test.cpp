// Deferred signals. Each case that changes a disposition runs in a forked child.
#include "loop_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/time.h>
#include <vector>

#include "kx_tick.h"

namespace {

// One handler call as the test handlers record it: the signal, the count read through ctx
// (plainHandler has none and stores -1), and the int payload of si_value.
struct Call {
    int sig;
    int32_t count;
    int value;
};
// Never cleared, so each size check counts every call recorded in the process so far.
std::vector<Call> g_calls;

// ctx is read as a pointer to an int32 count, not as a ucontext: the number of deliveries folded
// into this one call, which is 3 in the first delivery case below.
void infoHandler(int sig, siginfo_t *si, void *ctx)
{
    g_calls.push_back({sig, *static_cast<int32_t *>(ctx), si->si_value.sival_int});
}
void plainHandler(int sig) { g_calls.push_back({sig, -1, 0}); }

// Installs infoHandler through kxSigAction with an empty mask, ORs extraFlags onto SA_SIGINFO and
// returns kxSigAction's result for the caller to check.
int installInfo(int sig, int extraFlags = 0)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = infoHandler;
    sa.sa_flags = SA_SIGINFO | extraFlags;
    sigemptyset(&sa.sa_mask);
    return kxSigAction(sig, &sa, nullptr);
}

// The same for a one-argument handler; h may also be SIG_IGN, which the tests use to remove a loop
// handler.
int installPlain(int sig, void (*h)(int), int flags = 0)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = h;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    return kxSigAction(sig, &sa, nullptr);
}

// sigqueue carries value in si_value, which is how a delivery's payload reaches infoHandler.
void sendSelf(int sig, int value)
{
    union sigval v;
    v.sival_int = value;
    sigqueue(getpid(), sig, v);
}

// One loop pass: a descriptor that is always writable ends the sleep after one poll.
int g_passFd = -1;
int endPass(void *) { return 1; }
// The pipe is made on the first call and never closed, so every later pass reuses the same
// registration; the 10000 ms passed to kxSleepFor is only an upper bound.
void onePass()
{
    if (g_passFd < 0) {
        int p[2];
        CHILD_CHECK(pipe(p) == 0);
        g_passFd = p[1];
        CHILD_CHECK(kxFdRegister(g_passFd, endPass, nullptr, KX_FD_WRITE) == 0);
    }
    kxSleepFor(10000);
}

void setUpLoop()
{
    kxTimersSetup();
    CHILD_CHECK(kxSleepSetup() == 0);
}

// Reads the disposition the kernel holds, not the loop's bookkeeping, so a test can see whether
// the loop has taken a signal over or given it back.
void (*kernelHandler(int sig))(int)
{
    struct sigaction cur;
    sigaction(sig, nullptr, &cur);
    return cur.sa_handler;
}

// Runs in the test process itself, since every call here is expected to fail before any
// disposition changes.
TEST(Signals, ArgumentErrors)
{
    struct Case {
        int sig;
    } bad[] = {{0}, {9}, {19}, {32}, {-1}};
    // Zero, negative, 32 and the numbers 9 and 19 are all refused; errno is cleared first so a
    // stale EINVAL cannot pass the check.
    for (const Case &c : bad) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = plainHandler;
        errno = 0;
        EXPECT_EQ(kxSigAction(c.sig, &sa, nullptr), -1) << c.sig;
        EXPECT_EQ(errno, EINVAL) << c.sig;
    }
    for (int sig : {0, 32, -3}) {
        errno = 0;
        EXPECT_EQ(kxSigCount(sig), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(kxSigReset(sig, 0), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    // A valid number whose slot has no loop handler still cannot be reset.
    EXPECT_EQ(kxSigReset(SIGUSR1, 1), -1) << "an idle slot";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kxSigCount(SIGUSR1), 0);
    errno = 0;
    // A null set gives EFAULT, not EINVAL.
    EXPECT_EQ(kxSigPending(nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST(Signals, DeliveriesBetweenPassesGiveOneCallWithTheirCount)
{
    runInChild([] {
        setUpLoop();
        CHILD_CHECK(installInfo(SIGUSR1) == 0);
        CHILD_CHECK(installPlain(SIGUSR2, plainHandler) == 0);
        // No loop pass runs while these are sent, so they are only counted; kxSigCount already
        // sees 3 before any handler has run.
        sendSelf(SIGUSR1, 1);
        sendSelf(SIGUSR1, 2);
        sendSelf(SIGUSR1, 3);
        sendSelf(SIGUSR2, 0);
        CHILD_CHECK(kxSigCount(SIGUSR1) == 3);
        sigset_t pend;
        CHILD_CHECK(kxSigPending(&pend) == 0);
        CHILD_CHECK(sigismember(&pend, SIGUSR1) == 1);
        CHILD_CHECK(sigismember(&pend, SIGUSR2) == 1);
        CHILD_CHECK(sigismember(&pend, SIGINT) == 0);
        onePass();
        // Ascending signal order; the SA_SIGINFO handler sees the count and the first
        // delivery's information.
        CHILD_CHECK(g_calls.size() == 2);
        CHILD_CHECK(g_calls[0].sig == SIGUSR1);
        CHILD_CHECK(g_calls[0].count == 3);
        CHILD_CHECK(g_calls[0].value == 1);
        CHILD_CHECK(g_calls[1].sig == SIGUSR2);
        // Dispatch clears the count, so the second pass makes no further call.
        CHILD_CHECK(kxSigCount(SIGUSR1) == 0);
        onePass();
        CHILD_CHECK(g_calls.size() == 2);
        // kxSigReset replaces the pending count.
        sendSelf(SIGUSR1, 4);
        // The count is replaced, not added to: the one queued delivery becomes 5, not 6.
        CHILD_CHECK(kxSigReset(SIGUSR1, 5) == 0);
        onePass();
        CHILD_CHECK(g_calls.size() == 3 && g_calls[2].count == 5);
        // Cleanup hands SIGUSR1 back to the kernel at its default disposition.
        kxSleepCleanup();
        CHILD_CHECK(kernelHandler(SIGUSR1) == SIG_DFL);
    });
}

TEST(Signals, ResetHandRunsOnce)
{
    runInChild([] {
        setUpLoop();
        // With SA_RESETHAND the slot goes idle after its one call, and the kernel default comes
        // back.
        CHILD_CHECK(installInfo(SIGUSR1, static_cast<int>(SA_RESETHAND)) == 0);
        sendSelf(SIGUSR1, 7);
        onePass();
        CHILD_CHECK(g_calls.size() == 1 && g_calls[0].count == 1);
        CHILD_CHECK(kernelHandler(SIGUSR1) == SIG_DFL);
        errno = 0;
        CHILD_CHECK(kxSigReset(SIGUSR1, 0) == -1 && errno == EINVAL);   // the slot is idle
        struct sigaction old;
        CHILD_CHECK(kxSigAction(SIGUSR1, nullptr, &old) == 0);
        // An idle slot reads back from kxSigAction as a null handler with no flags.
        CHILD_CHECK(old.sa_handler == nullptr && old.sa_flags == 0);
    });
}

TEST(Signals, BlockedSignalsAreCountedAndRunAfterUnblocking)
{
    runInChild([] {
        setUpLoop();
        CHILD_CHECK(installPlain(SIGUSR1, plainHandler) == 0);
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        // how is 0 to block, 1 to unblock and 2 to set the mask, as the three uses in this test
        // show.
        CHILD_CHECK(kxSigProcMask(0, &set, &old) == 0);
        CHILD_CHECK(sigismember(&old, SIGUSR1) == 0);
        sendSelf(SIGUSR1, 0);
        sendSelf(SIGUSR1, 0);
        // Blocked deliveries are still caught and counted, but the next pass must not dispatch
        // them.
        CHILD_CHECK(kxSigCount(SIGUSR1) == 2);
        onePass();
        CHILD_CHECK(g_calls.empty());
        CHILD_CHECK(kxSigProcMask(1, &set, &old) == 0);
        CHILD_CHECK(sigismember(&old, SIGUSR1) == 1);
        onePass();
        CHILD_CHECK(g_calls.size() == 1);

        // Blocking a signal without a loop handler still catches it; the disposition it
        // had comes back when the slot goes idle.
        CHILD_CHECK(signal(SIGUSR2, SIG_IGN) != SIG_ERR);
        sigemptyset(&set);
        sigaddset(&set, SIGUSR2);
        CHILD_CHECK(kxSigProcMask(0, &set, nullptr) == 0);
        // Blocking alone makes the loop catch SIGUSR2, replacing SIG_IGN in the kernel.
        CHILD_CHECK(kernelHandler(SIGUSR2) != SIG_IGN);
        sendSelf(SIGUSR2, 0);
        CHILD_CHECK(kxSigCount(SIGUSR2) == 1);
        sigemptyset(&set);
        // Setting an empty mask idles the SIGUSR2 slot: the saved SIG_IGN returns and the pending
        // count is dropped, not dispatched.
        CHILD_CHECK(kxSigProcMask(2, &set, nullptr) == 0);     // exactly none blocked
        CHILD_CHECK(kernelHandler(SIGUSR2) == SIG_IGN);
        CHILD_CHECK(kxSigCount(SIGUSR2) == 0);

        // A removal while blocked keeps the disposition until the unblock.
        CHILD_CHECK(installPlain(SIGTERM, plainHandler) == 0);
        sigaddset(&set, SIGTERM);
        CHILD_CHECK(kxSigProcMask(0, &set, nullptr) == 0);
        // SIG_IGN installed while SIGTERM is blocked: the slot stays caught and resettable, and
        // the kernel only gets SIG_IGN at the unblock.
        CHILD_CHECK(installPlain(SIGTERM, SIG_IGN) == 0);
        CHILD_CHECK(kxSigCount(SIGTERM) == 0 && kxSigReset(SIGTERM, 0) == 0);  // still caught
        CHILD_CHECK(kxSigProcMask(1, &set, nullptr) == 0);
        CHILD_CHECK(kernelHandler(SIGTERM) == SIG_IGN);

        // A mask given with an action stays blocked in the loop.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = plainHandler;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGPIPE);
        // The sa_mask given here is added to the loop's own blocked set, which kxSigProcMask
        // reports when called with a null set.
        CHILD_CHECK(kxSigAction(SIGUSR2, &sa, nullptr) == 0);
        sigset_t cur;
        CHILD_CHECK(kxSigProcMask(0, nullptr, &cur) == 0);
        CHILD_CHECK(sigismember(&cur, SIGPIPE) == 1);
        kxSleepCleanup();
        CHILD_CHECK(kernelHandler(SIGUSR2) == SIG_DFL);
    });
}

TEST(Signals, SignalInterruptingPollEndsTheSleepWithMinusOne)
{
    runInChild([] {
        setUpLoop();
        CHILD_CHECK(installPlain(SIGALRM, plainHandler) == 0);
        // A repeating interval timer: whichever expiry meets the poll interrupts it.
        struct itimerval it;
        memset(&it, 0, sizeof it);
        it.it_value.tv_usec = 20000;
        it.it_interval.tv_usec = 20000;
        CHILD_CHECK(setitimer(ITIMER_REAL, &it, nullptr) == 0);
        // left is both read and written by kxSleep; after the interruption the test expects it
        // strictly between 0 and 60000.
        int left = 60000;
        int r = kxSleep(&left);
        // The interval timer is stopped before the checks, so no further SIGALRM reaches the child
        // while it reports.
        memset(&it, 0, sizeof it);
        setitimer(ITIMER_REAL, &it, nullptr);
        CHILD_CHECK(r == -1);
        CHILD_CHECK(left > 0 && left < 60000);
        CHILD_CHECK(!g_calls.empty() && g_calls[0].sig == SIGALRM);
    });
}

// A small program in the shape of the server: slices of 10 000 ms, one-shot timers, a
// one-second tick, SIGINT/SIGTERM/SIGHUP set the terminate flag from the loop.
// The handler also ends the slice: a signal caught between two polls would otherwise wait
// for the slice's end.
volatile int g_terminate;
void onTerminate(int)
{
    g_terminate = 1;
    kxSleepBreak();
}
int g_ticks;
void onTick() { g_ticks++; }
// Restarts its own Timer_C for 5 ms at each expiry, so a short timer is always pending when the
// signal arrives.
void oneShot(void *arg) { static_cast<Timer_C *>(arg)->StartMs(5); }

TEST(Signals, DriverStopsOnTerminationSignals)
{
    // Each signal gets its own forked driver; a signal that killed the child instead of reaching
    // onTerminate shows up as a status that is not WIFEXITED.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // Flushed before fork so that buffered output is not written by both processes.
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            kxTimersSetup();
            CHILD_CHECK(kxSleepSetup() == 0);
            for (int s : {SIGINT, SIGTERM, SIGHUP})
                CHILD_CHECK(installPlain(s, onTerminate) == 0);
            SecondTimer_C tick;
            CHILD_CHECK(Setup_sec_tick(&tick, onTick, 0) == 0);
            Timer_C busy;
            CHILD_CHECK(!busy.Create(0x0200, 5, oneShot, &busy));
            busy.Start();
            // The ready byte is written only after every handler and timer is set up, so the
            // parent's kill cannot meet the default disposition.
            CHILD_CHECK(write(ready[1], "r", 1) == 1);
            while (!g_terminate && !kxStopFlag)
                kxSleepFor(10000);
            busy.Delete();
            tick.Cleanup();
            kxSleepCleanup();
            kxTimersCleanup();
            // Exit 3 marks a loop that ended through kxStopFlag and not through the handler.
            _exit(g_terminate ? 0 : 3);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " killed the driver";
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    }
}

} // namespace
