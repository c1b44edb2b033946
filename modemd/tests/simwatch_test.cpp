// The master's SIM watcher with the SIM driver as a FIFO and fake card servers that record
// the "reset" they are sent.
#include "hawk_fixture.h"
#include "modemd.h"
#include "modemd_test_util.h"

#include "fake_modemd.h"
#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using modemsim::FakeModemd;
using modemsim::FakeRecord;

namespace {

// Builds on HawkFixture, whose syslog capture is read through cap. It adds two cards and two SIM
// slots, so card 1 holds SIM 1 through slot 1 and the SIM-to-card lookup has a match.
struct SimWatch : mdtest::HawkFixture {
    void SetUp() override
    {
        HawkFixture::SetUp();
        // A skipped base fixture builds no board, so the test ends without touching board files.
        if (IsSkipped())
            return;
        // Card 0 in slot 0 holds SIM 0 (inserted), card 1 in slot 1 holds SIM 1 (empty).
        vgfix::wwanCard(root, 0, "mc7710", 0);
        vgfix::wwanCard(root, 1, "em820", 1);
        vgfix::simSlot(root, 0, 0, true);
        vgfix::simSlot(root, 1, 1, false);
    }
    void TearDown() override
    {
        // The driver is closed so that the next test's sim_driver_open starts from a closed
        // driver.
        sim_driver_close();
        ::closelog();
        cap.reset();
    }
    bool logged(const std::string &text) { return !cap->matching(text).empty(); }
    // Keeps only the records whose text is exactly "reset", in the order the fake received them.
    // Each record carries the time it arrived and the sending client.
    static std::vector<FakeRecord> resets(FakeModemd &fake)
    {
        std::vector<FakeRecord> out;
        for (const FakeRecord &r : fake.records())
            if (r.text == "reset")
                out.push_back(r);
        return out;
    }
    // Runs the master's watcher passes until cond holds or ms passed.
    void watchUntil(const std::function<bool()> &cond, int ms)
    {
        // The condition is checked before each pass, so a condition that already holds runs no
        // pass at all. One that is always false keeps the watcher running for the whole ms, which
        // is how the tests check that nothing further happens.
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!cond() && Clock::now() < end)
            sim_watch();
    }

    vgfix::BoardRoot root;
};

// The time is cut to whole milliseconds, and the result is negative if b comes before a.
long msBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

} // namespace

// Card 1's reset must arrive between 1000 and 3500 ms after the report. The fake records its time
// and client, so the test can check both that the delay is about two seconds and that the request
// came from "modemd".
TEST_F(SimWatch, AnInsertedSimResetsItsCardAboutTwoSecondsLater)
{
    FakeModemd card0(root, 0), card1(root, 1, "em820");
    vgfix::SimDriverFifo driver(root);
    ASSERT_EQ(0, sim_driver_open());
    EXPECT_TRUE(logged("SIM driver opened (current state 0x01)"));
    EXPECT_EQ(1, sim_driver_active());
    auto t0 = Clock::now();
    // 3 sets the bits of SIM 0 and SIM 1. The current state 0x01 already has SIM 0, so only SIM 1
    // counts as inserted.
    driver.report(3);
    watchUntil([&] { return !resets(card1).empty(); }, 5000);
    std::vector<FakeRecord> r = resets(card1);
    ASSERT_EQ(1u, r.size());
    long after = msBetween(t0, r[0].when);
    EXPECT_GE(after, 1000);
    EXPECT_LE(after, 3500);
    EXPECT_EQ("modemd", r[0].client);
    EXPECT_TRUE(logged("SIM driver reports 0x00000003 (current state 0x00000001)"));
    EXPECT_TRUE(logged("sim1 has been inserted"));
    EXPECT_TRUE(logged("sim1 is hold by wwan1"));
    EXPECT_TRUE(logged("triggering reset of wwan1"));
    EXPECT_FALSE(logged("cannot talk to modemd1"));
    // Nothing more follows, and the other card hears nothing.
    watchUntil([] { return false; }, 2500);
    // After another 2.5 s, card 1 still has only the one reset.
    EXPECT_EQ(1u, resets(card1).size());
    EXPECT_TRUE(resets(card0).empty());
}

TEST_F(SimWatch, ARemovalAndInsertionWithinASecondResetOnce)
{
    FakeModemd card0(root, 0);
    vgfix::SimDriverFifo driver(root);
    ASSERT_EQ(0, sim_driver_open());
    driver.report(0);
    // A single pass takes in the removal before the insertion is reported. Both are logged, yet
    // only one reset is sent.
    sim_watch();
    driver.report(1);
    watchUntil([] { return false; }, 4500);
    EXPECT_TRUE(logged("sim0 has been removed"));
    EXPECT_TRUE(logged("sim0 has been inserted"));
    EXPECT_EQ(1u, resets(card0).size());
    EXPECT_EQ(1u, cap->matching("triggering reset of wwan0").size());
}

TEST_F(SimWatch, ReportsParseWithBlanksAndOthersAreIgnored)
{
    vgfix::SimDriverFifo driver(root);
    struct Case {
        const char *text;
        bool parses;
    };
    const Case cases[] = {
        {"3\n", true},
        {"  00000003 \r\n", true},
        {"\t3", true},
        {"zz\n", false},
        {"  \n", false},
    };
    // Each case opens the driver again, so the state starts from the driver's state at open. Three
    // polls give the report time to be read.
    for (const Case &c : cases) {
        cap->clear();
        ASSERT_EQ(0, sim_driver_open());
        driver.raw(c.text);
        for (int i = 0; i < 3; ++i)
            sim_driver_poll();
        EXPECT_EQ(c.parses, logged("SIM driver reports 0x00000003 (current state 0x00000001)")) << c.text;
        EXPECT_EQ(c.parses, logged("sim1 has been inserted")) << c.text;
        // A text that cannot be parsed must log no report line at all, not even one with a
        // different value.
        EXPECT_EQ(c.parses ? 1u : 0u, cap->matching("SIM driver reports").size()) << c.text;
        sim_driver_close();
    }
}

// Without a driver node the open still succeeds and the watcher stays inactive. Each pass then
// returns at once, in under 50 ms.
TEST_F(SimWatch, WithoutTheDriverTheWatcherIsIdle)
{
    ASSERT_EQ(0, sim_driver_open());
    EXPECT_TRUE(logged("not handling SIM removals"));
    EXPECT_EQ(0, sim_driver_active());
    auto t = Clock::now();
    EXPECT_EQ(0, sim_watch());
    EXPECT_LT(msBetween(t, Clock::now()), 50);

    // A node that cannot be opened fails the open.
    vgfix::deadNode(root, "/dev/sim");
    // A node that exists but cannot be opened fails the open with -1, unlike a missing node.
    EXPECT_EQ(-1, sim_driver_open());
    EXPECT_TRUE(logged("unable to open SIM driver ("));
}

// In the daemon, that failed open ends the process with exit code 1.
TEST_F(SimWatch, AnUnopenableDriverEndsTheMaster)
{
    vgfix::deadNode(root, "/dev/sim");
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({}));
    ASSERT_TRUE(d.wait(5000));
    EXPECT_EQ(1, d.exitCode());
    EXPECT_TRUE(cap->waitFor("unable to open SIM device", 1000));
    EXPECT_TRUE(logged("unable to open SIM driver ("));
}

TEST_F(SimWatch, AtMostSixteenResetsWait)
{
    // SIM 5 is placed in slot 7, which holds no card.
    vgfix::simSlot(root, 5, 7); // slot 7 holds no card
    vgfix::SimDriverFifo driver(root);
    ASSERT_EQ(0, sim_driver_open());
    // Scheduling a SIM that no card holds still returns 0, but the request takes no place in the
    // queue: all 16 requests after it fit.
    EXPECT_EQ(0, sim_reset_schedule(5));
    EXPECT_TRUE(logged("sim5 is not in use"));
    // Sims 0 and 1 take turns, and repeat requests for the same SIM each take their own place.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, sim_reset_schedule(i % 2)) << i;
    EXPECT_EQ(-1, sim_reset_schedule(0));
    EXPECT_TRUE(logged("to many reset requests scheduled"));
    // Dropping one card's entries makes room again.
    sim_resets_drop(1);
    EXPECT_EQ(0, sim_reset_schedule(1));
}
