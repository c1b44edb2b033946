/*
 * Drives ModemEngine directly through feed(), with no ptys or threads, using a Session as the one
 * port. Each test starts from the fixture's mc7710 engine with echo off, runs command sequences
 * and compares the answer bytes exactly, so any change to a reply format in the engine shows up
 * here. State set between steps (SIM fields, regStat, powerCycle()) carries over within a test, so
 * the order of the asks matters.
 */
#include "modem_engine.h"

#include <gtest/gtest.h>

using namespace modemsim;

namespace {

// Feeds one command line and returns everything the engine answers.
std::string ask(ModemEngine &e, Session &s, const std::string &cmd)
{
    // The CR is what makes the engine cut the command. Chunk delays are dropped; only the bytes
    // are joined.
    Output o = e.feed(s, cmd + "\r");
    std::string out;
    for (const Chunk &c : o.chunks)
        out += c.bytes;
    return out;
}

struct Engine : ::testing::Test {
    ModemEngine e{profileFor("mc7710")};
    Session s;
    // With echo off, expected answers begin at the response's CRLF instead of the echoed command.
    void SetUp() override { s.echo = false; }
};

} // namespace

TEST_F(Engine, CutsCommandsAtCrAndEchoesByAte)
{
    s.echo = true;
    // A lone "A" is echoed at once although no command is cut yet; the next feed completes
    // "AT+CSQ".
    Output o = e.feed(s, "A");
    EXPECT_EQ("A", o.chunks.at(0).bytes);
    o = e.feed(s, "T+CSQ\rATE0\r");
    std::string all;
    for (const Chunk &c : o.chunks)
        all += c.bytes;
    // ATE0 is still echoed, so echo is decided before the command runs; the change shows on ATE1,
    // whose answer comes without echo.
    EXPECT_EQ("T+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\nATE0\r\r\nOK\r\n", all);
    EXPECT_EQ((std::vector<std::string>{"AT+CSQ", "ATE0"}), e.takeCommands());
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "ATE1"));
    // A leading LF is echoed too, and it does not stop "AT" being taken as a command.
    EXPECT_EQ("\nAT\r\r\nOK\r\n", ask(e, s, "\nAT"));
    // Unknown commands are answered OK; text that is no command is not answered.
    s.echo = false;
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT+XYZZY=1"));
    EXPECT_EQ("", ask(e, s, "hello"));
}

TEST_F(Engine, RulesOverrideTheState)
{
    // The options after ";" split the reply into three chunks: the first is delayed 200 ms, the
    // others by the 10 ms gap. times=1 makes the rule match only once, so the next AT+CSQ gets the
    // engine's own answer.
    e.addRule("AT\\+CSQ => +CSQ: 5,99 ; delay=200 pieces=3 gap=10 times=1");
    e.addRule("AT\\+CIMI => ; final=+CME ERROR: 10");
    e.addRule("ATI ; silent");
    e.addRule("AT\\+BIG => ; oversize=5000");
    e.addRule("AT\\+RAW => ; raw=\\x01\\x02garbage");
    e.addRule("AT\\+URC => +URC: 1 ; urc=RING");
    Output o = e.feed(s, "AT+CSQ\r");
    ASSERT_EQ(3u, o.chunks.size());
    EXPECT_EQ(200, o.chunks[0].delayMs);
    EXPECT_EQ(10, o.chunks[1].delayMs);
    EXPECT_EQ("\r\n+CSQ: 5,99\r\n\r\nOK\r\n",
              o.chunks[0].bytes + o.chunks[1].bytes + o.chunks[2].bytes);
    EXPECT_EQ("\r\n+CSQ: 20,99\r\n\r\nOK\r\n", ask(e, s, "AT+CSQ")); // used up
    // With an empty reply and final=, the error line is the whole answer.
    EXPECT_EQ("\r\n+CME ERROR: 10\r\n", ask(e, s, "AT+CIMI"));
    EXPECT_EQ("", ask(e, s, "ATI"));
    EXPECT_GT(ask(e, s, "AT+BIG").size(), 5000u);
    EXPECT_EQ(std::string("\x01\x02garbage"), ask(e, s, "AT+RAW"));
    // The urc text sits between the response line and the final OK, each in its own CRLF frame.
    EXPECT_EQ("\r\n+URC: 1\r\n\r\nRING\r\n\r\nOK\r\n", ask(e, s, "AT+URC"));
    EXPECT_THROW(parseRule("AT ; bogus=1"), std::invalid_argument);
}

TEST_F(Engine, PinTriesRunDownToPukAndPukSetsANewPin)
{
    struct Step { const char *cmd; const char *answer; };
    // Three wrong PINs move SIM 0 into the PUK state. There a plain PIN gets error 12 and a wrong
    // PUK gets 16, while "12345678" with the new PIN "4321" unlocks it, so the later CLCK disable
    // uses 4321.
    const Step steps[] = {
        {"AT+CPIN?", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"},
        {"AT+CIMI", "\r\n+CME ERROR: 11\r\n"},
        {"AT+CPIN=\"0000\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN=\"0001\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN=\"0002\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n"},
        {"AT+CPIN=\"1234\"", "\r\n+CME ERROR: 12\r\n"},
        {"AT+CPIN=\"00000000\",\"4321\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPIN=\"12345678\",\"4321\"", "\r\nOK\r\n"},
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CIMI", "\r\n001010123456789\r\n\r\nOK\r\n"},
        {"AT+CLCK=\"SC\",2", "\r\n+CLCK: 1\r\n\r\nOK\r\n"},
        {"AT+CLCK=\"SC\",0,\"4321\"", "\r\nOK\r\n"},
        {"AT+CLCK=\"SC\",2", "\r\n+CLCK: 0\r\n\r\nOK\r\n"},
        {"AT+CRSM=176,12258,0,0,10", "\r\n+CRSM: 144,0,\"98940010000000000071\"\r\n\r\nOK\r\n"},
        {"AT+CNUM", "\r\nOK\r\n"},
        {"AT+CSCA?", "\r\n+CSCA: \"+491710760000\",145\r\n\r\nOK\r\n"},
    };
    for (const Step &st : steps)
        EXPECT_EQ(st.answer, ask(e, s, st.cmd)) << st.cmd;
    // Cellient's PIN commands.
    e.sims[0].pinEnabled = true;
    e.sims[0].unlocked = false;
    EXPECT_EQ("\r\n$$CHV1: 1,0,1,1\r\n\r\nOK\r\n", ask(e, s, "AT$$CHV1?"));
    EXPECT_EQ("\r\nERROR\r\n", ask(e, s, "AT$$CHV1=9999"));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT$$CHV1=4321"));
    EXPECT_EQ("\r\n$$CHV1: 0,0,0,0\r\n\r\nOK\r\n", ask(e, s, "AT$$CHV1?"));
    // No SIM in the slot.
    e.simIndex = -1;
    EXPECT_EQ("\r\n+CME ERROR: 10\r\n", ask(e, s, "AT+CPIN?"));
    EXPECT_EQ("\r\n+CME ERROR: 10\r\n", ask(e, s, "AT+CNUM"));
    // A reset forgets the PIN entry.
    e.simIndex = 0;
    e.sims[0].pinEnabled = true;
    // powerCycle forgets the PIN entry, so a PIN-enabled SIM asks for its PIN again.
    e.powerCycle();
    EXPECT_EQ("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", ask(e, s, "AT+CPIN?"));
}

TEST_F(Engine, RegistrationOperatorAndTechSettings)
{
    e.sims[0].pinEnabled = false;
    e.regStat = 5;
    const std::pair<const char *, const char *> cases[] = {
        {"AT+CREG?", "+CREG: 0,5"},
        {"AT+CREG=2", ""},
        {"AT+CREG?", "+CREG: 2,5,\"00C3\",\"0012ABCD\",2"},
        {"AT+COPS=3,2", ""},
        {"AT+COPS?", "+COPS: 0,2,\"00101\",2"},
        {"AT+COPS=3,0", ""},
        {"AT+COPS?", "+COPS: 0,0,\"Alpha Alpha\",2"},
        {"AT!SELRAT?", "!SELRAT: 00, Automatic"},
        {"AT!SELRAT=02", ""},
        {"AT!SELRAT?", "!SELRAT: 02, GSM 2G Only"},
        {"AT^SYSINFO", "^SYSINFO: 2,3,0,5,1,,7"},
        {"AT*CNTI=0", "*CNTI: 0,HSPA"},
        {"AT!GSMINFO?", "!GSMINFO: \r\n\r\nPLMN: 00101\r\n\r\nLAC: 00C3\r\n\r\nCell ID: 0012ABCD\r\n\r\nBSIC: 0x12"},
        {"AT$$ROAMIND?", "$$ROAMIND: 1,1"},
        {"AT$$RSSI", "$$RSSI: 90,73"},
        {"AT$$MI", "$$MI: 1,Alpha Alpha,00101"},
        {"AT^SYSCFG=13,0,3FFFFFFF,1,2", ""},
        {"AT^SYSCFG?", "^SYSCFG: 13,0,3FFFFFFF,1,2"},
        {"AT_OPSYS=0,2", ""},
        {"AT_OPSYS?", "_OPSYS: 0,2"},
    };
    for (const auto &c : cases) {
        // An empty second column means a bare "\r\nOK\r\n"; otherwise the text is framed as one
        // response line before the OK.
        std::string want = std::string(c.second).empty()
                               ? "\r\nOK\r\n"
                               : "\r\n" + std::string(c.second) + "\r\n\r\nOK\r\n";
        EXPECT_EQ(want, ask(e, s, c.first)) << c.first;
    }
    e.copsScanDelayMs = 1500;
    Output o = e.feed(s, "AT+COPS=?\r");
    ASSERT_EQ(1u, o.chunks.size());
    // The whole scan answer is one chunk whose delay is copsScanDelayMs.
    EXPECT_EQ(1500, o.chunks[0].delayMs);
    EXPECT_NE(std::string::npos, o.chunks[0].bytes.find("+COPS: (2,\"Alpha Alpha\",\"Alpha\",\"00101\",2),"));
    e.current.act = 7;
    std::string g = ask(e, s, "AT!GSTATUS?");
    EXPECT_NE(std::string::npos, g.find("LTE band:")) << g;
    EXPECT_NE(std::string::npos, g.find("TAC:          00C3")) << g;
    // Without a ready SIM the modem is not registered.
    e.sims[0].pinEnabled = true;
    EXPECT_EQ("\r\n+CREG: 2,0\r\n\r\nOK\r\n", ask(e, s, "AT+CREG?"));
}

TEST_F(Engine, GnssCustomSettingNeedsTheCodeAndAReset)
{
    EXPECT_NE(std::string::npos, ask(e, s, "AT!CUSTOM?").find("GPSENABLE             0x00"));
    EXPECT_EQ("\r\nERROR\r\n", ask(e, s, "AT!CUSTOM=\"GPSENABLE\",2"));
    // Writing the setting is refused until ENTERCND gets the accepted code; a wrong code is
    // refused too.
    EXPECT_EQ("\r\nERROR\r\n", ask(e, s, "AT!ENTERCND=\"B000\""));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT!ENTERCND=\"A710\""));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT!CUSTOM=\"GPSENABLE\",2"));
    // The written value is held back: AT!CUSTOM? shows 0x02 only after powerCycle.
    EXPECT_NE(std::string::npos, ask(e, s, "AT!CUSTOM?").find("0x00"));
    e.powerCycle();
    EXPECT_NE(std::string::npos, ask(e, s, "AT!CUSTOM?").find("0x02"));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT!GPSTRACK=1,180,5,1000,1"));
    EXPECT_NE(std::string::npos, ask(e, s, "AT!GPSSTATUS?").find("Fix Session Status = ACTIVE"));
}

TEST_F(Engine, ShortMessagesInPduAndTextMode)
{
    e.sims[0].pinEnabled = false;
    // 24 octets: SMSC field "00" and a 23-octet TPDU.
    const std::string pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    ASSERT_EQ(48u, pdu.size());
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT+CMGF=0"));
    // 22 is one short of this TPDU's 23 octets; the body is taken after "> " and refused at Ctrl-Z
    // with +CMS ERROR: 304.
    EXPECT_EQ("\r\n> ", ask(e, s, "AT+CMGS=22"));
    EXPECT_EQ(Session::SmsBody, s.mode);
    EXPECT_EQ("\r\n+CMS ERROR: 304\r\n", ask(e, s, pdu + "\x1a"));
    EXPECT_EQ("\r\n> ", ask(e, s, "AT+CMGS=23"));
    // The message reference counts up per sent message (1 here, 2 for the text-mode one), and the
    // aborted send takes no number.
    EXPECT_EQ("\r\n+CMGS: 1\r\n\r\nOK\r\n", ask(e, s, pdu + "\x1a"));
    EXPECT_EQ("\r\n> ", ask(e, s, "AT+CMGS=22"));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "0011\x1b"));   // ESC aborts
    EXPECT_EQ(Session::Command, s.mode);
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT+CMGF=1"));
    EXPECT_EQ("\r\n> ", ask(e, s, "AT+CMGS=\"+4917000\""));
    EXPECT_EQ("\r\n+CMGS: 2\r\n\r\nOK\r\n", ask(e, s, "hello\x1a"));
    // Storage.
    EXPECT_EQ(0, e.deliver("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"));
    EXPECT_EQ("\r\n+CPMS: \"SM\",1,30,\"SM\",1,30,\"SM\",1,30\r\n\r\nOK\r\n", ask(e, s, "AT+CPMS?"));
    EXPECT_NE(std::string::npos, ask(e, s, "AT+CMGR=0").find("+CMGR: 0,,"));
    EXPECT_EQ("\r\n+CMS ERROR: 321\r\n", ask(e, s, "AT+CMGR=1"));
    // Index 1 is empty and 30 lies past the 30 slots counted from 0; both get +CMS ERROR: 321.
    EXPECT_EQ("\r\n+CMS ERROR: 321\r\n", ask(e, s, "AT+CMGR=30"));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "AT+CMGD=0"));
    EXPECT_EQ("\r\n+CMS ERROR: 321\r\n", ask(e, s, "AT+CMGR=0"));
}

TEST_F(Engine, CallsAndResetCommands)
{
    e.sims[0].pinEnabled = false;
    // A dial string ending in ';' is a voice call that CLCC lists; "*99#" answers CONNECT and
    // leaves s in Data mode.
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "ATD+4911;"));
    EXPECT_EQ("\r\n+CLCC: 1,0,0,0,0,\"+4911\",145\r\n\r\nOK\r\n", ask(e, s, "AT+CLCC"));
    EXPECT_EQ("\r\nOK\r\n", ask(e, s, "ATH"));
    EXPECT_EQ("\r\nCONNECT\r\n", ask(e, s, "ATD*99#"));
    EXPECT_EQ(Session::Data, s.mode);
    // s is still in Data mode, so the reset commands go through a fresh session.
    Session s2;
    s2.echo = false;
    Output o = e.feed(s2, "AT!RESET\r");
    EXPECT_TRUE(o.reset);
    ModemEngine hw(profileFor("em820"));
    // Each profile has its own reset command; on this profile CFUN=6 resets and CFUN=4 does not.
    EXPECT_TRUE(hw.feed(s2, "AT+CFUN=6\r").reset);
    EXPECT_FALSE(hw.feed(s2, "AT+CFUN=4\r").reset);
    ModemEngine opt(profileFor("gtm382"));
    EXPECT_TRUE(opt.feed(s2, "AT_ORESET\r").reset);
    EXPECT_THROW(profileFor("xyz"), std::invalid_argument);
}
