// The main loop's pacing and the wall-clock jump handling, on the fake clock.
#include "uw_fixture.h"

#include <sys/stat.h>
#include <syslog.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

class Loop : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The lambda captures nothing, so it reaches the counter through a static pointer that
        // each SetUp re-aims at the current fixture's statsJobs.
        static int *jobs;
        jobs = &statsJobs;
        uw_hooks.stats_job = [] { ++*jobs; };
    }
    int statsJobs = 0;
};

} // namespace

// Traced: 240 passes with one advance every fourth pass give 60 seconds of uptime. Jobs run on the
// first second and then every six seconds (seconds 1, 7, ..., 55), which makes 10 supervise calls
// and 10 stats jobs. Every pass still calls the sleep hook once, so there are 240 sleeps.
TEST_F(Loop, JobsRunAtMostOncePerSixSecondsHoweverFastTheLoopTurns)
{
    add(0, "type=eth\ninterface=eth0\nprio=1\n");
    // A loop that turns four times per second of uptime.
    uw_clock.sleep = [](unsigned) { world().sleeps++; };
    time_t wall = world().wall;
    for (int pass = 0; pass < 240; ++pass) {
        if (pass % 4 == 0)
            advance(1);
        // wall carries the previous pass's wall-clock reading, and the pass compares against it to
        // detect jumps.
        uplink_loop_pass(&wall);
    }
    EXPECT_EQ(world().scripts["wanlink0"].superviseCalls, 10);
    EXPECT_EQ(statsJobs, 10);
    EXPECT_EQ(world().sleeps, 240);
}

// Traced: pass 1 runs both jobs and sleeps one second. Passes 2 to 6 see one to five seconds since
// then and run nothing. Pass 7 sees six seconds and runs both jobs again.
TEST_F(Loop, BothJobsRunOnTheFirstPassThenEverySixSeconds)
{
    add(0, "type=eth\ninterface=eth0\nprio=1\n");
    time_t wall = world().wall;
    uplink_loop_pass(&wall);
    EXPECT_EQ(world().scripts["wanlink0"].superviseCalls, 1);
    EXPECT_EQ(statsJobs, 1);
    for (int i = 0; i < 5; ++i)
        uplink_loop_pass(&wall); // each pass sleeps one second
    EXPECT_EQ(statsJobs, 1);
    uplink_loop_pass(&wall);
    EXPECT_EQ(statsJobs, 2);
    EXPECT_EQ(world().scripts["wanlink0"].superviseCalls, 2);
}

// A jump of exactly 600 seconds either way leaves since alone. -3600 and 601 exceed ten minutes
// and rewrite every link's since to the current formatted wall time. Only wanlink0 is reset to
// "old" per case, so wanlink1 shows the rewrite only through the log line.
TEST_F(Loop, WallClockJumpsBeyondTenMinutesRewriteEverySince)
{
    add(0, "type=eth\ninterface=eth0\nprio=1\n");
    add(1, "type=eth\ninterface=eth1\nprio=2\n");
    root.status("uplink-warden/wanlink0/since", "old");
    root.status("uplink-warden/wanlink1/since", "old");
    const struct {
        time_t jump;
        bool adjusted;
    } cases[] = {{600, false}, {-600, false}, {-3600, true}, {601, true}};
    // With both job times far ahead, any change to since can come only from the jump handling.
    uw.last_link_job = uw.last_stats_job = world().uptime + 1000; // keep the jobs out
    for (const auto &c : cases) {
        SCOPED_TRACE(c.jump);
        log.clear();
        root.status("uplink-warden/wanlink0/since", "old");
        time_t wall = world().wall;
        // Example: for 601 the wall moves 600 here, and the pass's sleep adds 1, so the pass sees
        // a 601-second difference.
        world().wall += c.jump - 1; // the pass's own second of sleep adds the last one
        uplink_loop_pass(&wall);
        // The pass writes the new reading back, so the next case measures its jump from here.
        EXPECT_EQ(wall, world().wall);
        const time_t now = world().wall;
        // Status files hold the value followed by a newline, so the expected since carries one
        // too.
        const std::string stamp = std::string(timeformat(&now)) + "\n";
        if (c.adjusted) {
            EXPECT_EQ(log.priority("time disparity of " + std::to_string(c.jump) + "s detected"),
                      LOG_NOTICE);
            EXPECT_TRUE(log.has("wanlink1: adjusting timestamps"));
            EXPECT_EQ(status("wanlink0", "since"), stamp);
            EXPECT_EQ(status("wanlink1", "since"), stamp);
        } else {
            EXPECT_FALSE(log.has("time disparity")) << log.all();
            EXPECT_EQ(status("wanlink0", "since"), "old\n");
        }
    }
}

// SIGPIPE is only logged on the next pass and does not stop the loop. SIGTERM sets uw.stop inside
// the handler, but its log line waits for the next pass, which then skips the sleep. The default
// dispositions are restored at the end so later tests in this process do not inherit the handlers.
TEST_F(Loop, SignalsAreLoggedByTheLoopAndStopIt)
{
    uplink_install_signals();
    time_t wall = world().wall;
    raise(SIGPIPE);
    uplink_loop_pass(&wall);
    EXPECT_EQ(log.priority("received signal 13"), LOG_INFO);
    EXPECT_FALSE(uw.stop);
    raise(SIGTERM);
    EXPECT_TRUE(uw.stop);
    EXPECT_TRUE(log.lines.back().second.find("got signal") == std::string::npos);
    const int sleeps = world().sleeps;
    uplink_loop_pass(&wall);
    EXPECT_EQ(log.priority("got signal 15, going down"), LOG_NOTICE);
    EXPECT_EQ(world().sleeps, sleeps); // no sleep once stopping
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

// The release hooks add 1, 10 and 100, so a total of 111 proves each ran exactly once. The hotlink
// symlink survives shutdown, while the notify FIFO and both links' status directories go.
TEST_F(Loop, ShutdownKeepsTheHotlinkAndRemovesFifoAndLinks)
{
    wan_link *l = add(0, "type=eth\ninterface=eth0\nprio=1\n");
    add(1, "type=eth\ninterface=eth1\nprio=2\n");
    ASSERT_EQ(notify_create(), 0);
    world().scripts["wanlink0"].ups = {LINK_STATE_UP};
    link_turn_up(l);
    ASSERT_EQ(uw.hotlink, l);
    int released = 0;
    static int *count;
    count = &released;
    uw_hooks.sims_release = [] { *count += 1; };
    uw_hooks.cards_release = [] { *count += 10; };
    uw_hooks.pings_release = [] { *count += 100; };

    // uw.stop is set as a signal would set it. The routes check below shows that tearing down the
    // up link records no transition.
    uw.stop = 1;
    uplink_shutdown();
    EXPECT_EQ(released, 111);
    EXPECT_FALSE(root.exists(UPLINK_STATUS_DIR "/notify"));
    EXPECT_FALSE(statusExists("wanlink0"));
    EXPECT_FALSE(statusExists("wanlink1"));
    EXPECT_EQ(uw.link_count, 0);
    EXPECT_EQ(uw.hotlink, nullptr);
    struct stat st;
    EXPECT_EQ(lstat(root.at(UPLINK_STATUS_DIR "/hotlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // No transition is recorded while stopping.
    EXPECT_TRUE(world().routes == std::vector<std::string>{"wanlink0 up hot"});
    EXPECT_EQ(world().scripts["wanlink0"].destroyCalls, 1);
    EXPECT_EQ(log.priority("exiting"), LOG_NOTICE);
}
