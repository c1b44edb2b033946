// The real modemd bringing up a simulated card of every family on one board: the alive
// file, the last settings, the family's setup command and the wake-ups of cell-warden and
// uplink-warden; a card in QMI mode ends its hawk at start-up.
#include "daemon_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <memory>
#include <regex>

using mdtest::Daemon;

namespace {

struct Bringup : mdtest::DaemonFixture {
};

TEST_F(Bringup, EveryFamilyComesUpAndIsAnnounced)
{
    struct Card { const char *model; std::vector<std::string> setup; };
    const Card cards[] = {
        {"mpn200", {}},
        {"em820", {"AT^SYSCFG=2,2,3FFFFFFF,1,2"}},
        {"me909", {"ATE1", "AT^CURC=0", "AT^SYSCFGEX=\"00\",3fffffff,1,2,800c5,\"\",\"\""}},
        {"gtm380", {"AT_OPSYS=3,2"}},
        {"mc7710", {"AT!SELRAT=00"}},
    };
    const int n = sizeof cards / sizeof cards[0];
    std::vector<std::unique_ptr<modemsim::ModemSim>> sims;
    std::vector<std::unique_ptr<vgfix::FifoRecorder>> configure;
    for (int i = 0; i < n; ++i) {
        modemsim::SimOptions o;
        o.card = i;
        o.model = cards[i].model;
        sims.emplace_back(new modemsim::ModemSim(root, o));
        configure.emplace_back(new vgfix::FifoRecorder(
            root, "/tmp/status/cell-warden/wwan" + std::to_string(i) + "/configure"));
        // WAN link 2i uses card i; link 2i+1 a card that is not there.
        root.status("uplink-warden/wanlink" + std::to_string(2 * i) + "/card", std::to_string(i));
        root.status("uplink-warden/wanlink" + std::to_string(2 * i + 1) + "/card", "7");
    }
    // The card in QMI mode.
    modemsim::SimOptions q;
    q.card = 5;
    q.model = "mc7700";
    modemsim::ModemSim qmi(root, q);
    vgfix::FifoRecorder notify(root, "/tmp/status/uplink-warden/notify");

    Daemon d;
    ASSERT_TRUE(d.start({}));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cards[i].model);
        std::string card = std::to_string(i);
        ASSERT_TRUE(notify.waitForLine("wanlink" + std::to_string(2 * i) + " activate", 10000));
        EXPECT_TRUE(configure[i]->waitForBytes(2));
        EXPECT_EQ("1\n", root.read("/tmp/status/modemd/card" + card + "/alive"));
        EXPECT_EQ(card + "\n", root.read("/etc/nvstatus/modemd/card" + card + "/sim"));
        EXPECT_EQ("6\n", root.read("/etc/nvstatus/modemd/card" + card + "/tech"));
        std::vector<std::string> expect = {"AT"};
        expect.insert(expect.end(), cards[i].setup.begin(), cards[i].setup.end());
        EXPECT_EQ(expect, sims[static_cast<size_t>(i)]->commands());
        EXPECT_TRUE(cap->waitFor("wwan" + card + ": card setup finished (automatic with sim " + card + ")", 2000));
        EXPECT_TRUE(cap->waitFor("wwan" + card + ": triggered cell-warden to configure me", 2000));
    }

    // QMI: the device opened, the first service fails, the hawk ends with status 1.
    ASSERT_TRUE(cap->waitFor("exits with code 1", 10000));
    std::vector<std::string> seq;
    for (const auto &l : cap->lines()) {
        const std::string &m = l.message;
        if (m.rfind("wwan5: initializing", 0) == 0 || m.rfind("wwan5: connecting", 0) == 0 ||
            m.rfind("wwan5: closing", 0) == 0 || m.rfind("wwan5: unable to open card", 0) == 0)
            seq.push_back(m);
    }
    EXPECT_EQ((std::vector<std::string>{"wwan5: initializing QMI on /dev/cdc-wdm5",
                                        "wwan5: connecting service dms", "wwan5: closing device",
                                        "wwan5: unable to open card", "wwan5: unable to open card"}),
              seq);
    std::regex ended("card5: pid [0-9]+ exits with code 1");
    bool endedOne = false;
    for (const auto &l : cap->lines())
        endedOne = endedOne || std::regex_search(l.message, ended);
    EXPECT_TRUE(endedOne);

    // Each wake-up reached its reader once; the open cards stay up.
    ::usleep(500000);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ("1\n", configure[static_cast<size_t>(i)]->data()) << cards[i].model;
    std::vector<std::string> lines = notify.lines();
    EXPECT_EQ(static_cast<size_t>(n), lines.size());
    EXPECT_TRUE(cap->matching("exits unexpectedly").size() == 1u); // the QMI card only
    ::kill(d.pid, SIGTERM);
    ASSERT_TRUE(d.wait(8000));
    EXPECT_EQ(0, d.exitCode());
}

} // namespace
