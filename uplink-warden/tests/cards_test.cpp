// Modem cards and SIMs over board trees, the readiness judged from cell-warden's files on
// the fake clock, and AT commands through the fake modemd.
#include "fake_modemd.h"
#include "fifo_wait.h"
#include "wwan_fixture.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <syslog.h>
#include <vector>

using namespace uwtest;
using modemsim::FakeModemd;

namespace {

class Cards : public WwanFixture {
protected:
    // Card 0 (slot 0) holding SIM 0, registered with a good signal, taken by wanlink0.
    wan_link *readyLink(const std::string &extra = "")
    {
        card(0, "mc7710", 0);
        sim(0, 0, 0, 6);
        cell(0, "registeredInHomeNetwork", "umts", "-70");
        discover();
        wan_link *l = wwan(0, extra);
        EXPECT_NE(l, nullptr);
        if (l != nullptr) {
            EXPECT_EQ(card_acquire(l), 0) << log.all();
        }
        return l;
    }
    std::vector<std::string> commands(FakeModemd &fake)
    {
        std::vector<std::string> out;
        for (const auto &r : fake.records())
            if (r.text.rfind("init ", 0) != 0)
                out.push_back(r.text);
        return out;
    }
};

std::vector<std::string> names(const list_node &head, size_t offset)
{
    std::vector<std::string> out;
    for (const list_node *n = head.next; n != &head; n = n->next)
        out.push_back(reinterpret_cast<const char *>(n) + offset);
    return out;
}

} // namespace

TEST_F(Cards, DiscoveryFromTheBoardTree)
{
    card(0, "mc7710", 1);
    card(1, "me909u-521", 0);
    root.sysinfo("wwan2/type", "mc7710");  // no slot file: no card
    card(3, "xt65", 3);                    // a type of no family
    root.write("/proc/sysinfo/pd/sim",
               "SIM2=sim1\nSIM1=sim0\nnoise line\nSIM9=sim-3\nSIM8=sim99999999999\n"
               "SIM7=simcard\n" + std::string(200, 'x') + "=sim7\n");
    root.sysinfo("sim0/state", "1");
    root.sysinfo("sim1/state", "0");
    root.write("/etc/nvstatus/modemd/card1/sim", "1\n");
    root.write("/etc/nvstatus/modemd/card1/tech", "3\n");
    discover();

    EXPECT_EQ(names(uw.cards, offsetof(uw_card, name)),
              (std::vector<std::string>{"card0", "card1"}));
    EXPECT_TRUE(log.has("invalid card type 'xt65'"));
    EXPECT_TRUE(log.has("added card0 at slot 1"));
    EXPECT_EQ(card_find(1)->family, CARD_FAMILY_NDISDUP | 0x4u);
    EXPECT_EQ(card_find(2), nullptr);

    // "nosim" first, then ascending; an overlong line names no SIM.
    EXPECT_EQ(names(uw.sims, offsetof(uw_sim, name)),
              (std::vector<std::string>{"nosim", "sim0", "sim1"}));
    struct Want {
        int number, slot, tech;
        bool present;
    } wants[] = {{SIM_NONE, -1, -1, true}, {0, -1, -1, true}, {1, 0, 3, false}};
    for (const Want &w : wants) {
        uw_sim *s = sim_find(w.number);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->slot, w.slot) << s->name;
        EXPECT_EQ(s->tech, w.tech) << s->name;
        EXPECT_EQ((s->flags & SIM_FLAG_PRESENT) != 0, w.present) << s->name;
    }
}

// The board's description of the SIM holders is read as every settings file is: as a FIFO,
// or as a link to /proc/kmsg (regular to fstat, its read waits for the next kernel
// message), it holds nothing up and names no SIM, as a missing one.
TEST_F(Cards, ASimDescriptionThatCannotBeReadIsNeverWaitedOn)
{
    const struct {
        const char *name;
        bool kmsg; // a link to /proc/kmsg, else a FIFO
    } cases[] = {{"a FIFO", false}, {"a link to /proc/kmsg", true}};
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kmsg && !kmsgDrained(&noKmsg))
            continue;
        sims_free();
        const std::string pd = root.waitingFile("/proc/sysinfo/pd/sim", c.kmsg);
        bool waited = false;
        EXPECT_EQ(0, callPast(c.kmsg, pd, [] { return wwan_discover(); }, waited));
        EXPECT_FALSE(waited);
        EXPECT_EQ(names(uw.sims, offsetof(uw_sim, name)), (std::vector<std::string>{"nosim"}));
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

// The readiness of one full check over cell-warden's files.
TEST_F(Cards, ReadinessOfOneCheck)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    wwan_link_params *p = parms(l);
    struct Case {
        const char *reg, *stype, *rssi;
        int tech;
        bool homeOnly;
        int minsst;
        int ready;
        const char *line;
    } cases[] = {
        {"registeredInHomeNetwork", "umts", "-120", 6, false, -120, 1, ""},
        {"registeredInHomeNetwork", "umts", "-40", 6, false, -120, 1, ""},
        {"registeredInHomeNetwork", "umts", "-121", 6, false, -120, 0,
         "invalid signal strength '-121' for card0"},
        {"registeredInHomeNetwork", "umts", "-39", 6, false, -120, 0,
         "invalid signal strength '-39' for card0"},
        {"registeredInHomeNetwork", "umts", "", 6, false, -120, 0, "invalid signal strength ''"},
        {"registeredInHomeNetwork", "umts", "-7O", 6, false, -120, 0, "invalid signal strength"},
        {"registeredInHomeNetwork", "umts", "-100", 6, false, -90, 0,
         "insufficient signal strength (-100 < -90) for card0"},
        {"registeredInHomeNetwork", "umts", "-90", 6, false, -90, 1, ""},
        {"registeredInHomeNetwork", "", "-70", 6, false, -120, 0,
         "invalid service type '' for card0"},
        {"registeredInHomeNetwork", "unknown", "-70", 6, false, -120, 0,
         "invalid service type 'unknown'"},
        {"registeredInHomeNetwork", "lte", "-70", 4, false, -120, 0,
         "service type 'lte' does not apply for 2G/3G-only"},
        {"registeredInHomeNetwork", "lte", "-70", 3, false, -120, 1,
         "card0 provides valid service type 'lte' (3G-first required)"},
        {"registeredInHomeNetwork", "gprs", "-70", 1, false, -120, 0,
         "service type 'gprs' does not apply for 3G-only"},
        {"registeredInHomeNetwork", "hspa+", "-70", 5, false, -120, 0, "does not apply for 4G-only"},
        {"registeredInHomeNetwork", "edge", "-70", 0, false, -120, 1, ""},
        {"registeredRoaming", "umts", "-70", 6, false, -120, 1, ""},
        {"registeredRoaming", "umts", "-70", 6, true, -120, 0,
         "invalid registration status 'registeredRoaming' for card0"},
        {"notRegistered", "umts", "-70", 6, false, -120, 0, "invalid registration status"},
        {"", "umts", "-70", 6, false, -120, 0, "invalid registration status ''"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reg) + "|" + c.stype + "|" + c.rssi + "|" +
                     std::to_string(c.tech));
        cell(0, c.reg, c.stype, c.rssi);
        card_find(0)->ready = 0;
        p->stype = static_cast<uint8_t>(c.tech);
        p->flags = c.homeOnly ? WWAN_FLAG_HOME_ONLY : 0;
        p->minsst = c.minsst;
        log.clear();
        EXPECT_EQ(card_ready(l), c.ready) << log.all();
        if (*c.line != '\0') {
            EXPECT_TRUE(log.has(c.line)) << log.all();
        }
        EXPECT_EQ(log.has("card0 is not yet ready"), c.ready == 0);
        // What was read is published as read.
        EXPECT_EQ(status("wanlink0", "regstate"), *c.reg ? std::string(c.reg) + "\n" : "<none>");
        EXPECT_EQ(status("wanlink0", "rssi"), *c.rssi ? std::string(c.rssi) + "\n" : "<none>");
    }
}

// A ready card is checked again only every 20 s; it tolerates four failed checks and stops
// being ready at the fifth, about 100 s later. Roaming while home-only stops it at once.
TEST_F(Cards, ReadyCardToleratesFourFailedChecks)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(card_ready(l), 1);
    cell(0, "notRegistered", "umts", "-70");
    advance(19);
    log.clear();
    EXPECT_EQ(card_ready(l), 1);
    EXPECT_TRUE(log.lines.empty()) << log.all();

    const char *lines[] = {"(1 time)", "(2 times)", "(3 times)", "(4 times)"};
    for (const char *line : lines) {
        advance(20);
        EXPECT_EQ(card_ready(l), 1);
        EXPECT_TRUE(log.has(std::string("wanlink0: ignoring unready card0 ") + line)) << log.all();
    }
    advance(20);
    EXPECT_EQ(card_ready(l), 0);
    EXPECT_TRUE(log.has("wanlink0: card0 stopped being ready"));
    EXPECT_EQ(log.priority("stopped being ready"), LOG_NOTICE);

    // Back to good: ready at once, and the count starts over.
    cell(0, "registeredInHomeNetwork", "umts", "-70");
    EXPECT_EQ(card_ready(l), 1);
    EXPECT_EQ(card_find(0)->unready, 0);

    parms(l)->flags |= WWAN_FLAG_HOME_ONLY;
    cell(0, "registeredRoaming", "umts", "-70");
    advance(20);
    log.clear();
    EXPECT_EQ(card_ready(l), 0);
    EXPECT_FALSE(log.has("ignoring unready"));
    EXPECT_TRUE(log.has("wanlink0: card0 stopped being ready"));

    // A SIM that moved to another slot is not this card's.
    cell(0, "registeredInHomeNetwork", "umts", "-70");
    root.sysinfo("sim0/slot", "4");
    EXPECT_EQ(card_ready(l), 0);
    EXPECT_TRUE(log.has("wanlink0: no SIM yet assigned"));
}

TEST_F(Cards, SimOfAnotherCardsSlotIsSetUp)
{
    card(0, "mc7710", 0);
    card(1, "mc7710", 1);
    sim(1, 1, 1, 6);
    discover();
    FakeModemd fake(root, 0);
    // modemd resets the card after answering the setup: the alive file goes once the answer
    // has been taken (seen here by the line logged right after it) and comes back three
    // seconds later on the test's clock. On real time the order of the two would depend on
    // the machine's load.
    fake.addRule("setup => ok");
    static std::string alive;
    static void (*logged)(int, const char *);
    alive = root.at("/tmp/status/modemd/card0/alive");
    logged = uw_log_hook;
    uw_log_hook = [](int prio, const char *text) {
        logged(prio, text);
        if (std::strstr(text, "triggered setup for card0") != nullptr)
            ::unlink(alive.c_str());
    };
    uw_clock.sleep = [](unsigned sec) {
        world().uptime += sec;
        world().wall += sec;
        if (++world().sleeps == 3) {
            std::ofstream(alive) << "1\n";
        }
    };
    wan_link *l = wwan(0, "sim=1\nstype=3\n");
    ASSERT_NE(l, nullptr);
    advance(100);
    ASSERT_EQ(card_acquire(l), 0) << log.all();
    EXPECT_EQ(commands(fake), std::vector<std::string>{"setup 1 3"});
    EXPECT_TRUE(log.has("wanlink0: link uses card0 with sim1 (currently assigned to card1)"));
    EXPECT_TRUE(log.has("wanlink0: triggered setup for card0"));
    // The card was waited for until it was back.
    EXPECT_EQ(world().sleeps, 3);
    EXPECT_TRUE(card_alive(0));
    EXPECT_EQ(l->last_attempt, static_cast<uint32_t>(world().uptime - 5));
    EXPECT_EQ(card_find(0)->sim, sim_find(1));
    EXPECT_EQ(sim_find(1)->holder, card_find(0));
    EXPECT_EQ(status("wanlink0", "sim"), "1\n");

    // A second link of the card is turned away while the first holds it.
    wan_link *other = wwan(1, "sim=1\n");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(card_acquire(other), -1);
    EXPECT_TRUE(log.has("wanlink1: card0 is currently being used by wanlink0"));
}

// A setup that modemd does not take leaves card and SIM free for another link.
TEST_F(Cards, FailedSetupLeavesCardAndSimFree)
{
    card(0, "mc7710", 0);
    sim(0, 0, 0, 2);
    sim(1, 0, -1);
    discover();
    FakeModemd fake(root, 0);
    fake.addRule("setup => error");
    wan_link *l = wwan(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(card_acquire(l), -1);
    EXPECT_TRUE(log.has("wanlink0: sim0 requires tech automatic (currently 2G-first)"));
    EXPECT_TRUE(log.has("wanlink0: unable to setup card0"));
    EXPECT_TRUE(log.has("wanlink0: unable to acquire card0 with sim0"));
    EXPECT_EQ(card_find(0)->sim, nullptr);
    EXPECT_EQ(sim_find(0)->holder, nullptr);
    EXPECT_EQ(parms(l)->card, nullptr);
}

// The tenth failed SIM check blocks the SIM: turn-ups become errors, and the link is
// suspended for 45 s; releasing the SIM clears the block.
TEST_F(Cards, TenthFailedCheckBlocksTheSim)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    cell(0, "registeredInHomeNetwork", "umts", "-70", "pin");
    for (int i = 1; i < SIM_BLOCK_FAILURES; ++i)
        ASSERT_EQ(wwan_up(l), LINK_STATE_DOWN) << i;
    EXPECT_EQ(log.count("wanlink0: sim0 is not ready (pin)"), 9);
    EXPECT_FALSE(log.has("blocking"));
    EXPECT_EQ(wwan_up(l), LINK_STATE_ERROR);
    EXPECT_TRUE(log.has("wanlink0: blocking sim0 after 10 attempts"));
    // Blocked: even an unlocked SIM gives errors while it is held.
    cell(0, "registeredInHomeNetwork", "umts", "-70", "unlocked");
    EXPECT_EQ(wwan_up(l), LINK_STATE_ERROR);
    EXPECT_TRUE(log.has("wanlink0: sim0 is blocked"));
    EXPECT_EQ(sim_usable(l), 0);

    // Through the state machine: suspended for 45 s, and the SIM released and unblocked.
    l->attempts = 0;
    link_turn_up(l);
    EXPECT_TRUE(log.has("wanlink0: suspending link due to an error"));
    EXPECT_EQ(l->suspension, static_cast<uint32_t>(LINK_SUSPEND_AUTO));
    EXPECT_EQ(l->suspension_duration, 45u);
    EXPECT_EQ(parms(l)->card, nullptr);
    EXPECT_EQ(sim_find(0)->flags & SIM_FLAG_BLOCKED, 0u);
}

TEST_F(Cards, SimStatusWords)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    struct Case {
        const char *status;
        int ready;
        const char *line;
    } cases[] = {
        {"unlocked", 1, "wanlink0: sim0 is ready"},
        {"pin-disabled", 1, "wanlink0: sim0 is ready"},
        {"puk", 0, "wanlink0: sim0 is not ready (puk)"},
        {"", 0, "wanlink0: sim0 is not ready (unknown)"},
        {"error", 0, "wanlink0: sim0 is not ready (error)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        cell(0, "registeredInHomeNetwork", "umts", "-70", c.status);
        log.clear();
        EXPECT_EQ(sim_check(l), c.ready);
        EXPECT_TRUE(log.has(std::string("wanlink0: sim0 state is '") + c.status + "'"));
        EXPECT_TRUE(log.has(c.line)) << log.all();
    }

    // "error" in the minutes after start-up: the fourth one in a row hints at a slack joint.
    cell(0, "registeredInHomeNetwork", "umts", "-70", "error");
    world().uptime = 250;
    log.clear();
    for (int i = 0; i < 3; ++i)
        sim_check(l);
    EXPECT_FALSE(log.has("slack joint"));
    sim_check(l);
    EXPECT_TRUE(log.has("sim0 on card0 is present but still fails, maybe we faced a slack "
                        "joint and thus need to reset"));
    world().uptime = 300;
    log.clear();
    sim_check(l);
    EXPECT_FALSE(log.has("slack joint"));
}

// "nosim" is always ready and never asks modemd for a setup.
TEST_F(Cards, NoSimNeverSetsUp)
{
    card(0, "mc7710", 0);
    root.write("/etc/nvstatus/modemd/card0/sim", "-1\n");
    root.write("/etc/nvstatus/modemd/card0/tech", "2\n");
    cell(0, "registeredInHomeNetwork", "umts", "-70", "");
    discover();
    EXPECT_EQ(sim_find(SIM_NONE)->tech, 2);
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CGATT\\?\\s* => ok \\r\\n+CGATT: 1\\r\\n");
    wan_link *l = wwan(0, "sim=-1\n");
    ASSERT_NE(l, nullptr);
    EXPECT_NE(wwan_up(l), LINK_STATE_ERROR);
    EXPECT_EQ(sim_check(l), 1);
    EXPECT_EQ(card_ready(l), 1);
    for (const auto &c : commands(fake))
        EXPECT_EQ(c.find("setup"), std::string::npos) << c;
    EXPECT_TRUE(log.has("starting to dial WWAN interface"));
}

// A WWAN link without its card or SIM where one is required ends the daemon.
TEST_F(Cards, LostCardEndsTheDaemon)
{
    // The card exists (the PPP files need it) but the link never acquired it.
    card(0, "mc7710", 0);
    discover();
    wan_link *l = wwan(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EXIT(card_release(l), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(card_ready(l), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(sim_check(l), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(sim_usable(l), ::testing::ExitedWithCode(1), "");
    char reply[16];
    EXPECT_EXIT(modem_at(parms(l), "AT\r", reply, sizeof reply, 5), ::testing::ExitedWithCode(1),
                "");
}

TEST_F(Cards, CardsAndSimsStillHeldStayAtRelease)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    sims_free();
    cards_free();
    EXPECT_TRUE(log.has("card0 still holds sim0"));
    EXPECT_TRUE(log.has("sim0 is still referenced"));
    EXPECT_NE(card_find(0), nullptr);
    EXPECT_EQ(sim_find(1), nullptr);
    EXPECT_EQ(sim_find(SIM_NONE), nullptr);
}

// AT commands through modemd.
TEST_F(Cards, ModemAtThroughModemd)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    wwan_link_params *p = parms(l);
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CSQ\\s* => ok \\r\\n+CME ERROR: 10\\r\\n");
    fake.addRule("hayes ATI\\s* => ok \\r\\n" + std::string(300, 'M') + "\\r\\nOK\\r\\n");
    fake.addRule("hayes AT\\+CGMI\\s* => ok \\r\\nACME\\r\\nOK\\r\\n");

    char reply[64];
    EXPECT_EQ(modem_at(p, "AT+CGMI\r", reply, sizeof reply, 5), 0);
    EXPECT_STREQ(reply, "\r\nACME\r\nOK\r\n");
    EXPECT_TRUE(log.has("wwan0: initializing modemd connection"));
    EXPECT_TRUE(log.has("card0: sending 'AT+CGMI\r' to modem"));
    EXPECT_EQ(fake.clientNames(), std::vector<std::string>{"uplink-warden"});

    EXPECT_EQ(modem_at(p, "AT+CSQ\r", reply, sizeof reply, 5), -1);
    EXPECT_TRUE(log.has("card0: command 'AT+CSQ\r' failed"));

    log.clear();
    EXPECT_EQ(modem_at(p, "ATI\r", reply, sizeof reply, 5), 0);
    EXPECT_EQ(std::string(reply), "\r\n" + std::string(61, 'M'));
    EXPECT_TRUE(log.has("card0: response buffer exceeded (308 > 63)")) << log.all();

    // Refused before anything goes out.
    const size_t before = fake.records().size();
    struct Refusal {
        std::string command;
        const char *line;
    } refusals[] = {
        {"", "card0: not sending empty command"},
        {std::string(4090, 'A'), "card0: AT command is too long"},
        {"AT+CGDCONT=1,\"IP\",\"x' 'y\"\r", "card0: refusing AT command"},
        {"AT\rAT+CFUN=0\r", "card0: refusing AT command"},
        {"AT\nAT\r", "card0: refusing AT command"},
    };
    for (const Refusal &r : refusals) {
        log.clear();
        EXPECT_EQ(modem_at(p, r.command.c_str(), reply, sizeof reply, 5), -1);
        EXPECT_TRUE(log.has(r.line)) << log.all();
    }
    log.clear();
    EXPECT_EQ(modem_at(p, nullptr, reply, sizeof reply, 5), -1);
    EXPECT_TRUE(log.has("no command given"));
    p->mode = WWAN_MODE_QMI;
    EXPECT_EQ(modem_at(p, "AT\r", reply, sizeof reply, 5), -1);
    EXPECT_TRUE(log.has("card0: unable to send AT command via QMI"));
    p->mode = WWAN_MODE_PPP;
    EXPECT_EQ(fake.records().size(), before);
    // 4089 characters are not refused here.
    log.clear();
    modem_at(p, std::string(4089, 'A').c_str(), nullptr, 0, 5);
    EXPECT_FALSE(log.has("too long"));
}

// Credentials of the connection commands stay out of the log, echo included.
TEST_F(Cards, CredentialsAreMaskedInTheLog)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    FakeModemd fake(root, 0);
    struct Case {
        const char *command, *pattern;
    } cases[] = {
        {"AT$QCPDPP=1,2,\"s3cret\",\"user\"\r", "AT\\$QCPDPP=.*\\s*"},
        {"AT^NDISDUP=1,1,\"apn\",\"user\",\"s3cret\",2\r", "AT\\^NDISDUP=.*\\s*"},
    };
    std::vector<std::string> commands;
    for (const Case &c : cases) {
        std::string echo(c.command);
        echo.pop_back();
        // The module echoes the command before its answer.
        fake.addRule(std::string("hayes ") + c.pattern + " => ok " + echo + "\\r\\r\\nERROR\\r\\n");
        commands.push_back(c.command);
        log.clear();
        EXPECT_EQ(modem_at(parms(l), c.command, nullptr, 0, 5), -1);
        EXPECT_TRUE(log.has("sending 'AT"));
        EXPECT_TRUE(log.has("modem responded"));
        EXPECT_TRUE(log.has("failed"));
        EXPECT_FALSE(log.has("s3cret")) << log.all();
    }
    // modemd got them whole.
    std::vector<modemsim::FakeRecord> recs = fake.records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].text, std::string("hayes '") + commands[0] + "'");
    EXPECT_EQ(recs[2].text, std::string("hayes '") + commands[1] + "'");
}

// Without a modemd server: five tries, one second apart.
TEST_F(Cards, ModemAtWithoutServer)
{
    wan_link *l = readyLink();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(modem_at(parms(l), "AT\r", nullptr, 0, 5), -1);
    EXPECT_EQ(log.count("wwan0: cannot connect to modemd"), 5);
    EXPECT_EQ(log.count("wwan0: initializing modemd connection"), 5);
    EXPECT_EQ(world().sleeps, 4);
    EXPECT_EQ(parms(l)->modemd, nullptr);
}
