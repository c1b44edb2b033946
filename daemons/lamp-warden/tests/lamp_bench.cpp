// lamp-warden's cost per update: one operation-stage update over a board with every source
// present and in use (time, status files read), and the LED writes of an unchanged frame.
#include "lamp.h"
#include "lamp_test_util.h"

#include "vgfixture/board_root.h"

#include <benchmark/benchmark.h>
#include <syslog.h>

namespace {

// Board for BoardRoot with every kind of source present and in use: two modems (one up, one
// dialing), a wlan client and an access point with a station, openvpn and ipsec tunnels, a
// receiver with signal, an active voice channel, CAN, an IBIS uart, digital I/O and an override
// text for led3.
const char kFullTree[] = R"(
    sysinfo pd/led = din1,wwan0\ndin2,wwan1\ndout1,vpn\ndout2,wlan0\ncan,wlan1\nibis,gnss\nwwan2,voice\nwwan3,pppoe
    sysinfo pd/dio = in1,in2,out1,out2
    sysinfo wwan0/type = MC7304
    sysinfo wwan1/type = ME909u
    sysinfo wwan2/type = MC7304
    sysinfo wwan3/type = ME909u
    sysinfo wlan0/type = ath9k
    sysinfo wlan1/type = ath10k
    sysinfo gnss0/type = ublox
    sysinfo voice0/type = fxs1
    sysinfo can0/type = sja1000
    sysinfo uart1/type = rs485
    sysinfo uart1/proto = ibis
    status uplink-warden/wanlink0/type = wwan
    status uplink-warden/wanlink0/card = 0
    status uplink-warden/wanlink0/state = up
    status uplink-warden/wanlink0/rssi = -60
    status uplink-warden/wanlink1/type = wwan
    status uplink-warden/wanlink1/card = 1
    status uplink-warden/wanlink1/state = dialing
    status uplink-warden/wanlink1/rssi = -90
    status uplink-warden/wanlink2/type = wlan
    status uplink-warden/wanlink2/interface = wlan0
    status uplink-warden/wanlink2/state = up
    status uplink-warden/wanlink2/rssi = -70
    status uplink-warden/wanlink3/type = eth
    status uplink-warden/wanlink3/state = up
    status wlan/status-wlan0 = client
    status wlan/status-wlan1 = access-point
    status wlan/apd-wlan1-status = 1
    status wlan/stations-wlan1 = 00:11:22:33:44:55
    status openvpn/status = 1
    status openvpn/tunnel0-running = 1
    status openvpn/tunnel0-state = 1
    status ipsec/status = 1
    status ipsec/tunnel0-running = 1
    status ipsec/tunnel0-state = 2
    status gnss0/status = 1
    status gnss0/signal = 1
    status voiced/status = 1
    status voiced/voice0-status = active
    status lamp-warden/led3 = SLOW GREEN
)";

void BM_OperationUpdate(benchmark::State &state)
{
    // Only errors are logged, so the debug lines written by each collect step do not weigh on the
    // timing.
    setlogmask(LOG_UPTO(LOG_ERR));
    vgfix::BoardRoot root(kFullTree);
    lamptest::WriteRecorder rec;
    lamp_options opt;
    char a0[] = "lamp-warden";
    char *argv[] = {a0, nullptr};
    lamp_parse_options(1, argv, &opt);
    lamp_layout *layout = lamp_read_layout();
    lamp_state st;
    lamp_state_init(&st, &opt, layout);
    // Reads made while setting up are subtracted, so the counter covers only the timed updates.
    unsigned long reads = lamp_source_reads();
    for (auto _ : state) {
        lamp_stage_operation(&st);
        // Taking the recorded writes every round keeps the recorder's list from growing over the
        // run.
        rec.take();
    }
    state.counters["status_reads_per_update"] = benchmark::Counter(
        double(lamp_source_reads() - reads) / double(state.iterations()));
    lamp_free_layout(layout);
}
BENCHMARK(BM_OperationUpdate);

void BM_UnchangedFrameWrites(benchmark::State &state)
{
    setlogmask(LOG_UPTO(LOG_ERR));
    lamptest::WriteRecorder rec;
    lamp_layout layout{};
    // Eight indicators, so every frame entry is written.
    layout.count = 8;
    led_frame last{};
    led_frame f{};
    for (auto &v : f.v)
        v = LED_MODE_SOLID | LED_GREEN;
    led_put_frame(&f, &layout, &last);
    // The first frame goes out in full and fills last; the loop then measures only frames equal to
    // it.
    size_t first = rec.take().size();
    size_t writes = 0;
    for (auto _ : state) {
        led_put_frame(&f, &layout, &last);
        writes += rec.take().size();
    }
    state.counters["writes_first_frame"] = double(first);
    // The test suite expects this to be 0 while a layout exists and the frame is unchanged.
    state.counters["writes_per_unchanged_frame"] = double(writes) / double(state.iterations());
}
BENCHMARK(BM_UnchangedFrameWrites);

} // namespace

BENCHMARK_MAIN();
