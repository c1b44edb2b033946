// Card operations: defaults, setup, suspend and resume, and the wake-ups of cell-warden and
// uplink-warden through their FIFOs.
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Builds cards with a scripted operations table whose setup only counts and returns a chosen
// result, so card_defaults, card_setup and the wake-ups run without a modem. The suspend/resume
// test instead uses a simulated mc7710 through card_init.
struct CardOps : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        // The static setup counters are reset only when the hawk fixture did not skip the test.
        if (IsSkipped())
            return;
        setups = 0;
        setupResult = 0;
    }
    void TearDown() override
    {
        // Whatever card the test left in card is closed and freed before the simulator behind it
        // is dropped.
        if (card != nullptr) {
            card_close(card);
            card_free(card);
        }
        sim.reset();
        ::closelog();
        cap.reset();
    }
    bool logged(const std::string &text) { return !cap->matching(text).empty(); }

    // Returns a card with empty port and network lists, no open fd and the scripted ops. sim -2 is
    // the value card_setup rejects as "sim has not been assigned". The two status directories are
    // made for the index, so the settings and alive files can be written.
    wwan_card *bare(int index, int slot)
    {
        card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
        card->index = static_cast<uint8_t>(index);
        card->ports.next = card->ports.prev = &card->ports;
        card->networks.next = card->networks.prev = &card->networks;
        card->fd = -1;
        card->sim = -2;
        card->slot = slot;
        std::snprintf(card->name, sizeof card->name, "wwan%d", index);
        std::snprintf(card->model, sizeof card->model, "scripted");
        card->ops = &scripted;
        // As the master makes them for a hawk.
        root.mkdirs("/etc/nvstatus/modemd/card" + std::to_string(index));
        root.mkdirs("/tmp/status/modemd/card" + std::to_string(index));
        return card;
    }

    // setups counts calls to sSetup across a test; setupResult is what sSetup returns, set per
    // case to make the family's setup fail.
    static int setups, setupResult;
    static int sSetup(wwan_card *) { ++setups; return setupResult; }
    static int sOpen(wwan_card *) { return 0; }
    // A close here only marks the fd as closed.
    static int sClose(wwan_card *c) { c->fd = -1; return 0; }
    static int sFail(wwan_card *) { return -1; }
    static int sHayes(wwan_card *, at_request *) { return -1; }
    static int sItem(wwan_card *, int, at_request *) { return -1; }
    static int sArgs(wwan_card *, char **, at_request *) { return -1; }
    static int sEnum(wwan_card *, card_port *) { return -1; }
    static const modem_ops scripted;

    vgfix::BoardRoot root;
    std::unique_ptr<modemsim::ModemSim> sim;
    wwan_card *card = nullptr;
};

int CardOps::setups = 0;
int CardOps::setupResult = 0;
// sOpen, sClose and sSetup can succeed; every other entry returns -1, so a path that reaches one
// of them fails instead of talking to a modem.
const modem_ops CardOps::scripted = {0, sOpen, sClose, sFail, sFail, sEnum, sFail, sSetup, sHayes,
                                     sItem, sItem, sArgs, sArgs, sArgs, sArgs, sArgs, sArgs};

TEST_F(CardOps, DefaultsFromTheLastSettingsOrThePlatformFile)
{
    // The platform file gives wwan0 sim 1 and stype 6; those are the defaults every rejected case
    // falls back to.
    root.apply(R"(
        sysinfo wwan0/slot = 0
        sysinfo sim1/slot = 3
        file /etc/default/sims = # defaults\nwwan0 = sim 1, stype 6\n
    )");
    struct Case { const char *sim; const char *tech; int result; int wantSim; int wantTech; const char *message; };
    // Last settings are used only when both files read as valid. Sim -1 with tech 2 is kept, and
    // tech -1 keeps the sim and becomes 6 (automatic). Tech 9, a missing sim, "x1" and sim -2 each
    // bring back the defaults as a whole.
    const Case cases[] = {
        {nullptr, nullptr, 0, 1, 6, "wwan0: using default settings (sim 1 with automatic)"},
        {"-1", "2", 0, -1, 2, "wwan0: using last settings (sim -1 with 2G-first)"},
        {"0", "-1", 0, 0, 6, "wwan0: using last settings (sim 0 with automatic)"},
        // A tech outside the table, a missing sim or text that is no number: the defaults.
        {"0", "9", 0, 1, 6, "wwan0: using default settings (sim 1 with automatic)"},
        {nullptr, "3", 0, 1, 6, "wwan0: using default settings (sim 1 with automatic)"},
        {"x1", "3", 0, 1, 6, "wwan0: using default settings (sim 1 with automatic)"},
        {"-2", "3", 0, 1, 6, "wwan0: using default settings (sim 1 with automatic)"},
    };
    bare(0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sim ? c.sim : "-") + "/" + (c.tech ? c.tech : "-"));
        cap->clear();
        ::unlink(root.at("/etc/nvstatus/modemd/card0/sim").c_str());
        ::unlink(root.at("/etc/nvstatus/modemd/card0/tech").c_str());
        // Both files are removed each round, so a case that gives no value finds no file at all.
        if (c.sim)
            root.write("/etc/nvstatus/modemd/card0/sim", std::string(c.sim) + "\n");
        if (c.tech)
            root.write("/etc/nvstatus/modemd/card0/tech", std::string(c.tech) + "\n");
        // The fields are cleared before each call, so what is checked comes only from
        // card_defaults.
        card->sim = -2;
        card->tech = -1;
        EXPECT_EQ(c.result, card_defaults(card));
        EXPECT_EQ(c.wantSim, card->sim);
        EXPECT_EQ(c.wantTech, card->tech);
        EXPECT_TRUE(cap->waitFor(c.message, 1000));
    }
    ::unlink(root.at("/etc/nvstatus/modemd/card0/sim").c_str());
    ::unlink(root.at("/etc/default/sims").c_str());
    // With the last sim gone and no platform file, there is nothing to fall back on and
    // card_defaults returns -1.
    EXPECT_EQ(-1, card_defaults(card));
    EXPECT_TRUE(cap->waitFor("cannot open /etc/default/sims", 1000));
}

TEST_F(CardOps, SetupWritesTheLastSettingsOrRequestsTheSimSwitch)
{
    // Sim 0 sits in the card's own slot 0 and sim 1 in slot 1, so asking for sim 1 needs a switch.
    root.apply(R"(
        sysinfo sim0/slot = 0
        sysinfo sim1/slot = 1
    )");
    bare(0, 0);
    struct Case { int sim; int tech; int setupResult; int result; bool up; bool reset; const char *files; const char *message; };
    const Case cases[] = {
        {-2, 6, 0, -1, false, false, nullptr, "wwan0: sim has not been assigned"},
        {0, 6, 0, 0, true, false, "0/6", "wwan0: card setup finished (automatic with sim 0)"},
        {-1, 2, 0, 0, true, false, "-1/2", "wwan0: card setup finished (2G-first with sim -1)"},
        // The files name the setup that was started, even when the table's setup fails.
        {0, 1, -1, -1, false, false, "0/1", nullptr},
        // SIM 1 sits in slot 1: the reset moves it; the last settings stay.
        {1, 6, 0, 0, false, true, "0/1", "wwan0: need to switch to sim 1 (currently sim 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sim);
        cap->clear();
        // Flags are cleared each round, so UP and RESET_REQUESTED reflect only this call.
        card->flags = 0;
        card->sim = c.sim;
        card->tech = c.tech;
        setupResult = c.setupResult;
        int before = setups;
        EXPECT_EQ(c.result, card_setup(card));
        EXPECT_EQ(c.up, (card->flags & CARD_FLAG_UP) != 0);
        EXPECT_EQ(c.reset, (card->flags & CARD_FLAG_RESET_REQUESTED) != 0);
        // The family's setup runs once exactly when files are written, no reset is requested and
        // the sim is -1 or more. The case {0, 1, -1} writes "0/1" and calls sSetup once even
        // though the result is -1. The sim 1 case requests a reset, so it writes nothing and the
        // files still hold "0/1" from the case before.
        EXPECT_EQ(c.files != nullptr && !c.reset && c.sim >= -1 ? 1 : 0, setups - before);
        if (c.files != nullptr) {
            std::string f = c.files;
            EXPECT_EQ(f.substr(0, f.find('/')) + "\n", root.read("/etc/nvstatus/modemd/card0/sim"));
            EXPECT_EQ(f.substr(f.find('/') + 1) + "\n", root.read("/etc/nvstatus/modemd/card0/tech"));
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(cap->waitFor(c.message, 1000));
        }
    }
}

TEST_F(CardOps, WakeUpsReachTheReadersOnceAndOnlyForTheCardsLinks)
{
    vgfix::FifoRecorder configure0(root, "/tmp/status/cell-warden/wwan0/configure");
    vgfix::FifoRecorder configure1(root, "/tmp/status/cell-warden/wwan1/configure");
    vgfix::FifoRecorder notify(root, "/tmp/status/uplink-warden/notify");
    // The links' "card" files: 0, 3 and 9 use card 1; 10 is past the 10 links that a board
    // without MAX_WAN_LINKS has; "wwan1" is not a card number.
    for (auto l : std::vector<std::pair<int, const char *>>{
             {0, "1"}, {1, "0"}, {2, "wwan1"}, {3, "1"}, {4, ""}, {9, "1"}, {10, "1"}})
        root.status("uplink-warden/wanlink" + std::to_string(l.first) + "/card", l.second);
    // Sim 1 sits in slot 1 with card 1, so no switch is needed and setup sends the wake-ups.
    bare(1, 1);
    root.apply("sysinfo sim1/slot = 1");
    card->sim = 1;
    card->tech = 6;
    ASSERT_EQ(0, card_setup(card));
    // Waiting for the exact byte count of the three activations, then sleeping, shows that nothing
    // further arrives.
    ASSERT_TRUE(notify.waitForBytes(std::strlen("wanlink0 activate\nwanlink3 activate\nwanlink9 activate\n")));
    ASSERT_TRUE(configure1.waitForBytes(2));
    ::usleep(200000);
    EXPECT_EQ("wanlink0 activate\nwanlink3 activate\nwanlink9 activate\n", notify.data());
    EXPECT_EQ("1\n", configure1.data());
    EXPECT_EQ("", configure0.data());
    EXPECT_TRUE(logged("wwan1: triggered cell-warden to configure me"));
    EXPECT_EQ(3u, cap->matching("wwan1: notifying uplink-warden about card activation").size());

    // A configured link count; a close deactivates.
    modemd_globals.max_wan_links = 4;
    card_close(card);
    EXPECT_TRUE(notify.waitForLine("wanlink3 deactivate"));
    ::usleep(200000);
    EXPECT_EQ("wanlink0 activate\nwanlink3 activate\nwanlink9 activate\n"
              "wanlink0 deactivate\nwanlink3 deactivate\n",
              notify.data());
    EXPECT_TRUE(logged("wwan1: notifying uplink-warden about card shutdown"));
    EXPECT_FALSE(card->flags & CARD_FLAG_UP);

    // Every card's reader for no card given.
    cellwarden_trigger(nullptr);
    EXPECT_TRUE(configure0.waitForBytes(2));
    EXPECT_TRUE(configure1.waitForBytes(4));
    ::usleep(100000);
    EXPECT_EQ("1\n", configure0.data());
    EXPECT_EQ("1\n1\n", configure1.data());
}

TEST_F(CardOps, WakeUpsWithoutReadersReturnAtOnce)
{
    // FIFOs that nobody reads, a board without them, and plain files in their place.
    root.fifo("/tmp/status/cell-warden/wwan0/configure");
    root.fifo("/tmp/status/uplink-warden/notify");
    root.status("uplink-warden/wanlink0/card", "0");
    bare(0, 0);
    // Round 0 has FIFOs nobody reads, round 1 has nothing after the previous round's delete, and
    // round 2 has plain files.
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            root.write("/tmp/status/cell-warden/wwan0/configure", "");
            root.write("/tmp/status/uplink-warden/notify", "");
            root.status("uplink-warden/wanlink0/card", "0");
        }
        pid_t pid = ::fork();
        // The calls run in a child with a 5 s alarm, so one that blocks is killed by the signal
        // and fails WIFEXITED instead of hanging the test.
        if (pid == 0) {
            ::alarm(5);
            uplink_notify(card, 1);
            cellwarden_trigger(card);
            cellwarden_trigger(nullptr);
            ::_exit(0);
        }
        auto t0 = Clock::now();
        int st = 0;
        ::waitpid(pid, &st, 0);
        // Under a second for all three calls shows that none waited for a reader.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(0, WEXITSTATUS(st));
        EXPECT_TRUE(cap->waitFor("uplink-warden is not yet up", 1000));
        EXPECT_TRUE(cap->matching("triggered cell-warden").empty());
        if (round == 2) {
            // The plain files stay empty: no wake-up was written into them.
            EXPECT_EQ("", root.read("/tmp/status/cell-warden/wwan0/configure"));
            EXPECT_EQ("", root.read("/tmp/status/uplink-warden/notify"));
        }
        // Deleting /tmp/status gives the next round a board without the FIFOs.
        delete_directory(root.at("/tmp/status").c_str());
        cap->clear();
    }
}

TEST_F(CardOps, SuspendAndResumeNeedPowerManagement)
{
    bare(0, 0);
    card->flags = CARD_FLAG_UP;
    // Without power management a suspend is a logged no-op that returns 0 and leaves the flags as
    // they were.
    EXPECT_EQ(0, card_suspend(card));
    EXPECT_TRUE(logged("power management is disabled"));
    EXPECT_EQ(CARD_FLAG_UP, card->flags);
    EXPECT_EQ(0, card_resume(card));

    modemd_globals.power_management = 1;
    // With power management on, resuming a card that was never suspended fails with -1.
    EXPECT_EQ(-1, card_resume(card));
    EXPECT_TRUE(cap->waitFor("wwan0: card is not suspended", 1000));
}

TEST_F(CardOps, SuspendAndResumeFollowThePowerOfTheSlot)
{
    modemd_globals.power_management = 1;
    modemsim::SimOptions o;
    o.model = "mc7710";
    o.backDelayMs = 100;
    sim.reset(new modemsim::ModemSim(root, o));
    vgfix::FifoRecorder notify(root, "/tmp/status/uplink-warden/notify");
    vgfix::FifoRecorder configure(root, "/tmp/status/cell-warden/wwan0/configure");
    root.status("uplink-warden/wanlink2/card", "0");
    root.mkdirs("/etc/nvstatus/modemd/card0");
    root.mkdirs("/tmp/status/modemd/card0");
    // Each of init, defaults, open and setup must succeed before the next, or the later checks
    // have no card to act on.
    ASSERT_EQ(0, card_init(0, &card));
    ASSERT_EQ(0, card_defaults(card));
    ASSERT_EQ(0, card_open(card));
    ASSERT_EQ(0, card_setup(card));
    ASSERT_TRUE(notify.waitForLine("wanlink2 activate"));
    // The device number is kept to show that the resumed card came back as a new device on the
    // bus.
    int devnum = sim->devnum();

    EXPECT_EQ(0, card_suspend(card));
    EXPECT_GE(sim->waitFor(modemsim::Kind::Power, "inactive", 3000), 0);
    EXPECT_TRUE(vgfix::waitUntil([&] { return !sim->onBus(); }, 30000));
    EXPECT_TRUE(card->flags & CARD_FLAG_SUSPENDED);
    EXPECT_FALSE(card->flags & CARD_FLAG_UP);
    EXPECT_EQ(-1, card->fd);
    EXPECT_TRUE(root.exists("/tmp/status/modemd/card0/alive"));
    EXPECT_TRUE(notify.waitForLine("wanlink2 deactivate"));
    EXPECT_TRUE(logged("wwan0: mc7710 has been suspended"));

    // Only commands sent after this mark are compared: the probe "AT" and mc7710's setup command.
    size_t mark = sim->commands().size();
    EXPECT_EQ(0, card_resume(card));
    EXPECT_TRUE(logged("wwan0: mc7710 has been resumed"));
    EXPECT_NE(devnum, sim->devnum());
    EXPECT_EQ("active\n", root.read("/proc/pcie0/power"));
    EXPECT_FALSE(card->flags & CARD_FLAG_SUSPENDED);
    EXPECT_TRUE(card->flags & CARD_FLAG_UP);
    std::vector<std::string> after = sim->commands();
    EXPECT_EQ((std::vector<std::string>{"AT", "AT!SELRAT=00"}),
              std::vector<std::string>(after.begin() + static_cast<long>(mark), after.end()));
    EXPECT_TRUE(notify.waitForLine("wanlink2 activate"));
    // Four bytes are two "1\n" wake-ups.
    EXPECT_TRUE(configure.waitForBytes(4)); // once after the first setup, once after resume

    // A resume whose setup fails (here: a tech the family cannot set) turns into a reset.
    EXPECT_EQ(0, card_suspend(card));
    // Tech 9 is outside the table, so the family's setup fails and the resume falls through to a
    // reset.
    card->tech = 9;
    cap->clear();
    card_resume(card);
    EXPECT_TRUE(cap->waitFor("wwan0: unable to setup card", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: resume failed, resetting card", 1000));
    EXPECT_TRUE(cap->waitFor("wwan0: resetting mc7710", 1000));
}

} // namespace
