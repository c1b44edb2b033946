/*
 * Times one 256-byte allocation and release from the buffer pool while 0, 64 or 250 blocks of 64
 * bytes are already held. Logging goes to a sink that drops everything, and the held blocks are
 * freed and the pool cleaned up after each run.
 */
#include "kx_dbuf.h"
#include "kx_log.h"

#include <benchmark/benchmark.h>

static void quiet(const char *, size_t, void *) {}

// Allocation and release with a partly filled table (the scans are linear).
static void BM_AllocFree(benchmark::State &state)
{
    kxDBufSetup();
    kxLogSetSink(quiet, nullptr);
    std::vector<uint8_t *> held;
    for (int i = 0; i < state.range(0); i++)
        held.push_back(kxDBufAlloc(64));
    for (auto _ : state) {
        uint8_t *p = kxDBufAlloc(256);
        benchmark::DoNotOptimize(p);
        kxDBufFree(p);
    }
    for (auto p : held)
        kxDBufFree(p);
    kxDBufCleanup(0);
}
BENCHMARK(BM_AllocFree)->Arg(0)->Arg(64)->Arg(250);

BENCHMARK_MAIN();
