// The real modemd started in a board root, with simulated cards and the syslog capture.
#include "daemon_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <chrono>
#include <fstream>
#include <syslog.h>
#include <regex>
#include <sstream>

using mdtest::Daemon;

namespace {

// Adds two helpers that read what the daemon left behind: the captured syslog lines, and /proc
// entries of its processes.
struct Master : mdtest::DaemonFixture {
    // The pid named by a line "launched card%d hawk with pid %d" (the n-th such line).
    int hawkPid(int card, size_t nth = 0)
    {
        // The card number is built into the pattern, so the lines of other cards never count. Only
        // the digits of the pid are captured.
        std::regex re("launched card" + std::to_string(card) + " hawk with pid ([0-9]+)");
        size_t seen = 0;
        for (const auto &l : cap->lines()) {
            std::smatch m;
            // The post-increment compares the count from before this match, so nth 0 returns the
            // first launch line and nth 1 the second, such as a respawn. Because of the
            // short-circuit, only matching lines are counted.
            if (std::regex_search(l.message, m, re) && seen++ == nth)
                return std::stoi(m[1]);
        }
        // Means fewer than nth + 1 launch lines were logged so far. Callers poll with waitUntil
        // until the result is positive.
        return -1;
    }
    // Returns the raw /proc cmdline, whose arguments are separated by NUL bytes. That is why
    // callers match with find at position 0 and not with equality.
    std::string cmdline(int pid)
    {
        // When the process is gone the file cannot be opened, and the string comes back empty.
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST_F(Master, UsageOnHelpAndUnknownOptions)
{
    // Both the help option and an unknown option must print the same usage text and exit with code
    // 1.
    for (const char *opt : {"-h", "-x"}) {
        Daemon d;
        ASSERT_TRUE(d.start({opt}));
        ASSERT_TRUE(d.wait(5000));
        EXPECT_EQ(1, d.exitCode()) << opt;
        // The substr from "Usage" skips any text written before it, such as a complaint about the
        // unknown option.
        EXPECT_EQ("Usage: modemd [-rhdvp]\n\n"
                  "   -r      respawn hawks\n"
                  "   -d      dump frames\n"
                  "   -p      enable power management\n"
                  "   -v      increase verbosity\n"
                  "   -h      print help\n\n",
                  d.stderrText.substr(d.stderrText.find("Usage")))
            << opt;
    }
}

TEST_F(Master, NoCardsMeansAllHawksDown)
{
    // With no card in the board root, the master has no hawk to wait for, so it ends on its own
    // with status 0.
    Daemon d;
    ASSERT_TRUE(d.start({"-v"}));
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(0, d.exitCode());
    EXPECT_TRUE(cap->waitFor("all hawks down", 1000));
    EXPECT_TRUE(cap->waitFor("exiting", 1000));
    EXPECT_FALSE(cap->matching("starting up").empty());
    EXPECT_FALSE(cap->matching("increasing verbosity").empty());
    // The status directory must exist even when no card was found.
    EXPECT_TRUE(root.exists("/tmp/status/modemd"));
}

TEST_F(Master, UnknownTypeEndsTheHawkAndOnlyRespawnLaunchesItAgain)
{
    // A card type the daemon does not know makes its hawk exit with code 1.
    vgfix::wwanCard(root, 0, "xz100", 0);
    {
        Daemon d;
        ASSERT_TRUE(d.start({}));
        ASSERT_TRUE(d.wait(5000));
        EXPECT_EQ(0, d.exitCode());
        EXPECT_FALSE(cap->matching("wwan0: unknown card family for xz100").empty());
        EXPECT_FALSE(cap->matching("exits unexpectedly").empty());
        EXPECT_FALSE(cap->matching("exits with code 1").empty());
        // Without -r, the hawk's exit is logged but nothing is launched again.
        EXPECT_TRUE(cap->matching("respawning").empty());
        // The hawk's lines come from the detached process (its descriptors 0-16 closed).
        auto found = cap->matching("card0: starting hawk");
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ("modemd", found[0].ident);
        // The card's status and nvstatus directories are created before the type is rejected.
        EXPECT_TRUE(root.exists("/tmp/status/modemd/card0/urc"));
        EXPECT_TRUE(root.exists("/etc/nvstatus/modemd/card0"));
    }
    // Clears the first run's lines so the waits below only see the -r run.
    cap->clear();
    Daemon d;
    ASSERT_TRUE(d.start({"-r"}));
    ASSERT_TRUE(cap->waitFor("exits with code 1", 3000));
    // The time is taken when the exit is seen, so the 2900 ms lower bound below measures the
    // respawn delay with a little slack.
    auto ended = std::chrono::steady_clock::now();
    // Launched again about 3 s after the first hawk's end was noticed.
    ASSERT_TRUE(cap->waitFor("respawning hawk for card0", 6000));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(2900));
    // The second launch line (nth 1) proves a new hawk was actually started after the respawn
    // message.
    ASSERT_TRUE(vgfix::waitUntil([&] { return hawkPid(0, 1) > 0; }, 30000));
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(0, d.exitCode());
}

TEST_F(Master, HawksRunIntoTheirLoopAndStopOnSigterm)
{
    vgfix::BoardRoot &r = root;
    modemsim::SimOptions o0;
    o0.card = 0;
    o0.model = "mc7710";
    modemsim::SimOptions o1;
    o1.card = 1;
    o1.model = "em820";
    modemsim::ModemSim sim0(r, o0), sim1(r, o1);
    // A reset flag set before start. Card 1's hawk is expected to remove it during its setup.
    root.write("/tmp/status/modemd/card1/reset", "1\n");
    Daemon d;
    // -r keeps respawn on. The two -v options raise verbosity so that debug lines reach the
    // capture.
    ASSERT_TRUE(d.start({"-r", "-v", "-v"}));
    ASSERT_TRUE(cap->waitFor("wwan0: found mc7710 on slot 0 (DIRECTIP PPP)", 5000));
    ASSERT_TRUE(cap->waitFor("wwan1: found em820 on slot 1 (PPP)", 5000));
    int h0 = hawkPid(0), h1 = hawkPid(1);
    ASSERT_GT(h0, 0);
    ASSERT_GT(h1, 0);
    // Debug lines show at info priority under -v.
    ASSERT_TRUE(cap->waitFor("setting op functions for mc7710", 2000));
    // Debug messages are logged at LOG_INFO priority, not LOG_DEBUG.
    EXPECT_EQ(LOG_INFO, cap->matching("setting op functions for mc7710")[0].priority);
    // Step 13 removed the card's reset flag; the hawks stay in their loop.
    EXPECT_TRUE(vgfix::waitUntil([&] { return !root.exists("/tmp/status/modemd/card1/reset"); }, 30000));
    ::usleep(700000);
    // Signal 0 only checks that the pid exists. After 700 ms in the loop, both hawks must still be
    // alive.
    EXPECT_EQ(0, ::kill(h0, 0));
    EXPECT_EQ(0, ::kill(h1, 0));
    EXPECT_TRUE(cap->matching("exits unexpectedly").empty());

    // Process names.
    EXPECT_EQ(0u, cmdline(d.pid).find(std::string("modemd\0", 7)));
    // Each hawk renames itself after its card, so a hawk is told apart from the master by its
    // name.
    EXPECT_EQ(0u, cmdline(h0).find("modemd0"));
    EXPECT_EQ(0u, cmdline(h1).find("modemd1"));
    std::ifstream comm("/proc/" + std::to_string(h1) + "/comm");
    std::string name;
    std::getline(comm, name);
    // getline drops the newline that comm ends with.
    EXPECT_EQ("modemd1", name);

    // SIGUSR1 reaches every hawk: each re-reads its level.
    ::kill(d.pid, SIGUSR1);
    // The master logs the signal and passes it on, and each hawk then re-reads its level.
    ASSERT_TRUE(cap->waitFor("got plover signal 10, adjusting loglevels", 3000));
    // Bit 1 marks an announcement from h0 and bit 2 one from h1, so 3 means both hawks re-read
    // their level.
    EXPECT_TRUE(vgfix::waitUntil([&] {
        int seen = 0;
        for (const auto &l : cap->matching("[loglevel for modemd set to 7]"))
            seen |= (l.pid == h0 ? 1 : 0) | (l.pid == h1 ? 2 : 0);
        return seen == 3;
    }, 3000));

    // SIGTERM: SIGQUIT to the hawks, no respawn even with -r.
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(0, d.exitCode());
    // SIGTERM makes the master stop its hawks and exit 0. Even with -r, no respawn may follow.
    EXPECT_FALSE(cap->matching("got signal 15, killing hawks").empty());
    EXPECT_FALSE(cap->matching("all hawks down").empty());
    EXPECT_FALSE(cap->matching("exiting").empty());
    EXPECT_TRUE(cap->matching("respawning").empty());
    // Both hawk pids must be gone once the master has exited.
    EXPECT_NE(0, ::kill(h0, 0));
    EXPECT_NE(0, ::kill(h1, 0));
}

// A master killed outright cannot stop its hawks: they end by themselves, so that a master
// started again is alone with the cards.
TEST_F(Master, HawksEndWithAKilledMaster)
{
    modemsim::SimOptions o;
    o.model = "mc7710";
    modemsim::ModemSim sim(root, o);
    Daemon d;
    ASSERT_TRUE(d.start({"-r"}));
    // Waits until the hawk is fully up before the master is killed.
    ASSERT_TRUE(cap->waitFor("wwan0: created server at", 15000));
    int h = hawkPid(0);
    ASSERT_GT(h, 0);
    ::kill(d.pid, SIGKILL);
    ASSERT_TRUE(d.wait(5000));
    // The orphaned hawk itself receives SIGTERM and logs its own end.
    const bool ended = cap->waitFor("pid " + std::to_string(h) + " got signal 15, going down", 5000);
    EXPECT_TRUE(ended);
    // Without this kill, a hawk that did not end would outlive the test.
    if (!ended)
        ::kill(h, SIGKILL); // an orphan would hold the card's ports after the test
    // Nothing may respawn, since no master is left.
    EXPECT_TRUE(cap->matching("respawning").empty());
}

// Started with SIGQUIT ignored (a background job of a shell): the hawks still end when the
// master stops them, and the master with them.
TEST_F(Master, SigtermStopsHawksAlsoWhenStartedWithSigquitIgnored)
{
    modemsim::SimOptions o;
    o.model = "mc7710";
    modemsim::ModemSim sim(root, o);
    Daemon d;
    // SIG_IGN is set only around start so the forked daemon inherits it, because ignored signals
    // stay ignored across exec. It is then restored at once so the test process is not affected.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGQUIT, &ignore, &saved);
    const bool started = d.start({"-r"});
    ::sigaction(SIGQUIT, &saved, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(cap->waitFor("wwan0: created server at", 15000));
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(0, d.exitCode());
    // The master must still end its hawks and then finish itself.
    EXPECT_TRUE(cap->waitFor("all hawks down", 1000));
}

TEST_F(Master, KilledHawkIsLoggedAndRespawnedOnlyWithR)
{
    modemsim::SimOptions o;
    o.model = "mc7710";
    modemsim::ModemSim sim(root, o);
    Daemon d;
    ASSERT_TRUE(d.start({"-r"}));
    ASSERT_TRUE(cap->waitFor("wwan0: found mc7710", 5000));
    int h = hawkPid(0);
    ASSERT_GT(h, 0);
    ::kill(h, SIGKILL);
    // A hawk killed from outside is logged with the signal number under its card and pid.
    ASSERT_TRUE(cap->waitFor("card0: pid " + std::to_string(h) + " got killed by signal 9", 3000));
    ASSERT_TRUE(cap->waitFor("respawning hawk for card0", 5000));
    ASSERT_TRUE(vgfix::waitUntil([&] { return hawkPid(0, 1) > 0; }, 30000));
    // The respawned hawk is the second launch line for card 0.
    int again = hawkPid(0, 1);
    // Waits until the new hawk has taken its card's name before signalling it.
    ASSERT_TRUE(vgfix::waitUntil([&] { return cmdline(again).find("modemd0") == 0; }, 30000));
    // An expired watchdog alarm ends a hawk at once: logged, status 0.
    ASSERT_TRUE(cap->waitFor("wwan0: found mc7710", 3000));
    ::usleep(300000);
    ::kill(again, SIGALRM);
    // SIGALRM ends the hawk at once, and it exits with status 0, not as if killed.
    ASSERT_TRUE(cap->waitFor("pid " + std::to_string(again) + " got signal 14, going down", 3000));
    ASSERT_TRUE(cap->waitFor("pid " + std::to_string(again) + " exits with code 0", 3000));
    ::kill(d.pid, SIGTERM);
    // A longer limit than in the other tests for the master's end after the respawn.
    ASSERT_TRUE(d.wait(8000));

    // Without -r the slot stays empty and the master keeps running while others live.
    cap->clear();
    // The second run uses two cards, so that the master still has a live hawk after card 0's hawk
    // is killed.
    modemsim::SimOptions o1;
    o1.card = 1;
    o1.model = "em820";
    modemsim::ModemSim sim1(root, o1);
    Daemon d2;
    ASSERT_TRUE(d2.start({}));
    ASSERT_TRUE(cap->waitFor("wwan1: found em820", 5000));
    ASSERT_TRUE(cap->waitFor("wwan0: found mc7710", 5000));
    int k = hawkPid(0);
    ::kill(k, SIGKILL);
    ASSERT_TRUE(cap->waitFor("got killed by signal 9", 3000));
    ::usleep(500000);
    // Without -r the killed hawk stays down. The master and card 1's hawk keep running.
    EXPECT_TRUE(cap->matching("respawning").empty());
    EXPECT_EQ(0, ::kill(d2.pid, 0));
    EXPECT_EQ(0, ::kill(hawkPid(1), 0));
    ::kill(d2.pid, SIGTERM);
    ASSERT_TRUE(d2.wait(5000));
    EXPECT_EQ(0, d2.exitCode());
}

TEST_F(Master, PowerOffCardIsSwitchedOnAndAwaited)
{
    // The slot starts with power and PERST both inactive, so the card is not on the bus when the
    // daemon starts.
    vgfix::pcieSlot(root, 0, "inactive", "inactive");
    modemsim::SimOptions o;
    o.model = "mc7710";
    // The card reappears 200 ms after power is switched on.
    o.backDelayMs = 200;
    modemsim::ModemSim sim(root, o);
    ASSERT_FALSE(sim.onBus());
    Daemon d;
    ASSERT_TRUE(d.start({}));
    ASSERT_TRUE(cap->waitFor("wwan0: card is not powered yet", 5000));
    // A non-negative result means the simulator saw power switched to active.
    ASSERT_GE(sim.waitFor(modemsim::Kind::Power, "active", 3000), 0);
    ASSERT_TRUE(cap->waitFor("wwan0: mc7710 came back", 5000));
    EXPECT_TRUE(sim.onBus());
    EXPECT_EQ("active\n", root.read("/proc/pcie0/power"));
    ::usleep(300000);
    // After the card's return, its hawk must keep running.
    EXPECT_TRUE(cap->matching("exits unexpectedly").empty());
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(0, d.exitCode());
}
