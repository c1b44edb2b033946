// Timer manager: cascades, expiry pass order, handlers that change timers, time left,
// record growth, allocation failures, and a randomised comparison with a sorted model.
#include "kx_loop_doubles.h"
#include "loop_fixture.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

// Adds nothing to the fake clock fixture, so FakeClock advances move the time that every timer
// call reads.
class TimerTest : public FakeClockTest {};

std::vector<int> g_fired;
void recordFired(void *arg) { g_fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); }
// Packs a small int into the handler argument; recordFired unpacks it the same way, so g_fired
// holds the tags in firing order.
void *tag(int n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }

TEST_F(TimerTest, IntervalSelectsCascadeAndZeroFiresInNextPass)
{
    struct Case {
        uint32_t ms;
        int cascade;
    } cases[] = {{0, 0}, {9, 0}, {10, 1}, {99, 1}, {100, 2}, {999, 2}, {1000, 3}, {3600000, 3}};
    for (const Case &c : cases) {
        TimerId id = kxTimerCreate(1, c.ms, recordFired, tag(1), -1);
        ASSERT_NE(id, KX_TIMER_NONE);
        KxTimerInfo info;
        ASSERT_TRUE(kxTimerInspect(id, &info));
        EXPECT_EQ(info.cascade, -1) << "a created timer is in no heap";
        // A timer that has never been started counts as expired.
        EXPECT_EQ(info.expired, 1);
        EXPECT_EQ(kxTimerStart(id), 0);
        ASSERT_TRUE(kxTimerInspect(id, &info));
        EXPECT_EQ(info.cascade, c.cascade) << c.ms << " ms";
        EXPECT_EQ(kxTimerIsRunning(id), 1);
        EXPECT_EQ(kxTimerGetIntervalMs(id), c.ms);
        EXPECT_EQ(kxTimerDelete(id), 0);
    }
    g_fired.clear();
    // A 0 ms timer is already due when started, so the next pass fires it without the clock
    // moving.
    TimerId z = kxTimerCreate(1, 0, recordFired, tag(7), -1);
    kxTimerStart(z);
    kxTimersExpire();
    EXPECT_EQ(g_fired, std::vector<int>{7});
    // After its one firing the timer reads as expired and not running, which is why the second
    // pass finds nothing.
    EXPECT_EQ(kxTimerIsExpired(z), 1);
    EXPECT_EQ(kxTimerIsRunning(z), 0);
    kxTimersExpire();
    EXPECT_EQ(g_fired.size(), 1u) << "a one-shot timer fires once";
}

TEST_F(TimerTest, DuePassRunsCascadeByCascadeThenByExpiry)
{
    g_fired.clear();
    TimerId longT = kxTimerCreate(1, 1000, recordFired, tag(3), -1);   // cascade 3
    kxTimerStart(longT);                                               // due at +1000
    FakeClock::advanceMs(991);
    TimerId shortT = kxTimerCreate(1, 9, recordFired, tag(0), -1);     // cascade 0
    kxTimerStart(shortT);                                              // due at +1000
    FakeClock::advanceMs(5);
    TimerId midA = kxTimerCreate(1, 50, recordFired, tag(12), -1);     // not due yet
    kxTimerStart(midA);
    TimerId midB = kxTimerCreate(1, 10, recordFired, tag(11), -1);     // due at +1006
    kxTimerStart(midB);
    TimerId midC = kxTimerCreate(1, 20, recordFired, tag(10), -1);
    // Moving the clock back 11 ms makes midC, started after midB, expire one millisecond before
    // it.
    FakeClock::advanceMs(-11);
    kxTimerStart(midC);                                                // due at +1005
    FakeClock::advanceMs(21);                                          // now +1006
    // Cascade 3 holds the earliest expiry but runs after cascade 0; cascade 1 runs in
    // expiry order, not in start order; the timer not yet due stays.
    kxTimersExpire();
    // Cascade 0 first (shortT, tag 0), then cascade 1 by expiry: midC at +1005 (tag 10) before
    // midB at +1006 (tag 11), then cascade 3 (tag 3); midA, due at +1046, stays running.
    EXPECT_EQ(g_fired, (std::vector<int>{0, 10, 11, 3}));
    EXPECT_EQ(kxTimerIsRunning(midA), 1);
}

// Shared by the test and changingHandler, which runs as self's handler and applies the chosen
// action to self or to other in the middle of the pass.
struct PassCtl {
    TimerId self;
    TimerId other;
    int action;     // 0 stop other, 1 delete other, 2 restart self, 3 delete self, 4 restart other
    int runs;
};
// Counts its run before acting, so runs is 1 even when the action deletes its own timer.
void changingHandler(void *arg)
{
    PassCtl *p = static_cast<PassCtl *>(arg);
    p->runs++;
    switch (p->action) {
    case 0: kxTimerStop(p->other); break;
    case 1: kxTimerDelete(p->other); break;
    case 2: kxTimerStart(p->self); break;
    case 3: kxTimerDelete(p->self); break;
    case 4: kxTimerStartMs(p->other, 50); break;
    }
}
int g_otherRuns;
void countOther(void *) { g_otherRuns++; }

TEST_F(TimerTest, HandlersChangeTimersOfTheSamePass)
{
    // Each case checks how one change made mid-pass affects the rest of the pass: a stopped,
    // deleted or restarted other timer does not run in it, while a timer that restarts or deletes
    // itself has already run.
    struct Case {
        const char *what;
        int action;
        bool otherRuns;
        int selfRunning;    // kxTimerIsRunning of the handler's timer after the pass
        int otherRunning;
    } cases[] = {
        {"stop another due timer", 0, false, 0, 0},
        {"delete another due timer", 1, false, 0, 0},
        {"restart itself", 2, true, 1, 0},
        {"delete itself", 3, true, 0, 0},
        {"restart another due timer", 4, false, 0, 1},
    };
    for (const Case &c : cases) {
        PassCtl p{};
        p.action = c.action;
        g_otherRuns = 0;
        // self gets &p as its argument so the handler can reach both ids.
        p.self = kxTimerCreate(1, 5, changingHandler, &p, -1);
        p.other = kxTimerCreate(1, 5, countOther, nullptr, -1);
        kxTimerStart(p.self);
        // The 1 us gap gives other a later expiry in the same cascade, so self's handler runs
        // first.
        FakeClock::advanceUs(1);
        kxTimerStart(p.other);      // same cascade, later expiry: runs after self
        FakeClock::advanceMs(10);
        kxTimersExpire();
        EXPECT_EQ(p.runs, 1) << c.what;
        EXPECT_EQ(g_otherRuns, c.otherRuns ? 1 : 0) << c.what;
        EXPECT_EQ(kxTimerIsRunning(p.self), c.selfRunning) << c.what;
        EXPECT_EQ(kxTimerIsRunning(p.other), c.otherRunning) << c.what;
        if (c.action == 2) {
            // A restart from inside the handler uses the 5 ms interval, so 5 ms more makes it due
            // again.
            FakeClock::advanceMs(5);
            kxTimersExpire();
            EXPECT_EQ(p.runs, 2) << "a restarted timer fires again";
        }
        // In the delete cases one of these ids is already gone, and a repeated delete only returns
        // the failure value.
        kxTimerDelete(p.self);
        kxTimerDelete(p.other);
    }
}

TEST_F(TimerTest, TimeLeftRounding)
{
    TimerId id = kxTimerCreate(1, 2, recordFired, nullptr, -1);
    kxTimerStart(id);
    struct Step {
        int64_t advanceUs;
        int left;
        int leftSigned;
    } steps[] = {
        {0, 2, 2},
        {501, 1, 1},        // 1499 us ahead
        {-1, 2, 2},         // 1500 us ahead rounds up
        {1000, 1, 1},       // 500 us ahead
        {1, 0, 0},          // 499 us ahead
        {999, 0, -1},       // 500 us past: half away from zero
        {-1, 0, 0},         // 499 us past
        {1000000, 0, -1000},
    };
    for (const Step &s : steps) {
        FakeClock::advanceUs(s.advanceUs);
        EXPECT_EQ(kxTimerLeftMs(id), s.left) << FakeClock::now;
        EXPECT_EQ(kxTimerLeftMsSigned(id), s.leftSigned) << FakeClock::now;
    }
    // Started for 1000 ms and stopped at once; a stopped timer has 0 ms left.
    kxTimerStartMs(id, 1000);
    kxTimerStop(id);
    FakeClock::advanceMs(250);
    EXPECT_EQ(kxTimerLeftMs(id), 0);
    EXPECT_EQ(kxTimerLeftMsSigned(id), -250) << "counts up from the moment of stopping";
    Timer_C h;
    // Create returns false when it succeeds, as every use in this document expects.
    ASSERT_FALSE(h.Create(1, 300, recordFired, nullptr));
    h.Start();
    FakeClock::advanceMs(100);
    EXPECT_EQ(h.LeftMs(), 200);
    EXPECT_EQ(h.LeftMsRounded(), 200);
    EXPECT_FALSE(h.IsStopped());
    h.Stop();
    EXPECT_TRUE(h.IsStopped());
    EXPECT_EQ(h.Delete(), 0);
    EXPECT_EQ(h.Id(), KX_TIMER_NONE);
    EXPECT_EQ(h.Start(), 65535) << "a deleted handle names no timer";
}

TEST_F(TimerTest, InvalidIdsFailHarmlessly)
{
    // id is deleted to give a stale id; keep is a running timer that must survive every failed
    // call.
    TimerId id = kxTimerCreate(1, 10, recordFired, nullptr, -1);
    TimerId keep = kxTimerCreate(1, 10, recordFired, nullptr, -1);
    kxTimerStart(keep);
    ASSERT_EQ(kxTimerDelete(id), 0);
    // A stale id, KX_TIMER_NONE and an id beyond every slot get the same answers: 65535 from the
    // commands, 0 from the queries and from kxTimerSetIntervalMs.
    for (TimerId bad : {id, KX_TIMER_NONE, static_cast<TimerId>(500)}) {
        EXPECT_EQ(kxTimerStart(bad), 65535);
        EXPECT_EQ(kxTimerStartMs(bad, 5), 65535);
        EXPECT_EQ(kxTimerStop(bad), 65535);
        EXPECT_EQ(kxTimerDelete(bad), 65535);
        EXPECT_EQ(kxTimerIsExpired(bad), 0);
        EXPECT_EQ(kxTimerIsRunning(bad), 0);
        EXPECT_EQ(kxTimerLeftMs(bad), 0);
        EXPECT_EQ(kxTimerLeftMsSigned(bad), 0);
        EXPECT_EQ(kxTimerGetIntervalMs(bad), 0u);
        EXPECT_EQ(kxTimerSetIntervalMs(bad, 5), 0);
    }
    // A null handler is refused when the timer is created.
    EXPECT_EQ(kxTimerCreate(1, 10, nullptr, nullptr, -1), KX_TIMER_NONE);
    EXPECT_EQ(kxTimerIsRunning(keep), 1) << "failed calls leave other timers alone";
    Timer_C never;
    EXPECT_TRUE(never.IsStopped());
    EXPECT_EQ(never.Stop(), 65535);
}

TEST_F(TimerTest, RecordsGrowBy128AndSlotsAreReused)
{
    KxTimersStats st;
    // The wake timer of the loop holds id 0.
    std::vector<TimerId> ids;
    // Id 0 is taken, so 127 creations fill the first 128 records exactly; the next creation grows
    // the array to 256 and gets id 128.
    for (int i = 0; i < 127; ++i)
        ids.push_back(kxTimerCreate(1, static_cast<uint32_t>(i), recordFired, tag(i), -1));
    kxTimersGetStats(&st);
    EXPECT_EQ(st.capacity, 128);
    EXPECT_EQ(st.used, 128);
    ids.push_back(kxTimerCreate(1, 5, recordFired, tag(200), -1));
    kxTimersGetStats(&st);
    EXPECT_EQ(st.capacity, 256);
    EXPECT_EQ(ids.back(), 128);
    for (TimerId id : ids)
        kxTimerStart(id);
    // used is one past the highest slot in use, so deleting slot 128 takes it from 129 back to
    // 128.
    EXPECT_EQ(kxTimerDelete(128), 0);
    kxTimersGetStats(&st);
    EXPECT_EQ(st.used, 128) << "deleting the highest slot shrinks used by one";
    // Deleting slot 3 leaves a hole below used; while used is below capacity a new timer takes
    // slot used (128) and not the hole.
    EXPECT_EQ(kxTimerDelete(3), 0);
    EXPECT_EQ(kxTimerCreate(1, 5, recordFired, nullptr, -1), 128) << "takes slot used while below capacity";
    // A full array reuses the lowest free slot before it grows.
    std::vector<TimerId> more;
    // These take slots 129 to 255, so used reaches the capacity of 256.
    for (int i = 0; i < 127; ++i)
        more.push_back(kxTimerCreate(1, 5, recordFired, nullptr, -1));
    kxTimersGetStats(&st);
    EXPECT_EQ(st.used, 256);
    // With used at capacity the hole at 3 is reused and the array does not grow; count, the number
    // of live timers, is then 256.
    EXPECT_EQ(kxTimerCreate(1, 5, recordFired, nullptr, -1), 3);
    kxTimersGetStats(&st);
    EXPECT_EQ(st.capacity, 256);
    EXPECT_EQ(st.count, 256);
}

// Handlers that create many timers while the pass walks the due list: the record array
// moves under the pass.
std::vector<TimerId> g_created;
// Creates and starts 300 timers of 1 ms, which forces the record array to grow while the pass that
// called this is still walking its due list.
void createMany(void *)
{
    for (int i = 0; i < 300; ++i)
        g_created.push_back(kxTimerCreate(2, 1, recordFired, tag(1000 + i), -1));
    for (TimerId id : g_created)
        kxTimerStart(id);
}

TEST_F(TimerTest, GrowthInsideAPassKeepsTheDueList)
{
    g_fired.clear();
    g_created.clear();
    // a runs first because b's expiry is 1 us later; b must still fire in the same pass after the
    // records have moved.
    TimerId a = kxTimerCreate(1, 3, createMany, nullptr, -1);
    TimerId b = kxTimerCreate(1, 3, recordFired, tag(2), -1);
    kxTimerStart(a);
    FakeClock::advanceUs(1);
    kxTimerStart(b);
    FakeClock::advanceMs(5);
    kxTimersExpire();
    // Only b's tag: the 300 new timers are due 1 ms after their start, so they are not due in this
    // pass.
    EXPECT_EQ(g_fired, std::vector<int>{2});
    EXPECT_EQ(g_created.size(), 300u);
    FakeClock::advanceMs(1);
    kxTimersExpire();
    // One millisecond later all 300 fire, on top of b's entry.
    EXPECT_EQ(g_fired.size(), 301u);
}

bool g_failAlloc;
// Fails every reallocation while g_failAlloc is set and forwards to realloc otherwise.
void *failingRealloc(void *p, size_t n) { return g_failAlloc ? nullptr : realloc(p, n); }

TEST_F(TimerTest, AllocationFailures)
{
    kxTimersSetRealloc(failingRealloc);
    g_fired.clear();
    // Heaps hold 128 entries before they grow: fill cascade 2 and start them all.
    std::vector<TimerId> ids;
    for (int i = 0; i < 128; ++i) {
        ids.push_back(kxTimerCreate(1, 500, recordFired, tag(i), -1));
        ASSERT_EQ(kxTimerStart(ids.back()), 0);
    }
    g_failAlloc = true;
    TimerId extra = kxTimerCreate(1, 500, recordFired, tag(999), -1);
    EXPECT_NE(extra, KX_TIMER_NONE) << "record slots remain";
    EXPECT_EQ(kxTimerStart(extra), 65535) << "the heap cannot grow";
    // kxTimerMgrStart reports the same failure as -6.
    EXPECT_EQ(kxTimerMgrStart(extra, nullptr), -6);
    KxTimerInfo info;
    ASSERT_TRUE(kxTimerInspect(extra, &info));
    EXPECT_EQ(info.expired, 1) << "a failed start leaves the timer stopped";
    EXPECT_EQ(info.cascade, -1);
    // The expiry pass needs no memory: every due timer fires while allocation fails.
    FakeClock::advanceMs(500);
    kxTimersExpire();
    EXPECT_EQ(g_fired.size(), 128u);
    g_failAlloc = false;
    // Clears the flag and the hook so later tests allocate normally.
    kxTimersSetRealloc(nullptr);
}

// Randomised operations compared with a plain model kept as a sorted list.
struct ModelTimer {
    // expiry is in fake microseconds and set at each start; interval, in ms, picks the cascade
    // through cascadeOf.
    bool live = false;
    bool running = false;
    int64_t expiry = 0;     // us
    uint32_t interval = 0;
};
// Indexed by TimerId; 2000 entries, while live timers are capped near 1500.
std::vector<ModelTimer> g_model;
std::vector<TimerId> g_firedIds;
// Recovers the id the test stored as the handler's argument.
void modelHandler(void *arg) { g_firedIds.push_back(static_cast<TimerId>(reinterpret_cast<intptr_t>(arg))); }

// The same cascade boundaries as in the first timer test.
int cascadeOf(uint32_t ms) { return ms < 10 ? 0 : ms < 100 ? 1 : ms < 1000 ? 2 : 3; }

TEST_F(TimerTest, RandomOperationsMatchSortedModel)
{
    // Fixed seed, so every run replays the same 20000 operations.
    std::mt19937 rng(12345);
    const uint32_t intervals[] = {0, 1, 5, 9, 10, 40, 99, 100, 350, 999, 1000, 2500, 60000};
    g_model.assign(2000, ModelTimer{});
    std::vector<TimerId> live;
    for (int step = 0; step < 20000; ++step) {
        // Below 25 creates, below 60 starts, below 70 stops, below 78 deletes, and the rest
        // advance the clock and run a pass; a create becomes a pass once 1500 timers are live, and
        // an empty live list always creates.
        int op = static_cast<int>(rng() % 100);
        if (op < 25 && live.size() >= 1500)
            op = 70;
        if (op < 25 || live.empty()) {
            uint32_t ms = intervals[rng() % 13];
            // This creation only finds out which slot comes next; the timer is deleted and created
            // again with its own id as argument, and the same slot must come back.
            int created = kxTimerMgrCreate(1, KxTime{static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000)},
                                           modelHandler, nullptr);
            ASSERT_GE(created, 0);
            TimerId id = static_cast<TimerId>(created);
            ASSERT_LT(id, g_model.size());
            ASSERT_FALSE(g_model[id].live) << "a live slot was handed out again";
            // The handler learns its own id through the argument.
            kxTimerDelete(id);
            ASSERT_EQ(kxTimerCreate(1, ms, modelHandler, reinterpret_cast<void *>(static_cast<intptr_t>(id)), -1), id);
            g_model[id] = ModelTimer{true, false, 0, ms};
            live.push_back(id);
        } else if (op < 60) {
            TimerId id = live[rng() % live.size()];
            uint32_t ms = intervals[rng() % 13];
            // Each start sets the model's expiry to now plus the new interval, replacing any
            // earlier one.
            ASSERT_EQ(kxTimerStartMs(id, ms), 0);
            g_model[id].running = true;
            g_model[id].interval = ms;
            g_model[id].expiry = FakeClock::now + static_cast<int64_t>(ms) * 1000;
        } else if (op < 70) {
            TimerId id = live[rng() % live.size()];
            ASSERT_EQ(kxTimerStop(id), 0);
            g_model[id].running = false;
        } else if (op < 78) {
            size_t k = rng() % live.size();
            TimerId id = live[k];
            ASSERT_EQ(kxTimerDelete(id), 0);
            g_model[id] = ModelTimer{};
            live.erase(live.begin() + static_cast<long>(k));
        } else {
            // Up to 3 s forward.
            FakeClock::advanceUs(static_cast<int64_t>(rng() % 3000000));
            // Expected: every running timer with expiry <= now, cascade by cascade, each
            // cascade in expiry order.
            std::vector<std::pair<std::pair<int, int64_t>, TimerId>> due;
            for (TimerId id : live)
                if (g_model[id].running && g_model[id].expiry <= FakeClock::now)
                    due.push_back({{cascadeOf(g_model[id].interval), g_model[id].expiry}, id});
            // Sorted by cascade, then expiry, then id; only cascade and expiry are compared below,
            // so timers with equal expiry in one cascade may fire in either order.
            std::sort(due.begin(), due.end());
            g_firedIds.clear();
            kxTimersExpire();
            ASSERT_EQ(g_firedIds.size(), due.size()) << "step " << step;
            for (size_t i = 0; i < due.size(); ++i) {
                TimerId got = g_firedIds[i];
                ASSERT_EQ(cascadeOf(g_model[got].interval), due[i].first.first) << "step " << step;
                ASSERT_EQ(g_model[got].expiry, due[i].first.second) << "step " << step;
            }
            // Every timer that fired stops in the model, since none is restarted by modelHandler.
            for (auto &d : due)
                g_model[d.second].running = false;
        }
        // Every 500 steps the whole state is checked against the model.
        if (step % 500 == 0) {
            KxTimersStats st;
            kxTimersGetStats(&st);
            size_t running = 0;
            int64_t earliest = INT64_MAX;
            for (TimerId id : live) {
                ASSERT_EQ(kxTimerIsRunning(id), g_model[id].running ? 1 : 0);
                if (g_model[id].running) {
                    ++running;
                    earliest = std::min(earliest, g_model[id].expiry);
                    int64_t left = g_model[id].expiry - FakeClock::now;
                    // Remaining microseconds rounded half up to ms, and 0 once past; 1500 us left
                    // gives 2.
                    ASSERT_EQ(kxTimerLeftMs(id), left < 0 ? 0 : static_cast<int>((left + 500) / 1000));
                }
            }
            ASSERT_EQ(st.count, live.size() + 1);   // + the loop's wake timer
            // Each running timer sits in exactly one of the four cascade heaps.
            ASSERT_EQ(st.heapCount[0] + st.heapCount[1] + st.heapCount[2] + st.heapCount[3], running);
            if (running > 0) {
                // earliest is a seconds and microseconds pair; in microseconds it must equal the
                // model's smallest running expiry.
                int64_t e = static_cast<int64_t>(st.earliest.sec) * 1000000 + st.earliest.usec;
                ASSERT_EQ(e, earliest) << "step " << step;
            }
        }
    }
}

TEST_F(TimerTest, DeadlineAndClockHelpers)
{
    Deadline_C d;
    // LeftMs truncates, so 1 us before the deadline it already reads 0 while Passed only turns
    // true at the deadline itself.
    d.SetIn(1500);
    EXPECT_FALSE(d.Passed());
    EXPECT_EQ(d.LeftMs(), 1500);
    FakeClock::advanceUs(1499999);
    EXPECT_EQ(d.LeftMs(), 0) << "truncated";
    EXPECT_FALSE(d.Passed());
    FakeClock::advanceUs(1);
    EXPECT_TRUE(d.Passed());
    d.SetIn(0xFFFFFFFFu);
    EXPECT_EQ(d.LeftMs(), 4294967295LL) << "ms taken as unsigned";
    // SetNever stores INT64_MAX, which never passes.
    d.SetNever();
    EXPECT_FALSE(d.Passed());
    EXPECT_EQ(d.At(), INT64_MAX);

    struct Res {
        int rc;
        long sec, nsec;
        bool monotonic;
    } res[] = {{0, 0, 1, true}, {0, 0, 1000000, true}, {0, 0, 1000001, false}, {0, 1, 0, false}, {-1, 0, 1, false}};
    for (const Res &r : res)
        EXPECT_EQ(kxClockPreferMonotonic(r.rc, r.sec, r.nsec), r.monotonic) << r.sec << "/" << r.nsec;
}

TEST(TickWallClock, FollowsTicksAcrossWallClockJumps)
{
    KxTickWallState st;
    // Starts at wall time 5000000 us and tick count 100; in these steps one tick is 10000 us, and
    // a wall reading too far from the tick-based value is replaced by the last result plus 10000
    // us per tick, e.g. 9045000 at tick 105 gives 5045000 + 10000.
    kxTickWallInit(&st, 5000000, 100);
    struct Step {
        int64_t wall;
        uint32_t ticks;
        int64_t expect;
    } steps[] = {
        {5010000, 101, 5010000},        // in step
        {5030000, 103, 5030000},
        {5045000, 104, 5045000},        // one tick apart within a tick of rounding
        {9045000, 105, 5055000},        // wall clock jumped 4 s forward: continue from ticks
        {9065000, 107, 5075000},        // later readings continue from there
        {1065000, 108, 5085000},        // jumped back 8 s
        {1075000, 109, 5095000},
    };
    for (const Step &s : steps)
        EXPECT_EQ(kxTickWallStep(&st, s.wall, s.ticks), s.expect) << s.wall;
    // The tick count wraps without a false jump.
    kxTickWallInit(&st, 0, 0xFFFFFFFFu);
    // The unsigned step from 0xFFFFFFFF to 1 is two ticks, 20000 us, so the wall reading agrees
    // and is taken as is.
    EXPECT_EQ(kxTickWallStep(&st, 20000, 1), 20000);
}

TEST(TimerClock, SetupChoosesARealClockWithoutInjection)
{
    // With no clock injected, setup must choose a real one whose readings are positive and never
    // go backwards.
    kxClockInject(nullptr);
    kxTimersSetup();
    ASSERT_NE(kxCtx().clock, nullptr);
    int64_t a = kxClockNow();
    int64_t b = kxClockNow();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
    kxTimersCleanup();
}

} // namespace
