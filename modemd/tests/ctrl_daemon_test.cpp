// The real modemd with a simulated card, reached through the library's client the way
// cell-warden and uplink-warden reach it.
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
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CtrlDaemon : mdtest::DaemonFixture {
    // Copies the text without a terminator and sets length to its size; a timeout of 0 is passed
    // unless the caller gives one.
    static std::unique_ptr<modemd_request> request(const std::string &text, int timeout = 0)
    {
        std::unique_ptr<modemd_request> r(new modemd_request());
        std::memcpy(r->text, text.data(), text.size());
        r->length = static_cast<int32_t>(text.size());
        r->timeout = timeout;
        return r;
    }
};

} // namespace

TEST_F(CtrlDaemon, TheLibraryClientDrivesASimulatedCardThroughItsSocket)
{
    modemsim::SimOptions o;
    o.model = "mc7710";
    modemsim::ModemSim sim(root, o);
    sim.addRule("AT\\+CSQ => +CSQ: 21,99");
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({"-v"}));
    // The hawk's server socket is made under the board root; later requests need it to exist.
    ASSERT_TRUE(cap->waitFor("wwan0: created server at " + root.at("/var/run/modemd0/server"), 15000));
    struct stat st;
    // The server directory must carry exactly mode 0700.
    ASSERT_EQ(0, ::stat(root.at("/var/run/modemd0").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    // The name given here is the one the hawk logs as running the command.
    modemd_connection *c = modemd_init(0, "cell-warden");
    ASSERT_NE(nullptr, c);
    auto r = request("hayes 'AT+CSQ'");
    ASSERT_EQ(0, modemd_command(c, r.get()));
    std::string payload(r->text, static_cast<size_t>(r->length));
    // The answer starts with the modem's echo, holds the rule's line and ends with the final OK.
    EXPECT_EQ(0u, payload.find("AT+CSQ\r")) << payload;
    EXPECT_NE(std::string::npos, payload.find("+CSQ: 21,99")) << payload;
    EXPECT_EQ(payload.size() - 6, payload.rfind("\r\nOK\r\n")) << payload;
    EXPECT_TRUE(cap->waitFor("wwan0: cell-warden runs 'hayes' 'AT+CSQ' ", 2000));

    // Without -p a suspend changes nothing and is answered "OK"; the card keeps answering.
    r = request("suspend");
    EXPECT_EQ(0, modemd_command(c, r.get()));
    EXPECT_TRUE(cap->waitFor("power management is disabled", 2000));
    r = request("hayes 'AT+CSQ'");
    EXPECT_EQ(0, modemd_command(c, r.get()));
    modemd_free(c);

    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(8000));
    EXPECT_EQ(0, d.exitCode());
    EXPECT_TRUE(cap->matching("exits unexpectedly").empty());
}

TEST_F(CtrlDaemon, ASimChangeReachesItsCardsHawkAsReset)
{
    modemsim::SimOptions o;
    o.model = "mc7710";
    modemsim::ModemSim sim(root, o);  // SIM 0 inserted in card 0's slot
    vgfix::SimDriverFifo driver(root);
    mdtest::Daemon d;
    ASSERT_TRUE(d.start({}));
    ASSERT_TRUE(cap->waitFor("SIM driver opened (current state 0x01)", 5000));
    ASSERT_TRUE(cap->waitFor("wwan0: created server at", 15000));
    // Reporting state 0 to a driver that opened at 0x01 reads as sim0 removed, and the master then
    // resets wwan0 through its hawk.
    driver.report(0);
    ASSERT_TRUE(cap->waitFor("sim0 has been removed", 3000));
    ASSERT_TRUE(cap->waitFor("triggering reset of wwan0", 5000));
    // The hawk runs the reset for the master's connection, named "modemd".
    EXPECT_TRUE(cap->waitFor("wwan0: modemd runs 'reset' ", 5000));
    EXPECT_TRUE(cap->waitFor("wwan0: resetting mc7710", 5000));
    ::usleep(500000);
    // Signal 0 only checks that the daemon still runs after the reset.
    EXPECT_EQ(0, ::kill(d.pid, 0));
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(8000));
    EXPECT_EQ(0, d.exitCode());
    // No failed connection means the master reached the hawk's socket for the reset.
    EXPECT_TRUE(cap->matching("cannot connect to modemd0").empty());
}
