// The master's "reset" to a hawk that answers late or never: the guard alarm outlasts the
// request, so only that request is affected and the master goes on (an expired alarm would
// end this test process).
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

namespace {

struct SlowHawk : mdtest::HawkFixture {
    void SetUp() override
    {
        HawkFixture::SetUp();
        if (IsSkipped())
            return;
        vgfix::wwanCard(root, 1, "em820", 1);
        vgfix::simSlot(root, 1, 1, false);
    }
    void TearDown() override
    {
        sim_driver_close();
        ::closelog();
        cap.reset();
    }
    // Reports SIM 1 inserted and runs the watcher until its reset request is over; the
    // seconds that took.
    long resetRound()
    {
        vgfix::SimDriverFifo driver(root);
        EXPECT_EQ(0, sim_driver_open());
        driver.report(2);
        auto t = Clock::now();
        while (cap->matching("triggering reset of wwan1").empty() &&
               Clock::now() - t < std::chrono::seconds(5))
            sim_watch();
        // The request ran inside the pass that logged the trigger.
        return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count());
    }

    vgfix::BoardRoot root;
};

} // namespace

TEST_F(SlowHawk, AnAnswerAfterFortySecondsIsTaken)
{
    modemsim::FakeModemd card1(root, 1, "em820");
    card1.addRule("reset => ok ; delay=40000");
    long s = resetRound();
    EXPECT_GE(s, 40);
    EXPECT_LT(s, 50);
    EXPECT_TRUE(cap->matching("cannot talk to modemd1").empty());
    EXPECT_EQ(0u, ::alarm(0));
}

TEST_F(SlowHawk, AHawkThatNeverAnswersFailsOnlyThatRequest)
{
    modemsim::FakeModemd card1(root, 1, "em820");
    card1.addRule("reset => silent");
    long s = resetRound();
    EXPECT_GE(s, 60);
    EXPECT_LT(s, 68);
    EXPECT_FALSE(cap->matching("cannot talk to modemd1").empty());
    EXPECT_EQ(0u, ::alarm(0));
    // The watcher goes on.
    vgfix::SimDriverFifo driver(root);
    EXPECT_EQ(0, sim_watch());
}
