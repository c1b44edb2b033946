// surveyor with a fake clock and a fake pinger: configuration, verdicts, downtime and
// emergency actions, keep-alive, digital I/O events, IPsec and GNSS supervision, the time
// stamp.
#include "sv_test_util.h"

#include "vgfixture/event_reader.h"
#include "vgevents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <functional>
#include <mutex>
#include <thread>

using svtest::Board;
using svtest::check;
using svtest::clockNow;
using svtest::pinger;

namespace {

// The size guard comes first so that s.size() - tail.size() cannot wrap around; "12\n" ends with
// "\n", while an empty string ends with nothing but the empty tail.
bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the process sleeps in waitpid() (the kernel's wait channel).
bool waitsForAChild(pid_t pid)
{
    // The wchan file holds the name of the kernel function the task sleeps in. A process that is
    // gone leaves the channel empty, so the answer is false rather than an error.
    std::ifstream f("/proc/" + std::to_string(pid) + "/wchan");
    std::string channel;
    std::getline(f, channel);
    return channel == "do_wait";
}

// Runs fn in a child process (it may exit); returns the child's exit status.
template <class F> int inChild(F fn)
{
    // The child leaves through _exit, so it never returns into the test runner or runs exit
    // handlers, and a child that calls exit() itself ends the same way. A child killed by signal 9
    // reports 128 + 9 = 137, as a shell would.
    pid_t pid = ::fork();
    if (pid == 0) {
        fn();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using Config = Board;

// Each configured value is read and then brought into range; the table below holds the results
// expected after that.
TEST_F(Config, ReadTimeRules)
{
    vgfix::LogTap log;
    std::string store = "surveyor.ping.status=1\n" +
                        check(0, "wanlink1",
                              "$secondary=198.51.100.7\n$interval=1\n$retry=\n$timeout=100\n"
                              "$maxfailures=0\n$maxdowntime=1\n$action=reboot\n") +
                        check(1, "all", "$interval=30\n$retry=5\n$timeout=20000\n"
                                        "$maxfailures=4\n$maxdowntime=10\n$action=restart\n") +
                        check(2, "wanlink2", "$retry=0\n$action=Restart\n$primary=\n");
    // Three checks are configured, and checks(0) to checks(2) are read below, so the default link
    // count in init must cover wanlink0 to wanlink2.
    ASSERT_EQ(0, init(store));
    EXPECT_EQ(1, st.ping_on);
    auto c = configs();
    ASSERT_EQ(3u, c.size());
    // ping0 traces the lower bounds: timeout 100 becomes 500, interval 1 becomes 3, maxfailures 0
    // becomes 1, and maxdowntime 1 (minutes) becomes 180 s. An empty retry or a retry of 0 becomes
    // -1. ping1 keeps timeout 20000, and its 10 minutes are stored as 600 s. "Restart" with a
    // capital letter leaves ping2 with no action, while "restart" is recognised.
    const struct {
        const char *name, *link, *primary, *secondary;
        int timeout, interval, retry, maxfailures, maxdowntime, action;
    } want[] = {
        {"ping0", "wanlink1", "192.0.2.1", "198.51.100.7", 500, 3, -1, 1, 180, SV_ACTION_REBOOT},
        {"ping1", "all", "192.0.2.1", "", 20000, 30, 5, 4, 600, SV_ACTION_RESTART},
        {"ping2", "wanlink2", "", "", 500, 10, -1, 3, 300, SV_ACTION_NONE},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(want[i].name, c[i]->name);
        EXPECT_STREQ(want[i].link, c[i]->link);
        EXPECT_STREQ(want[i].primary, c[i]->primary);
        EXPECT_STREQ(want[i].secondary, c[i]->secondary);
        EXPECT_EQ(want[i].timeout, c[i]->timeout);
        EXPECT_EQ(want[i].interval, c[i]->interval);
        EXPECT_EQ(want[i].retry, c[i]->retry);
        EXPECT_EQ(want[i].maxfailures, c[i]->maxfailures);
        EXPECT_EQ(want[i].maxdowntime, c[i]->maxdowntime);
        EXPECT_EQ(want[i].action, c[i]->action);
    }
    // Checks in configuration order on each link; the last success is the start time.
    ASSERT_EQ(1u, checks(0).size());
    // The link "all" puts ping1 on every link, after any check named for that link alone. Wanlink1
    // holds ping0 and then ping1, in the order they were read.
    EXPECT_EQ(c[1], checks(0)[0]->config);
    ASSERT_EQ(2u, checks(1).size());
    EXPECT_EQ(c[0], checks(1)[0]->config);
    EXPECT_EQ(c[1], checks(1)[1]->config);
    ASSERT_EQ(2u, checks(2).size());
    EXPECT_EQ(c[2], checks(2)[1]->config);
    // Without a success yet, lastsuccess starts at the fake clock's 1000, so downtime counts from
    // start-up. lastcheck stays 0, which means the check has never run.
    EXPECT_EQ(1000, checks(2)[0]->lastsuccess);
    EXPECT_EQ(0, checks(2)[0]->lastcheck);

    // An empty primary is printed as nothing before the comma, and a link count of three ends the
    // "all" expansion at wanlink2.
    for (const char *line : {
             "ping supervision is enabled", "ping0 monitors wanlink1",
             "ping0: will check wanlink1 (192.0.2.1 198.51.100.7, interval 3s)",
             "ping0: system will be rebooted after maxdowntime of 3 minutes",
             "ping1: will check all links (192.0.2.1, interval 30s)",
             "ping1: services will be restarted after maxdowntime of 10 minutes",
             "ping2: will check wanlink2 (, interval 10s)", "will run ping1 on wanlink0",
             "will run ping0 on wanlink1", "will run ping1 on wanlink1", "will run ping1 on wanlink2",
             "will run ping2 on wanlink2"})
        EXPECT_EQ(1u, log.count(line)) << line;
    // A check with no action logs no maxdowntime line.
    EXPECT_FALSE(log.has("ping2: services will"));
}

// Checks are read as ping0, ping1, and so on. Reading stops at the first one that is absent or
// ignored, so later entries are never reached.
TEST_F(Config, ChecksEndAtTheFirstMissingOrIgnoredOne)
{
    // The cases are: check 1 absent, so check 2 is never read; mode 0 both ignores ping0 and ends
    // the list, leaving ping supervision off; status 2 reads nothing; status 0 disables
    // supervision; of six checks only five are read.
    const struct {
        const char *name;
        std::string store;
        int ping_on;
        size_t configs;
        std::vector<const char *> logs;
    } cases[] = {
        {"check 1 empty after 0", "surveyor.ping.status=1\n" + check(0, "wanlink0") + check(2, "wanlink1"),
         1, 1, {"ping0 monitors wanlink0"}},
        {"mode 0 ends the list", "surveyor.ping.status=1\n" + check(0, "wanlink0", "$mode=0\n") +
                                     check(1, "wanlink1"),
         0, 0, {"ping0 monitors wanlink0", "ignoring ping0 due to mode 0", "no pings have been configured"}},
        {"status 2: enabled, but nothing read", "surveyor.ping.status=2\n" + check(0, "wanlink0"), 0, 0,
         {"ping supervision is enabled"}},
        {"status 0", "surveyor.ping.status=0\n" + check(0, "wanlink0"), 0, 0,
         {"ping supervision is disabled"}},
        {"all five", "surveyor.ping.status=1\n" + check(0, "all") + check(1, "all") + check(2, "all") +
                         check(3, "all") + check(4, "all") + check(5, "all"),
         1, 5, {"will run ping4 on wanlink2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vgfix::LogTap log;
        // Each case undoes the previous one before starting again. Releasing has to come before
        // clearing, because clearing empties the list heads that the release walks.
        sv_ping_release(&st);
        systeminfo_free(st.sysinfo);
        stopConfigd();
        sv_state_clear(&st);
        ASSERT_EQ(0, init(c.store));
        EXPECT_EQ(c.ping_on, st.ping_on);
        EXPECT_EQ(c.configs, configs().size());
        for (const char *l : c.logs)
            EXPECT_TRUE(log.has(l)) << l;
        // With fewer than two configurations, ping1 was never read, so it must not appear in the
        // log.
        if (c.configs < 2) {
            EXPECT_FALSE(log.has("ping1 monitors"));
        }
    }
}

TEST_F(Config, InitialisationFailures)
{
    // No configuration daemon has been started by this test, so sv_ping_init cannot query it.
    vgfix::LogTap log;
    // No configuration daemon.
    root.write("/etc/default/system-info", "MAX_WAN_LINKS=2\n");
    root.write("/etc/uplink-warden/wanlink1", "");
    // A stale "up" left on the board for a supervised link must be removed even though
    // initialisation fails.
    root.status("uplink-warden/wanlink1/ping-state", "up");
    // sv_ping_init takes MAX_WAN_LINKS from the loaded system information, so it has to be loaded
    // first and loaded again after each change.
    st.sysinfo = systeminfo_init();
    EXPECT_EQ(-1, sv_ping_init(&st));
    EXPECT_TRUE(log.has("unable to connect to configd") || log.has("unable to query configd"));
    // The supervised link's ping-state file is gone, and nothing is left allocated.
    EXPECT_EQ("(none)", pingState(1));
    EXPECT_TRUE(list_empty(&st.links));

    // No MAX_WAN_LINKS.
    systeminfo_free(st.sysinfo);
    root.write("/etc/default/system-info", "MAX_IPSEC_IFC=2\n");
    st.sysinfo = systeminfo_init();
    EXPECT_EQ(-1, sv_ping_init(&st));
    EXPECT_TRUE(log.has("unable to determine MAX_WAN_LINKS"));
}

using Verdict = Board;

TEST_F(Verdict, PingStateSequences)
{
    vgfix::LogTap log;
    // Check 0 retries after 4 s while it is failing. Check 1 allows one failure and has a second
    // host.
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0", "$retry=4\n") +
                          check(1, "wanlink1", "$maxfailures=1\n$secondary=192.0.2.2\n")));
    linkUp(0);
    linkUp(1, "wan1", "10.2.0.1");
    // The only host of wanlink0 and the primary host of wanlink1 stay dead until they are switched
    // back on below.
    pinger().answers["192.0.2.1"] = false;
    // advance is the number of seconds added before the pass. ps0 and ps1 are the two files
    // expected afterwards, and failures0 is check 0's count.
    const struct {
        unsigned advance;
        const char *ps0, *ps1;
        int failures0;
    } steps[] = {
        {0, "up\n", "down\n", 1},       // first failures: "up" below the maximum, "down" at 1
        {3, "up\n", "down\n", 1},       // below the retry interval of link 0, ping interval of 1
        {4, "up\n", "down\n", 2},       // retry after 4 s
        {4, "down\n", "down\n", 3},     // the third failure
        {4, "down\n", "down\n", 4},
    };
    // Trace from 1000: the first pass fails both checks. At 1003 neither runs (3 s is below retry
    // 4 and below interval 10). At 1007 check 0 retries and reaches 2 failures, still below its
    // maximum of 3. At 1011 it reaches 3 and turns "down", while check 1's 11 s passes its
    // interval.
    for (const auto &s : steps) {
        pingPass(s.advance);
        EXPECT_EQ(s.ps0, pingState(0)) << clockNow();
        EXPECT_EQ(s.ps1, pingState(1)) << clockNow();
        EXPECT_EQ(s.failures0, checks(0)[0]->failures) << clockNow();
    }
    EXPECT_TRUE(log.has("ping0: 3s is below retry interval of 4s"));
    EXPECT_TRUE(log.has("ping1: 3s is below ping interval of 10s"));
    EXPECT_EQ(1u, log.count("wanlink0: wan0 is considered down"));
    EXPECT_EQ(1u, log.count("wanlink1: wan1 is considered down"));
    EXPECT_TRUE(log.has("ping1: max. ping failures reached on wanlink1"));
    EXPECT_TRUE(log.has("ping0: faced 2 ping failures (max 3) on wanlink0"));

    // uplink-warden removed link 1's file while its pings keep failing: "down" again.
    ::unlink(root.at("/tmp/status/uplink-warden/wanlink1/ping-state").c_str());
    // The pass writes the file again because the verdict is still down, even though it did not
    // change.
    pingPass(10);
    EXPECT_EQ("down\n", pingState(1));

    // The secondary host of link 1 answers: "up" at once; link 0 recovers too.
    pinger().answers["192.0.2.2"] = true;
    // Link 0's check runs as a retry with only its dead host, so link 0 stays down for one more
    // pass.
    pingPass(10);
    EXPECT_EQ("up\n", pingState(1));
    EXPECT_EQ("down\n", pingState(0)); // retry pass with only the dead host
    pinger().answers["192.0.2.1"] = true;
    // The first success clears the failure count and moves lastsuccess to the time of this pass.
    pingPass(10);
    EXPECT_EQ("up\n", pingState(0));
    EXPECT_EQ(0, checks(0)[0]->failures);
    EXPECT_EQ(clockNow(), checks(0)[0]->lastsuccess);
    // The first failure below the maximum wrote "up" as well.
    EXPECT_EQ(2u, log.count("wanlink0: wan0 is considered up"));

    // Every echo went out of the link's own interface with its gateway and time-out; both
    // hosts are pinged even when the first answered.
    std::vector<std::string> &calls = pinger().calls;
    // A raw call is recorded as the interface, target, gateway and timeout in milliseconds.
    EXPECT_EQ("raw wan0 192.0.2.1 10.1.0.1 500", calls.front());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "raw wan1 192.0.2.2 10.2.0.1 500"), calls.end());
    // In the last pass the primary host of link 1 answered, yet its secondary host was still
    // pinged after it.
    EXPECT_EQ("raw wan1 192.0.2.1 10.2.0.1 500", calls[calls.size() - 2]);
    EXPECT_EQ("raw wan1 192.0.2.2 10.2.0.1 500", calls.back());
}

TEST_F(Verdict, LinksThatAreNotUpHaveNoPingStateAndStartAgain)
{
    vgfix::LogTap log;
    // The trailing 1 limits init to a single link, and both checks run on that link.
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0") + check(1, "wanlink0"), 1));
    linkUp(0);
    pingPass();
    // Neither check has a secondary host, so each pass sends one echo per check. Two failing
    // passes leave each check at 2 failures, still below the default maximum of 3, so the verdict
    // stays "up".
    pingPass(10);
    EXPECT_EQ("up\n", pingState(0));
    EXPECT_EQ(2, checks(0)[0]->failures);
    EXPECT_EQ(2, checks(0)[1]->failures);
    size_t echoes = pinger().calls.size();

    // The link goes down: its file goes in the same pass; nothing is pinged.
    linkDown(0);
    // A link that leaves "up" loses its ping-state file in the same pass. The failure counts
    // return to 0, so the failures start again once the link comes back.
    pingPass(10);
    EXPECT_EQ("(none)", pingState(0));
    EXPECT_EQ(echoes, pinger().calls.size());
    EXPECT_TRUE(log.has("ping0: skipping ping check as wanlink0 is not up"));
    EXPECT_EQ(0, checks(0)[0]->failures);
    EXPECT_EQ(0, checks(0)[1]->failures);

    // A link directory that is gone counts as not up as well.
    root.status("uplink-warden/wanlink0/ping-state", "up");
    ::system(("rm -rf " + root.at("/tmp/status/uplink-warden/wanlink0")).c_str());
    // The directory is removed together with its state file, and the link is then taken as down.
    pingPass(10);
    EXPECT_EQ(SV_LINK_DOWN, link(0)->state);

    // Up again: every check runs at once, before its interval.
    linkUp(0);
    // Only 1 s after the last pass, a link that has just come up makes every one of its checks run
    // at once, whatever their intervals.
    pingPass(1);
    EXPECT_TRUE(log.has("ping0: wanlink0 came up, pinging now"));
    EXPECT_TRUE(log.has("ping1: wanlink0 came up, pinging now"));
    EXPECT_EQ(echoes + 2, pinger().calls.size());
    EXPECT_EQ("up\n", pingState(0));
}

// The checks of a link are walked in order, and the walk ends at the first check that is not due.
TEST_F(Verdict, TheWalkStopsAtTheFirstCheckNotDue)
{
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0", "$interval=20\n") +
                          check(1, "wanlink0", "$interval=5\n$primary=192.0.2.9\n"), 1));
    linkUp(0);
    pinger().answers["192.0.2.1"] = pinger().answers["192.0.2.9"] = true;
    pingPass();
    EXPECT_EQ(2u, pinger().calls.size());
    // At 1010, check 1 (interval 5) is due but check 0 (interval 20) is not, so neither runs. At
    // 1020 both run.
    pingPass(10); // check 1 is due, but check 0 is not: nothing runs
    EXPECT_EQ(2u, pinger().calls.size());
    pingPass(10);
    EXPECT_EQ(4u, pinger().calls.size());
}

TEST_F(Verdict, PassThroughLinksUseThePlainEcho)
{
    vgfix::LogTap log;
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0", "$secondary=192.0.2.2\n"), 1));
    // An empty gateway on a pass-through link does not matter, because the plain echo takes no
    // gateway.
    linkUp(0, "ppp0", "");
    root.status("uplink-warden/wanlink0/passthru", "eth1");
    pinger().answers["192.0.2.2"] = true;
    pingPass();
    // A passthru file holding a name turns both echoes into icmp calls on the link's own
    // interface, ppp0, and not on eth1.
    std::vector<std::string> want = {"icmp ppp0 192.0.2.1 500", "icmp ppp0 192.0.2.2 500"};
    EXPECT_EQ(want, pinger().calls);
    EXPECT_TRUE(log.has("ping0: checking passthru interface ppp0"));
    EXPECT_TRUE(log.has("ping0: successfully pinged secondary host 192.0.2.2"));
    EXPECT_EQ("up\n", pingState(0));
    // An empty passthru file is no pass-through; an empty gateway is none.
    root.write("/tmp/status/uplink-warden/wanlink0/passthru", "\n");
    pinger().calls.clear();
    pingPass(10);
    // The fake pinger records "-" where the gateway goes when the gateway is empty.
    EXPECT_EQ("raw ppp0 192.0.2.1 - 500", pinger().calls.at(0));
}

using Downtime = Board;

TEST_F(Downtime, RestartOnceAfterMaxDowntimeUnlessMaintenanceLocked)
{
    vgfix::LogTap log;
    // The restart action runs the board's sim-reset script; a stub records each call to it.
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0", "$action=restart\n"), 1));
    root.stub("/usr/local/sbin/www-scripts/wwan/sim-reset", "");
    // Without any success since start-up, the downtime counts from 1000.
    linkDown(0);
    // Down since the start (1000): 5 minutes later the script runs, once.
    for (int s = 0; s < 299; ++s)
        pingPass(1);
    EXPECT_EQ(0u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
    // The downtime is logged at 290 s but not at 291 s, so it is not logged at every pass.
    EXPECT_TRUE(log.has("ping0: wanlink0 is down for 290s"));
    EXPECT_FALSE(log.has("wanlink0 is down for 291s"));
    // At 1300 the downtime reaches the default 300 s, which is 5 minutes.
    pingPass(1);
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
    EXPECT_TRUE(log.has("ping0: performing action due to max. downtime of 5 minutes reached"));
    EXPECT_TRUE(log.has("ping0: triggering emergency restart of link services"));
    EXPECT_TRUE(log.has("ping0: restarting services finished"));
    // After the action lastsuccess is reset to now, so the 299 passes that follow stay below 300 s
    // and the script is not called again.
    EXPECT_EQ(clockNow(), checks(0)[0]->lastsuccess);
    for (int s = 0; s < 299; ++s)
        pingPass(1);
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());

    // The maintenance lock holds the action back at every pass.
    root.write("/var/lock/maintenance.lock", "");
    // The lock is in place from 1600, when 300 s have passed since the reset. The check at each of
    // the three passes holds the action back and logs once per pass.
    log.clear();
    pingPass(1);
    pingPass(1);
    pingPass(1);
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
    EXPECT_EQ(3u, log.count("ping0: detected maintenance lock, skipping emergency action"));
    ::unlink(root.at("/var/lock/maintenance.lock").c_str());
    // At 1603, with the lock gone, the delay that is already due acts at once.
    pingPass(1);
    EXPECT_EQ(2u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
}

TEST_F(Downtime, AllChecksActOnceAndOnlyWhileEveryLinkIsDown)
{
    vgfix::LogTap log;
    // With the link "all" and 3 minutes, the action waits until every link is down for 180 s.
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "all", "$action=restart\n$maxdowntime=3\n"), 2));
    root.stub("/usr/local/sbin/www-scripts/wwan/sim-reset", "");
    linkDown(0);
    linkUp(1);
    pinger().answers["192.0.2.1"] = false;
    // Link 1 stays up (its pings fail): nothing happens however long link 0 is down.
    for (int s = 0; s < 40; ++s)
        pingPass(10);
    // 40 passes of 10 s give 400 s, far past the 180 s, yet link 1 is still up, so nothing runs.
    EXPECT_EQ(0u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
    EXPECT_FALSE(log.has("all links are down"));

    // Both down: one restart for both links, not one per link.
    linkDown(1);
    // The one check acts once for all links, and not once for each link.
    pingPass(10);
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
    EXPECT_EQ(1u, log.count("triggering emergency restart"));
    // Only 10 s are counted after the restart, so the downtime starts again at the action.
    pingPass(10);
    EXPECT_TRUE(log.has("all links are down for 10s"));
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/www-scripts/wwan/sim-reset").size());
}

TEST_F(Downtime, RebootRequestsReasonFiveAndExits)
{
    vgfix::LogTap log;
    // Wanlink1 is the second link, which is why init is given two links here.
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink1", "$action=reboot\n$maxdowntime=3\n"), 2));
    root.stub("/usr/local/sbin/system-reboot", "");
    linkDown(1);
    clockNow() += 179;
    vgfix::LogTap::Paused quiet(log); // the children end through exit()
    // Each pass runs in a forked child because the reboot path exits the process. At 179 s no
    // action is due, and the child returns normally.
    EXPECT_EQ(0, inChild([&] { pingPass(); })); // 179 s: not yet
    // At 180 s sv_reboot requests the reboot and exits with 1.
    EXPECT_EQ(1, inChild([&] {
                  pingPass(1);
                  // Not reached: the reboot request ends the process.
                  ::_exit(0);
              }));
    ASSERT_TRUE(root.waitForCalls("/usr/local/sbin/system-reboot", 1));
    // The stub's arguments are reason 5 and a delay of -1.
    std::vector<std::vector<std::string>> want = {{"5", "-1"}};
    EXPECT_EQ(want, root.calls("/usr/local/sbin/system-reboot"));
    EXPECT_TRUE(log.has("ping0: triggering emergency reboot"));
}

TEST_F(Downtime, AnExpiredAlarmDuringTheRestartAborts)
{
    vgfix::LogTap log;
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" + check(0, "wanlink0", "$action=restart\n$maxdowntime=3\n"), 1));
    // Because of exec, the pid written to the file is also the pid of sleep, which lets the test
    // kill it afterwards. The redirects keep sleep from holding the script's output.
    root.script("/usr/local/sbin/www-scripts/wwan/sim-reset",
                "echo $$ > \"$ROUTER_ROOT/tmp/sim-reset.pid\"; exec sleep 20 >/dev/null 2>&1");
    linkDown(0);
    clockNow() += 180;
    vgfix::LogTap::Paused quiet(log); // the child ends through exit()
    pid_t pid = ::fork();
    if (pid == 0) {
        // The real handlers are installed so that SIGALRM goes through the program's own abort
        // path.
        sv_install_signals();
        pingPass();
        ::_exit(0);
    }
    // The restart runs in the child at 180 s of downtime and blocks while the script sleeps.
    ASSERT_TRUE(log.waitFor("triggering emergency restart", 60000));
    // The alarm comes while surveyor waits for the running script.
    ASSERT_TRUE(
        vgfix::waitUntil([&] { return endsWith(root.read("/tmp/sim-reset.pid"), "\n"); }, 60000));
    // The newline shows that the pid has been written in full. The wait channel shows that the
    // child is blocked waiting for the script, so the alarm lands inside that wait.
    ASSERT_TRUE(vgfix::waitUntil([&] { return waitsForAChild(pid); }, 60000));
    ::kill(pid, SIGALRM); // as the 180-second alarm would
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    // Exit status 1 and this line show that the alarm ended the restart before it finished.
    EXPECT_TRUE(log.waitFor("got signal 14, aborting"));
    EXPECT_FALSE(log.has("restarting services finished"));
    // The sleep outlives the aborted child, so it is killed here and does not linger for its 20 s.
    pid_t script = std::atoi(root.read("/tmp/sim-reset.pid").c_str());
    if (script > 0)
        ::kill(script, SIGKILL);
}

using Keepalive = Board;

// Reads the FIFO on a thread of its own and keeps all bytes.
struct FifoReader {
    explicit FifoReader(const std::string &path)
    {
        // A read-only open of a FIFO without O_NONBLOCK would block until a writer appears.
        // Holding this end open is what lets the keep-alive open the FIFO for writing at all.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The 10 ms poll limit lets the thread notice stop soon after it is set.
        t = std::thread([this] {
            while (!stop) {
                struct pollfd p = {fd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) {
                    char b[256];
                    ssize_t n = ::read(fd, b, sizeof b);
                    if (n > 0) {
                        std::lock_guard<std::mutex> g(m);
                        bytes.append(b, static_cast<size_t>(n));
                    }
                }
            }
        });
    }
    // The descriptor is closed only after join, so the thread never reads from a closed
    // descriptor.
    ~FifoReader()
    {
        stop = true;
        t.join();
        ::close(fd);
    }
    // A copy is returned under the lock, so the caller never sees a half-appended buffer.
    std::string got()
    {
        std::lock_guard<std::mutex> g(m);
        return bytes;
    }
    int fd = -1;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::string bytes;
    std::thread t;
};

TEST_F(Keepalive, RecordsAtPassesZeroThirtyAndSixty)
{
    vgfix::LogTap log;
    // With status 0 no pings are configured, so each pass does only the service work and the
    // keep-alive.
    ASSERT_EQ(0, init("surveyor.ping.status=0\n", 1));
    ASSERT_EQ(0, sv_ipsec_init(&st));
    sv_gnss_init(&st);
    root.fifo("/tmp/status/watchdog/config");
    FifoReader reader(root.at("/tmp/status/watchdog/config"));
    // A keep-alive record is "ping," followed by this process's pid and LF.
    std::string rec = "ping," + std::to_string(::getpid()) + "\n";

    // Each pass first sleeps 1 s on the fake clock. Writes come at passes 0, 30 and 60, which
    // gives 61 passes ending at 1061.
    sv_loop(&st, 1); // pass 0
    ASSERT_TRUE(vgfix::waitUntil([&] { return reader.got() == rec; }));
    sv_loop(&st, 29); // passes 1 .. 29
    sv_loop(&st, 1);  // pass 30
    ASSERT_TRUE(vgfix::waitUntil([&] { return reader.got() == rec + rec; }));
    sv_loop(&st, 30); // passes 31 .. 60
    ASSERT_TRUE(vgfix::waitUntil([&] { return reader.got() == rec + rec + rec; }));
    EXPECT_EQ(61u, st.passes);
    EXPECT_EQ(1000 + 61, clockNow());
    EXPECT_EQ(3u, log.count("pinged watchdog"));
}

TEST_F(Keepalive, TheThirdFailureInARowRequestsAReboot)
{
    vgfix::LogTap log;
    root.stub("/usr/local/sbin/system-reboot", "");
    // The three cases cover the ways the keep-alive can fail: no file, a file that is not a FIFO,
    // and a FIFO that nobody reads.
    const struct {
        const char *name;
        std::function<void()> make;
        const char *line;
    } cases[] = {
        {"absent", [] {}, "/tmp/status/watchdog/config is not present"},
        {"a regular file", [&] { root.write("/tmp/status/watchdog/config", ""); },
         "/tmp/status/watchdog/config is not a fifo"},
        {"no reader", [&] { root.fifo("/tmp/status/watchdog/config"); },
         "unable to open /tmp/status/watchdog/config"},
    };
    size_t reboots = 0;
    vgfix::LogTap::Paused quiet(log); // the children end through exit()
    // The calls to the reboot stub add up over the cases, so the expected count grows by one in
    // each case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(root.at("/tmp/status/watchdog/config").c_str());
        c.make();
        log.clear();
        // The child stops with status 3 unless two failures leave the counter at 2. The third
        // failure ends it with 1.
        int status = inChild([&] {
            sv_keepalive(&st);
            sv_keepalive(&st);
            if (st.wd_failures != 2)
                ::_exit(3);
            sv_keepalive(&st);
            ::_exit(0);
        });
        EXPECT_EQ(1, status);
        ASSERT_TRUE(root.waitForCalls("/usr/local/sbin/system-reboot", ++reboots));
        EXPECT_EQ(3u, log.count(c.line));
        EXPECT_EQ(1u, log.count("unable to ping watchdog for 3 times, rebooting"));
    }
    std::vector<std::string> want = {"5", "-1"};
    for (const auto &call : root.calls("/usr/local/sbin/system-reboot"))
        EXPECT_EQ(want, call);

    // A success in between starts the count again.
    ::unlink(root.at("/tmp/status/watchdog/config").c_str());
    // The children only changed their own forked copies of the state, so the parent's counter
    // starts at 0 here and reaches 2.
    sv_keepalive(&st);
    sv_keepalive(&st);
    root.fifo("/tmp/status/watchdog/config");
    {
        FifoReader reader(root.at("/tmp/status/watchdog/config"));
        // Once a reader holds the FIFO open, the write succeeds and the count returns to 0.
        sv_keepalive(&st);
    }
    EXPECT_EQ(0, st.wd_failures);
}

using Services = Board;

TEST_F(Services, DigitalIoChangesRaiseOneEventPerBit)
{
    vgfix::LogTap log;
    vgfix::EventFifoReader events(root);
    // The word is written as four bytes in host byte order.
    auto dio = [&](uint32_t w) {
        std::string s(4, '\0');
        std::memcpy(&s[0], &w, 4);
        root.write("/dev/dio", s);
    };
    // With n of 0, ids takes whatever is queued. Otherwise it waits up to 2000 ms for n events.
    // Every event carries argument 0 and no text.
    auto ids = [&](size_t n) {
        std::vector<uint32_t> out;
        for (const auto &e : n == 0 ? events.drain() : events.read(n, 2000)) {
            out.push_back(e.id);
            EXPECT_EQ(0u, e.argument);
            EXPECT_EQ("", e.text);
        }
        return out;
    };
    dio(0);
    // The first successful read only records a baseline.
    sv_dio_pass(&st, 1000); // first read: no events
    dio(0x80000000u);
    // A read happens only after more than 2 s: 1002 is skipped and 1003 is read.
    sv_dio_pass(&st, 1002); // within 2 s: not read
    EXPECT_TRUE(ids(0).empty());
    sv_dio_pass(&st, 1003);
    EXPECT_EQ(std::vector<uint32_t>{VGEVENT_DIO_IN1_ON}, ids(1));

    // Every bit changes: IN1, IN2, OUT1, OUT2 in this order; other bits raise nothing.
    dio(0x70000F0Fu);
    // From 0x80000000 to 0x70000F0F, bit 31 clears and bits 30 to 28 set. The low bits change as
    // well but raise nothing.
    sv_dio_pass(&st, 1006);
    std::vector<uint32_t> all = {VGEVENT_DIO_IN1_OFF, VGEVENT_DIO_IN2_ON, VGEVENT_DIO_OUT1_ON,
                                 VGEVENT_DIO_OUT2_ON};
    EXPECT_EQ(all, ids(4));

    // A change that reverts between two reads raises nothing.
    dio(0xF0000000u);
    sv_dio_pass(&st, 1007);
    dio(0x70000000u);
    // 1007 is only 1 s after the read at 1006, so the word seen at 1009 equals the last one read.
    sv_dio_pass(&st, 1009);
    EXPECT_TRUE(ids(0).empty());

    // A failed read is logged and tried again at the next pass.
    ::unlink(root.at("/dev/dio").c_str());
    // A failed read leaves the read time unchanged, so the next pass at 1014 reads again after
    // only 1 s.
    sv_dio_pass(&st, 1013);
    EXPECT_TRUE(log.has("cannot obtain dio state"));
    dio(0x50000000u);
    // From 0x70000000 to 0x50000000 only bit 29 clears.
    sv_dio_pass(&st, 1014);
    EXPECT_EQ(std::vector<uint32_t>{VGEVENT_DIO_OUT1_OFF}, ids(1));
}

TEST_F(Services, IpsecRestartsOnceAfterThreeMinutesDown)
{
    vgfix::LogTap log;
    // MAX_IPSEC_IFC=3 gives sv_ipsec_init three tunnel slots.
    root.write("/etc/default/system-info", "MAX_WAN_LINKS=1\nMAX_IPSEC_IFC=3\n");
    st.sysinfo = systeminfo_init();
    ASSERT_EQ(0, sv_ipsec_init(&st));
    root.stub("/etc/init.d/ipsec", "");
    // The state values here show 0 taken as down and 2 as up, while tunnel 2 is not running and is
    // left out.
    root.apply(R"(
        status ipsec/tunnel0-running = 1
        status ipsec/tunnel0-state = 0
        status ipsec/tunnel1-running = 1
        status ipsec/tunnel1-state = 2
        status ipsec/tunnel2-running = 0
    )");
    // Not running: the status file is read at every pass, nothing else.
    sv_ipsec_pass(&st, 1015);
    EXPECT_FALSE(log.has("supervising ipsec"));
    root.status("ipsec/status", "1");
    // Once the status file reads 1, the tunnels are read and logged.
    sv_ipsec_pass(&st, 1016);
    EXPECT_TRUE(log.has("ipsec tunnel0 is down"));
    EXPECT_TRUE(log.has("ipsec tunnel1 is up"));
    EXPECT_FALSE(log.has("ipsec tunnel2"));
    // 14 s after the last pass is too soon, so no second pass of supervision runs.
    sv_ipsec_pass(&st, 1030); // within 15 s of the last pass
    EXPECT_EQ(1u, log.count("supervising ipsec"));
    // Passes every 15 s from 1016 reach 1196 after 12 steps. That is 180 s of downtime for tunnel
    // 0, and only there does the restart come.
    time_t t = 1016;
    while (t < 1016 + 180) {
        t += 15;
        sv_ipsec_pass(&st, t);
        if (t - 1016 <= 179) {
            EXPECT_EQ(0u, root.calls("/etc/init.d/ipsec").size()) << t;
        }
    }
    std::vector<std::vector<std::string>> want = {{"restart"}};
    EXPECT_EQ(want, root.calls("/etc/init.d/ipsec"));
    EXPECT_TRUE(log.has("ipsec tunnel0 is down since 180s"));
    EXPECT_TRUE(log.has("restarting ipsec after max. downtime reached"));
    // Every tunnel starts again from unset.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SV_UNSET, st.tunnels[i].state);
    // After the restart each tunnel starts from unset, so two more passes do not reach 180 s
    // again.
    sv_ipsec_pass(&st, t + 15);
    sv_ipsec_pass(&st, t + 30);
    EXPECT_EQ(1u, root.calls("/etc/init.d/ipsec").size());
    // A tunnel that comes up.
    root.status("ipsec/tunnel0-state", "1");
    sv_ipsec_pass(&st, t + 45);
    EXPECT_TRUE(log.has("ipsec tunnel0 went up"));
}

TEST_F(Services, GpsdRestartsAfterThirtyMinutesWithoutSignal)
{
    vgfix::LogTap log;
    root.stub("/etc/init.d/gpsd", "");
    // The init at 1000 does not start the downtime. The first reading at 1015 does.
    sv_gnss_init(&st); // at 1000
    root.status("gnss0/status", "1");
    root.status("gnss0/signal", "0");
    time_t t = 1015;
    sv_gnss_pass(&st, t); // "gnss is down", since 1015
    EXPECT_TRUE(log.has("gnss is down"));
    // 119 steps of 15 s end at 2800, which is 1785 s after 1015 and still below 1800 s.
    while (t < 1015 + 1785) {
        t += 15;
        sv_gnss_pass(&st, t);
    }
    EXPECT_EQ(0u, root.calls("/etc/init.d/gpsd").size());
    EXPECT_TRUE(log.has("gnss is down since 1785s"));
    // At 1800 s gpsd is restarted and the state goes back to unset.
    sv_gnss_pass(&st, t + 15);
    std::vector<std::vector<std::string>> want = {{"restart"}};
    EXPECT_EQ(want, root.calls("/etc/init.d/gpsd"));
    EXPECT_TRUE(log.has("gnss is down since 1800s, restarting gpsd"));
    EXPECT_EQ(SV_UNSET, st.gnss_state);

    // The signal comes back.
    root.status("gnss0/signal", "1");
    // The first reading after unset logs "gnss is up", and a later change logs "went down".
    sv_gnss_pass(&st, t + 30);
    sv_gnss_pass(&st, t + 45);
    root.status("gnss0/signal", "0");
    sv_gnss_pass(&st, t + 60);
    EXPECT_TRUE(log.has("gnss is up"));
    EXPECT_TRUE(log.has("gnss went down"));
}

TEST_F(Services, TimeStampIsReplacedWholeAndNotWrittenWhileRebooting)
{
    // The stamp is the wall-clock date and time, while the pass time is only used to space the
    // writes.
    sv_stamp(&st, 1000);
    std::string first = root.read("/etc/nvstatus/system-time");
    // "YYYY-MM-DD hh:mm:ss" and LF.
    ASSERT_EQ(20u, first.size());
    EXPECT_EQ('\n', first.back());
    EXPECT_EQ('-', first[4]);
    EXPECT_EQ(' ', first[10]);
    EXPECT_EQ(':', first[13]);
    root.write("/etc/nvstatus/system-time", "old\n");
    // 9 s after 1000 is below the 10 s spacing.
    sv_stamp(&st, 1009); // less than 10 s later
    EXPECT_EQ("old\n", root.read("/etc/nvstatus/system-time"));
    root.write("/tmp/progress/rebooting", "");
    // At 1010 a stamp would be due, but the rebooting marker holds it back, so the next write
    // comes at 1011.
    sv_stamp(&st, 1010);
    EXPECT_EQ("old\n", root.read("/etc/nvstatus/system-time"));
    ::unlink(root.at("/tmp/progress/rebooting").c_str());
    sv_stamp(&st, 1011);
    EXPECT_NE("old\n", root.read("/etc/nvstatus/system-time"));
    // Nothing but the stamp is left in the directory.
    DIR *d = ::opendir(root.at("/etc/nvstatus").c_str());
    // Only system-time may remain, so no temporary file is left behind from replacing the stamp.
    ASSERT_NE(nullptr, d);
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    ::closedir(d);
    EXPECT_EQ(std::vector<std::string>{"system-time"}, names);
}

} // namespace
