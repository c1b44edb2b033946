// Faults on the simulated board of the cellular road, each while the WWAN link on card 0 is
// the hotlink: the card drops off the bus, a SIM holder changes, a card worker is killed,
// modemd is stopped or killed and started again. Each is observed from outside (logs,
// status files, routes, events, what the simulated cards saw), and after each the board
// must have settled: every daemon running, no status file stale, resident memory flat. No
// timer of any daemon is shortened; the waits are bounds, not expectations.
#include "board.h"
#include "card_steps.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using road::Board;

constexpr uint32_t kWanUp = 1u << 24 | 1u;
constexpr uint32_t kWanDown = 1u << 24 | 2u;

// Growth of a daemon's resident set from the warm-up sample to the end of its test that
// still counts as flat. A daemon that leaks per request, per reconnect or per reset in this
// run grows by far more; the allocator keeps freed pages resident for reuse, so small
// growth proves nothing either way (the sanitizer build's leak check at each daemon's exit
// covers the rest).
constexpr long kFlatKb = 6 * 1024;

// Under the address sanitizer a daemon's freed blocks wait in a quarantine of up to 256 MB
// before reuse, so its resident set grows with its rate of allocation, leak or not. The
// daemons of these tests get a small quarantine: their resident set then follows what they
// hold. (Read by the sanitizer runtime of the programs started later; nothing else.)
void smallQuarantine()
{
    const char *set = std::getenv("ASAN_OPTIONS");
    std::string options = set != nullptr ? set : "";
    if (options.find("quarantine_size_mb") != std::string::npos)
        return;
    options += (options.empty() ? "" : ":") + std::string("quarantine_size_mb=1");
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

class CellularFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (namespaces, bind-mounted ptys, TUN)";
        smallQuarantine(); // before the board's threads start
        board.reset(new Board());
    }
    void TearDown() override
    {
        if (board && HasFailure())
            std::printf("---- log ----\n%s", board->logText("").c_str());
        board.reset();
    }

    // The WWAN-only board up to its hotlink on card 0; then the warm-up memory sample.
    void linkUp()
    {
        Board &b = *board;
        b.start(false);
        ASSERT_TRUE(b.step("WWAN link is the hotlink", [&] {
            return b.hotlink() == "wanlink0" && b.link("wanlink0/state") == "up" &&
                   b.routes().find("dev ppp0") != std::string::npos;
        }, 240000)) << b.logText("wanlink0") << b.routes();
        ASSERT_TRUE(b.step("cell-warden configured card 0", [&] {
            return b.cell(0, "configState") == "finished" &&
                   b.cell(0, "registrationState") == "registeredInHomeNetwork";
        }, 90000)) << b.logText("wwan0");
        for (const std::string &d : b.daemons())
            warm[d] = b.usage(d);
        // A configuration of the start-up may fail while the card's worker is not up yet on
        // a busy machine (cell-warden configures again once it is); the faults count after.
        configFailedAtWarmUp = b.log.count("wwan0: Configuration failed!");
    }

    // Events raised so far (collected, since each read consumes them).
    const std::vector<vgfix::EventRecord> &events()
    {
        for (auto &e : board->events.drain())
            seen.push_back(e);
        return seen;
    }
    size_t eventCount(uint32_t id)
    {
        size_t n = 0;
        for (const auto &e : events())
            n += e.id == id && e.argument == 0;
        return n;
    }

    // What does not yet match a settled board after a fault ("" when all does): the link is
    // the hotlink again with its route, both cards alive and not resetting, cell-warden's
    // view of card 0 current.
    std::string unsettled()
    {
        Board &b = *board;
        std::string out;
        auto want = [&](bool ok, const std::string &what) {
            if (!ok)
                out += what + "; ";
        };
        const std::string routes = b.routes();
        want(b.hotlink() == "wanlink0", "hotlink '" + b.hotlink() + "'");
        want(b.link("wanlink0/state") == "up", "wanlink0/state '" + b.link("wanlink0/state") + "'");
        want(routes.find("default via 10.64.0.1 dev ppp0") != std::string::npos, "no default route via ppp0");
        for (const char *card : {"card0", "card1"}) {
            const std::string dir = std::string("/tmp/status/modemd/") + card;
            want(b.root.exists(dir + "/alive"), std::string(card) + "/alive missing");
            want(!b.root.exists(dir + "/reset"), std::string(card) + "/reset left");
        }
        want(!b.root.exists("/tmp/status/modemd/reset"), "modemd/reset left");
        want(b.cell(0, "configState") == "finished", "configState '" + b.cell(0, "configState") + "'");
        want(b.cell(0, "registrationState") == "registeredInHomeNetwork",
             "registrationState '" + b.cell(0, "registrationState") + "'");
        want(b.cell(0, "simStatus") == "unlocked", "simStatus '" + b.cell(0, "simStatus") + "'");
        want(!b.cell(0, "rssi").empty(), "rssi empty");
        return out;
    }

    // The board after a fault has settled, every daemon running with its processes and
    // nothing ended unexpectedly.
    void settled()
    {
        Board &b = *board;
        ASSERT_TRUE(b.step("settled", [&] { return unsettled().empty(); }, 120000))
            << unsettled() << "\n" << b.routes() << b.logText("wanlink0");
        EXPECT_EQ("10.64.0.2", b.link("wanlink0/ppp/address"));
        EXPECT_EQ("0", b.link("wanlink0/card"));
        EXPECT_NE(b.root.read("/tmp/resolv.conf").find("10.64.0.53"), std::string::npos);
        EXPECT_EQ(3, b.usage("modemd").processes);
        EXPECT_TRUE(b.allRunning());
        EXPECT_TRUE(b.log.matching("exits unexpectedly").empty()) << b.logText("exits unexpectedly");
        // Every configuration of card 0 that a fault started (a new worker's wake-up, a
        // reset) went through on the control socket.
        EXPECT_EQ(configFailedAtWarmUp, b.log.count("wwan0: Configuration failed!")) << b.logText("wwan0: Conf");
    }

    // Each daemon's resident set at the end against its warm-up sample.
    void memoryFlat()
    {
        Board &b = *board;
        for (const std::string &d : b.daemons()) {
            Board::Usage now = b.usage(d);
            EXPECT_GT(now.rssKb, 0) << d;
            EXPECT_LT(now.rssKb - warm[d].rssKb, kFlatKb)
                << d << ": " << warm[d].rssKb << " kB after warm-up, " << now.rssKb << " kB at the end";
            std::printf("%-14s %6ld kB after warm-up, %6ld kB at the end\n", d.c_str(), warm[d].rssKb,
                        now.rssKb);
        }
    }

    void finish()
    {
        Board &b = *board;
        std::printf("%s", b.timeline().c_str());
        EXPECT_EQ("", b.stopAll());
    }

    std::unique_ptr<Board> board;
    std::map<std::string, Board::Usage> warm;
    size_t configFailedAtWarmUp = 0;
    std::vector<vgfix::EventRecord> seen;
};

// The card falls off the bus under the running link: modemd's worker sees its port fail,
// resets the card by a power cycle of its slot, the link goes down with its route and
// comes back once the card is set up again.
TEST_F(CellularFaults, CardDroppedFromTheBusIsResetAndTheLinkComesBack)
{
    linkUp();
    if (HasFatalFailure())
        return;
    Board &b = *board;
    const size_t mark0 = b.cards[0]->eventCount(), mark1 = b.cards[1]->eventCount();
    const size_t ups = eventCount(kWanUp), downs = eventCount(kWanDown);
    const pid_t worker = b.workerPid(0);
    const int devnum = b.cards[0]->devnum();

    b.dropCard(0);
    ASSERT_TRUE(b.step("card 0 reset by modemd", [&] {
        return b.log.has("wwan0: resetting me909") && b.log.has("wwan0: power-cycling slot 0") &&
               b.log.has("wwan0: me909 has been reset (now at sim 0)");
    }, 120000)) << b.logText("wwan0");
    EXPECT_EQ("power=inactive power=active ", mdtest::resetSteps(*b.cards[0], mark0));
    EXPECT_NE(devnum, b.cards[0]->devnum());

    ASSERT_TRUE(b.step("link down, wan-down raised", [&] { return eventCount(kWanDown) > downs; }, 120000))
        << b.logText("wanlink0");
    ASSERT_TRUE(b.step("link back up, wan-up raised", [&] {
        return eventCount(kWanUp) > ups && b.hotlink() == "wanlink0";
    }, 240000)) << b.logText("wanlink0");
    EXPECT_TRUE(b.root.waitForCalls("/usr/local/sbin/wan-down", 1));

    settled();
    // The reset ran inside the worker; card 1 saw nothing of it.
    EXPECT_EQ(worker, b.workerPid(0));
    EXPECT_EQ(1u, b.log.count("launched card0 hawk with pid"));
    EXPECT_EQ("", mdtest::resetSteps(*b.cards[1], mark1));
    EXPECT_FALSE(b.log.has("wwan1: resetting"));
    memoryFlat();
    finish();
}

// A SIM holder changes: the master asks the worker of the card wired to that holder, and
// only that one, to reset; the link on the other card never notices.
TEST_F(CellularFaults, SimHolderChangeResetsOnlyTheCardWiredToIt)
{
    linkUp();
    if (HasFatalFailure())
        return;
    Board &b = *board;
    const size_t mark0 = b.cards[0]->eventCount(), mark1 = b.cards[1]->eventCount();
    const size_t downs = eventCount(kWanDown);
    const pid_t worker0 = b.workerPid(0), worker1 = b.workerPid(1);

    // The SIM taken out of card 1's holder, then a SIM put into it.
    struct Change {
        bool inserted;
        const char *reported;
    };
    const Change changes[] = {{false, "sim1 has been removed"}, {true, "sim1 has been inserted"}};
    size_t n = 0;
    for (const Change &c : changes) {
        ++n;
        b.simHolder(1, c.inserted);
        ASSERT_TRUE(b.step(c.reported, [&] {
            return b.log.has(c.reported) && b.log.count("triggering reset of wwan1") == n &&
                   b.log.count("wwan1: mc7710 has been reset (now at sim 1)") == n;
        }, 120000)) << b.logText("sim") << b.logText("wwan1");
        // The reset request crossed card 1's control socket to card 1's worker.
        size_t served = 0;
        for (const auto &l : b.log.matching("wwan1: modemd runs 'reset'"))
            served += l.pid == worker1;
        EXPECT_EQ(n, served) << b.logText("runs 'reset'");
    }
    EXPECT_EQ("power=inactive power=active power=inactive power=active ", mdtest::resetSteps(*b.cards[1], mark1));

    // Nothing else was reset: not card 0, not a worker; the link stayed the hotlink.
    EXPECT_EQ("", mdtest::resetSteps(*b.cards[0], mark0));
    EXPECT_FALSE(b.log.has("triggering reset of wwan0"));
    EXPECT_FALSE(b.log.has("wwan0: resetting"));
    EXPECT_TRUE(b.log.matching("wwan0: modemd runs").empty());
    EXPECT_EQ(worker0, b.workerPid(0));
    EXPECT_EQ(worker1, b.workerPid(1));
    EXPECT_EQ(downs, eventCount(kWanDown));
    EXPECT_EQ("wanlink0", b.hotlink());

    settled();
    EXPECT_EQ("1\n", b.root.read("/proc/sysinfo/sim1/state"));
    EXPECT_EQ("1\n", b.root.read("/etc/nvstatus/modemd/card1/sim"));
    memoryFlat();
    finish();
}

// Card 0's worker killed while cell-warden and uplink-warden are its clients: the master
// starts a new one, whose control socket the clients reach again with their next request.
TEST_F(CellularFaults, KilledWorkerIsRespawnedAndItsClientsReconnect)
{
    linkUp();
    if (HasFatalFailure())
        return;
    Board &b = *board;
    const pid_t worker = b.workerPid(0);
    ASSERT_GT(worker, 0);
    ASSERT_FALSE(b.logText("wwan0: cell-warden runs 'hayes'").empty());

    ::kill(worker, SIGKILL);
    pid_t fresh = -1;
    ASSERT_TRUE(b.step("card 0's worker respawned", [&] {
        fresh = b.workerPid(0);
        return b.log.has("card0: pid " + std::to_string(worker) + " got killed by signal 9") &&
               b.log.has("respawning hawk for card0") && fresh > 0 && fresh != worker &&
               b.log.count("wwan0: card setup finished (automatic with sim 0)") >= 2;
    }, 60000)) << b.logText("card0") << b.logText("wwan0");

    // The clients' requests reach the new worker and succeed.
    ASSERT_TRUE(b.step("cell-warden served by the new worker", [&] {
        for (const auto &l : b.log.matching("wwan0: cell-warden runs 'hayes'"))
            if (l.pid == fresh)
                return true;
        return false;
    }, 90000)) << b.logText("wwan0");
    // The link stayed up: pppd holds its own port. uplink-warden's next requests come with
    // the next dial, after the peer hangs up.
    EXPECT_EQ("up", b.link("wanlink0/state"));
    const pid_t pppd = std::atoi(b.root.read("/tmp/pppstub-wanlink0.pid").c_str());
    ASSERT_GT(pppd, 0);
    ::kill(pppd, SIGTERM);
    ASSERT_TRUE(b.step("uplink-warden served by the new worker", [&] {
        for (const auto &l : b.log.matching("wwan0: uplink-warden runs"))
            if (l.pid == fresh)
                return true;
        return false;
    }, 240000)) << b.logText("wwan0") << b.logText("wanlink0");

    settled();
    EXPECT_EQ(2u, b.log.count("launched card0 hawk with pid"));
    EXPECT_EQ(1u, b.log.count("launched card1 hawk with pid"));
    EXPECT_FALSE(b.log.has("wwan0: resetting"));
    memoryFlat();
    finish();
}

// modemd stopped by the board's init, then killed outright: its workers end with it each
// time; the init starts it again and the clients find the new workers.
TEST_F(CellularFaults, ModemdStoppedOrKilledIsStartedAgainAndItsClientsReconnect)
{
    linkUp();
    if (HasFatalFailure())
        return;
    Board &b = *board;
    struct Round {
        int signal;
        bool stopsCleanly; // the master stops its workers itself and ends with status 0
    };
    const Round rounds[] = {{SIGTERM, true}, {SIGKILL, false}};
    size_t launches = 1;
    for (const Round &r : rounds) {
        SCOPED_TRACE(r.signal);
        const pid_t worker0 = b.workerPid(0), worker1 = b.workerPid(1);
        int status = -1;
        ASSERT_TRUE(b.signalAndWait("modemd", r.signal, &status, 30000));
        if (r.stopsCleanly) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(b.log.has("all hawks down"));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        // Both workers are gone before a new master launches others.
        for (pid_t w : {worker0, worker1}) {
            EXPECT_TRUE(vgfix::waitUntil([&] {
                return r.stopsCleanly ? ::kill(w, 0) != 0
                                      : b.log.has("pid " + std::to_string(w) + " got signal 15, going down");
            }, 10000)) << "worker " << w << " outlived its master";
        }

        ASSERT_TRUE(b.restart("modemd"));
        ++launches;
        pid_t fresh = -1;
        ASSERT_TRUE(b.step("modemd started again", [&] {
            fresh = b.workerPid(0);
            return b.log.count("launched card0 hawk with pid") == launches &&
                   b.log.count("launched card1 hawk with pid") == launches &&
                   b.log.count("wwan0: card setup finished (automatic with sim 0)") >= launches &&
                   b.log.count("wwan1: card setup finished (automatic with sim 1)") >= launches;
        }, 60000)) << b.logText("modemd");
        ASSERT_TRUE(b.step("cell-warden served by the new worker", [&] {
            for (const auto &l : b.log.matching("wwan0: cell-warden runs 'hayes'"))
                if (l.pid == fresh)
                    return true;
            return false;
        }, 90000)) << b.logText("wwan0");
        settled();
        if (HasFatalFailure())
            return;
    }
    memoryFlat();
    finish();
}

} // namespace
