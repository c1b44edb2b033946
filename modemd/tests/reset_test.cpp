// Card reset and SIM switch against simulated cards: the method each table and slot gets,
// the card coming back and set up again, the failure path with its reboot request, and
// the GNSS service stopped around a reset of the card it reads.
#include "card_steps.h"
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

using modemsim::Kind;

// Opens one card record the way a hawk does (card_init, card_defaults, card_open, card_setup)
// against simulated cards. The record is closed and freed either by done through Cleanup or by
// TearDown.
struct Reset : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        // Nothing follows this check, so SetUp does no more than the base fixture.
        if (IsSkipped())
            return;
    }
    void TearDown() override
    {
        // Closes the card before the simulators are destroyed below, so the card record is closed
        // while its simulated card still exists.
        if (card != nullptr) {
            card_close(card);
            card_free(card);
        }
        sims.clear();
        ::closelog();
        cap.reset();
    }

    // A simulated card and its record opened and set up as a hawk has them.
    void bringUp(vgfix::BoardRoot &root, int index, const modemsim::SimOptions &o)
    {
        // The simulator is created before card_init, so the card's ports and sysinfo already exist
        // when the record is built.
        sims.emplace_back(new modemsim::ModemSim(root, o));
        root.mkdirs("/etc/nvstatus/modemd/card" + std::to_string(index));
        root.mkdirs("/tmp/status/modemd/card" + std::to_string(index));
        // An ASSERT here returns only from bringUp. That is why every caller checks card for
        // nullptr afterwards.
        ASSERT_EQ(0, card_init(index, &card));
        ASSERT_EQ(0, card_defaults(card));
        ASSERT_EQ(0, card_open(card));
        ASSERT_EQ(0, card_setup(card));
    }
    // Clears card to nullptr so that TearDown does not close or free it a second time.
    void done()
    {
        if (card != nullptr) {
            card_close(card);
            card_free(card);
            card = nullptr;
        }
        sims.clear();
    }
    // Lists the simulator's events from index from onwards as one string, such as "power=inactive
    // power=active ".
    static std::string steps(modemsim::ModemSim &sim, size_t from)
    {
        return mdtest::resetSteps(sim, from);
    }
    static void rebootStub(vgfix::BoardRoot &root)
    {
        // Each stub appends its arguments to a file in the root. A missing file therefore means
        // the script was never called.
        root.script("/usr/local/sbin/system-reboot", "echo \"$@\" >> " + root.at("/tmp/reboot.calls"));
        root.script("/etc/init.d/gpsd", "echo \"$1\" >> " + root.at("/tmp/gpsd.calls"));
    }

    // Ends the card and the simulators before the test's board root goes (also when an
    // assertion returns early).
    struct Cleanup {
        // Declared after the test's BoardRoot, so it is destroyed first and the card and
        // simulators end before the root does.
        Reset *t;
        ~Cleanup() { t->done(); }
    };

    // Owns the simulators. back() is the one bringUp added last.
    std::vector<std::unique_ptr<modemsim::ModemSim>> sims;
    wwan_card *card = nullptr;
};

TEST_F(Reset, MethodFollowsTheTableFlagAndWhatTheSlotSupports)
{
    struct Case { const char *model; bool powerUnsupported; bool perstUnsupported; const char *steps; };
    // Each case gives the model, whether the slot reports power or PERST switching as unsupported,
    // and the events the reset must produce.
    const Case cases[] = {
        {"mc7710", false, false, "power=inactive power=active "},
        {"mc7710", true, false, "AT!RESET "},          // flag 1: no PERST
        {"gtm380", false, false, "power=inactive power=active "},
        {"gtm380", true, false, "perst=active perst=inactive "},
        {"gtm380", true, true, "AT_ORESET "},
        {"gtm671", false, false, "AT_ORESET "},        // flag 0: always the AT reset
        {"em820", false, false, "power=inactive power=active "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.powerUnsupported ? " power-" : "") +
                     (c.perstUnsupported ? " perst-" : ""));
        {
            // Each case gets its own board root inside this block, so no files carry over from one
            // model to the next.
            vgfix::BoardRoot root;
            Cleanup cleanup{this};
            rebootStub(root);
            if (c.powerUnsupported)
                root.write("/proc/pcie0/power", "unsupported\n");
            if (c.perstUnsupported)
                root.write("/proc/pcie0/perst", "unsupported\n");
            // Recorders on the configure FIFOs of wwan0 and wwan3 capture what is written to them.
            vgfix::FifoRecorder configure0(root, "/tmp/status/cell-warden/wwan0/configure");
            vgfix::FifoRecorder configure3(root, "/tmp/status/cell-warden/wwan3/configure");
            modemsim::SimOptions o;
            o.model = c.model;
            o.backDelayMs = 100;
            // The simulated card leaves the bus for 300 ms on a reset and returns 100 ms after
            // power-on.
            o.resetDropMs = 300;
            bringUp(root, 0, o);
            ASSERT_NE(nullptr, card);
            modemsim::ModemSim &sim = *sims.back();
            // The device number before the reset. A new number afterwards shows the card was
            // enumerated again.
            int devnum = sim.devnum();
            // Only events after this mark count, so bringUp's own setup is excluded.
            size_t mark = sim.eventCount();
            cap->clear();
            // A successful reset must clear both the failure count and the request flag.
            card->failures = 4;
            card->flags |= CARD_FLAG_RESET_REQUESTED;

            EXPECT_EQ(0, card_reset(card));
            EXPECT_EQ(c.steps, steps(sim, mark));
            EXPECT_NE(devnum, sim.devnum());
            EXPECT_TRUE(cap->waitFor(std::string("wwan0: ") + c.model + " has been reset (now at sim 0)", 1000));
            EXPECT_FALSE(root.exists("/tmp/status/modemd/card0/reset"));
            // The card's own reset file is removed, but the global one is left at "1" for the
            // master.
            EXPECT_EQ("1\n", root.read("/tmp/status/modemd/reset")); // the master clears it
            EXPECT_TRUE(root.exists("/tmp/status/modemd/card0/alive"));
            EXPECT_EQ(0, card->failures);
            EXPECT_EQ(0u, card->flags & CARD_FLAG_RESET_REQUESTED);
            EXPECT_TRUE(card->flags & CARD_FLAG_UP);
            // Every card's cell-warden configures again: a SIM may have moved.
            EXPECT_TRUE(configure3.waitForBytes(2));
            // wwan0's FIFO gets twice the bytes of wwan3's, because it was also written at the
            // first setup.
            EXPECT_TRUE(configure0.waitForBytes(4)); // the first setup, then the reset
            EXPECT_FALSE(root.exists("/tmp/reboot.calls"));
            EXPECT_FALSE(root.exists("/tmp/gpsd.calls"));
        }
    }
}

TEST_F(Reset, FailureRebootsUnlessTheSystemIsStartingAndRestartsGpsd)
{
    struct Case { const char *marker; bool reboot; };
    // A startup or config progress marker suppresses the reboot. Every case still expects the GNSS
    // service quit and restarted.
    const Case cases[] = {
        {nullptr, true},
        {"/tmp/progress/startup", false},
        {"/tmp/progress/config", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        vgfix::BoardRoot root;
        Cleanup cleanup{this};
        rebootStub(root);
        if (c.marker != nullptr)
            root.write(c.marker, "");
        // No power cycle on the slot and a card that stops answering: the AT reset fails.
        root.write("/proc/pcie0/power", "unsupported\n");
        modemsim::SimOptions o;
        o.model = "gtm671";
        bringUp(root, 0, o);
        ASSERT_NE(nullptr, card);
        modemsim::ModemSim &sim = *sims.back();
        // Points gnss0 at this card's GPS port, so the reset treats the GNSS service as reading
        // this card.
        std::string gps = sim.ttyName(static_cast<size_t>(sim.portIndex(modemsim::PortRole::Gps)));
        root.status("gnss0/device", "/dev/" + gps);
        // From now on the simulated card does not answer, so the AT reset fails.
        sim.silent(true);
        cap->clear();

        EXPECT_EQ(-1, card_reset(card));
        EXPECT_TRUE(cap->waitFor("wwan0: cannot reset gtm671", 1000));
        // Both the card's and the global reset files stay at "1" after a failure.
        EXPECT_EQ("1\n", root.read("/tmp/status/modemd/card0/reset"));
        EXPECT_EQ("1\n", root.read("/tmp/status/modemd/reset"));
        EXPECT_FALSE(root.exists("/tmp/status/modemd/card0/alive"));
        // The GNSS service is quit before the reset and restarted even when the reset fails.
        EXPECT_TRUE(vgfix::waitUntil([&] { return root.read("/tmp/gpsd.calls") == "quit\nrestart\n"; }, 3000))
            << root.read("/tmp/gpsd.calls");
        if (c.reboot) {
            EXPECT_TRUE(cap->waitFor("wwan0: reset of gtm671 failed, rebooting system to resolve situation", 1000));
            EXPECT_TRUE(vgfix::waitUntil([&] { return root.read("/tmp/reboot.calls") == "10 -1\n"; }, 3000));
        } else {
            ::usleep(300000);
            EXPECT_FALSE(root.exists("/tmp/reboot.calls"));
            EXPECT_TRUE(cap->matching("rebooting system").empty());
        }
    }
}

TEST_F(Reset, CardWithoutApplicationPortGoesStraightToTheFailurePath)
{
    vgfix::BoardRoot root;
    Cleanup cleanup{this};
    rebootStub(root);
    // Only sysinfo entries are written; no simulated card exists, so no application port can be
    // found.
    root.apply("sysinfo wwan0/type = mc7710\nsysinfo wwan0/slot = 0\nsysinfo wwan0/operModes = PPP DIRECTIP");
    root.mkdirs("/tmp/status/modemd/card0");
    root.write("/tmp/status/modemd/card0/alive", "1\n");
    // card_reset is called right after card_init, without card_open.
    ASSERT_EQ(0, card_init(0, &card));
    EXPECT_EQ(-1, card_reset(card));
    EXPECT_TRUE(cap->waitFor("wwan0: no app device found", 1000));
    EXPECT_FALSE(root.exists("/tmp/status/modemd/card0/alive"));
    EXPECT_TRUE(vgfix::waitUntil([&] { return root.read("/tmp/reboot.calls") == "10 -1\n"; }, 3000));
    // The power file was never created, so the failure path did not try a power cycle.
    EXPECT_FALSE(root.exists("/proc/pcie0/power")); // nothing was switched
}

TEST_F(Reset, SimWiredToAnotherCardMovesBetweenPowerOffAndOn)
{
    vgfix::BoardRoot root;
    Cleanup cleanup{this};
    rebootStub(root);
    modemsim::SimOptions o1;
    o1.card = 1;
    o1.model = "mc7710";
    // Card 1's simulator is made first, with SIM 1 in its slot.
    sims.emplace_back(new modemsim::ModemSim(root, o1));
    // Card 0 holds no SIM yet; SIM 1 sits in card 1's slot.
    modemsim::SimOptions o;
    o.model = "mc7710";
    o.backDelayMs = 100;
    // With sim -1, card 0 starts without a SIM.
    o.sim = -1;
    bringUp(root, 0, o);
    ASSERT_NE(nullptr, card);
    modemsim::ModemSim &sim = *sims.back();
    ASSERT_EQ(1, card_of_sim(1));
    ASSERT_EQ(-1, sim_of_card(card));

    cap->clear();
    // Asking card 0 for SIM 1 does not switch at once. Setup only marks a reset as requested.
    card->sim = 1;
    EXPECT_EQ(0, card_setup(card));
    EXPECT_TRUE(cap->waitFor("wwan0: need to switch to sim 1 (currently sim -1)", 1000));
    ASSERT_TRUE(card->flags & CARD_FLAG_RESET_REQUESTED);
    size_t mark = sim.eventCount();
    // The pending reset runs here. The SIM slot is switched between power off and power on, as the
    // step order shows.
    card_check(card);
    EXPECT_EQ("power=inactive simslot=sim1=0 power=active ", steps(sim, mark));
    EXPECT_TRUE(cap->waitFor("wwan0: currently holding sim -1 (must be sim 1)", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: connecting sim 1 (was sim -1)", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: old owner of sim 1 was card1", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: mc7710 has been reset (now at sim 1)", 1000));
    // Card 0 now owns SIM 1, and that choice is stored in its nvstatus sim file.
    EXPECT_EQ(0, card_of_sim(1));
    EXPECT_EQ("1\n", root.read("/etc/nvstatus/modemd/card0/sim"));
}

// A card that fell off the bus: the re-open after its read failures finds no ports, and the
// reset that follows still power-cycles the slot and waits for the card's return, rather
// than giving up for want of a port and rebooting the router.
TEST_F(Reset, CardThatFellOffTheBusIsPowerCycledAfterTheFailedReopen)
{
    vgfix::BoardRoot root;
    Cleanup cleanup{this};
    rebootStub(root);
    modemsim::SimOptions o;
    o.model = "mc7710";
    o.backDelayMs = 100;
    bringUp(root, 0, o);
    ASSERT_NE(nullptr, card);
    modemsim::ModemSim &sim = *sims.back();
    const int devnum = sim.devnum();
    cap->clear();

    // The simulated card leaves the bus, so its ports vanish.
    sim.drop();
    size_t mark = sim.eventCount();
    card->failures = 3; // three reads failed on the vanished port
    // The check re-opens the card, finds no ports, and then resets the card.
    card_check(card);
    EXPECT_TRUE(cap->waitFor("wwan0: unable to open card", 1000));
    EXPECT_EQ("power=inactive power=active ", steps(sim, mark));
    EXPECT_TRUE(cap->waitFor("wwan0: mc7710 has been reset (now at sim 0)", 1000));
    // The reset must not stop at the missing application port the way an unopened card does.
    EXPECT_TRUE(cap->matching("no app device found").empty());
    EXPECT_NE(devnum, sim.devnum());
    EXPECT_TRUE(card->flags & CARD_FLAG_UP);
    EXPECT_EQ(0, card->failures);
    EXPECT_EQ("1\n", root.read("/tmp/status/modemd/card0/alive"));
    EXPECT_FALSE(root.exists("/tmp/status/modemd/card0/reset"));
    EXPECT_FALSE(root.exists("/tmp/reboot.calls"));
}

TEST_F(Reset, CardThatNeverComesBackFailsAfterItsSixtyTries)
{
    vgfix::BoardRoot root;
    Cleanup cleanup{this};
    rebootStub(root);
    modemsim::SimOptions o;
    o.model = "mc7710";
    // The card never returns after its reset, so waiting for it fails.
    o.comeBack = modemsim::ReturnMode::Never;
    bringUp(root, 0, o);
    ASSERT_NE(nullptr, card);
    modemsim::ModemSim &sim = *sims.back();
    // Ties gnss0 to this card's GPS port, so the GNSS service is quit and restarted around the
    // failing reset.
    root.status("gnss0/device", "/dev/" + sim.ttyName(static_cast<size_t>(sim.portIndex(modemsim::PortRole::Gps))));
    cap->clear();

    EXPECT_EQ(-1, card_reset(card));
    EXPECT_TRUE(cap->waitFor("wwan0: mc7710 didn't come back", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: reset of mc7710 failed, rebooting system to resolve situation", 1000));
    EXPECT_TRUE(vgfix::waitUntil([&] { return root.read("/tmp/reboot.calls") == "10 -1\n"; }, 3000));
    EXPECT_TRUE(vgfix::waitUntil([&] { return root.read("/tmp/gpsd.calls") == "quit\nrestart\n"; }, 3000));
    EXPECT_EQ("1\n", root.read("/tmp/status/modemd/card0/reset"));
    EXPECT_EQ("1\n", root.read("/tmp/status/modemd/reset"));
    EXPECT_FALSE(root.exists("/tmp/status/modemd/card0/alive"));
    // After the failed reset, the record holds no open descriptor.
    EXPECT_EQ(-1, card->fd);
}

} // namespace
