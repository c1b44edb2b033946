// The AT engine's cost on a pty against a simulated card: one AT round trip (write, the
// 100 ms read poll, answer), and a 4 KB command written byte by byte with a drain after
// each byte. Prints figures; needs root (private /dev for the simulator's ptys).
#include "at_engine.h"
#include "modemd.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <syslog.h>
#include <unistd.h>

namespace {

struct Bench {
    std::unique_ptr<vgfix::BoardRoot> root;
    std::unique_ptr<modemsim::ModemSim> sim;
    wwan_card *card = nullptr;
};

// One simulated card, opened as the hawk opens it, for every benchmark of the run.
wwan_card *card()
{
    static Bench *b = nullptr;
    if (b == nullptr) {
        b = new Bench;
        vgfix::privateDev();
        ::setlogmask(LOG_UPTO(LOG_ERR));
        b->root.reset(new vgfix::BoardRoot());
        b->root->mkdirs("/tmp/status/modemd/card0");
        b->sim.reset(new modemsim::ModemSim(*b->root, modemsim::SimOptions{}));
        if (card_init(0, &b->card) != 0 || card_open(b->card) != 0)
            b->card = nullptr;
    }
    return b->card;
}

void BM_AtRoundTrip(benchmark::State &state)
{
    wwan_card *c = card();
    if (c == nullptr) {
        state.SkipWithError("no simulated card (needs root)");
        return;
    }
    for (auto _ : state) {
        if (at_run(c, "AT", 3) == nullptr)
            state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_AtRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Write4kByteByByte(benchmark::State &state)
{
    wwan_card *c = card();
    if (c == nullptr) {
        state.SkipWithError("no simulated card (needs root)");
        return;
    }
    static at_request block;
    std::string command = "AT+BENCH=\"" + std::string(4080, 'x') + "\"";
    at_request_build(&block, command.c_str());
    for (auto _ : state) {
        c->pending_request = &block;
        if (at_write(c) != 0)
            state.SkipWithError("write failed");
        c->pending_request = nullptr;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.length);
}
BENCHMARK(BM_Write4kByteByByte)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
