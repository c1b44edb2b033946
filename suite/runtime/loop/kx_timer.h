// One-shot timers of the process-wide timer manager, the library clock and Deadline_C.
//
// A timer has an interval, a handler and an argument. Once started it expires after its
// interval and its handler runs from the event loop's expiry pass (kxTimersExpire, run at
// the start of every loop pass). Running timers sit in four 3-ary min-heaps ("cascades")
// chosen by the length of the interval: below 10 ms, below 100 ms, below 1 s, 1 s and more.
// There is no periodic mode: a periodic user restarts its timer in the handler.
//
// Set-up order: kxDBufSetup, kxTimersSetup, kxSleepSetup; tear-down in reverse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Index of a timer record in the manager; KX_TIMER_NONE names no timer.
using TimerId = uint16_t;
constexpr TimerId KX_TIMER_NONE = 65535;

// Timer handler: called with the argument given at creation; it may create, start, stop
// and delete timers, its own included.
using KxTimerHandler = void (*)(void *arg);

// A {seconds, microseconds} pair (microseconds 0..999 999 unless stated otherwise).
struct KxTime {
    int32_t sec;
    int32_t usec;
};

// ---- Library clock --------------------------------------------------------------------
// Microseconds on the library clock (kxCtx().clock). kxTimersSetup selects the monotonic
// clock (median of three CLOCK_MONOTONIC readings) when CLOCK_MONOTONIC is 1 ms or finer,
// else the tick-corrected wall clock. Before set-up the monotonic clock is used.
int64_t kxClockNow();
int64_t kxClockMonotonic();
int64_t kxClockTickWall();

// The selection rule of kxTimersSetup: true (monotonic) when clock_getres succeeded (rc 0)
// with 0 seconds and at most 1 000 000 ns.
bool kxClockPreferMonotonic(int rc, long resSec, long resNsec);

// State and one step of the tick-corrected wall clock, apart so that jumps can be tested:
// wallUs is gettimeofday in microseconds, ticks the times() count (10 ms per tick).
struct KxTickWallState {
    int64_t last;
    int64_t offset;
    uint32_t lastTicks;
};
void kxTickWallInit(KxTickWallState *st, int64_t wallUs, uint32_t ticks);
int64_t kxTickWallStep(KxTickWallState *st, int64_t wallUs, uint32_t ticks);

// ---- Library set-up -------------------------------------------------------------------
int kxTimersSetup();            // 0
int kxTimersCleanup();          // 0
int kxTimersIsSetUp();          // set-up flag

// ---- Timer API (main manager) ---------------------------------------------------------
// Failures give KX_TIMER_NONE (65535) for create/start/stop/delete and 0 for the queries.
TimerId kxTimerCreate(uint16_t mark, uint32_t ms, KxTimerHandler handler, void *arg, int16_t flag);
uint16_t kxTimerStart(TimerId id);
uint16_t kxTimerStartMs(TimerId id, uint32_t ms);
uint16_t Timer_start(TimerId id, uint32_t ms);      // same as kxTimerStartMs
uint16_t kxTimerStop(TimerId id);
uint16_t kxTimerDelete(TimerId id);
int32_t kxTimerIsExpired(TimerId id);
int32_t kxTimerIsRunning(TimerId id);
int kxTimerLeftMs(TimerId id);                      // rounded half up, never below 0
int kxTimerLeftMsSigned(TimerId id);                // rounded half away from zero
uint32_t kxTimerGetIntervalMs(TimerId id);
int kxTimerSetIntervalMs(TimerId id, uint32_t ms);  // 1 on success, 0 on error
void kxTimersExpire();
int kxTimersDump(FILE *out);                        // 0

// Manager-level operations with their own error codes (the API above maps them).
//   create: id >= 0, or -1 null handler, -2 negative interval, -8 no memory
//   start:  0, -1 negative interval, -3 id not below used, -4 free slot, -5 heap position,
//           -6 heap allocation failed
//   stop:   0, -2 id not below used, -3 free slot, -4 heap position
//   delete: 0, -2 id not below used or free slot, -7 heap position
int kxTimerMgrCreate(uint16_t mark, KxTime interval, KxTimerHandler handler, void *arg);
int kxTimerMgrStart(TimerId id, const KxTime *interval);
int kxTimerMgrStop(TimerId id);
int kxTimerMgrDelete(TimerId id);

// Introspection for tests, benchmarks and the dump.
struct KxTimerInfo {
    uint16_t mark;
    KxTime expiry;
    KxTime interval;
    int32_t expired;
    int32_t cascade;        // 0..3, -1 in no heap
    uint16_t position;      // position in the cascade's heap
    bool due;               // on the due list of the pass under way
};
bool kxTimerInspect(TimerId id, KxTimerInfo *info);  // false for a free or unknown id
struct KxTimersStats {
    uint16_t capacity;      // records allocated
    uint16_t count;         // live timers
    uint16_t used;          // one past the highest slot handed out
    uint16_t heapCount[4];
    uint16_t heapCapacity[4];
    KxTime earliest;        // earliest expiry over the heap tops
};
void kxTimersGetStats(KxTimersStats *st);

// ---- Timer_C: the handle every class uses ---------------------------------------------
class Timer_C {
public:
    Timer_C() = default;
    // True when creation failed (the id is then KX_TIMER_NONE).
    bool Create(uint16_t mark, uint32_t ms, KxTimerHandler handler, void *arg, int16_t flag = -1);
    uint16_t Start();
    uint16_t StartMs(uint32_t ms);
    uint16_t Stop();
    bool IsStopped() const;
    int LeftMs() const;
    int LeftMsRounded() const;
    uint16_t Delete();
    TimerId Id() const { return id_; }

private:
    // A handle that was never created names no timer, so calls on it fail harmlessly.
    TimerId id_ = KX_TIMER_NONE;
};

// ---- Deadline_C: a point in time (microseconds of the library clock) --------------------
class Deadline_C {
public:
    void SetIn(uint32_t ms);        // now + ms
    bool Passed() const;            // not after now
    int64_t LeftMs() const;         // whole ms left, 0 once passed
    void SetNever();                // the largest signed 64-bit value
    int64_t At() const { return t_; }

private:
    int64_t t_;
};
