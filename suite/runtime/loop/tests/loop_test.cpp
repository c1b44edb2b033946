// Descriptor table and sleep functions: registration bookkeeping, readiness of each kind on
// pipes and socketpairs, how handlers and the stop flag end a sleep, and the time left.
#include "loop_fixture.h"

#include <fcntl.h>
#include <algorithm>
#include <sys/socket.h>
#include <vector>

#include "kx_log.h"
#include "kx_loop_doubles.h"

namespace {

// Records every descriptor a test opens, so that TearDown can unregister and close them before the
// clock and timers are torn down.
class LoopTest : public FakeClockTest {
protected:
    void TearDown() override
    {
        // Unregister comes before close, so that no slot still holds a descriptor number that has
        // been freed.
        for (int fd : fds_) {
            kxFdUnregister(fd, KX_FD_ALL);
            close(fd);
        }
        FakeClockTest::TearDown();
    }
    void pipePair(int p[2])
    {
        ASSERT_EQ(pipe(p), 0);
        fds_.push_back(p[0]);
        fds_.push_back(p[1]);
    }
    void sockPair(int s[2])
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        fds_.push_back(s[0]);
        fds_.push_back(s[1]);
    }
    std::vector<int> fds_;
};

// Searches KX_FD_SIGNAL's parallel pfd and hnd arrays for the slot holding this fd, handler and
// argument; returns -1 if no slot matches.
int slotOf(int fd, KxFdHandler h, void *arg)
{
    for (int i = 0; i < KX_FD_SIGNAL.count; ++i)
        if (KX_FD_SIGNAL.pfd[i].fd == fd && KX_FD_SIGNAL.hnd[i].handler == h && KX_FD_SIGNAL.hnd[i].arg == arg)
            return i;
    return -1;
}

int nopHandler(void *) { return 0; }
int otherHandler(void *) { return 0; }

TEST_F(LoopTest, RegistrationBookkeeping)
{
    int p[2];
    pipePair(p);
    const int fd = p[0];
    // Kinds map to poll bits: READ to POLLRDNORM, WRITE to POLLOUT, PRIO to POLLRDBAND and INPUT
    // to POLLIN; registering the same triple again ORs its bit into the existing slot.
    ASSERT_EQ(kxFdRegister(fd, nopHandler, nullptr, KX_FD_READ), 0);
    ASSERT_EQ(kxFdRegister(fd, nopHandler, nullptr, KX_FD_WRITE), 0);
    int slot = slotOf(fd, nopHandler, nullptr);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].events, POLLRDNORM | POLLOUT) << "one slot per (fd, handler, arg)";
    // Another handler or argument on the same descriptor takes a slot of its own.
    int arg = 0;
    ASSERT_EQ(kxFdRegister(fd, otherHandler, nullptr, KX_FD_PRIO), 0);
    ASSERT_EQ(kxFdRegister(fd, nopHandler, &arg, KX_FD_INPUT), 0);
    int s2 = slotOf(fd, otherHandler, nullptr), s3 = slotOf(fd, nopHandler, &arg);
    ASSERT_GE(s2, 0);
    ASSERT_GE(s3, 0);
    EXPECT_NE(s2, slot);
    EXPECT_NE(s3, slot);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[s2].events, POLLRDBAND);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[s3].events, POLLIN);
    // Unregistering touches every slot of the descriptor, whatever its handler.
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_READ), 1);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].events, POLLOUT);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].fd, fd) << "a slot with interest left stays";
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_PRIO), 1);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[s2].fd, -1) << "a slot left without interest is freed";
    EXPECT_EQ(kxFdUnregister(fd, 7), 1);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].events, POLLOUT) << "kind above 4 clears nothing";
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_ALL), 1);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].fd, -1);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[s3].fd, -1);
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_ALL), -1) << "no slot holds it any more";
    // Kinds 3 and 7 add nothing but succeed; free slots are reused before the table grows.
    int32_t count = KX_FD_SIGNAL.count;
    ASSERT_EQ(kxFdRegister(fd, nopHandler, nullptr, 7), 0);
    ASSERT_EQ(kxFdRegister(fd, nopHandler, nullptr, KX_FD_ALL), 0);
    slot = slotOf(fd, nopHandler, nullptr);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(KX_FD_SIGNAL.pfd[slot].events, 0);
    EXPECT_EQ(KX_FD_SIGNAL.count, count);
    EXPECT_EQ(kxFdUnregister(fd, KX_FD_ALL), 1);
}

// Switches maybeRealloc between failing and calling realloc.
bool g_failRealloc;
// The realloc hook installed through kxFdSetRealloc.
void *maybeRealloc(void *p, size_t n) { return g_failRealloc ? nullptr : realloc(p, n); }

TEST_F(LoopTest, FullTableReportsNoRoom)
{
    // Fill every free slot so that the next registration has to grow the table.
    std::vector<int> dummies;
    // Every free slot, marked by fd -1, gets a made-up descriptor 1000 + i, so the next
    // registration can only be placed by growing the table.
    for (int i = 0; i < KX_FD_SIGNAL.count; ++i)
        if (KX_FD_SIGNAL.pfd[i].fd == -1)
            dummies.push_back(1000 + i);
    for (int d : dummies)
        kxFdRegister(d, nopHandler, nullptr, KX_FD_READ);
    int32_t count = KX_FD_SIGNAL.count;
    kxFdSetRealloc(maybeRealloc);
    g_failRealloc = true;
    {
        KxLogCapture cap;
        // With growth failing, kxFdRegister returns 1, logs two lines and leaves both the table
        // and the count unchanged.
        EXPECT_EQ(kxFdRegister(77, nopHandler, nullptr, KX_FD_READ), 1);
        EXPECT_EQ(cap.text, "SigAlloc: Error: No memory left.\nNo room in KX_FD_SIGNAL table\n");
        EXPECT_EQ(cap.writes, 2u);
    }
    EXPECT_EQ(KX_FD_SIGNAL.count, count);
    EXPECT_EQ(slotOf(77, nopHandler, nullptr), -1);
    g_failRealloc = false;
    kxFdSetRealloc(nullptr);
    // With the normal allocator the same registration succeeds and the table gains exactly one
    // slot.
    EXPECT_EQ(kxFdRegister(77, nopHandler, nullptr, KX_FD_READ), 0);
    EXPECT_EQ(KX_FD_SIGNAL.count, count + 1);
    kxFdUnregister(77, KX_FD_ALL);
    for (int d : dummies)
        kxFdUnregister(d, KX_FD_ALL);
}

// A handler that records what kxFdRevents reports for every kind.
struct Seen {
    // The descriptor that kxFdRevents is asked about.
    int fd;
    int calls = 0;
    // One report for each kind from 0 to 4.
    int rev[5] = {0, 0, 0, 0, 0};
    // The handler's return value; the default of 1 ends the sleep after one pass.
    int result = 1;
};
int recordRevents(void *arg)
{
    Seen *s = static_cast<Seen *>(arg);
    s->calls++;
    // kxFdRevents is called for all five kinds from inside the handler, while that pass's poll
    // results are still held.
    for (int k = 0; k < 5; ++k)
        s->rev[k] = kxFdRevents(s->fd, k);
    return s->result;
}

TEST_F(LoopTest, ReadinessOfEachKind)
{
    int p[2], sp[2], hup[2];
    pipePair(p);
    sockPair(sp);
    pipePair(hup);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    // With its write end closed, the pipe's read end reports POLLHUP; hup[1] is dropped from fds_
    // so TearDown does not close it a second time.
    close(hup[1]);      // reader sees hang-up
    fds_.erase(std::find(fds_.begin(), fds_.end(), hup[1]));
    struct Case {
        const char *what;
        int fd;
        unsigned kind;
        int expectKind;     // the kind whose report must show the event
        short event;
    } cases[] = {
        {"pipe read", p[0], KX_FD_READ, KX_FD_READ, POLLRDNORM},
        {"pipe input", p[0], KX_FD_INPUT, KX_FD_INPUT, POLLIN},
        {"pipe write", p[1], KX_FD_WRITE, KX_FD_WRITE, POLLOUT},
        {"socketpair write", sp[0], KX_FD_WRITE, KX_FD_WRITE, POLLOUT},
        {"hang-up", hup[0], KX_FD_READ, KX_FD_READ, POLLHUP},
        {"hang-up under the priority kind", hup[0], KX_FD_PRIO, KX_FD_PRIO, POLLHUP},
    };
    for (const Case &c : cases) {
        Seen s;
        s.fd = c.fd;
        ASSERT_EQ(kxFdRegister(c.fd, recordRevents, &s, c.kind), 0);
        // s.result is 1, so the sleep ends after one call, and because the fake clock never moves,
        // all 10000 ms are left.
        int left = kxSleepFor(10000);
        EXPECT_EQ(s.calls, 1) << c.what;
        EXPECT_EQ(left, 10000) << c.what << ": the fake clock did not move";
        EXPECT_TRUE(s.rev[c.expectKind] & c.event) << c.what << " " << s.rev[c.expectKind];
        EXPECT_EQ(s.rev[KX_FD_ALL], 0) << c.what;
        kxFdUnregister(c.fd, KX_FD_ALL);
    }
    // A socketpair peer becomes readable only after data arrives.
    Seen r;
    r.fd = sp[1];
    kxFdRegister(sp[1], recordRevents, &r, KX_FD_READ);
    Seen w;
    w.fd = p[1];
    // w returns 0 and does not end the sleep; r's default result of 1 does.
    w.result = 0;
    kxFdRegister(p[1], recordRevents, &w, KX_FD_WRITE);
    FakeClock::advanceMs(0);
    // A sleep of 0 ms returns 0 without polling, so the write end, although ready, is not served.
    EXPECT_EQ(kxSleepFor(0), 0);
    EXPECT_EQ(w.calls, 0) << "a sleep of 0 ms does not poll";
    ASSERT_EQ(write(sp[0], "y", 1), 1);
    // Once data arrives, the socket peer and the pipe's write end are both ready and are served in
    // the same pass.
    kxSleepFor(10000);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(w.calls, 1) << "other ready slots are served in the same pass";
    EXPECT_TRUE(r.rev[KX_FD_READ] & POLLRDNORM);
    EXPECT_EQ(r.rev[KX_FD_WRITE], 0);
    // An unregistered descriptor reports 0.
    EXPECT_EQ(kxFdRevents(-5, KX_FD_READ), 0);
}

// A descriptor that is always ready; its handler moves the fake clock.
struct Ticker {
    int calls = 0;
    int64_t stepMs = 0;
    // Returning non-zero at call number endAt ends the sleep early.
    int endAt = -1;         // call number that returns non-zero
    int stopAt = -1;        // call number that sets the stop flag
    int breakAt = -1;       // call number that calls kxSleepBreak
};
int tickerHandler(void *arg)
{
    Ticker *t = static_cast<Ticker *>(arg);
    t->calls++;
    FakeClock::advanceMs(t->stepMs);
    if (t->calls == t->stopAt)
        kxStopFlag = 1;
    if (t->calls == t->breakAt)
        kxSleepBreak();
    // Non-zero (-1) only on the call numbered endAt; every other call returns 0.
    return t->calls == t->endAt ? -1 : 0;
}

TEST_F(LoopTest, WhatEndsASleep)
{
    int p[2];
    pipePair(p);
    struct Case {
        const char *what;
        Ticker t;
        int ms;
        int result;
        int left;
        int calls;
    } cases[] = {
        {"the wake timer", {0, 100, -1, -1, -1}, 1000, 0, 0, 10},
        {"a handler returning non-zero", {0, 300, 2, -1, -1}, 10000, 0, 9400, 2},
        {"kxSleepBreak", {0, 50, -1, -1, 3}, 10000, 0, 9850, 3},
        {"the stop flag", {0, 10, -1, 4, -1}, 10000, -3, 0, 4},
        {"elapsed beyond the time", {0, 700, -1, -1, -1}, 1000, 0, 0, 2},
    };
    // Worked cases: ten 100 ms steps reach 1000 ms with 0 left; two 300 ms steps end with 10000 -
    // 600 = 9400 left; three 50 ms steps end with 9850 left; the stop flag gives -3 with 0 left;
    // two 700 ms steps pass 1000 ms and leave 0, not a negative value.
    for (Case &c : cases) {
        kxStopFlag = 0;
        ASSERT_EQ(kxFdRegister(p[1], tickerHandler, &c.t, KX_FD_WRITE), 0);
        int left = c.ms;
        EXPECT_EQ(kxSleep(&left), c.result) << c.what;
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(c.t.calls, c.calls) << c.what;
        kxFdUnregister(p[1], KX_FD_ALL);
    }
    // The stop flag set before the sleep: no poll, -3, nothing left.
    kxStopFlag = 1;
    // kxSleepFor returns the time left, which is 0 here.
    EXPECT_EQ(kxSleepFor(5000), 0);
    kxStopFlag = 0;
}

TEST_F(LoopTest, HandlerWithoutFunctionEndsTheSleepAndStays)
{
    int p[2];
    pipePair(p);
    // A slot with no function ends the sleep with the full 5000 ms left and stays registered.
    ASSERT_EQ(kxFdRegister(p[1], nullptr, nullptr, KX_FD_WRITE), 0);
    EXPECT_EQ(kxSleepFor(5000), 5000);
    EXPECT_NE(slotOf(p[1], nullptr, nullptr), -1);
}

// A handler that registers a new ready descriptor and unregisters another during the pass.
struct Reg {
    // The write end that is registered during the first pass.
    int newFd;
    // The descriptor that is unregistered during the first pass.
    int dropFd;
    int calls = 0;
    int passes = 0;
};
int dropCalls;
int dropHandler(void *) { return ++dropCalls, 0; }
int lateHandler(void *arg) { return static_cast<Reg *>(arg)->calls++, 1; }
int registering(void *arg)
{
    Reg *r = static_cast<Reg *>(arg);
    // Only the first pass changes the table; later passes just return 0 and let the sleep go on.
    if (r->passes++ == 0) {
        kxFdUnregister(r->dropFd, KX_FD_ALL);
        kxFdRegister(r->newFd, lateHandler, r, KX_FD_WRITE);
    }
    return 0;
}

TEST_F(LoopTest, ChangesDuringAPass)
{
    int a[2], b[2], c[2];
    pipePair(a);
    pipePair(b);
    pipePair(c);
    // Pass one serves a: b is dropped before its turn and c is added but not yet served; pass two
    // serves a again and then c, whose return of 1 ends the sleep.
    Reg r{c[1], b[1]};
    dropCalls = 0;
    kxFdRegister(a[1], registering, &r, KX_FD_WRITE);
    kxFdRegister(b[1], dropHandler, nullptr, KX_FD_WRITE);
    kxSleepFor(5000);
    EXPECT_EQ(dropCalls, 0) << "a slot freed during the pass is skipped";
    EXPECT_EQ(r.calls, 1) << "the new slot is served from the next pass on";
    EXPECT_EQ(r.passes, 2);
}

void fullSleepStep(void *) { FakeClock::advanceMs(400); }

TEST_F(LoopTest, SleepFullRunsUntilTheDeadline)
{
    // A ready descriptor whose handler ends every slice early: kxSleepFull keeps going.
    int p[2];
    pipePair(p);
    // Again::h ignores endAt and returns 1 on every call.
    Ticker t{0, 250, -1, -1, -1};
    t.endAt = 1;
    struct Again {
        static int h(void *arg)
        {
            Ticker *t = static_cast<Ticker *>(arg);
            t->calls++;
            FakeClock::advanceMs(t->stepMs);
            return 1;
        }
    };
    kxFdRegister(p[1], Again::h, &t, KX_FD_WRITE);
    // Four 250 ms steps reach the 1000 ms deadline: 250, 500, 750, 1000; kxSleepFull then returns
    // 1.
    EXPECT_EQ(kxSleepFull(1000), 1);
    EXPECT_EQ(t.calls, 4);
    kxFdUnregister(p[1], KX_FD_ALL);
    // The stop flag ends it with 0.
    Ticker s{0, 100, -1, 2, -1};
    kxFdRegister(p[1], tickerHandler, &s, KX_FD_WRITE);
    // The stop flag, set on the second call, makes kxSleepFull return 0; it is cleared again
    // afterwards.
    EXPECT_EQ(kxSleepFull(1000), 0);
    kxStopFlag = 0;
    kxFdUnregister(p[1], KX_FD_ALL);
    // With no descriptor at all a timer moves the clock.
    Timer_C step;
    // With no descriptor registered, this timer's handler moves the clock 400 ms, which takes it
    // past the 300 ms sleep.
    step.Create(9, 0, fullSleepStep, nullptr);
    step.Start();
    EXPECT_EQ(kxSleepFull(300), 1);
    step.Delete();
}

// Uses no fixture, so kxSleepSetup runs before the timer library is set up and fails with 1.
TEST(LoopSetup, SleepNeedsTheTimerLibrary)
{
    KxLogCapture cap;
    EXPECT_EQ(kxSleepSetup(), 1);
    EXPECT_EQ(cap.text, "Timers library not initialized!\n");
    EXPECT_EQ(kxSleepIsSetUp(), 0);
    kxTimersSetup();
    kxStopFlag = 1;
    EXPECT_EQ(kxSleepSetup(), 0);
    EXPECT_EQ(kxStopFlag, 0) << "set-up clears the stop flag";
    EXPECT_EQ(kxSleepIsSetUp(), 1);
    KxTimersStats st;
    kxTimersGetStats(&st);
    // Sleep set-up adds one timer, the wake timer, which becomes entry 0 with mark 0x0400.
    EXPECT_EQ(st.count, 1) << "the wake timer";
    KxTimerInfo info;
    ASSERT_TRUE(kxTimerInspect(0, &info));
    EXPECT_EQ(info.mark, 0x0400);
    // kxSleepCleanup removes the wake timer again, leaving 0 timers.
    EXPECT_EQ(kxSleepCleanup(), 0);
    EXPECT_EQ(kxSleepIsSetUp(), 0);
    kxTimersGetStats(&st);
    EXPECT_EQ(st.count, 0);
    kxTimersCleanup();
}

} // namespace
