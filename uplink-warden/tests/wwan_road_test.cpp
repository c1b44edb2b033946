// A cellular connection coming up through uplink-warden as a process: the card's alive file
// and SIM, cell-warden's registration files (written here as cell-warden leaves them), the
// attach through the fake modemd, the
// stand-in pppd bringing up its TUN interface, the link elected hotlink with its default
// route and "wan-up", and a "deactivate" line taking it down again.
#include "fake_modemd.h"
#include "uplink_daemon.h"
#include "vgevents.h"
#include "vgutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

std::string logText(uwharness::Daemon &d)
{
    std::string s;
    for (const auto &l : d.syslog.lines())
        s += l.message + "\n";
    return s;
}

TEST(WwanRoad, PppLinkComesUpAsHotlinkAndADeactivateTakesItDown)
{
    uwharness::Daemon d(UPLINK_WARDEN_EXE);
    auto &root = d.root;
    // Card 0 (a Huawei LTE module) in slot 0 holding SIM 0, as modemd and cell-warden
    // leave them once the card is set up and registered.
    root.sysinfo("wwan0/type", "me909s-120");
    root.sysinfo("wwan0/slot", "0");
    root.write("/proc/sysinfo/pd/sim", "SIM1=sim0\n");
    root.sysinfo("sim0/state", "1");
    root.sysinfo("sim0/slot", "0");
    root.write("/etc/nvstatus/modemd/card0/sim", "0\n");
    root.write("/etc/nvstatus/modemd/card0/tech", "6\n");
    for (const auto &kv : {std::make_pair("registrationState", "registeredInHomeNetwork"),
                           std::make_pair("serviceType", "lte"), std::make_pair("rssi", "-67"),
                           std::make_pair("simStatus", "unlocked")})
        root.status(std::string("cell-warden/wwan0/") + kv.first, kv.second);
    root.dir("/var/run");
    modemsim::FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CGATT\\?\\s* => ok AT+CGATT?\\r\\r\\n+CGATT: 1\\r\\n\\r\\nOK\\r\\n");
    root.link("/usr/sbin/pppd", PPPSTUB_EXE);
    root.link("/usr/sbin/ip", "/bin/ip");
    for (const char *hook : {"/usr/local/sbin/wan-up", "/usr/local/sbin/wan-down"})
        root.stub(hook, "");
    root.write("/etc/pppstub/wanlink0", "local=10.64.0.2\nremote=10.64.0.1\ndns1=10.64.0.53\n");
    d.config("common", "");
    d.config("wanlink0", "type=wwan\ninterface=ppp0\nprio=1\ninterface-index=0\n"
                         "device=/dev/modemd0/ppp\ncard=0\nmode=ppp\nsim=0\nnumber=*99#\n"
                         "stype=6\napn=internet\n");
    auto &events = d.events();
    d.start();

    ASSERT_TRUE(d.waitLog("wanlink0: starting ppp", 30000)) << d.stderrText() << logText(d);
    EXPECT_TRUE(d.waitLog("wanlink0: link is attached"));
    ASSERT_TRUE(d.waitStatus("wanlink0/state", "up", 30000)) << logText(d);
    EXPECT_TRUE(d.waitHotlink("wanlink0"));
    EXPECT_EQ(d.status("wanlink0/address"), "10.64.0.2");
    EXPECT_EQ(d.status("wanlink0/regstate"), "registeredInHomeNetwork");
    EXPECT_EQ(d.status("wanlink0/rssi"), "-67");
    std::string routes;
    // The system log is read while waiting: a daemon whose log is not read blocks in it.
    EXPECT_TRUE(vgfix::waitUntil([&] {
        d.syslog.lines();
        routes.clear();
        d.ns.run({"ip", "route", "show"}, &routes);
        return routes.find("default") != std::string::npos &&
               routes.find("dev ppp0") != std::string::npos;
    })) << routes << logText(d);
    bool wanUp = false;
    for (const auto &e : events.read(8, 5000))
        wanUp = wanUp || (e.id == VGEVENT_WAN_UP && e.argument == 0);
    EXPECT_TRUE(wanUp) << logText(d);
    // The generated files are those pppd was called with.
    EXPECT_TRUE(root.exists("/etc/ppp/peers/wanlink0-chat"));
    std::vector<std::string> at;
    for (const auto &r : fake.records())
        at.push_back(r.text);
    EXPECT_NE(std::find(at.begin(), at.end(), "hayes 'AT+CGATT=1\r'"), at.end());

    ASSERT_TRUE(d.notify("wanlink0 deactivate"));
    EXPECT_TRUE(d.waitLog("wanlink0: stopping ppp process"));
    EXPECT_TRUE(d.waitStatus("wanlink0/state", "down"));
    EXPECT_TRUE(d.waitHotlink(""));
    EXPECT_TRUE(d.waitLog("received notification 'ppp-down'"));
    EXPECT_EQ(d.stop(), 0);
    if (::testing::Test::HasFailure())
        std::cerr << logText(d);
    // A stand-in that outlived the test would be found through its own pid file.
    const std::string own = "/tmp/pppstub-wanlink0.pid";
    if (root.exists(own)) {
        pid_t pid = std::atoi(root.read(own).c_str());
        if (pid > 0 && pid_alive(pid))
            ::kill(pid, SIGKILL);
    }
}

} // namespace
