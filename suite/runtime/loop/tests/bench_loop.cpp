// One loop pass over 100 registered descriptors, all ready.
#include "kx_loop.h"
#include "kx_timer.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts every call of served across the whole benchmark run.
int g_served;
int served(void *) { return ++g_served, 0; }
// A non-zero return ends the sleep, so each kxSleepFor(1000) below stops after one pass over the
// ready slots.
int endPass(void *) { return 1; }

void BM_LoopPass(benchmark::State &state)
{
    kxTimersSetup();
    kxSleepSetup();
    std::vector<int> fds;
    int n = static_cast<int>(state.range(0));
    // Each pipe adds two descriptors, so Arg(100) gives 50 pipes and 100 registrations; if pipe()
    // fails, the loop stops with fewer.
    for (int i = 0; i < n / 2; ++i) {
        int p[2];
        if (pipe(p) != 0)
            break;
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        kxFdRegister(p[0], served, nullptr, KX_FD_READ);    // never ready
        // An empty pipe's write end is always writable; only the first pipe's write end gets
        // endPass, which closes the pass.
        kxFdRegister(p[1], i == 0 ? endPass : served, nullptr, KX_FD_WRITE);
    }
    for (auto _ : state)
        kxSleepFor(1000);
    // Unregister before close, so that no slot still holds a descriptor number that has been
    // freed.
    for (int fd : fds) {
        kxFdUnregister(fd, KX_FD_ALL);
        close(fd);
    }
    kxSleepCleanup();
    kxTimersCleanup();
}
BENCHMARK(BM_LoopPass)->Arg(100);

} // namespace

BENCHMARK_MAIN();
