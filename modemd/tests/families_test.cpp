// The family operations against simulated cards: port types and links, the setup command
// of every tech, the resets with the Huawei fallback, GNSS switching, and QMI mode.
#include "at_engine.h"
#include "modemd.h"
#include "hawk_fixture.h"
#include "modemd_test_util.h"
#include "modem_sim.h"
#include "fifo_wait.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Each test opens simulated cards through card_init and card_open, the way the daemon does, and
// checks the commands the simulator received.
struct Families : mdtest::HawkFixture {
    void SetUp() override
    {
        mdtest::HawkFixture::SetUp();
        if (IsSkipped())
            return;
    }
    void TearDown() override
    {
        // The card is closed while its simulator still exists; the simulator goes after it.
        closeCard();
        sim.reset();
        ::closelog();
        cap.reset();
    }
    bool logged(const std::string &text) { return !cap->matching(text).empty(); }
    // A plain substring search over every captured line, independent of how cap->matching reads
    // its argument.
    bool loggedAnywhere(const std::string &text)
    {
        for (const auto &l : cap->lines())
            if (l.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    // A simulated card of the model, opened as the hawk opens it (ports, links, "AT").
    void openCard(const std::string &model, bool echo = true)
    {
        modemsim::SimOptions o;
        o.model = model;
        o.echo = echo;
        o.resetDropMs = 300; // a reset's answer is read before the card drops off the bus
        // The old simulator is dropped before its board root, and a fresh root keeps links from
        // the previous card out of this one.
        sim.reset();
        rootp.reset();
        rootp.reset(new vgfix::BoardRoot());
        // card_open writes the card's "alive" status into this directory.
        root().mkdirs("/tmp/status/modemd/card0");
        sim.reset(new modemsim::ModemSim(root(), o));
        ASSERT_EQ(0, card_init(0, &card));
        // Sim 0 and tech 6 are set before open, which runs with them.
        card->sim = 0;
        card->tech = 6;
        ASSERT_EQ(0, card_open(card));
        // Drains the "AT" that card_open sent, so sent() starts after the open.
        sim->commands(); // "AT" of the open
        mark = sim->commands().size();
    }
    void closeCard()
    {
        if (card != nullptr) {
            card_close(card);
            card_free(card);
            card = nullptr;
        }
    }
    // Commands the card received since the last call.
    std::vector<std::string> sent()
    {
        // Returns the commands received since the mark and moves the mark to the end. The min
        // keeps the slice valid if the list is shorter than the mark.
        std::vector<std::string> all = sim->commands();
        std::vector<std::string> out(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
        mark = all.size();
        return out;
    }
    // Returns the file name a link under the board points to, or "" when it is missing or not a
    // link. The buffer keeps one byte free for the terminating NUL.
    std::string linkTarget(const std::string &boardPath)
    {
        char buf[PATH_MAX];
        ssize_t n = ::readlink(root().at(boardPath).c_str(), buf, sizeof buf - 1);
        if (n < 0)
            return "";
        buf[n] = '\0';
        std::string t = buf;
        return t.substr(t.rfind('/') + 1);
    }

    // A fresh board for every card.
    std::unique_ptr<vgfix::BoardRoot> rootp{new vgfix::BoardRoot()};
    vgfix::BoardRoot &root() { return *rootp; }
    std::unique_ptr<modemsim::ModemSim> sim;
    wwan_card *card = nullptr;
    size_t mark = 0;
};

using Cmds = std::vector<std::string>;

TEST_F(Families, PortsOfEveryFamilyAreTypedAndLinked)
{
    struct Case { const char *model; std::map<std::string, std::string> links; };
    // Each family puts its ports at its own USB interface indexes. em820 has the modem on ttyUSB0
    // and the gps on ttyUSB3, while the Sierra-like models have them on ttyUSB4 and ttyUSB2.
    const Case cases[] = {
        {"em820", {{"modem", "ttyUSB0"}, {"spare1", "ttyUSB1"}, {"spare2", "ttyUSB2"},
                   {"gps", "ttyUSB3"}, {"app", "ttyUSB4"}}},
        {"me909", {{"modem", "ttyUSB0"}, {"gps", "ttyUSB1"}, {"app", "ttyUSB2"},
                   {"spare3", "ttyUSB3"}, {"spare4", "ttyUSB4"}}},
        {"mc7710", {{"spare0", "ttyUSB0"}, {"spare1", "ttyUSB1"}, {"gps", "ttyUSB2"},
                    {"app", "ttyUSB3"}, {"modem", "ttyUSB4"}}},
        {"mpn200", {{"spare0", "ttyUSB0"}, {"spare1", "ttyUSB1"}, {"gps", "ttyUSB2"},
                    {"app", "ttyUSB3"}, {"modem", "ttyUSB4"}}},
        // The Option family reads each port's type from its "hsotype" attribute.
        {"gtm380", {{"control", "ttyHS0"}, {"app", "ttyHS1"}, {"modem", "ttyHS2"},
                    {"gps", "ttyHS3"}, {"diag", "ttyHS4"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        openCard(c.model);
        for (const auto &l : c.links)
            EXPECT_EQ(l.second, linkTarget("/dev/modemd0/" + l.first)) << l.first;
        // Every family marks the card alive after a successful open.
        EXPECT_EQ("1\n", root().read("/tmp/status/modemd/card0/alive"));
        EXPECT_TRUE(logged(std::string("wwan0: ") + c.model + " is alive"));
        closeCard();
    }
}

TEST_F(Families, EnumerateRulesByPortIndex)
{
    // A bare zeroed card; only the name is set, for the log lines.
    wwan_card c{};
    std::snprintf(c.name, sizeof c.name, "wwan0");
    card_port p{};
    // types[i] is the port type expected for port index i. Comparing with the links above gives 2
    // for modem, 4 for gps, 1 for app and 255 for spare. For example, em820's {2,255,255,4,1,255}
    // means modem at index 0, gps at index 3 and app at index 4.
    struct Case { int family; uint32_t modes; int (*fn)(wwan_card *, card_port *); std::vector<int> types; };
    const Case cases[] = {
        {FAMILY_HUAWEI, OPER_MODE_PPP, huawei_enumerate, {2, 255, 255, 4, 1, 255}},
        {FAMILY_HUAWEI_LTE, OPER_MODE_PPP, huawei_enumerate, {2, 4, 1, 255, 255, 255}},
        {FAMILY_SIERRA, OPER_MODE_PPP | OPER_MODE_DIRECTIP, sierra_enumerate, {255, 255, 4, 1, 2, 255}},
        {FAMILY_SIERRA, OPER_MODE_QMI, sierra_enumerate, {255, 255, 1, 255, 255, 255}},
        {FAMILY_CELLIENT, OPER_MODE_PPP, mpn200_enumerate, {255, 255, 4, 1, 2, 255}},
    };
    for (const Case &k : cases) {
        c.family = k.family;
        c.oper_modes = k.modes;
        for (size_t i = 0; i < k.types.size(); ++i) {
            p.port_index = static_cast<int>(i);
            p.port_type = 0;
            EXPECT_EQ(0, k.fn(&c, &p));
            EXPECT_EQ(k.types[i], p.port_type) << "family " << k.family << " index " << i;
        }
    }
    c.family = FAMILY_OPTION;
    // The Huawei rule refuses a card of another family and logs the family in hex.
    EXPECT_EQ(-1, huawei_enumerate(&c, &p));
    EXPECT_TRUE(cap->waitFor("wwan0: unknown family 0x01", 1000));

    // hsotype names outside the table make spare ports; a port without one fails.
    std::string usb = vgfix::usbDevice(root(), 0, 30);
    // Ports 7 to 9 get "Modem", an unknown name and an empty type. Port 9 is the one expected
    // below to have no hsotype file.
    vgfix::ttyHsPort(root(), usb, 7, 0, "Modem");
    vgfix::ttyHsPort(root(), usb, 8, 0, "Sonar");
    vgfix::ttyHsPort(root(), usb, 9, 0, "");
    // A known name maps to its type, for example "Modem" to 2; an unknown name becomes spare
    // (255).
    const std::pair<const char *, int> hso[] = {{"ttyHS7", 2}, {"ttyHS8", 255}};
    for (const auto &h : hso) {
        std::snprintf(p.name, sizeof p.name, "%s", h.first);
        p.port_type = 0;
        EXPECT_EQ(0, option_enumerate(&c, &p));
        EXPECT_EQ(h.second, p.port_type) << h.first;
    }
    std::snprintf(p.name, sizeof p.name, "ttyHS9");
    EXPECT_EQ(-1, option_enumerate(&c, &p));
    EXPECT_TRUE(cap->waitFor("unable to open /sys/class/tty/ttyHS9/hsotype", 1000));
}

TEST_F(Families, SetupSendsTheFamilysCommandForEveryTech)
{
    // Rows: tech value 0 to 7.
    const char *const huawei[8] = {
        "AT^SYSCFG=13,0,3FFFFFFF,1,2", "AT^SYSCFG=14,0,3FFFFFFF,1,2", "AT^SYSCFG=2,1,3FFFFFFF,1,2",
        "AT^SYSCFG=2,2,3FFFFFFF,1,2",  "AT^SYSCFG=2,2,3FFFFFFF,1,2",  "AT^SYSCFG=2,2,3FFFFFFF,1,2",
        "AT^SYSCFG=2,2,3FFFFFFF,1,2",  "AT^SYSCFG=2,2,3FFFFFFF,1,2"};
    // The first argument of AT^SYSCFGEX per tech; mu609 builds its full command around it.
    const char *const lte[8] = {"01", "02", "010203", "020301", "0201", "03", "00", "030201"};
    const char *const option[8] = {"AT_OPSYS=0,2", "AT_OPSYS=1,2", "AT_OPSYS=2,2", "AT_OPSYS=3,2",
                                   "AT_OPSYS=3,2", "AT_OPSYS=3,2", "AT_OPSYS=3,2", "AT_OPSYS=3,2"};
    const char *const sierra[8] = {"AT!SELRAT=02", "AT!SELRAT=01", "AT!SELRAT=04", "AT!SELRAT=03",
                                   "AT!SELRAT=05", "AT!SELRAT=06", "AT!SELRAT=00", "AT!SELRAT=00"};
    struct Case { const char *model; std::function<Cmds(int)> expect; };
    const Case cases[] = {
        {"em770", [&](int t) { return Cmds{huawei[t]}; }},
        {"mu609", [&](int t) {
             return Cmds{"ATE1", "AT^CURC=0",
                         std::string("AT^SYSCFGEX=\"") + lte[t] + "\",3fffffff,1,2,800c5,\"\",\"\""};
         }},
        {"gtm661", [&](int t) { return Cmds{option[t]}; }},
        {"mc7710", [&](int t) { return Cmds{sierra[t]}; }},
        {"mpn200", [&](int) { return Cmds{}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        openCard(c.model);
        for (int tech = 0; tech < 8; ++tech) {
            card->tech = tech;
            EXPECT_EQ(0, card->ops->setup(card)) << tech;
            EXPECT_EQ(c.expect(tech), sent()) << tech;
        }
        // mpn200 is left out of the invalid-tech check; the others must refuse tech 9 before
        // sending anything.
        if (std::string(c.model) != "mpn200") {
            card->tech = 9;
            EXPECT_EQ(-1, card->ops->setup(card));
            EXPECT_TRUE(logged("wwan0: invalid tech 9"));
            EXPECT_TRUE(sent().empty());
        }
        closeCard();
        sim.reset();
    }
    // The log names techs in words; both lines come from some model in the loop above.
    EXPECT_TRUE(logged("wwan0: enabled tech 2G-only"));
    EXPECT_TRUE(logged("wwan0: enabled tech automatic"));
}

TEST_F(Families, SetupFailsWithoutAnAnswerAndLteSetupWorksWithTheEchoOff)
{
    openCard("me909");
    // The modem's echo is off: the "ATE1" is complete at its OK all the same.
    sim->control("echo off");
    card->tech = 7;
    // With the echo off, the "ATE1" must still end at its OK instead of waiting for an echo. Under
    // 2.5 seconds rules out a time-out.
    auto t0 = Clock::now();
    EXPECT_EQ(0, card->ops->setup(card));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(1u, ops_me909.flag); // the echo prefill is switched on only around "ATE1"
    // Tech 7 gives "030201", the same as the table in the test before.
    EXPECT_EQ("AT^SYSCFGEX=\"030201\",3fffffff,1,2,800c5,\"\",\"\"", sent().back());

    // No answer: the failure, and the echo prefill is off again.
    sim->control("silent on");
    // With no answer the first step fails and setup stops there.
    EXPECT_EQ(-1, card->ops->setup(card));
    EXPECT_TRUE(logged("wwan0: unable to enable echo"));
    EXPECT_EQ(1u, ops_me909.flag);
    closeCard();

    openCard("gtm380");
    // The Option family fails at its only command, the tech itself.
    sim->control("silent on");
    EXPECT_EQ(-1, card->ops->setup(card));
    EXPECT_TRUE(logged("wwan0: unable to set tech"));
}

TEST_F(Families, ResetCommandsAndTheirFailures)
{
    struct Case { const char *model; Cmds commands; const char *failure; };
    const Case cases[] = {
        {"mpn200", {"AT$$RESET"}, "wwan0: AT reset failed"},
        {"gtm382", {"AT_ORESET"}, "wwan0: reset failed"},
        {"mc7710", {"AT!RESET"}, "wwan0: hayes reset failed"},
        {"em820", {"AT+CFUN=4", "AT+CFUN=6"}, "wwan0: huawei reset failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        openCard(c.model);
        // With the modem silent, each family's reset fails with its own message.
        sim->control("silent on");
        EXPECT_EQ(-1, card->ops->reset(card));
        EXPECT_TRUE(logged(c.failure));
        sim->control("silent off");
        // Drops the silent attempt's commands, so the next check sees only the successful reset.
        sent();
        // The successful reset starts from zero failures.
        card->failures = 0;
        EXPECT_EQ(0, card->ops->reset(card));
        EXPECT_EQ(c.commands, sent());
        closeCard();
        sim.reset();
    }

    // Huawei: when the first pair gets no answer, the longer sequence follows.
    // (The modem's echo is off and the table prefills it, so that the command that gets no
    // answer sends back nothing at all.)
    openCard("em770");
    // The first AT+CFUN=4 gets no answer at all, and huawei_reset goes on to CFUN=1, CFUN=4 and
    // CFUN=6 and still succeeds.
    sim->control("echo off");
    ops_em770.flag |= OPS_FLAG_ECHO_PREFILL;
    sim->addRule("AT\\+CFUN=4 ; silent times=1");
    EXPECT_EQ(0, huawei_reset(card));
    // ops_em770 is a global table that later tests use, so the flag is restored right away.
    ops_em770.flag &= ~OPS_FLAG_ECHO_PREFILL;
    EXPECT_EQ((Cmds{"AT+CFUN=4", "AT+CFUN=1", "AT+CFUN=4", "AT+CFUN=6"}), sent());
}

TEST_F(Families, HuaweiAndOptionGps)
{
    // failure: the message when the modem stays silent (checked for one case each way).
    struct Case { const char *model; const char *arg; Cmds commands; const char *message; const char *failure; };
    const Case cases[] = {
        {"em820", "1", {"AT^WPEND", "AT^WPDGP"}, "wwan0: activated GPS", "wwan0: unable to activate GPS"},
        {"em820", "0", {"AT^WPEND"}, "wwan0: deactivated GPS", nullptr},
        {"gtm671", "1", {"AT_OGPS=0", "AT_OGPS=2"}, "wwan0: activated GPS", nullptr},
        {"gtm671", "0", {"AT_OGPS=0"}, "wwan0: deactivated GPS", "wwan0: unable to deactivate GPS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.arg);
        cap->clear();
        openCard(c.model);
        // The gps operation takes a writable, null-terminated argument list, so each case copies
        // its argument's first character into one.
        char arg[2] = {c.arg[0], 0};
        char *args[] = {arg, nullptr};
        at_request reply{};
        EXPECT_EQ(0, card->ops->gps(card, args, &reply));
        EXPECT_EQ(c.commands, sent());
        EXPECT_TRUE(logged(c.message));
        // Only the cases with a failure message are run once more against a silent modem.
        if (c.failure != nullptr) {
            sim->control("silent on");
            EXPECT_EQ(-1, card->ops->gps(card, args, &reply));
            EXPECT_TRUE(logged(c.failure));
            sim->control("silent off");
        }
        closeCard();
        sim.reset();
    }
}

TEST_F(Families, SierraGpsEnablesGnssWithThePrivateCodeAndResets)
{
    char on[] = "1", off[] = "0";
    char *argsOn[] = {on, nullptr};
    char *argsOff[] = {off, nullptr};
    at_request reply{};
    // The tracking sequence every enabling call sends after the GNSS setting is checked or
    // changed.
    const Cmds tracking = {"AT!GPSAUTOSTART=0", "AT!GPSAUTOSTART=1,1,180,5,1", "AT!GPSSTATUS?",
                           "AT!GPSTRACK=1,180,5,1000,1"};

    // Already enabled (0x02): no command mode, no reset.
    openCard("mc7710");
    // The simulator reports GNSS already enabled, so the call skips command mode and the reset.
    sim->with([](modemsim::ModemEngine &e) { e.gpsEnable = 2; });
    EXPECT_EQ(0, sierra_gps(card, argsOn, &reply));
    Cmds expect = {"AT!CUSTOM?"};
    expect.insert(expect.end(), tracking.begin(), tracking.end());
    EXPECT_EQ(expect, sent());
    // Tracking already active: no second start.
    EXPECT_EQ(0, sierra_gps(card, argsOn, &reply));
    EXPECT_EQ((Cmds{"AT!CUSTOM?", "AT!GPSAUTOSTART=0", "AT!GPSAUTOSTART=1,1,180,5,1", "AT!GPSSTATUS?"}), sent());
    EXPECT_EQ(0, sierra_gps(card, argsOff, &reply));
    EXPECT_EQ((Cmds{"AT!GPSAUTOSTART=0"}), sent());
    EXPECT_TRUE(logged("wwan0: deactivated GPS"));
    closeCard();
    sim.reset();

    // Not enabled and no code file (or one that others may read): nothing is sent to the
    // modem's command mode.
    openCard("mc7710");
    EXPECT_EQ(-1, sierra_gps(card, argsOn, &reply));
    EXPECT_TRUE(logged("wwan0: unable to enable GPS"));
    root().write(SIERRA_CND_CODE_PATH, "A710\n", 0644);
    EXPECT_EQ(-1, sierra_gps(card, argsOn, &reply));
    root().write(SIERRA_CND_CODE_PATH, "A7\"0\n", 0600);
    EXPECT_EQ(-1, sierra_gps(card, argsOn, &reply));
    // A FIFO is no file, and is never waited on.
    ::unlink(root().at(SIERRA_CND_CODE_PATH).c_str());
    // A FIFO at the code's path must be refused without being opened, since an open could block.
    root().fifo(SIERRA_CND_CODE_PATH);
    bool waited = false;
    EXPECT_EQ(-1, callPastFifo(root().at(SIERRA_CND_CODE_PATH),
                               [&] { return sierra_gps(card, argsOn, &reply); }, waited));
    // The call must return without having waited on the FIFO.
    EXPECT_FALSE(waited);
    EXPECT_TRUE(logged("wwan0: ignoring " SIERRA_CND_CODE_PATH " (not a private file of this user)"));
    ::unlink(root().at(SIERRA_CND_CODE_PATH).c_str());
    // Four attempts, each stopping after the query.
    EXPECT_EQ((Cmds{"AT!CUSTOM?", "AT!CUSTOM?", "AT!CUSTOM?", "AT!CUSTOM?"}), sent());

    // With the code: command mode, the custom setting, tracking, then the table's reset.
    root().write(SIERRA_CND_CODE_PATH, "A710\n", 0600);
    // With frame dumping on, the code must be missing from the frames file as well as from the
    // log.
    modemd_globals.dump_frames = 1;
    root().mkdirs("/var/log");
    EXPECT_EQ(0, sierra_gps(card, argsOn, &reply));
    // The code is sent inside AT!ENTERCND and the setting goes to 2. AT!RESET follows the tracking
    // commands.
    expect = {"AT!CUSTOM?", "AT!ENTERCND=\"A710\"", "AT!CUSTOM=\"GPSENABLE\",2"};
    expect.insert(expect.end(), tracking.begin(), tracking.end());
    expect.push_back("AT!RESET");
    EXPECT_EQ(expect, sent());
    // The simulator saw the code, but no log line or dump holds it.
    EXPECT_FALSE(loggedAnywhere("A710"));
    EXPECT_EQ(std::string::npos, root().read("/var/log/wwan0-frames.log").find("A710"));
    // A global, restored for the tests that follow.
    modemd_globals.dump_frames = 0;
    closeCard();
    sim.reset();

    // A reset that fails after the setting changed ends the hawk. The child runs a card of
    // its own, so that the simulator's thread lives on while the hawk ends. (The modem's
    // echo is off and the table prefills it, so that the silent reset sends back nothing.)
    rootp.reset();
    rootp.reset(new vgfix::BoardRoot());
    root().mkdirs("/tmp/status/modemd/card0");
    root().write(SIERRA_CND_CODE_PATH, "A710\n", 0600);
    pid_t pid = ::fork();
    if (pid == 0) {
        modemsim::SimOptions o;
        o.echo = false;
        // The child runs its own simulator, so the simulator's thread lives in the process that
        // ends.
        modemsim::ModemSim own(root(), o);
        own.addRule("AT!RESET ; silent");
        // Changes only the child's copy of the global table.
        ops_mc7710.flag |= OPS_FLAG_ECHO_PREFILL;
        wwan_card *c = nullptr;
        // Exit 2 marks a failed card open, which the parent's check on exit status 1 tells apart.
        if (card_init(0, &c) != 0 || card_open(c) != 0)
            ::_exit(2);
        sierra_gps(c, argsOn, &reply);
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    // sierra_gps never returned to the _exit(0): the failed reset ended the child with status 1.
    EXPECT_EQ(1, WEXITSTATUS(st));
    // The child's log lines reach the parent's capture, possibly with a delay, hence the waits.
    EXPECT_TRUE(cap->waitFor("wwan0: unable to reset", 2000));
    EXPECT_TRUE(cap->waitFor("wwan0: hayes reset failed", 2000));
}

TEST_F(Families, QmiOpenFailsAtTheFirstServiceAndClosesTheDevice)
{
    // Device node cdc-wdm2 exists but answers no QMI exchange.
    vgfix::cdcWdm(root(), 2);
    wwan_card c{};
    c.index = 2;
    c.fd = -1;
    std::snprintf(c.name, sizeof c.name, "wwan2");
    EXPECT_EQ(-1, qmi_open(&c));
    // Keeps the lines of this card in order, so the whole sequence up to the close is checked.
    std::vector<std::string> seq;
    for (const auto &l : cap->lines())
        if (l.message.rfind("wwan2: ", 0) == 0)
            seq.push_back(l.message);
    EXPECT_EQ((std::vector<std::string>{"wwan2: initializing QMI on /dev/cdc-wdm2",
                                        "wwan2: connecting service dms",
                                        "wwan2: no QMI message exchange to connect service dms",
                                        "wwan2: closing device"}),
              seq);
    // A failed open closes the device and leaves no context behind.
    EXPECT_EQ(-1, c.fd);
    EXPECT_EQ(nullptr, c.port_context);

    // No device node.
    c.index = 3;
    EXPECT_EQ(-1, qmi_open(&c));
    EXPECT_TRUE(cap->waitFor("wwan2: unable to open /dev/cdc-wdm3", 1000));
    EXPECT_EQ(nullptr, c.port_context);

    // A second open while a context exists.
    int dummy = 0;
    // Any non-null context makes a second open refuse. It is set back to null at once so nothing
    // later treats the stack integer as a context.
    c.port_context = &dummy;
    EXPECT_EQ(-1, qmi_open(&c));
    EXPECT_TRUE(cap->waitFor("wwan2: already initialized", 1000));
    c.port_context = nullptr;

    at_request block{};
    // QMI rejects every hayes request.
    EXPECT_EQ(-1, qmi_hayes(&c, &block));
    EXPECT_TRUE(cap->waitFor("QMI does not support any hayes commands", 1000));
}

TEST_F(Families, QmiReadAndWriteMoveThePendingText)
{
    int sv[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    wwan_card c{};
    c.fd = sv[0];
    std::snprintf(c.name, sizeof c.name, "wwan0");
    at_request block{};
    // The built request holds "AT+CSQ\r", which is 7 bytes.
    ASSERT_EQ(0, at_request_build(&block, "AT+CSQ"));
    c.pending_request = &block;
    // A successful write clears the failure count.
    c.failures = 2;
    EXPECT_EQ(0, qmi_write(&c));
    EXPECT_EQ(0, c.failures);
    char buf[64] = {};
    EXPECT_EQ(7, ::read(sv[1], buf, sizeof buf));
    EXPECT_STREQ("AT+CSQ\r", buf);

    // A partial answer is appended after the command text in the same request: 7 + 5 = 12 bytes.
    ASSERT_EQ(5, ::write(sv[1], "\r\nOK\r", 5));
    EXPECT_EQ(0, qmi_read(&c));
    EXPECT_EQ("AT+CSQ\r\r\nOK\r", std::string(block.text, block.length));

    ::close(sv[1]);
    // End of file fails the read and counts one failure.
    EXPECT_EQ(-1, qmi_read(&c));
    EXPECT_EQ(1, c.failures);
    ::close(sv[0]);
    c.fd = -1;
    // A write on a closed descriptor fails as well and raises the count to 2.
    EXPECT_EQ(-1, qmi_write(&c));
    EXPECT_EQ(2, c.failures);
}

} // namespace
