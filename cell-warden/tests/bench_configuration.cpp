// cell-warden with six slots, each served by a fake modemd that answers at once by its
// module family's rule table: the time from the daemon's start to each slot's
// "configState" "finished" (the start event comes after one second; the slots share one
// loop, and the modemd client's pacing between commands dominates), the AT commands of
// each configuration, and the peak resident memory of the daemon. Prints figures; never
// fails on one.
#include "daemon_support.h"

#include "fake_modemd.h"
#include "module_rules.h"
#include "vgfixture/board_root.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

const char *const kFamilies[] = {"em770", "me909", "mu609", "sierra", "option", "mc509"};

std::string key(const vgfix::BoardRoot &root, int slot, const std::string &name)
{
    std::string path = "/tmp/status/cell-warden/wwan" + std::to_string(slot) + "/" + name;
    if (!root.exists(path))
        return "";
    std::string v = root.read(path);
    while (!v.empty() && v.back() == '\n')
        v.pop_back();
    return v;
}

size_t hayesCount(modemsim::FakeModemd &fake)
{
    size_t n = 0;
    for (const modemsim::FakeRecord &r : fake.records())
        n += r.text.compare(0, 6, "hayes ") == 0;
    return n;
}

long peakKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

} // namespace

int main()
{
    vgfix::BoardRoot root;
    root.write("/etc/configd/config", "");
    root.write("/etc/ploverlog.cfg", "cell-warden 3\n");
    root.dir("/var/run");
    std::vector<std::unique_ptr<modemsim::FakeModemd>> fakes;
    for (int slot = 0; slot < 6; ++slot) {
        std::string family = kFamilies[slot];
        std::string n = std::to_string(slot);
        root.sysinfo("wwan" + n + "/type", modemsim::moduleType(family));
        root.sysinfo("wwan" + n + "/operModes", "PPP");
        if (family == "mc509") {
            root.sysinfo("wwan" + n + "/serviceTypes", "CDMA");
        } else {
            root.sysinfo("sim" + n + "/state", "1");
            root.write("/etc/nvstatus/modemd/card" + n + "/sim", n + "\n");
        }
        fakes.emplace_back(new modemsim::FakeModemd(root, slot, modemsim::moduleType(family)));
        for (const std::string &rule : modemsim::moduleRules(family))
            fakes.back()->addRule(rule);
    }
    cwtest::Warden configd(root, CONFIGD_EXE);
    configd.start();
    if (!vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); })) {
        std::printf("the configuration daemon did not start\n");
        return 1;
    }
    // All six slots configure at once, each over its own connection; the daemon's start
    // event comes one second after its start.
    cwtest::Warden warden(root);
    Clock::time_point start = Clock::now();
    warden.start();
    long ms[6];
    size_t atConfig[6];
    bool done[6] = {};
    int left = 6;
    Clock::time_point deadline = start + std::chrono::seconds(60);
    while (left > 0 && Clock::now() < deadline) {
        for (int slot = 0; slot < 6; ++slot) {
            if (done[slot])
                continue;
            std::string s = key(root, slot, "configState");
            if (s != "finished" && s != "failed")
                continue;
            atConfig[slot] = hayesCount(*fakes[slot]);
            ms[slot] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                           .count();
            done[slot] = true;
            --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (left > 0) {
        std::printf("a configuration did not end within 60 s\n");
        return 1;
    }
    std::printf("%-7s %-12s %18s %10s\n", "slot", "module", "start->finished", "AT/config");
    for (int slot = 0; slot < 6; ++slot)
        std::printf("wwan%-3d %-12s %10ld ms %-5s %10zu\n", slot,
                    modemsim::moduleType(kFamilies[slot]).c_str(), ms[slot],
                    key(root, slot, "configState") == "finished" ? "" : "(failed)",
                    atConfig[slot]);
    // The commands of one status poll per family are the tail of the sequences the family
    // runs check (cellwarden_family): em770 10, me909 12, mu609 11, Sierra Wireless 7,
    // Option 12, mc509 5, Cellient 4.
    std::printf("cell-warden peak resident memory with six slots: %ld kB\n",
                peakKb(warden.pid()));
    warden.stop();
    configd.stop();
    return 0;
}
