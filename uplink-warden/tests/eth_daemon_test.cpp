// uplink-warden as a process with static Ethernet links on veth pairs to a peer namespace:
// requests through the FIFO, links that never get a carrier, and SIGTERM with links up.
#include "uplink_daemon.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <syslog.h>
#include <unistd.h>

namespace {

const char *kExe = UPLINK_WARDEN_EXE;

std::string link(int n, const std::string &iface, int prio, const std::string &extra = "")
{
    const std::string net = "10.9." + std::to_string(n);
    return "type=eth\ninterface=" + iface + "\nprio=" + std::to_string(prio) +
           "\nmode=static\naddress=" + net + ".2\nnetmask=255.255.255.0\ngateway=" + net +
           ".1\n" + extra;
}

class EthDaemon : public ::testing::Test {
protected:
    EthDaemon() : d(kExe)
    {
        d.config("common", "");
        d.root.link("/usr/sbin/ip", "/bin/ip");
        for (const char *hook : {"/usr/local/sbin/wan-up", "/usr/local/sbin/wan-down"})
            d.root.stub(hook, "");
        d.events();
    }
    // A veth pair wanN (router) to pN (peer), the peer end with the gateway address.
    void pair(int n, bool carrier)
    {
        const std::string wan = "wan" + std::to_string(n), p = "p" + std::to_string(n);
        d.ns.veth(wan, p, &peer);
        peer.must({"ip", "addr", "add", "10.9." + std::to_string(n) + ".1/24", "dev", p});
        if (carrier)
            peer.must({"ip", "link", "set", p, "up"});
    }
    std::string defaultRoute()
    {
        std::string out;
        d.ns.run({"ip", "route", "show", "default"}, &out);
        return out;
    }
    // The waits read the daemon's log while they wait: a daemon whose log lines nobody
    // reads blocks in syslog() once the socket's queue is full.
    bool until(const std::function<bool()> &cond, int timeoutMs = 20000)
    {
        return vgfix::waitUntil(
            [&] {
                d.syslog.lines();
                return cond();
            },
            timeoutMs);
    }
    bool waitStatus(const std::string &rel, const std::string &value, int timeoutMs = 20000)
    {
        return until([&] { return value.empty() ? !d.exists(rel) : d.status(rel) == value; },
                     timeoutMs);
    }
    bool waitHotlink(const std::string &target)
    {
        return until([&] { return d.hotlink() == target; });
    }
    // SIGTERM, reading the log while the daemon shuts down: its exit status or -1.
    int stop()
    {
        d.stop(15, 0);
        if (!until([&] { return !d.running(); }))
            return -1;
        return d.wait(0);
    }
    bool waitRoute(const std::string &part, int timeoutMs = 20000)
    {
        return until(
            [&] {
                std::string r = defaultRoute();
                return part.empty() ? r.empty() : r.find(part) != std::string::npos;
            },
            timeoutMs);
    }

    // Brings wanlink0 up, has put replace its ping-state file (a board path) and checks
    // that nothing is held up.
    void pingStateThatCannotBeRead(const std::function<void(const std::string &)> &put)
    {
        pair(0, true);
        d.config("wanlink0", link(0, "wan0", 1));
        d.start();
        ASSERT_TRUE(waitStatus("wanlink0/state", "up", 20000)) << d.stderrText() << logText();
        EXPECT_TRUE(waitHotlink("wanlink0"));
        const std::string pingState = std::string(uwharness::Daemon::kStatus) + "/wanlink0/ping-state";
        ::unlink(d.root.at(pingState).c_str());
        put(pingState);

        auto supervised = [&] { return d.syslog.matching("wanlink0: supervising").size(); };
        const size_t before = supervised();
        EXPECT_TRUE(until([&] { return supervised() >= before + 3; })) << logText();
        EXPECT_EQ(d.status("wanlink0/state"), "up");
        EXPECT_TRUE(d.syslog.matching("wanlink0: ping check failed").empty());

        ASSERT_TRUE(d.notify("wanlink0 deactivate"));
        EXPECT_TRUE(until([&] { return !d.syslog.matching("wanlink0: suspending link (state up) on request").empty(); }))
            << logText();
        EXPECT_TRUE(waitStatus("wanlink0/state", "down"));
        EXPECT_TRUE(waitHotlink(""));
        EXPECT_EQ(stop(), 0);
    }

    std::string logText()
    {
        std::string t;
        for (const auto &l : d.syslog.lines())
            t += l.message + "\n";
        return t;
    }

    uwharness::Daemon d;
    vgfix::NetNs peer;
};

} // namespace

TEST_F(EthDaemon, DeactivateAndActivateThroughTheFifo)
{
    pair(0, true);
    d.config("wanlink0", link(0, "wan0", 1));
    d.start();
    ASSERT_TRUE(waitStatus("wanlink0/state", "up", 20000)) << d.stderrText() << logText();
    EXPECT_TRUE(waitHotlink("wanlink0"));
    EXPECT_TRUE(waitRoute("default via 10.9.0.1 dev wan0")) << defaultRoute();
    EXPECT_EQ(d.status("wanlink0/address"), "10.9.0.2");

    ASSERT_TRUE(d.notify("wanlink0 deactivate"));
    EXPECT_TRUE(d.waitLog("wanlink0: suspending link (state up) on request"));
    EXPECT_TRUE(waitStatus("wanlink0/state", "down"));
    EXPECT_TRUE(waitHotlink(""));
    EXPECT_TRUE(waitRoute("")) << defaultRoute();
    // It stays down: the hotlink that went away is suspended too, and the request's 3600 s
    // apply to both bits.
    EXPECT_TRUE(d.waitLog("wanlink0: still waiting 35", 15000)) << logText();
    EXPECT_EQ(d.status("wanlink0/state"), "down");

    // "activate" clears the manual bit; with no hotlink the election lifts the automatic one
    // of its next candidate, and the link comes up again.
    ASSERT_TRUE(d.notify("wanlink0 activate"));
    EXPECT_TRUE(d.waitLog("wanlink0: unsuspending link on request"));
    EXPECT_TRUE(d.waitLog("wanlink0: switchover link is unsuspended now", 15000)) << logText();
    EXPECT_TRUE(waitStatus("wanlink0/state", "up", 30000)) << logText();
    EXPECT_TRUE(waitRoute("default via 10.9.0.1 dev wan0")) << defaultRoute();
    EXPECT_EQ(stop(), 0);
}

TEST_F(EthDaemon, LinkWithoutCarrierDialsUntilItsTimeoutAgainAndAgain)
{
    pair(0, false);
    d.config("wanlink0", link(0, "wan0", 1));
    d.start();
    EXPECT_TRUE(waitStatus("wanlink0/state", "dialing", 20000)) << d.stderrText() << logText();
    EXPECT_TRUE(d.waitLog("wanlink0: interface wan0 has no link yet"));
    EXPECT_TRUE(d.waitLog("wanlink0: link is dialing too long", 45000));
    EXPECT_TRUE(waitStatus("wanlink0/dial-failures", "1"));
    // A lone link is suspended for 5 s and dials again.
    EXPECT_TRUE(d.waitLog("wanlink0: switchover link is suspended for 5s"));
    EXPECT_TRUE(waitStatus("wanlink0/dial-attempts", "2", 20000));
    EXPECT_TRUE(d.syslog.matching("becomes up").empty());
    EXPECT_EQ(stop(), 0);
}

TEST_F(EthDaemon, SigtermTakesUpLinksDownWithTheirRoutesAndDirectories)
{
    pair(0, true);
    pair(1, true);
    d.config("wanlink0", link(0, "wan0", 1));
    d.config("wanlink1", link(1, "wan1", 2, "permanent=1\n"));
    d.start();
    ASSERT_TRUE(waitStatus("wanlink0/state", "up", 20000)) << d.stderrText() << logText();
    ASSERT_TRUE(waitStatus("wanlink1/state", "up", 20000));
    EXPECT_TRUE(waitHotlink("wanlink0"));
    EXPECT_TRUE(waitRoute("default via 10.9.0.1 dev wan0")) << defaultRoute();
    d.events().drain();

    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(d.syslog.matching("removing all wanlinks").empty());
    EXPECT_FALSE(d.exists("wanlink0"));
    EXPECT_FALSE(d.exists("wanlink1"));
    EXPECT_EQ(defaultRoute(), "");
    std::string addrs;
    d.ns.run({"ip", "-4", "-o", "addr", "show"}, &addrs);
    EXPECT_EQ(addrs.find("10.9."), std::string::npos) << addrs;
    // Both links went down: the down event for each, with the interface as text.
    std::vector<std::string> downs;
    for (const auto &e : d.events().drain())
        if (e.id == (1u << 24 | 2u))
            downs.push_back(e.text);
    EXPECT_EQ(downs, (std::vector<std::string>{"wan0", "wan1"}));
}

// A FIFO put in place of the ping-state file of an up link reads as no verdict, and so
// does a link to a file that is regular but makes a read wait (/proc/kmsg): the daemon goes
// on supervising the link (which stays up), serving the notify FIFO, electing and ending
// on SIGTERM, instead of waiting in open() for a writer or in read() for a kernel message.
TEST_F(EthDaemon, AFifoAsThePingStateFileHoldsNothingUp)
{
    pingStateThatCannotBeRead([&](const std::string &path) { d.root.fifo(path); });
}

TEST_F(EthDaemon, ALinkToKmsgAsThePingStateFileHoldsNothingUp)
{
    std::string noKmsg;
    if (!kmsgDrained(&noKmsg))
        GTEST_SKIP() << noKmsg;
    pingStateThatCannotBeRead([&](const std::string &path) { d.root.link(path, "/proc/kmsg"); });
}
