// surveyor's ping pass with every target dead (the peer namespace ignores echoes) at a
// 500 ms time-out, for one and for five checks of two hosts each, and the watchdog
// keep-alive spacing that gives: 30 passes of one second's sleep plus one ping pass. The
// spacing at the largest time-out (10 000 ms) follows from the measured cost per echo.
// Needs root (network namespaces).
#include "sv_test_util.h"

#include "vgfixture/netns.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <syslog.h>

namespace {

// A Board used outside GoogleTest's runner.
struct BenchBoard : svtest::Board {
    void TestBody() override {}
    void up() { SetUp(); }
    void down() { TearDown(); }
    using Board::init;
    using Board::linkUp;
    using Board::st;
};

void BM_PingPassAllDead(benchmark::State &state)
{
    const int checks = static_cast<int>(state.range(0));
    setlogmask(LOG_UPTO(LOG_ERR));
    vgfix::NetNs router, peer;
    router.veth("wan0", "p0", &peer);
    router.must({"ip", "addr", "add", "10.1.0.2/24", "dev", "wan0"});
    router.must({"ip", "link", "set", "wan0", "up"});
    peer.must({"ip", "addr", "add", "10.1.0.1/24", "dev", "p0"});
    peer.must({"ip", "link", "set", "p0", "up"});
    peer.must({"sh", "-c", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all"});
    vgfix::InNetNs in(router);

    BenchBoard b;
    b.up();
    sv_ping = &sv_ping_real;
    std::string store = "surveyor.ping.status=1\n";
    for (int n = 0; n < checks; ++n)
        store += svtest::check(n, "wanlink0", "$primary=10.1.0.1\n$secondary=10.1.0.3\n$interval=3\n");
    if (b.init(store, 1) != 0) {
        state.SkipWithError("initialisation failed");
        b.down();
        return;
    }
    b.linkUp(0, "wan0", "10.1.0.1");
    double seconds = 0;
    for (auto _ : state) {
        svtest::clockNow() += 10; // every check is due
        auto t0 = std::chrono::steady_clock::now();
        sv_ping_pass(&b.st, svtest::clockNow());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double pass = seconds / double(state.iterations());
    double echoes = 2.0 * checks;
    double perEcho = pass / echoes;
    state.counters["pass_s"] = pass;
    state.counters["keepalive_spacing_s"] = 30.0 * (1.0 + pass);
    // Each unanswered echo costs its time-out plus a fixed part; at 10 000 ms:
    state.counters["keepalive_spacing_at_10000ms_s"] =
        30.0 * (1.0 + echoes * (perEcho - 0.5 + 10.0));
    b.down();
}
BENCHMARK(BM_PingPassAllDead)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
