// Time to load a configuration file of 1 000, 10 000 and 100 000 kept lines (every tenth line
// overrides an earlier one), the main cost of a unit's start-up with a large file.
#include "kx_cnf_store.h"
#include "kx_log.h"
#include "temp_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

static void quiet(const char *, size_t, void *) {}

static void BM_CnfLoad(benchmark::State &state)
{
    kxLogSetSink(quiet, nullptr);
    const int lines = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < lines; ++i) {
        int inst = i % 10 == 9 ? i - 9 : i;
        text += "kxsp.1.Grp." + std::to_string(inst) + ".COM_BREAK_LEN=" + std::to_string(i % 60000) + "\n";
    }
    TempRoot root;
    root.write("/big.cnf", text);
    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/big.cnf").c_str());
    for (auto _ : state) {
        CnfStore_C store;
        int32_t r = Cnf_load(store, 1, names);
        benchmark::DoNotOptimize(r);
    }
    state.counters["lines"] = lines;
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CnfLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
