/*
 * Runs the process-wide one-shot timer manager and chooses the library clock. Records live in one
 * growable array indexed by TimerId. A started record sits in one of four 3-ary min-heaps keyed by
 * expiry, the heap being chosen by its interval, and the record stores its heap position so it can
 * be removed or re-sifted in place. The earliest expiry over the heap tops is recomputed only when
 * needed and, when it changes, is handed to kxSleepSetTimeout as a relative timeout.
 * kxTimersExpire moves every due record onto an intrusive due list and then runs the handlers from
 * its head, so a handler may stop, restart or delete timers still waiting there.
 */
#include "kx_timer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include "kx_context.h"
#include "kx_ctl.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_loop_seams.h"

namespace {

constexpr int kCascades = 4;
// Records and heaps grow by this many entries at a time, up to 65535.
constexpr uint16_t kGrow = 128;
// An empty heap reports {kFar, kFar} as its top, which is later than any real expiry.
constexpr int32_t kFar = 2147483647;

// expired is 1 while the timer is not counting down: after create, stop, a failed start, or just
// before its handler runs. While cascade >= 0, pos is the record's index in that cascade's heap.
struct TimerRec {
    uint16_t mark;
    KxTime exp;
    KxTime intv;
    int32_t expired;
    // Due-list link kept inside the record: the expiry pass never allocates, so a due
    // timer can never lose its expiry for want of memory.
    bool onDue;
    TimerId dueNext;
    TimerId duePrev;
    KxTimerHandler handler;     // null: free slot
    void *arg;
    int32_t cascade;            // -1: in no heap
    uint16_t pos;
};

struct Cascade {
    KxTime threshold;
    TimerId *heap;
    uint16_t cap;
    uint16_t count;
};

// cap counts allocated records, count the live ones, and used is one past the highest slot handed
// out. A slot below used with a null handler is free. expiring is set during an expiry pass and
// defers earliest-expiry updates to its end.
struct TimerMgr {
    TimerRec *recs;
    uint16_t cap;
    uint16_t count;
    uint16_t used;
    Cascade cas[kCascades];
    KxTime earliest;
    int32_t expiring;
    TimerId dueHead;
    TimerId dueTail;
};

TimerMgr g_mgr;
int g_setUp;

// Tick-corrected wall clock state.
KxTickWallState g_tw;

inline bool before(const KxTime &a, const KxTime &b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
}
inline bool same(const KxTime &a, const KxTime &b) { return a.sec == b.sec && a.usec == b.usec; }

KxTime nowPair()
{
    int64_t us = kxClockNow();
    KxTime t;
    t.sec = static_cast<int32_t>(us / 1000000);
    t.usec = static_cast<int32_t>(us % 1000000);
    // Division truncates toward zero, so a negative reading leaves a negative remainder: -1 us
    // gives {0, -1}, which is corrected to {-1, 999999}.
    if (t.usec < 0) {
        t.usec += 1000000;
        t.sec -= 1;
    }
    return t;
}

KxTime msToTime(uint32_t ms)
{
    KxTime t;
    t.sec = static_cast<int32_t>(ms / 1000);
    t.usec = static_cast<int32_t>((ms % 1000) * 1000);
    return t;
}

// ---- heap -------------------------------------------------------------------------------
inline const KxTime &expOf(TimerId id) { return g_mgr.recs[id].exp; }

// Heap writes go through here so that recs[heap[p]].pos == p holds for the entry written.
void place(Cascade &c, uint16_t p, TimerId id)
{
    c.heap[p] = id;
    g_mgr.recs[id].pos = p;
}

// Returns true when the entry moved.
bool siftUp(Cascade &c, uint16_t p)
{
    bool moved = false;
    TimerId id = c.heap[p];
    // A parent sits at (p - 1) / 3 and its children at 3p + 1..3p + 3. The entry is held aside
    // while earlier parents move down, then placed once. An equal expiry stops the climb.
    while (p > 0) {
        uint16_t parent = static_cast<uint16_t>((p - 1) / 3);
        if (!before(expOf(id), expOf(c.heap[parent])))
            break;
        place(c, p, c.heap[parent]);
        p = parent;
        moved = true;
    }
    place(c, p, id);
    return moved;
}

void siftDown(Cascade &c, uint16_t p)
{
    TimerId id = c.heap[p];
    for (;;) {
        uint32_t first = 3u * p + 1;
        if (first >= c.count)
            break;
        uint32_t best = p;
        const KxTime *bestExp = &expOf(id);
        // The earliest of up to three children takes the hole only when it is strictly earlier
        // than the held entry.
        for (uint32_t ch = first; ch < first + 3 && ch < c.count; ++ch) {
            if (before(expOf(c.heap[ch]), *bestExp)) {
                best = ch;
                bestExp = &expOf(c.heap[ch]);
            }
        }
        if (best == p)
            break;
        place(c, p, c.heap[best]);
        p = static_cast<uint16_t>(best);
    }
    place(c, p, id);
}

void heapRemove(Cascade &c, uint16_t p)
{
    c.count--;
    // The last entry fills the hole and may belong above or below it, so it is tried upward first.
    // Removing the last entry needs no sift.
    if (p != c.count) {
        place(c, p, c.heap[c.count]);
        if (!siftUp(c, p))
            siftDown(c, p);
    }
}

// 0, -1 when the heap cannot grow, -2 when the allocation failed.
int heapInsert(Cascade &c, TimerId id)
{
    if (c.count >= c.cap) {
        // Growth adds 128 entries, or jumps straight to 65535 when it would pass that. On either
        // failure the heap is left unchanged.
        if (c.cap == 65535)
            return -1;
        uint32_t ncap = c.cap > 65406 ? 65535u : c.cap + kGrow;
        void *n = kxSeamTimerRealloc(c.heap, ncap * sizeof(TimerId));
        if (!n)
            return -2;
        c.heap = static_cast<TimerId *>(n);
        c.cap = static_cast<uint16_t>(ncap);
    }
    uint16_t p = c.count++;
    place(c, p, id);
    siftUp(c, p);
    return 0;
}

// ---- due list ---------------------------------------------------------------------------
void dueAppend(TimerId id)
{
    TimerRec &r = g_mgr.recs[id];
    r.onDue = true;
    r.dueNext = KX_TIMER_NONE;
    r.duePrev = g_mgr.dueTail;
    if (g_mgr.dueTail != KX_TIMER_NONE)
        g_mgr.recs[g_mgr.dueTail].dueNext = id;
    else
        g_mgr.dueHead = id;
    g_mgr.dueTail = id;
}

void dueUnlink(TimerId id)
{
    TimerRec &r = g_mgr.recs[id];
    if (!r.onDue)
        return;
    if (r.duePrev != KX_TIMER_NONE)
        g_mgr.recs[r.duePrev].dueNext = r.dueNext;
    else
        g_mgr.dueHead = r.dueNext;
    if (r.dueNext != KX_TIMER_NONE)
        g_mgr.recs[r.dueNext].duePrev = r.duePrev;
    else
        g_mgr.dueTail = r.duePrev;
    r.onDue = false;
    r.dueNext = r.duePrev = KX_TIMER_NONE;
}

// ---- earliest expiry --------------------------------------------------------------------
void notify()
{
    KxTime now = nowPair();
    KxTime to;
    // This is the time from now to the earliest expiry; once that expiry lies before now, 1 us is
    // used. Example: earliest {10, 200} and now {9, 900000} give {1, -899800}, borrowed to {0,
    // 100200}.
    if (!before(g_mgr.earliest, now)) {
        to.sec = g_mgr.earliest.sec - now.sec;
        to.usec = g_mgr.earliest.usec - now.usec;
        if (to.usec < 0) {
            to.usec += 1000000;
            to.sec -= 1;
        }
    } else {
        to.sec = 0;
        to.usec = 1;
    }
    kxSleepSetTimeout(0, &to);
}

KxTime topOf(int k)
{
    const Cascade &c = g_mgr.cas[k];
    if (c.count == 0)
        return KxTime{kFar, kFar};
    return expOf(c.heap[0]);
}

KxTime minAll()
{
    KxTime m{kFar, kFar};
    for (int k = 0; k < kCascades; ++k) {
        KxTime t = topOf(k);
        if (before(t, m))
            m = t;
    }
    return m;
}

// Update after a change in cascade k. forced (k -1): recompute over every heap and notify.
void updateEarliest(int k, bool forced)
{
    KxTime res;
    if (forced) {
        res = minAll();
    } else {
        KxTime cand = k >= 0 ? topOf(k) : KxTime{kFar, kFar};
        // A stored earliest strictly before the changed heap's top may have just left that heap,
        // so every top is compared. Otherwise that top is the new earliest. The timeout is reset
        // only when the value changes.
        res = before(g_mgr.earliest, cand) ? minAll() : cand;
        if (same(res, g_mgr.earliest))
            return;
    }
    g_mgr.earliest = res;
    notify();
}

int cascadeFor(const KxTime &intv)
{
    int k = 0;
    // The highest cascade whose threshold the interval reaches is chosen: 50 ms is at least 10 ms
    // but below 100 ms, giving cascade 1, and 0 ms stays in cascade 0.
    for (int i = 0; i < kCascades; ++i)
        if (!before(intv, g_mgr.cas[i].threshold))
            k = i;
    return k;
}

bool posInconsistent(const TimerRec &r)
{
    // A stored position at or past its heap's count means the record and the heap disagree. Stop
    // and delete then return an error instead of removing whatever entry sits there, and start
    // reinserts the record.
    return r.cascade >= 0 && r.pos >= g_mgr.cas[r.cascade].count;
}

void removeFromHeap(TimerRec &r)
{
    if (r.cascade >= 0) {
        int k = r.cascade;
        heapRemove(g_mgr.cas[k], r.pos);
        r.cascade = -1;
        r.pos = 0;
        // During an expiry pass, the forced recompute at the end of the pass does this update.
        if (!g_mgr.expiring)
            updateEarliest(k, false);
    }
}

void freeAll()
{
    free(g_mgr.recs);
    for (auto &c : g_mgr.cas)
        free(c.heap);
    memset(&g_mgr, 0, sizeof g_mgr);
    // Zeroing would make both ends name timer 0, so the empty-list marker is restored.
    g_mgr.dueHead = g_mgr.dueTail = KX_TIMER_NONE;
}

void initMgr()
{
    freeAll();
    g_mgr.cas[0].threshold = {0, 0};
    g_mgr.cas[1].threshold = {0, 10000};
    g_mgr.cas[2].threshold = {0, 100000};
    g_mgr.cas[3].threshold = {1, 0};
    // This value lies before any real expiry, so the first non-forced update compares every heap.
    g_mgr.earliest = {-1, 0};
}

// ---- the "timers" sub-application ---------------------------------------------------------
int ctlDebug(FILE *out, FILE *, void *)
{
    fprintf(out, "PID:%ld\n", static_cast<long>(getpid()));
    kxTimersDump(out);
    return 0;
}

int ctlHelp(FILE *, FILE *err, void *)
{
    fputs("timers - commands:\n\tdebug\t - prints debugging information\n"
          "\t-h, --help\t - displays this text\n", err);
    return 0;
}

const KxctlCmd_S g_ctlCmds[] = {
    {"debug", ctlDebug, nullptr, nullptr},
    {"-h", ctlHelp, nullptr, nullptr},
    {"--help", ctlHelp, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const KxctlApp_S g_ctlApp = {"timers", g_ctlCmds};

// ---- dump ---------------------------------------------------------------------------------
void dumpTree(FILE *out, const Cascade &c, uint32_t p, int level)
{
    // Each id takes six columns, so a sibling after the first is indented 6 × (level + 1) to line
    // up under it. Nodes at level 4 are printed without their children.
    fprintf(out, "%5hu ", static_cast<unsigned short>(c.heap[p]));
    uint32_t first = 3 * p + 1;
    if (level >= 4 || first >= c.count) {
        fputc('\n', out);
        return;
    }
    for (uint32_t ch = first; ch < first + 3 && ch < c.count; ++ch) {
        if (ch != first)
            fprintf(out, "%*s", 6 * (level + 1), "");
        dumpTree(out, c, ch, level + 1);
    }
}

struct SetupInit {
    // This runs at static initialisation so the due list reads as empty before kxTimersSetup,
    // since zeroed storage would name timer 0.
    SetupInit() { g_mgr.dueHead = g_mgr.dueTail = KX_TIMER_NONE; }
} g_setupInit;

} // namespace

// ---- clock ------------------------------------------------------------------------------
int64_t kxClockMonotonic()
{
    int64_t v[3];
    // Three readings are sorted by three compare-and-swaps and the middle one is returned. Any
    // failed reading makes the call return 0.
    for (auto &x : v) {
        struct timespec ts;
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
            return 0;
        x = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    // Median of three.
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    if (v[1] > v[2]) std::swap(v[1], v[2]);
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    return v[1];
}

static int64_t wallUs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

static uint32_t tickCount()
{
    struct tms t;
    return static_cast<uint32_t>(times(&t));
}

void kxTickWallInit(KxTickWallState *st, int64_t wall, uint32_t ticks)
{
    st->offset = 0;
    st->last = wall;
    st->lastTicks = ticks;
}

int64_t kxTickWallStep(KxTickWallState *st, int64_t wall, uint32_t ticks)
{
    int64_t cand = wall - st->offset;
    int64_t step = cand - st->last;
    // Example: last is 1 000 000 and the wall clock jumps an hour ahead while 5 ticks pass. cand
    // is 3 601 050 000, and steps (360 005) disagrees with elapsed (5). So last becomes 1 050 000
    // and offset grows by 3 600 000 000, which later readings subtract.
    int64_t steps = (step < 0 ? -step : step) / 10000;
    if (steps > 2147483647)
        steps = 2147483647;
    // Unsigned subtraction keeps the count right across a wrap of the tick counter.
    int64_t elapsed = static_cast<uint32_t>(ticks - st->lastTicks);
    st->lastTicks = ticks;
    int64_t d = elapsed - steps;
    if (d >= -1 && d <= 1) {
        st->last = cand;
    } else {
        // The wall clock jumped: continue from the tick count and absorb the jump.
        st->last = st->last + elapsed * 10000;
        st->offset += cand - st->last;
    }
    return st->last;
}

int64_t kxClockTickWall() { return kxTickWallStep(&g_tw, wallUs(), tickCount()); }

int64_t kxClockNow()
{
    int64_t (*fn)() = kxCtx().clock;
    return fn ? fn() : kxClockMonotonic();
}

bool kxClockPreferMonotonic(int rc, long resSec, long resNsec)
{
    return rc == 0 && resSec == 0 && resNsec <= 1000000;
}

// ---- set-up -----------------------------------------------------------------------------
int kxTimersSetup()
{
    struct timespec res;
    int rc = clock_getres(CLOCK_MONOTONIC, &res);
    // The tick-wall state is seeded before the choice, so kxClockTickWall's first step measures
    // from set-up.
    kxTickWallInit(&g_tw, wallUs(), tickCount());
    if (KxClockFn fixed = kxSeamClockOverride())
        kxCtx().clock = fixed;
    else if (kxClockPreferMonotonic(rc, rc == 0 ? static_cast<long>(res.tv_sec) : 0,
                                    rc == 0 ? res.tv_nsec : 0))
        kxCtx().clock = kxClockMonotonic;
    else
        kxCtx().clock = kxClockTickWall;
    if (!kxctlRegister(&g_ctlApp))
        kxLogf("Cannot register kxctl timers.\n");
    // initMgr frees any earlier records and heaps, so calling set-up again discards existing
    // timers.
    initMgr();
    g_setUp = 1;
    return 0;
}

int kxTimersCleanup()
{
    freeAll();
    g_setUp = 0;
    return 0;
}

int kxTimersIsSetUp() { return g_setUp; }

// ---- manager operations -------------------------------------------------------------------
int kxTimerMgrCreate(uint16_t mark, KxTime intv, KxTimerHandler handler, void *arg)
{
    if (!handler)
        return -1;
    if (intv.sec < 0 || intv.usec < 0)
        return -2;
    uint32_t slot;
    // A never-used slot past used is taken first. Next comes the first free slot below used, which
    // must exist when count < cap. Otherwise the array grows and its first new slot is taken. With
    // cap capped at 65535, no slot ever equals KX_TIMER_NONE.
    if (g_mgr.used < g_mgr.cap) {
        slot = g_mgr.used++;
    } else if (g_mgr.count < g_mgr.cap) {
        slot = 0;
        while (g_mgr.recs[slot].handler)
            ++slot;
    } else {
        if (g_mgr.cap == 65535)
            return -8;
        uint32_t ncap = g_mgr.cap > 65406 ? 65535u : g_mgr.cap + kGrow;
        void *n = kxSeamTimerRealloc(g_mgr.recs, ncap * sizeof(TimerRec));
        if (!n)
            return -8;
        g_mgr.recs = static_cast<TimerRec *>(n);
        for (uint32_t i = g_mgr.cap; i < ncap; ++i)
            memset(&g_mgr.recs[i], 0, sizeof(TimerRec));
        g_mgr.cap = static_cast<uint16_t>(ncap);
        slot = g_mgr.used++;
    }
    TimerRec &r = g_mgr.recs[slot];
    r.mark = mark;
    // A new timer is stopped: expired is 1, it sits in no heap, and its expiry reads as the
    // creation time.
    r.exp = nowPair();
    r.intv = intv;
    r.expired = 1;
    r.onDue = false;
    r.dueNext = r.duePrev = KX_TIMER_NONE;
    r.handler = handler;
    r.arg = arg;
    r.cascade = -1;
    r.pos = 0;
    g_mgr.count++;
    return static_cast<int>(slot);
}

int kxTimerMgrStart(TimerId id, const KxTime *intv)
{
    if (intv && (intv->sec < 0 || intv->usec < 0))
        return -1;
    if (id >= g_mgr.used)
        return -3;
    TimerRec &r = g_mgr.recs[id];
    if (!r.handler)
        return -4;
    if (intv)
        r.intv = *intv;
    int k = cascadeFor(r.intv);
    KxTime now = nowPair();
    // Expiry is now plus the interval, with a carry: now {5, 700000} plus 500 ms gives {5,
    // 1200000}, normalised to {6, 200000}.
    r.exp.sec = now.sec + r.intv.sec;
    r.exp.usec = now.usec + r.intv.usec;
    r.exp.sec += r.exp.usec / 1000000;
    r.exp.usec %= 1000000;
    int result = 0;
    // The timer still starts, treated as in no heap, but the call reports -5.
    if (posInconsistent(r)) {
        result = -5;
        r.cascade = -1;
    }
    // A change of cascade means remove then insert. Within one cascade the new expiry may be
    // earlier or later, so the entry is re-sifted in place.
    if (r.cascade != k) {
        if (r.cascade >= 0) {
            heapRemove(g_mgr.cas[r.cascade], r.pos);
            r.cascade = -1;
        }
        // On insert failure the record has already left its old heap. It is therefore left stopped
        // and off the due list, and every heap top is compared again.
        if (heapInsert(g_mgr.cas[k], id) != 0) {
            r.expired = 1;
            r.cascade = -1;
            r.pos = 0;
            dueUnlink(id);
            if (!g_mgr.expiring)
                updateEarliest(-1, true);
            return -6;
        }
        r.cascade = k;
    } else {
        Cascade &c = g_mgr.cas[k];
        if (!siftUp(c, r.pos))
            siftDown(c, r.pos);
    }
    r.expired = 0;
    // A timer restarted during an expiry pass leaves the due list, so it does not also run for the
    // expiry that put it there.
    dueUnlink(id);
    if (!g_mgr.expiring)
        updateEarliest(k, false);
    return result;
}

int kxTimerMgrStop(TimerId id)
{
    if (id >= g_mgr.used)
        return -2;
    TimerRec &r = g_mgr.recs[id];
    if (!r.handler)
        return -3;
    if (posInconsistent(r))
        return -4;
    // With the record off both the heap and the due list, a timer stopped by an earlier handler in
    // the same pass does not fire.
    removeFromHeap(r);
    r.expired = 1;
    r.exp = nowPair();
    dueUnlink(id);
    return 0;
}

int kxTimerMgrDelete(TimerId id)
{
    if (id >= g_mgr.used || !g_mgr.recs[id].handler)
        return -2;
    TimerRec &r = g_mgr.recs[id];
    if (posInconsistent(r))
        return -7;
    removeFromHeap(r);
    dueUnlink(id);
    r.handler = nullptr;
    r.arg = nullptr;
    r.expired = 1;
    g_mgr.count--;
    // used shrinks only when the highest slot is freed, and only by one. Lower free slots are
    // found again by the scan in create.
    if (id == g_mgr.used - 1)
        g_mgr.used--;
    return 0;
}

// ---- API --------------------------------------------------------------------------------
TimerId kxTimerCreate(uint16_t mark, uint32_t ms, KxTimerHandler handler, void *arg, int16_t)
{
    int r = kxTimerMgrCreate(mark, msToTime(ms), handler, arg);
    return r < 0 ? KX_TIMER_NONE : static_cast<TimerId>(r);
}

// Any nonzero manager code becomes 65535, including -5, where the timer did start.
uint16_t kxTimerStart(TimerId id) { return kxTimerMgrStart(id, nullptr) == 0 ? 0 : 65535; }

uint16_t kxTimerStartMs(TimerId id, uint32_t ms)
{
    KxTime t = msToTime(ms);
    return kxTimerMgrStart(id, &t) == 0 ? 0 : 65535;
}

uint16_t Timer_start(TimerId id, uint32_t ms) { return kxTimerStartMs(id, ms); }

uint16_t kxTimerStop(TimerId id) { return kxTimerMgrStop(id) == 0 ? 0 : 65535; }

uint16_t kxTimerDelete(TimerId id) { return kxTimerMgrDelete(id) == 0 ? 0 : 65535; }

static const TimerRec *liveRec(TimerId id)
{
    if (id >= g_mgr.used || !g_mgr.recs[id].handler)
        return nullptr;
    return &g_mgr.recs[id];
}

int32_t kxTimerIsExpired(TimerId id)
{
    const TimerRec *r = liveRec(id);
    return r ? r->expired : 0;
}

int32_t kxTimerIsRunning(TimerId id)
{
    const TimerRec *r = liveRec(id);
    return r && r->expired == 0 ? 1 : 0;
}

// Time left as {seconds, microseconds} with both parts of the same sign.
static bool timeLeft(TimerId id, int64_t *sec, int64_t *usec)
{
    const TimerRec *r = liveRec(id);
    if (!r)
        return false;
    KxTime now = nowPair();
    int64_t us = static_cast<int64_t>(r->exp.usec) - now.usec;
    int64_t s;
    // Borrowing gives both parts the same sign: exp {10, 100000} at now {8, 900000} gives 1 s and
    // 200 000 us, and the reverse gives -1 s and -200 000 us.
    if (r->exp.sec > now.sec) {
        s = static_cast<int64_t>(r->exp.sec) - now.sec;
        if (us < 0) {
            s -= 1;
            us += 1000000;
        }
    } else if (r->exp.sec < now.sec) {
        s = static_cast<int64_t>(r->exp.sec) - now.sec;
        if (us > 0) {
            s += 1;
            us -= 1000000;
        }
    } else {
        s = 0;
    }
    *sec = s;
    *usec = us;
    return true;
}

static int clampInt(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int kxTimerLeftMs(TimerId id)
{
    int64_t s, us;
    if (!timeLeft(id, &s, &us))
        return 0;
    // Example: 1 s and 200 500 us give 1000 + 201 = 1201 ms. A negative total reads as 0.
    int64_t ms = s * 1000 + (us + 500) / 1000;
    return ms < 0 ? 0 : clampInt(ms);
}

int kxTimerLeftMsSigned(TimerId id)
{
    int64_t s, us;
    if (!timeLeft(id, &s, &us))
        return 0;
    // -200 500 us gives -201 ms, and 200 500 us gives 201 ms.
    int64_t ms = s * 1000 + (us >= 0 ? us + 500 : us - 500) / 1000;
    return clampInt(ms);
}

uint32_t kxTimerGetIntervalMs(TimerId id)
{
    const TimerRec *r = liveRec(id);
    if (!r)
        return 0;
    return static_cast<uint32_t>(r->intv.sec) * 1000u + static_cast<uint32_t>((r->intv.usec + 500) / 1000);
}

int kxTimerSetIntervalMs(TimerId id, uint32_t ms)
{
    if (id >= g_mgr.used || !g_mgr.recs[id].handler)
        return 0;
    // Only the stored interval changes: a running timer keeps its expiry, and the new value
    // applies at the next start without an interval.
    g_mgr.recs[id].intv = msToTime(ms);
    return 1;
}

void kxTimersExpire()
{
    KxTime now = nowPair();
    // A call from inside a handler returns at once, so passes never nest. now is read once, so
    // every heap is cut at the same instant.
    if (g_mgr.expiring)
        return;
    g_mgr.expiring = 1;
    for (int k = 0; k < kCascades; ++k) {
        Cascade &c = g_mgr.cas[k];
        // Collection runs cascade by cascade, so handlers run in cascade order and by expiry
        // within each cascade. Collected records keep expired 0 until their turn.
        while (c.count > 0 && !before(now, expOf(c.heap[0]))) {
            TimerId id = c.heap[0];
            heapRemove(c, 0);
            g_mgr.recs[id].cascade = -1;
            g_mgr.recs[id].pos = 0;
            dueAppend(id);
        }
    }
    // The head is taken afresh each time because a handler may unlink, restart or delete records
    // further down the list. A timer restarted by its own handler goes back into a heap, so it
    // cannot run twice in one pass.
    while (g_mgr.dueHead != KX_TIMER_NONE) {
        TimerId id = g_mgr.dueHead;
        dueUnlink(id);
        TimerRec &r = g_mgr.recs[id];
        if (r.handler) {
            // expired is set first, so the handler sees its own timer stopped and may restart it.
            r.expired = 1;
            r.handler(r.arg);   // may grow the record array: r is not used afterwards
        }
    }
    g_mgr.expiring = 0;
    // Updates were skipped during the pass, so every top is compared and the sleep timeout is
    // always reset.
    updateEarliest(-1, true);
}

int kxTimersDump(FILE *out)
{
    KxTime now = nowPair();
    fprintf(out, "Main timer manager (now %6li %6li):\n", static_cast<long>(now.sec), static_cast<long>(now.usec));
    fprintf(out, "N: %5hu\tCap: %5hu\n", static_cast<unsigned short>(g_mgr.count), static_cast<unsigned short>(g_mgr.cap));
    for (int k = 0; k < kCascades; ++k) {
        const Cascade &c = g_mgr.cas[k];
        fprintf(out, "Cascade %li: N: %5hu\tCap: %5hu", static_cast<long>(k), static_cast<unsigned short>(c.count),
                static_cast<unsigned short>(c.cap));
        if (c.count > 0)
            fprintf(out, "\tTop: %5hu", static_cast<unsigned short>(c.heap[0]));
        fputc('\n', out);
        if (c.count > 0)
            dumpTree(out, c, 0, 0);
    }
    fputs("Timers:\n", out);
    for (uint32_t i = 0; i < g_mgr.used; ++i) {
        const TimerRec &r = g_mgr.recs[i];
        if (!r.handler)
            continue;
        fprintf(out, "Id: %5hu\tMark: %04hX\tIntr: %6li %6li\t", static_cast<unsigned short>(i),
                static_cast<unsigned short>(r.mark), static_cast<long>(r.intv.sec), static_cast<long>(r.intv.usec));
        if (r.expired == 0) {
            // expired 0 with no heap means the record was collected and waits for its handler in
            // the current pass.
            if (r.cascade >= 0)
                fprintf(out, "RUN(%li,%5hu)", static_cast<long>(r.cascade), static_cast<unsigned short>(r.pos));
            else
                fputs("PENDING", out);
            fprintf(out, "\tExp: %6li %6li", static_cast<long>(r.exp.sec), static_cast<long>(r.exp.usec));
        } else {
            fputs("EXPIRED", out);
        }
        fprintf(out, "\tHnd: 0x%08lX\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r.handler)));
    }
    fputs("End of main timer manager.\n", out);
    return 0;
}

bool kxTimerInspect(TimerId id, KxTimerInfo *info)
{
    const TimerRec *r = liveRec(id);
    if (!r)
        return false;
    info->mark = r->mark;
    info->expiry = r->exp;
    info->interval = r->intv;
    info->expired = r->expired;
    info->cascade = r->cascade;
    info->position = r->pos;
    info->due = r->onDue;
    return true;
}

void kxTimersGetStats(KxTimersStats *st)
{
    st->capacity = g_mgr.cap;
    st->count = g_mgr.count;
    st->used = g_mgr.used;
    for (int k = 0; k < kCascades; ++k) {
        st->heapCount[k] = g_mgr.cas[k].count;
        st->heapCapacity[k] = g_mgr.cas[k].cap;
    }
    st->earliest = g_mgr.earliest;
}

// ---- Timer_C / Deadline_C -------------------------------------------------------------------
bool Timer_C::Create(uint16_t mark, uint32_t ms, KxTimerHandler handler, void *arg, int16_t flag)
{
    id_ = kxTimerCreate(mark, ms, handler, arg, flag);
    return id_ == KX_TIMER_NONE;
}
uint16_t Timer_C::Start() { return kxTimerStart(id_); }
uint16_t Timer_C::StartMs(uint32_t ms) { return kxTimerStartMs(id_, ms); }
uint16_t Timer_C::Stop() { return kxTimerStop(id_); }
// A handle that names no live timer counts as stopped.
bool Timer_C::IsStopped() const { return kxTimerIsRunning(id_) != 1; }
int Timer_C::LeftMs() const { return kxTimerLeftMs(id_); }
int Timer_C::LeftMsRounded() const { return kxTimerLeftMsSigned(id_); }
uint16_t Timer_C::Delete()
{
    uint16_t r = kxTimerDelete(id_);
    // The slot may be handed to another timer: a deleted handle names no timer any more.
    id_ = KX_TIMER_NONE;
    return r;
}

void Deadline_C::SetIn(uint32_t ms) { t_ = kxClockNow() + static_cast<int64_t>(ms) * 1000; }
bool Deadline_C::Passed() const { return t_ <= kxClockNow(); }
int64_t Deadline_C::LeftMs() const
{
    int64_t now = kxClockNow();
    // Whole milliseconds, truncated: 1999 us left gives 1.
    return t_ > now ? (t_ - now) / 1000 : 0;
}
void Deadline_C::SetNever() { t_ = INT64_MAX; }
