// The WWAN link type: configuration keys, the turn-up order, the attach through the fake
// modemd, supervision and notify words; the connection modes are recording rows here.
#include "fake_modemd.h"
#include "wwan_fixture.h"

#include <cstring>
#include <map>
#include <vector>

using namespace uwtest;
using modemsim::FakeModemd;

namespace {

// What the recording mode rows saw.
struct ModeLog {
    std::vector<std::string> calls; // "up wanlink0", "notify wanlink0 ppp-up", ...
    // What rUp returns; tests can change it.
    int up = LINK_STATE_DIALING;
    int supervise = -99;            // -99: the link's state
};
// A function-local static shared by the plain row functions below and the tests.
ModeLog &modeLog()
{
    static ModeLog m;
    return m;
}

int rConfigure(wan_link *l)
{
    modeLog().calls.push_back(std::string("configure ") + l->name);
    // Leaves the link state as configured.
    return l->state;
}
int rDestroy(wan_link *l)
{
    modeLog().calls.push_back(std::string("destroy ") + l->name);
    return 0;
}
int rUp(wan_link *l)
{
    modeLog().calls.push_back(std::string("up ") + l->name);
    return modeLog().up;
}
int rDown(wan_link *l)
{
    modeLog().calls.push_back(std::string("down ") + l->name);
    return 0;
}
int rSupervise(wan_link *l)
{
    modeLog().calls.push_back(std::string("supervise ") + l->name);
    // The -99 default hands back the link's own state; any other value overrides it.
    return modeLog().supervise == -99 ? l->state : modeLog().supervise;
}
int rNotify(wan_link *l, const char *word)
{
    modeLog().calls.push_back(std::string("notify ") + l->name + " " + word);
    // Always UP; NotifyWordsByMode checks it only for words that reach the row.
    return LINK_STATE_UP;
}

class Wwan : public WwanFixture {
protected:
    void SetUp() override
    {
        WwanFixture::SetUp();
        modeLog() = ModeLog();
        // Keeps the real rows, then points every row at the recorders, whatever the mode.
        std::memcpy(saved, wwan_modes, sizeof saved);
        for (auto &row : wwan_modes)
            row = {rConfigure, rDestroy, rUp, rDown, rSupervise, rNotify};
    }
    void TearDown() override
    {
        // The base teardown removes all links first, which runs destroy through the recording
        // rows; only then are the real rows put back.
        WwanFixture::TearDown();
        std::memcpy(wwan_modes, saved, sizeof saved);
    }
    // The "hayes" commands the fake received, in order.
    static std::vector<std::string> hayes(FakeModemd &fake)
    {
        std::vector<std::string> out;
        for (const auto &r : fake.records())
            if (r.text.rfind("hayes ", 0) == 0)
                out.push_back(r.text.substr(6));
        return out;
    }
    bool calledMode(const std::string &call) const
    {
        for (const auto &c : modeLog().calls)
            if (c == call)
                return true;
        return false;
    }
    // The real mode rows, restored in TearDown.
    wwan_mode_ops saved[3];
};

} // namespace

// Every key of the WWAN row: required keys, ranges, and the values refused because they would
// change the words of AT commands, chat lines or pppd options.
TEST_F(Wwan, ConfigurationKeysAndRefusedValues)
{
    // No apn line, so apn is optional unless a case adds one.
    const std::string base = "interface-index=0\ndevice=/dev/modemd0/ppp\ncard=0\nmode=ppp\n"
                             "sim=0\nnumber=*99#\nstype=6\n";
    struct Case {
        std::string drop;   // key left out of the base
        std::string extra;  // lines after the base (replacing its keys)
        bool added;
        const char *line;   // expected log line part ("" for none)
    } cases[] = {
        {"interface-index", "", false, "no interface index configured"},
        {"device", "", false, "no device configured"},
        {"card", "", false, "no card configured"},
        {"mode", "", false, "no mode configured"},
        {"", "mode=slip\n", false, "invalid mode 'slip'"},
        {"sim", "", false, "no sim configured"},
        {"number", "", false, "no number configured"},
        {"stype", "", false, "no service type configured"},
        {"", "stype=8\n", false, "no service type configured"},
        {"", "minsst=-121\n", false, "invalid minimum required signal strength -121 specified"},
        {"", "minsst=-39\n", false, "invalid minimum required signal strength -39 specified"},
        {"", "minsst=-120\n", true, ""},
        {"", "minsst=-40\n", true, ""},
        {"", "apn=inter\"net\n", false, "invalid apn"},
        {"", "apn=inter'net\n", false, "invalid apn"},
        {"", "apn=inter\\net\n", false, "invalid apn"},
        {"", "apn=inter net\n", false, "invalid apn"},
        {"", "apn=inter\tnet\n", false, "invalid apn"},
        {"", "number=*99# ATH\n", false, "invalid number"},
        {"", "number=*99'#\n", false, "invalid number"},
        {"", "username=a\x01" "b\n", false, "invalid characters in username"},
        {"", "password=pa\x1bss\n", false, "invalid characters in password"},
        // pppd's options take them quoted.
        {"", "password=pa\"ss\n", true, ""},
        {"", "username=us'er\\\n", true, ""},
        {"", "mode=directip\ndevice=wwan0\npassword=pa'ss\n", false,
         "invalid characters in password"},
        {"", "mode=directip\ndevice=wwan0\nusername=us\"er\n", false,
         "invalid characters in username"},
        {"", "mode=qmi\ndevice=wwan0\npassword=pa'ss\n", true, ""},
        {"", "mode=directip\ndevice=wwan0\npassword=p a$s\n", true, ""},
        {"", "device=ttyUSB0\n", false, "invalid device 'ttyUSB0'"},
        {"", "device=/dev/tty USB0\n", false, "invalid device"},
        {"", "mode=directip\ndevice=/dev/wwan0\n", false, "invalid device '/dev/wwan0'"},
        {"", "mode=qmi\ndevice=wwan0wwan0wwan0ww\n", false, "invalid device"},
        {"", "address=10.0.0.7\n", true, ""},
        {"", "address=10.0.7\n", false, "invalid address '10.0.7'"},
        {"", "address=10.0.0.7 debug\n", false, "invalid address"},
        {"", "apn=" + std::string(64, 'a') + "\n", false, "apn is too long (at most 63"},
        {"", "apn=" + std::string(63, 'a') + "\n", true, ""},
    };
    // The slot number advances with each case, wrapping at UPLINK_MAX_LINKS.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drop + "|" + c.extra);
        std::string text = "type=wwan\ninterface=ppp0\nprio=1\n";
        size_t pos = 0, end;
        // Copies the base one line at a time, skipping the line that starts with drop plus "=";
        // drop "card" removes only "card=0\n".
        while ((end = base.find('\n', pos)) != std::string::npos) {
            std::string line = base.substr(pos, end - pos + 1);
            if (c.drop.empty() || line.rfind(c.drop + "=", 0) != 0)
                text += line;
            pos = end + 1;
        }
        log.clear();
        // Extra lines come after the base, so a repeated key such as mode or device overrides its
        // base value.
        wan_link *l = add(n % UPLINK_MAX_LINKS, text + c.extra);
        EXPECT_EQ(l != nullptr, c.added) << log.all();
        // An empty line means no particular log text is expected.
        if (*c.line != '\0') {
            EXPECT_TRUE(log.has(c.line)) << log.all();
        }
        if (l == nullptr) {
            EXPECT_TRUE(log.has("unable to add link"));
        }
        // No credential reaches the log.
        EXPECT_FALSE(log.has("pa'ss") || log.has("pa\"ss") || log.has("p a$s"));
        if (l != nullptr)
            link_remove(l);
        ++n;
    }
}

TEST_F(Wwan, ParametersAndDialTimeout)
{
    wan_link *l = wwan(0, "interface-index=3\nusername=user\npassword=secret\nauth=2\n"
                          "home-only=1\nisdn=true\nnegdns=1\nhdrcomp=0\nsoftcomp=1\n"
                          "minsst=-95\nppp-mtu=1400\nmaxfail=4\naddress=10.1.2.3\n");
    ASSERT_NE(l, nullptr) << log.all();
    wwan_link_params *p = parms(l);
    EXPECT_STREQ(p->device, "/dev/modemd0/ppp");
    EXPECT_EQ(p->unit, 3);
    EXPECT_EQ(p->card_number, 0);
    EXPECT_EQ(p->sim, 0);
    EXPECT_EQ(p->mode, WWAN_MODE_PPP);
    EXPECT_STREQ(p->apn, "internet");
    EXPECT_STREQ(p->username, "user");
    EXPECT_STREQ(p->password, "secret");
    EXPECT_STREQ(p->address, "10.1.2.3");
    EXPECT_EQ(p->auth, 2);
    EXPECT_EQ(p->stype, 6);
    EXPECT_EQ(p->signal, WWAN_SIGNAL_NONE);
    EXPECT_EQ(p->minsst, -95);
    // hdrcomp=0 leaves its flag out; the other set options each give theirs.
    EXPECT_EQ(p->flags, WWAN_FLAG_HOME_ONLY | WWAN_FLAG_ISDN | WWAN_FLAG_NEGDNS |
                            WWAN_FLAG_SOFTCOMP);
    EXPECT_EQ(p->ppp_mtu, 1400);
    EXPECT_EQ(p->maxfail, 4);
    // A number starting with "*" gets 30 s to dial.
    EXPECT_EQ(l->dial_timeout, 30u);
    EXPECT_TRUE(calledMode("configure wanlink0"));
    EXPECT_FALSE(log.has("secret"));

    // A number without "*" is a circuit-switched call: 60 s to dial.
    wan_link *csd = wwan(1, "number=5551234\nmode=directip\ndevice=wwan0\n");
    ASSERT_NE(csd, nullptr);
    EXPECT_EQ(csd->dial_timeout, 60u);
    EXPECT_TRUE(log.has("wanlink1: increasing dial threshold for CSD connection"));
    // A freshly added link has phase -1.
    EXPECT_EQ(parms(csd)->phase, -1);
    // Adding a second link leaves the first link's minsst as it was.
    EXPECT_EQ(parms(l)->minsst, -95);
    // Without a "minsst" key the minimum is -120.
    EXPECT_EQ(parms(csd)->minsst, -120);
}

// The turn-up steps in order: card, alive file, SIM, readiness, signal, then attach and the
// mode's up.
TEST_F(Wwan, TurnUpOrder)
{
    // The card starts without its alive file, and the fake reports it not alive.
    card(0, "mc7710", 0, false);
    sim(0, 0, 0, 6);
    cell(0, "searchingNetwork", "umts", "-70");
    discover();
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CGATT\\?\\s* => ok AT+CGATT?\\r\\r\\n+CGATT: 1\\r\\n\\r\\nOK\\r\\n");
    fake.setAlive(false);
    wan_link *l = wwan(0, "minsst=-80\n");
    ASSERT_NE(l, nullptr);

    // modemd resets the card: its SIM cannot be taken yet.
    EXPECT_EQ(wwan_up(l), LINK_STATE_DOWN);
    EXPECT_EQ(parms(l)->card, nullptr);
    EXPECT_TRUE(log.has("wanlink0: reset is running for sim0"));

    // Not registered: card and SIM are taken, the card is not ready yet.
    fake.setAlive(true);
    log.clear();
    // Card and SIM are taken and published, but searchingNetwork keeps the card not ready, so
    // still DOWN.
    EXPECT_EQ(wwan_up(l), LINK_STATE_DOWN);
    ASSERT_NE(parms(l)->card, nullptr);
    EXPECT_EQ(status("wanlink0", "card"), "0\n");
    EXPECT_EQ(status("wanlink0", "sim"), "0\n");
    EXPECT_TRUE(log.has("wanlink0: card0 is not yet ready")) << log.all();

    // The alive file goes away: nothing further is looked at.
    fake.setAlive(false);
    log.clear();
    // With the alive file gone, up returns before any state is read or logged.
    EXPECT_EQ(wwan_up(l), LINK_STATE_DOWN);
    EXPECT_FALSE(log.has("state is"));
    fake.setAlive(true);

    // A SIM taken out is an error.
    root.sysinfo("sim0/state", "0");
    // A SIM taken out yields ERROR rather than DOWN.
    EXPECT_EQ(wwan_up(l), LINK_STATE_ERROR);
    EXPECT_TRUE(log.has("wanlink0: sim0 is not present"));
    root.sysinfo("sim0/state", "1");

    cell(0, "registeredInHomeNetwork", "umts", "-70");
    log.clear();
    // Registered at -70, above the minimum of -80: detach, attach and attach query are sent
    // through modemd, then the mode's up runs.
    EXPECT_EQ(wwan_up(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: starting to dial WWAN interface at -70 dBm")) << log.all();
    EXPECT_TRUE(calledMode("up wanlink0"));
    EXPECT_EQ(hayes(fake), (std::vector<std::string>{"'AT+CGATT=0\r'", "'AT+CGATT=1\r'",
                                                     "'AT+CGATT?\r'"}));
    // The link connects to modemd under a single client name.
    EXPECT_EQ(fake.clientNames(), std::vector<std::string>{"uplink-warden"});

    // A ready card whose signal dropped below the link's minimum stays ready for a while;
    // the turn-up still waits for a better signal.
    cell(0, "registeredInHomeNetwork", "umts", "-100");
    // 30 s later the card counts as ready still, but -100 is below the link's -80, so up waits.
    advance(30);
    log.clear();
    EXPECT_EQ(wwan_up(l), LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("wanlink0: signal strength of -100 is not sufficient (below -80 dBm)"))
        << log.all();

    // Down gives the card back and drops what was read of it ("stype" stays).
    wwan_down(l);
    EXPECT_TRUE(calledMode("down wanlink0"));
    EXPECT_EQ(parms(l)->card, nullptr);
    EXPECT_EQ(card_find(0)->owner, nullptr);
    EXPECT_EQ(card_find(0)->sim, nullptr);
    EXPECT_EQ(sim_find(0)->holder, nullptr);
    EXPECT_FALSE(statusExists("wanlink0/regstate"));
    EXPECT_FALSE(statusExists("wanlink0/rssi"));
    EXPECT_EQ(status("wanlink0", "stype"), "umts\n");
}

TEST_F(Wwan, DirectIpSetsTheApnBeforeTheChecks)
{
    card(0, "me909u", 0);
    sim(0, 0, 0, 6);
    cell(0, "registeredInHomeNetwork", "lte", "-70");
    discover();
    FakeModemd fake(root, 0);
    // hdrcomp=1 shows in the log as hcomp 1.
    wan_link *l = wwan(0, "mode=directip\ndevice=wwan0\napn=web.example\nhdrcomp=1\n");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(wwan_up(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: setting APN 'web.example' on wwan0 (hcomp 1, dcomp 0)"));
    // Only the context definition is sent; no attach commands are recorded for this card.
    EXPECT_EQ(hayes(fake),
              std::vector<std::string>{"'AT+CGDCONT=1,\"IP\",\"web.example\",\"\",1,\r'"});
    EXPECT_TRUE(calledMode("up wanlink0"));
}

// Attach before pppd, by card family.
TEST_F(Wwan, AttachByFamily)
{
    struct Case {
        const char *type;
        std::vector<std::string> rules;
        int result;
        std::vector<std::string> commands;
    } cases[] = {
        {"mc7710", {"hayes AT\\+CGATT\\?\\s* => ok \\r\\n+CGATT: 1\\r\\n"}, 0,
         {"AT+CGATT=0\r", "AT+CGATT=1\r", "AT+CGATT?\r"}},
        // The first attach fails, the second succeeds.
        {"mc7710",
         {"hayes AT\\+CGATT=1\\s* => ok \\r\\nERROR\\r\\n ; times=1",
          "hayes AT\\+CGATT\\?\\s* => ok \\r\\n+CGATT: 1\\r\\n"},
         0, {"AT+CGATT=0\r", "AT+CGATT=1\r", "AT+CGATT=1\r", "AT+CGATT?\r"}},
        // Never attached: three queries, then the attach fails.
        {"mc7710", {"hayes AT\\+CGATT\\?\\s* => ok \\r\\n+CGATT: 0\\r\\n"}, -1,
         {"AT+CGATT=0\r", "AT+CGATT=1\r", "AT+CGATT?\r", "AT+CGATT?\r", "AT+CGATT?\r"}},
        // The attach command never succeeds: three tries.
        {"mc7710", {"hayes AT\\+CGATT=1\\s* => ok \\r\\n+CME ERROR: 30\\r\\n"}, -1,
         {"AT+CGATT=0\r", "AT+CGATT=1\r", "AT+CGATT=1\r", "AT+CGATT=1\r"}},
        {"mc509", {}, 0, {}},
        {"mpn1", {"hayes AT\\+CRM\\?\\s* => ok \\r\\n+CRM: 1\\r\\n"}, 0,
         {"AT+CRM=1\r", "AT+CRM?\r"}},
    };
    // All cards and SIMs are written first, card n in slot n with SIM n, and discovered once.
    int n = 0;
    for (const Case &c : cases) {
        card(n, c.type, n);
        sim(n, n, n, 6);
        ++n;
    }
    discover();
    n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(n) + " " + c.type);
        // A fake for card n only, with that case's rules.
        FakeModemd fake(root, n);
        for (const auto &r : c.rules)
            fake.addRule(r);
        wan_link *l = wwan(n, "card=" + std::to_string(n) + "\nsim=" + std::to_string(n) + "\n");
        ASSERT_NE(l, nullptr);
        // The card must be taken before wwan_attach can talk to it.
        ASSERT_EQ(card_acquire(l), 0);
        log.clear();
        // Detach, then up to three attach tries (one more after an ERROR) and up to three queries;
        // mc509 sends nothing and mpn1 uses AT+CRM instead.
        EXPECT_EQ(wwan_attach(l), c.result);
        std::vector<std::string> want;
        for (const auto &cmd : c.commands)
            want.push_back("'" + cmd + "'");
        EXPECT_EQ(hayes(fake), want);
        EXPECT_EQ(log.has("unable to attach link"), c.result != 0);
        // "link is attached" is logged only after a successful attach that sent commands; mc509
        // succeeds silently.
        EXPECT_EQ(log.has("link is attached"), c.result == 0 && !c.commands.empty());
        link_remove(l);
        ++n;
    }
}

TEST_F(Wwan, SuperviseOfAnUpLink)
{
    card(0, "mc7710", 0);
    sim(0, 0, 0, 6);
    cell(0, "registeredInHomeNetwork", "umts", "-70");
    discover();
    wan_link *l = wwan(0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(card_acquire(l), 0);
    ASSERT_EQ(card_ready(l), 1);
    // Set directly so supervision treats the link as up.
    l->state = LINK_STATE_UP;
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_UP);
    EXPECT_TRUE(calledMode("supervise wanlink0"));

    // The card stops being ready (five failed checks); ping supervision still says up.
    cell(0, "notRegistered", "umts", "-70");
    link_status_write("wanlink0", "ping-state", "up");
    for (int i = 0; i < 5; ++i) {
        // Twenty seconds pass between checks; after five failed checks the card's ready flag drops
        // to 0.
        advance(20);
        modeLog().calls.clear();
        // Ping supervision saying up keeps the link up, and the mode's supervise still runs.
        EXPECT_EQ(wwan_supervise(l), LINK_STATE_UP);
        EXPECT_TRUE(calledMode("supervise wanlink0"));
    }
    EXPECT_EQ(card_find(0)->ready, 0);
    EXPECT_TRUE(log.has("wanlink0: card is not ready but ping supervision says up"));
    EXPECT_FALSE(log.has("turning link down"));

    // Without the ping's word the mode goes down.
    link_status_write("wanlink0", "ping-state", "down");
    modeLog().calls.clear();
    // Without ping up the link goes down and the mode's down is the only row call.
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("wanlink0: not ready, turning link down (was up)"));
    EXPECT_EQ(modeLog().calls, std::vector<std::string>{"down wanlink0"});
}

TEST_F(Wwan, NotifyWordsByMode)
{
    wan_link *ppp = wwan(0);
    wan_link *dip = wwan(1, "mode=directip\ndevice=wwan0\n");
    ASSERT_NE(ppp, nullptr);
    ASSERT_NE(dip, nullptr);
    struct Case {
        wan_link *link;
        const char *word;
        bool passed;
    } cases[] = {
        {ppp, "ppp-up", true},     {ppp, "dhcp-bound", false}, {ppp, "pp", false},
        {dip, "dhcp-bound", true}, {dip, "ppp-up", false},     {dip, "deconfig", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        modeLog().calls.clear();
        // Each mode passes only its own word to the row; others return the link's current state.
        int state = wwan_notify(c.link, c.word);
        EXPECT_EQ(state, c.passed ? LINK_STATE_UP : c.link->state);
        EXPECT_EQ(calledMode(std::string("notify ") + c.link->name + " " + c.word), c.passed);
    }
    // Destroy closes the modemd connection and runs the mode's destroy.
    link_remove(dip);
    EXPECT_TRUE(calledMode("destroy wanlink1"));
}

// The mode's destroy may still hang up through modemd; the connection is closed after it.
TEST_F(Wwan, DestroyClosesModemdAfterTheMode)
{
    card(0, "me909u", 0);
    sim(0, 0, 0, 6);
    discover();
    FakeModemd fake(root, 0);
    wan_link *l = wwan(0, "mode=directip\ndevice=wwan0\n");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(card_acquire(l), 0);
    // The first command opens the modemd connection.
    ASSERT_EQ(modem_at(parms(l), "AT\r", nullptr, 0, 5), 0);
    // A destroy that still sends a command through modemd while the card is held.
    wwan_modes[WWAN_MODE_DIRECTIP - 1].destroy = [](wan_link *link) {
        if (wwan_parms(link)->card != nullptr)
            modem_at(wwan_parms(link), "AT^NDISDUP=1,0\r", nullptr, 0, 5);
        return 0;
    };
    EXPECT_EQ(wwan_destroy(l), 0);
    EXPECT_EQ(parms(l)->modemd, nullptr);
    EXPECT_EQ(hayes(fake), (std::vector<std::string>{"'AT\r'", "'AT^NDISDUP=1,0\r'"}));
    // One connection in all: the destroy used the open connection, which wwan_destroy then closes
    // and clears.
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_TRUE(vgfix::waitUntil([&] { return fake.openConnections() == 0; }));
}
