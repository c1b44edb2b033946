// "scan" and "sms" through the real daemon's control socket with the library's client, and
// a SIM moving between two simulated cards with a hawk each.
#include "card_steps.h"
#include "daemon_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"
#include "vgutils_modemd.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Fixture for tests that start the real daemon; the root and cap used below come from
// mdtest::DaemonFixture, and run() speaks to the daemon over its socket through the client
// library.
struct ScanSmsDaemon : mdtest::DaemonFixture {
    // One command; the payload, or "ERROR".
    static std::string run(modemd_connection *c, const std::string &text)
    {
        // The request is owned by the unique_ptr, so it is freed on both the error and the success
        // return.
        std::unique_ptr<modemd_request> r(new modemd_request());
        std::memcpy(r->text, text.data(), text.size());
        r->length = static_cast<int32_t>(text.size());
        // A nonzero result is reported as the text "ERROR"; on success the daemon's answer has
        // replaced text and length in the same request, so the payload is read back from it.
        if (modemd_command(c, r.get()) != 0)
            return "ERROR";
        return std::string(r->text, static_cast<size_t>(r->length));
    }
};

} // namespace

TEST_F(ScanSmsDaemon, ScanAndShortMessagesThroughTheSocket)
{
    modemsim::SimOptions o;
    o.model = "em820";
    modemsim::ModemSim sim(root, o);
    sim.with([](modemsim::ModemEngine &e) {
        for (auto &s : e.sims)
            s.second.pinEnabled = false;
        // Each entry gives the card a visible network; the expected scan lines below show short
        // name before long name, then the numeric code and a technology word.
        e.visible = {{2, "Vodafone DE", "VF DE", "26202", 2}, {1, "Telekom.de", "T-Mobile D", "26201", 7}};
        e.smsStore[3].pdu = "0001000B919471234567F8000009C8F71D14969741F921";
    });
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({"-v"}));
    ASSERT_TRUE(
        cap->waitFor("wwan0: created server at " + root.at("/var/run/modemd0/server"), mdtest::kDaemonWaitMs));
    modemd_connection *c = modemd_init(0, "cell-warden");
    ASSERT_NE(nullptr, c);
    ::sleep(5); // a scan within 5 s of the card's open answers the old (empty) list
    EXPECT_EQ("Available,T-Mobile D,Telekom.de,26201,LTE,4\nCurrent,VF DE,Vodafone DE,26202,UTRAN,3\n",
              run(c, "scan"));
    // One message is stored (place 3) out of 30 places.
    EXPECT_EQ("1 30", run(c, "sms status"));
    std::string in = root.at("/tmp/in.pdu");
    root.write("/tmp/out.pdu", "0001000B919471234567F8000009C8F71D14969741F921\n");
    // The answer to a send is the message reference, 1 for the first send.
    EXPECT_EQ("1", run(c, "sms send " + root.at("/tmp/out.pdu")));
    // A read writes the PDU into the given file and answers an empty payload; the file holds the
    // PDU without a line end.
    EXPECT_EQ("", run(c, "sms recv 3 " + in));
    EXPECT_EQ("0001000B919471234567F8000009C8F71D14969741F921", root.read("/tmp/in.pdu"));
    EXPECT_EQ("", run(c, "sms delete 3"));
    // After the delete the store is empty, so this read must fail and the daemon must log that no
    // message is available.
    EXPECT_EQ("ERROR", run(c, "sms recv 30 " + in));
    EXPECT_TRUE(cap->waitFor("wwan0: no message available", mdtest::kDaemonWaitMs));
    modemd_free(c);
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(mdtest::kDaemonWaitMs));
    EXPECT_EQ(0, d.exitCode());
}

TEST_F(ScanSmsDaemon, SimMovesToTheCardThatAsksForIt)
{
    // Card 1 holds SIM 1; card 0 last ran with SIM 1 and asks for it at start.
    modemsim::SimOptions o1;
    o1.card = 1;
    o1.model = "mc7710";
    modemsim::ModemSim sim1(root, o1);
    modemsim::SimOptions o0;
    o0.model = "mc7710";
    // Card 0 starts with no SIM of its own (-1).
    o0.sim = -1;
    o0.backDelayMs = 200;
    modemsim::ModemSim sim0(root, o0);
    // This stored status is what makes card 0 ask for SIM 1 at start, although card 1 holds it.
    root.write("/etc/nvstatus/modemd/card0/sim", "1\n");
    root.write("/etc/nvstatus/modemd/card0/tech", "6\n");
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({"-v"}));
    EXPECT_TRUE(cap->waitFor("wwan0: need to switch to sim 1 (currently sim -1)", mdtest::kDaemonWaitMs));
    EXPECT_TRUE(cap->waitFor("wwan0: old owner of sim 1 was card1", mdtest::kDaemonWaitMs));
    // Card 1 gives up SIM 1 by running setup with -1 before card 0 is reset onto it.
    EXPECT_TRUE(cap->waitFor("wwan1: modemd runs 'setup' '-1' '-1'", mdtest::kDaemonWaitMs));
    EXPECT_TRUE(cap->waitFor("wwan0: mc7710 has been reset (now at sim 1)", mdtest::kDaemonWaitMs));
    EXPECT_TRUE(cap->waitFor("wwan1: card setup finished (automatic with sim -1)", mdtest::kDaemonWaitMs));
    // SIM 1's slot file then names card 0 as the card it is routed to.
    EXPECT_EQ("0\n", root.read("/proc/sysinfo/sim1/slot"));
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(mdtest::kDaemonWaitMs));
    EXPECT_EQ(0, d.exitCode());
}

TEST_F(ScanSmsDaemon, AnInsertedSimResetsOnlyTheCardWiredToIt)
{
    // SIM 1 is wired to card 1's slot but not inserted; card 0 runs with SIM 0.
    modemsim::SimOptions o0;
    o0.model = "mc7710";
    modemsim::ModemSim sim0(root, o0);
    vgfix::simSlot(root, 1, 1, false);
    modemsim::SimOptions o1;
    o1.card = 1;
    o1.model = "mc7710";
    modemsim::ModemSim sim1(root, o1);
    vgfix::SimDriverFifo driver(root);
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({"-v"}));
    ASSERT_TRUE(cap->waitFor("SIM driver opened (current state 0x01)", mdtest::kDaemonWaitMs));
    ASSERT_TRUE(cap->waitFor("wwan0: created server at", mdtest::kDaemonWaitMs));
    ASSERT_TRUE(cap->waitFor("wwan1: created server at", mdtest::kDaemonWaitMs));
    // Marks are taken once both servers are up, so resetSteps counts only the steps after the
    // insertion.
    size_t mark0 = sim0.eventCount(), mark1 = sim1.eventCount();
    // The state file shows SIM 1 as inserted before the driver reports the change.
    root.write("/proc/sysinfo/sim1/state", "1\n");
    driver.report(3);
    EXPECT_TRUE(cap->waitFor("sim1 has been inserted", mdtest::kDaemonWaitMs));
    EXPECT_TRUE(cap->waitFor("triggering reset of wwan1", mdtest::kDaemonWaitMs));
    EXPECT_TRUE(cap->waitFor("wwan1: mc7710 has been reset", mdtest::kDaemonWaitMs));
    // Card 1 is power cycled, off then on; card 0 sees no reset step and no reset is triggered for
    // it.
    EXPECT_EQ("power=inactive power=active ", mdtest::resetSteps(sim1, mark1));
    EXPECT_EQ("", mdtest::resetSteps(sim0, mark0));
    EXPECT_TRUE(cap->matching("triggering reset of wwan0").empty());
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(mdtest::kDaemonWaitMs));
    EXPECT_EQ(0, d.exitCode());
}
