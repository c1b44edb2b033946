// The road of a cellular connection on one simulated board: the real modemd with two
// simulated cards of two families (one SIM each), the real cell-warden with its SIM
// settings from the stand-in configuration daemon, the real uplink-warden with a WWAN PPP
// link on card 0 dialled by the stand-in pppd (and, where a test asks, an Ethernet DHCP
// link as the primary), surveyor pinging the links and lamp-warden on a fake LED class, all
// in one board root and one network namespace. Every step is observed from outside: files,
// links, the FIFO wake-ups as their readers log them, routes, events, the hook programs and
// the LED attributes. No timer of any daemon is shortened; the waits below are
// bounds, not expectations.
#include "board.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

using road::Board;

constexpr uint32_t kWanUp = 1u << 24 | 1u;

class CellularRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (namespaces, bind-mounted ptys, TUN)";
        board.reset(new Board());
    }
    void TearDown() override
    {
        // The whole log of a failed run, for the reader of the CI output.
        if (board && HasFailure())
            std::printf("---- log ----\n%s", board->logText("").c_str());
        board.reset();
    }

    // Steps 1 to 3 as far as modemd and cell-warden take them by themselves.
    void cardsUp(Board &b)
    {
        // 1. The master finds both cards and forks a worker for each.
        ASSERT_TRUE(b.step("1 cards found, workers forked", [&] {
            return b.log.has("launched card0 hawk with pid") && b.log.has("launched card1 hawk with pid");
        }, 40000)) << b.logText("modemd");

        // 2. Ports linked under "/dev/modemd%d", each card opened (alive file) and set up
        //    with its SIM and technology, which modemd keeps.
        ASSERT_TRUE(b.step("2 ports linked, cards alive, setups kept", [&] {
            for (const char *c : {"0", "1"}) {
                std::string card = c;
                if (b.root.read("/tmp/status/modemd/card" + card + "/alive") != "1\n" ||
                    !b.isLink("/dev/modemd" + card + "/app") || !b.isLink("/dev/modemd" + card + "/modem") ||
                    b.root.read("/etc/nvstatus/modemd/card" + card + "/sim") != card + "\n" ||
                    b.root.read("/etc/nvstatus/modemd/card" + card + "/tech") != "6\n")
                    return false;
            }
            return true;
        }, 30000)) << b.logText("wwan");

        // 3. After its setup each worker writes "1\n" into cell-warden's FIFO "configure"
        //    of its card, and cell-warden starts a configuration on it. (The configuration
        //    cell-warden starts by itself once it reaches the card's worker may come before
        //    the worker has kept the SIM on a busy machine: then it names no SIM.)
        ASSERT_TRUE(b.step("3 cell-warden woken by modemd", [&] {
            return b.log.has("wwan0: triggered cell-warden to configure me") &&
                   b.log.has("wwan1: triggered cell-warden to configure me") &&
                   b.log.count("wwan0: Configuration triggered") >= 2 &&
                   b.log.count("wwan1: Configuration triggered") >= 2 &&
                   b.log.has("wwan0: Configuration triggered (sim 0, stype 6)") &&
                   b.log.has("wwan1: Configuration triggered (sim 1, stype 6)");
        }, 30000)) << b.logText("wwan");
    }

    std::unique_ptr<Board> board;
};

// The cards come up while the Ethernet link becomes the hotlink: routes, name servers,
// hook program and event follow the DHCP lease; every daemon stops cleanly.
TEST_F(CellularRoad, CardsComeUpBesideTheEthernetHotlink)
{
    Board &b = *board;
    b.start(true);
    cardsUp(b);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(b.step("7 Ethernet link is the hotlink", [&] {
        return b.link("wanlink1/state") == "up" && b.hotlink() == "wanlink1" &&
               b.routes().find("default via 10.9.1.1 dev wan1") != std::string::npos;
    }, 60000)) << b.routes() << b.logText("wanlink1");
    EXPECT_NE(b.root.read("/tmp/resolv.conf").find("10.9.1.53"), std::string::npos)
        << b.root.read("/tmp/resolv.conf");
    EXPECT_TRUE(b.root.waitForCalls("/usr/local/sbin/wan-up", 1));
    bool wanUp = false;
    for (const auto &e : b.events.read(8, 3000))
        wanUp = wanUp || (e.id == kWanUp && e.argument == 1 && e.text.find("wan1") != std::string::npos &&
                          e.text.find("hotlink") != std::string::npos);
    EXPECT_TRUE(wanUp);
    // The WWAN link is the switchover link: not dialled while the primary is up.
    EXPECT_NE("up", b.link("wanlink0/state"));

    // surveyor pings the hotlink's peer and says so; lamp-warden left its start-up pattern
    // for the operation stage (right bank: solid green) and keeps both cellular slots dark,
    // no link using a card being up.
    ASSERT_TRUE(b.step("7 ping passes on the hotlink, LEDs in operation", [&] {
        return b.pingState() == "up" && b.led("status") == "green";
    }, 60000)) << b.logOf("surveyor") << b.leds();
    EXPECT_TRUE(b.log.has("ping1: successfully pinged primary host 10.9.1.1"));
    EXPECT_EQ("", b.pingState("wanlink0"));
    EXPECT_TRUE(b.log.has("lamp-warden: setting LEDs for startup stage"));
    EXPECT_EQ("status: green, wwan0: off, wwan1: off", b.leds());
    EXPECT_NE(b.watchdogRecords().find("ping,"), std::string::npos) << b.logOf("surveyor");

    // A worker killed: the master respawns it after its pause, the card comes up again and
    // cell-warden is woken once more; the hotlink stays where it is.
    const pid_t worker = b.workerPid(1);
    ASSERT_GT(worker, 0);
    const size_t configured1 = b.log.count("wwan1: Configuration triggered (sim 1, stype 6)");
    ::kill(worker, SIGKILL);
    ASSERT_TRUE(b.step("card 1's worker killed and respawned", [&] {
        return b.log.has("card1: pid " + std::to_string(worker) + " got killed by signal 9") &&
               b.log.has("respawning hawk for card1") && b.workerPid(1) > 0 && b.workerPid(1) != worker &&
               b.log.count("wwan1: card setup finished (automatic with sim 1)") == 2 &&
               b.log.count("wwan1: Configuration triggered (sim 1, stype 6)") > configured1;
    }, 30000)) << b.logText("card1") << b.logText("wwan1");
    EXPECT_EQ("1\n", b.root.read("/tmp/status/modemd/card1/alive"));
    EXPECT_EQ(1u, b.log.count("launched card0 hawk with pid"));
    EXPECT_EQ("wanlink1", b.hotlink());

    EXPECT_TRUE(b.log.matching("exits unexpectedly").empty());
    EXPECT_TRUE(b.allRunning());
    std::printf("%s", b.timeline().c_str());
    EXPECT_EQ("", b.stopAll());
    // uplink-warden took its links down on the way out and removed their status.
    EXPECT_FALSE(b.root.exists("/tmp/status/uplink-warden/wanlink1"));
    EXPECT_EQ(b.routes().find("default"), std::string::npos) << b.routes();
    // lamp-warden's last words on the panel: the status LED blinks red, the rest is dark.
    EXPECT_EQ("status: red blinking, wwan0: off, wwan1: off", b.leds());
}

// The WWAN link alone: steps 1 to 7 of the road through the control socket of modemd.
TEST_F(CellularRoad, WwanLinkComesUpStepByStep)
{
    Board &b = *board;
    b.start(false);
    cardsUp(b);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(b.root.exists("/var/run/modemd0/server"));

    // 3. (uplink-warden's side) The link asks modemd over the control socket to set the
    //    card up with its SIM and technology. modemd's "wanlink0 activate" follows only
    //    setups after the link holds the card: at the first one no link names card 0 yet.
    ASSERT_TRUE(b.step("3 uplink-warden's setup request served by modemd", [&] {
        return b.log.has("wwan0: uplink-warden runs 'setup' '0' '6'") &&
               b.log.has("wanlink0: triggered setup for card0");
    }, 60000)) << b.logText("wanlink0");

    // 4. cell-warden configures the card through "hayes" requests on the control socket
    //    and publishes the registration, service type and signal.
    ASSERT_TRUE(b.step("4 cell-warden configured and polled", [&] {
        return b.cell(0, "configState") == "finished" && !b.cell(0, "registrationState").empty() &&
               !b.cell(0, "serviceType").empty() && !b.cell(0, "rssi").empty();
    }, 90000)) << b.logText("wwan0");
    EXPECT_EQ("registeredInHomeNetwork", b.cell(0, "registrationState"));
    EXPECT_TRUE(b.atCommandSeen(0, "AT+CPIN?"));

    // 5. The link job attaches and starts pppd with the generated files.
    // A link that ran out of attempts meanwhile waits out its 45 s suspension first.
    ASSERT_TRUE(b.step("5 link job attached and dialling", [&] { return b.log.has("wanlink0: starting ppp"); },
                       150000))
        << b.logText("wanlink0");
    EXPECT_TRUE(b.root.exists("/etc/ppp/peers/wanlink0"));

    // 6. pppd's ip-up writes the addresses and "ppp-up"; the link comes up after its ping.
    ASSERT_TRUE(b.step("6 ppp-up, link up", [&] {
        return b.log.has("wanlink0: received notification 'ppp-up'") && b.link("wanlink0/state") == "up";
    }, 60000)) << b.logText("wanlink0");
    EXPECT_EQ("10.64.0.2", b.link("wanlink0/ppp/address"));

    // 7. The best up link becomes the hotlink: default route, name servers, hook program
    //    and the "wan-up" event follow.
    ASSERT_TRUE(b.step("7 hotlink, route, resolver, wan-up", [&] {
        return b.hotlink() == "wanlink0" && b.routes().find("default") != std::string::npos;
    }, 30000)) << b.routes();
    EXPECT_NE(b.routes().find("dev ppp0"), std::string::npos) << b.routes();
    EXPECT_NE(b.root.read("/tmp/resolv.conf").find("10.64.0.53"), std::string::npos)
        << b.root.read("/tmp/resolv.conf");
    EXPECT_TRUE(b.root.waitForCalls("/usr/local/sbin/wan-up", 1));
    bool wanUp = false;
    for (const auto &e : b.events.read(8, 3000))
        wanUp = wanUp || (e.id == kWanUp && e.argument == 0 && e.text.find("ppp0") != std::string::npos);
    EXPECT_TRUE(wanUp);

    // surveyor pings the peer through ppp0 and says so in the link's directory; lamp-warden
    // lights slot 0's LED solid, green for the signal of -73 dBm, and keeps slot 1 dark.
    ASSERT_TRUE(b.step("7 ping passes on the hotlink, slot 0's LED lit", [&] {
        return b.pingState() == "up" && b.led("wwan0") == "green";
    }, 60000)) << b.logOf("surveyor") << b.leds();
    EXPECT_EQ("up", b.pingState("wanlink0"));
    EXPECT_EQ("-73", b.link("wanlink0/rssi"));
    EXPECT_TRUE(b.log.has("ping0: successfully pinged primary host 10.64.0.1"));
    EXPECT_EQ("status: green, wwan0: green, wwan1: off", b.leds());

    // modemd is its master and one worker per card; each daemon is one process.
    EXPECT_EQ(3, b.usage("modemd").processes);
    for (const std::string &d : b.daemons()) {
        EXPECT_GT(b.usage(d).rssKb, 0) << d;
        if (d != "modemd") {
            EXPECT_EQ(1, b.usage(d).processes) << d;
        }
    }

    EXPECT_TRUE(b.log.matching("exits unexpectedly").empty());
    EXPECT_TRUE(b.allRunning());
    std::printf("%s", b.timeline().c_str());
    EXPECT_EQ("", b.stopAll());
    // surveyor removed its verdict on the way out.
    EXPECT_FALSE(b.root.exists("/tmp/status/uplink-warden/wanlink0/ping-state"));
}

// Failover and switchback on the same board: the Ethernet peer goes down, the WWAN link
// dials and becomes the hotlink; the peer comes back and the Ethernet link takes over again
// as the switchback rule says, the WWAN link being taken down.
TEST_F(CellularRoad, EthernetFailsOverToWwanAndSwitchesBack)
{
    Board &b = *board;
    b.start(true);
    cardsUp(b);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(b.step("Ethernet link is the hotlink, its ping passing", [&] {
        return b.hotlink() == "wanlink1" && b.pingState() == "up";
    }, 60000)) << b.logText("wanlink1") << b.logOf("surveyor");
    EXPECT_EQ("off", b.led("wwan0"));

    b.ethernetPeer(false);
    ASSERT_TRUE(b.step("failover: WWAN link is the hotlink", [&] {
        return b.hotlink() == "wanlink0" && b.link("wanlink0/state") == "up" &&
               b.routes().find("dev ppp0") != std::string::npos;
    }, 240000)) << b.logText("wanlink") << b.routes();
    EXPECT_NE("up", b.link("wanlink1/state"));
    EXPECT_NE(b.root.read("/tmp/resolv.conf").find("10.64.0.53"), std::string::npos);
    // The pings follow the hotlink; slot 0's LED lights.
    ASSERT_TRUE(b.step("failover: ping passes on the WWAN link, its LED lit", [&] {
        return b.pingState() == "up" && b.led("wwan0") == "green";
    }, 60000)) << b.logOf("surveyor") << b.leds();
    EXPECT_EQ("", b.pingState("wanlink1"));

    b.ethernetPeer(true);
    ASSERT_TRUE(b.step("switchback: Ethernet link is the hotlink again", [&] {
        return b.hotlink() == "wanlink1" && b.routes().find("default via 10.9.1.1 dev wan1") != std::string::npos;
    }, 240000)) << b.logText("wanlink") << b.routes();
    EXPECT_NE(b.root.read("/tmp/resolv.conf").find("10.9.1.53"), std::string::npos);
    // The WWAN link is taken down: its verdict goes and its LED goes dark; the pings pass on
    // the Ethernet link again.
    ASSERT_TRUE(b.step("switchback: WWAN link down, its LED dark, ping passing", [&] {
        return b.link("wanlink0/state") != "up" && b.led("wwan0") == "off" && b.pingState() == "up" &&
               b.pingState("wanlink0").empty();
    }, 60000)) << b.logText("wanlink0") << b.logOf("surveyor") << b.leds();

    EXPECT_TRUE(b.log.matching("exits unexpectedly").empty());
    EXPECT_TRUE(b.allRunning());
    std::printf("%s", b.timeline().c_str());
    EXPECT_EQ("", b.stopAll());
}

} // namespace
