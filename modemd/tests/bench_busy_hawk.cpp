// How long a second client of a card waits for its answer while a first client's "scan"
// occupies the card's hawk (the simulated card holds the scan's answer back), against the
// same command on an idle hawk. Runs the real daemon; prints figures, never fails on one.
#include "modemd_test_util.h"
#include "modem_sim.h"
#include "vgutils_modemd.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

const int kScanDelayMs = 3000; // the simulated card's time for "AT+COPS=?"
const int kStartAfterMs = 200; // the second client's command after the first one's scan

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One command with a long answer time; the time to its answer, or -1 on failure.
double timed(modemd_connection *c, const char *text)
{
    std::unique_ptr<modemd_request> r(new modemd_request());
    std::snprintf(r->text, sizeof r->text, "%s", text);
    r->length = static_cast<int32_t>(std::strlen(text));
    r->timeout = 60;
    auto t = Clock::now();
    if (modemd_command(c, r.get()) != 0)
        return -1;
    return msSince(t);
}

const char *failed(double ms)
{
    return ms < 0 ? " (failed)" : "";
}

} // namespace

int main()
{
    if (::geteuid() != 0) {
        std::printf("modemd busy hawk: skipped (needs root for the simulated card)\n");
        return 0;
    }
    ::setenv("KX_BINARY_DIR", KX_BUILD_DIR, 0);
    vgfix::privateDev();
    mdtest::longLogQueue();
    vgfix::BoardRoot root;
    root.write("/etc/ploverlog.cfg", "modemd 6\n");
    vgfix::SyslogCapture cap;
    modemsim::SimOptions o;
    o.model = "em820";
    modemsim::ModemSim sim(root, o);
    sim.with([](modemsim::ModemEngine &e) {
        for (auto &s : e.sims)
            s.second.pinEnabled = false;
        e.visible = {{2, "Vodafone DE", "VF DE", "26202", 2}};
        e.copsScanDelayMs = kScanDelayMs;
    });
    mdtest::Daemon d;
    if (!d.start({}) ||
        !cap.waitFor("wwan0: created server at " + root.at("/var/run/modemd0/server"), 15000)) {
        std::printf("modemd busy hawk: the daemon did not come up\n");
        return 0;
    }
    modemd_connection *first = modemd_init(0, "bench-scan");
    modemd_connection *second = modemd_init(0, "bench-other");
    if (first == nullptr || second == nullptr) {
        std::printf("modemd busy hawk: no connection\n");
        modemd_free(first);
        modemd_free(second);
        return 0;
    }
    ::sleep(5); // a scan within 5 s of the card's open answers without asking the card
    double idle = timed(second, "sms status");
    double scan = -1;
    std::thread scanner([&] { scan = timed(first, "scan"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartAfterMs));
    double busy = timed(second, "sms status");
    scanner.join();
    modemd_free(first);
    modemd_free(second);
    ::kill(d.pid, SIGTERM);
    d.wait(8000);

    std::printf("modemd 'sms status' on an idle hawk:          %8.1f ms%s\n", idle, failed(idle));
    std::printf("modemd 'scan' (card answers after %d ms):   %8.1f ms%s\n", kScanDelayMs, scan,
                failed(scan));
    std::printf("modemd 'sms status' sent %d ms into the scan: %8.1f ms%s\n", kStartAfterMs, busy,
                failed(busy));
    return 0;
}
