// Timer start/stop and expiry with 10 000 live timers spread over the four cascades.
#include "kx_loop.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// The fake time, in microseconds, that the timer library reads through kxClockInject; only the
// benchmarks move it.
int64_t g_now;
int64_t fakeNow() { return g_now; }
void nop(void *) {}
// The timer id travels inside the handler argument as an integer, so each expiry restarts the
// timer named there.
void restart(void *arg) { kxTimerStart(static_cast<TimerId>(reinterpret_cast<intptr_t>(arg))); }

const uint32_t kIntervals[] = {5, 50, 500, 5000};

std::vector<TimerId> populate(int n, KxTimerHandler h)
{
    std::vector<TimerId> ids;
    for (int i = 0; i < n; ++i) {
        // The base interval cycles through four values and i % 97 spreads the timers within each,
        // e.g. i = 6 gives 500 + 6 = 506 ms.
        uint32_t ms = kIntervals[i % 4] + static_cast<uint32_t>(i % 97);
        TimerId id = kxTimerCreate(1, ms, h, nullptr, -1);
        kxTimerSetIntervalMs(id, ms);
        ids.push_back(id);
    }
    return ids;
}

void setUp()
{
    // 1000 s expressed in microseconds, the same start time as FakeClockTest.
    g_now = 1000000000;
    kxClockInject(fakeNow);
    kxTimersSetup();
}

void tearDown()
{
    kxTimersCleanup();
    kxClockInject(nullptr);
}

void BM_StartStop(benchmark::State &state)
{
    setUp();
    std::vector<TimerId> ids = populate(static_cast<int>(state.range(0)), nop);
    for (TimerId id : ids)
        kxTimerStart(id);
    size_t i = 0;
    // Cycles through all ids, so each iteration stops and restarts a timer that is live.
    for (auto _ : state) {
        TimerId id = ids[i++ % ids.size()];
        kxTimerStop(id);
        kxTimerStart(id);
        g_now += 1;
    }
    // Each iteration makes two calls, one stop and one start, so the item count is twice the
    // iteration count.
    state.SetItemsProcessed(state.iterations() * 2);
    tearDown();
}
BENCHMARK(BM_StartStop)->Arg(10000);

// Every pass advances 1 ms; expired timers restart themselves, so 10 000 stay live.
void BM_ExpirePass(benchmark::State &state)
{
    setUp();
    int n = static_cast<int>(state.range(0));
    std::vector<TimerId> ids;
    for (int i = 0; i < n; ++i) {
        uint32_t ms = kIntervals[i % 4] + static_cast<uint32_t>(i % 97);
        ids.push_back(kxTimerCreate(1, ms, restart, reinterpret_cast<void *>(static_cast<intptr_t>(i)), -1));
        kxTimerStart(ids.back());
    }
    for (auto _ : state) {
        // 1000 microseconds is 1 ms per pass, as the comment above states.
        g_now += 1000;
        // Runs the handlers of timers that are due at g_now; each of them restarts itself through
        // restart, so the live count stays at n.
        kxTimersExpire();
    }
    tearDown();
}
BENCHMARK(BM_ExpirePass)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
