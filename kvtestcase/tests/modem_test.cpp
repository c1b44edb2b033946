// The modem, SIM and mobile network test against the fake modemd (one per card in the
// temporary root, scripted per AT command), and the slot and power methods against
// recording init scripts and the files they write.
#include "tc_fixture.h"
#include "tc_modem.h"

#include "fake_modemd.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using modemsim::FakeModemd;
using tctest::run;

namespace {

const std::string kTimeout = "\r\nError: get responds from modem timeout!!\r\n";

// The receive step of the exchange, counting the attempts and the time-outs they ask for.
// An attempt for which the card owes no further answer (it stays silent, or every answer
// to the command was taken) ends at once as a receive whose time ran out, instead of after
// the 60 s; every other attempt is modemd_recv itself.
struct Receiver {
    // recv gets its state through this pointer. SetUp points it at the fixture's rx before the
    // tool can call recv.
    static Receiver *current;
    // The card whose records are searched for each sent command; card() sets it to the newest
    // card.
    FakeModemd *fake = nullptr;
    int attempts = 0;
    std::vector<int> timeouts;
    // Searching from here on lets a command sent twice match its own later record, not the earlier
    // one.
    size_t seen = 0;        // records looked at so far
    int owed = 0;           // answers still to come for the last command
    size_t connections = 0; // the fake's connections when that command came

    // Has the same signature as modemd_recv, so it can replace it in the exchange, and it forwards
    // to it whenever an answer is still owed.
    static int recv(modemd_connection *c, modemd_request *r)
    {
        Receiver &self = *current;
        ++self.attempts;
        self.timeouts.push_back(r->timeout);
        // Only a request text starting with "hayes " starts the search for a record. Later
        // attempts in the same exchange skip the search and only use up what is owed.
        if (std::strncmp(r->text, "hayes ", 6) == 0) {
            // First attempt after a send: find the command's record.
            const std::string sent(r->text, static_cast<size_t>(r->length > 0 ? r->length : 0));
            // Waits, bounded by 10000, for a record from index seen onward whose text is exactly
            // the sent text. That record tells how many answers the card's rule will give.
            vgfix::waitUntil([&] {
                auto recs = self.fake->records();
                for (size_t i = self.seen; i < recs.size(); ++i) {
                    if (recs[i].text == sent) {
                        self.seen = i + 1;
                        self.owed = recs[i].answers;
                        // This snapshot lets a later attempt notice that the tool opened a new
                        // connection in between.
                        self.connections = self.fake->connections();
                        return true;
                    }
                }
                return false;
            }, 10000);
        }
        // For example, one connection when the command was sent and two now: owed drops to 0, and
        // the attempt ends at once as a time-out.
        if (self.fake->connections() != self.connections)
            self.owed = 0; // reconnected: what was left went with the old connection
        // For a rule with errorfirst=3, the record owes four answers: three error replies, then
        // the real one. Exactly four attempts go on to modemd_recv.
        if (self.owed > 0) {
            --self.owed;
            return modemd_recv(c, r);
        }
        // Empty text, length -1, the awaiting flag and -1 returned make up a receive whose time
        // ran out. The caller moves on at once instead of waiting 60 s.
        std::memset(r->text, 0, sizeof r->text);
        r->length = -1;
        c->flags |= MODEMD_FLAG_AWAITING;
        return -1;
    }
};
Receiver *Receiver::current = nullptr;

struct Modem : ::testing::Test {
    // A fresh board root for each test, so the system information, the fakes' files and anything
    // the tool writes never carry over from an earlier test.
    vgfix::BoardRoot root;
    Receiver rx;
    std::map<int, int> sleeps;
    // Each sleep the code asks for is counted by its length in milliseconds instead of being
    // slept. For example, two one-second waits leave sleeps[1000] at 2, which the tests compare
    // with the retries they expect.
    tctest::FakeSleep<std::function<void(int)>> seam{[this](int ms) { ++sleeps[ms]; }};
    std::vector<std::unique_ptr<FakeModemd>> fakes;

    void SetUp() override
    {
        // Hardware type 9 is the default. The voice test overwrites it per case to reach the audio
        // routing of type 12.
        root.sysinfo("kvhw", "9");
        // recv is handed over as a plain function pointer and cannot carry this, so the static
        // pointer is how it finds the test's receiver.
        Receiver::current = &rx;
        tc_set_modemd_recv(&Receiver::recv);
    }
    // Clears the replacement so that no later test calls into a receiver that belonged to a
    // finished fixture.
    void TearDown() override { tc_set_modemd_recv(nullptr); }

    // Each new card becomes the one recv searches, because rx.fake is repointed to it. The
    // returned reference stays valid while the vector grows, since the vector holds unique_ptrs
    // and only the pointers move.
    FakeModemd &card(int n, const std::string &model = "mc7710")
    {
        fakes.emplace_back(new FakeModemd(root, n, model));
        rx.fake = fakes.back().get();
        return *fakes.back();
    }

    // The AT texts of the hayes requests the card received, in order.
    static std::vector<std::string> at(FakeModemd &f)
    {
        std::vector<std::string> out;
        for (const auto &r : f.records()) {
            // Only records of the form hayes '…' count. The 7-character prefix and the closing
            // quote are cut off, so "hayes 'AT\r'" gives "AT\r". An empty text fails the compare
            // first, so back() is never reached on it.
            if (r.text.compare(0, 7, "hayes '") == 0 && r.text.back() == '\'')
                out.push_back(r.text.substr(7, r.text.size() - 8));
        }
        return out;
    }
};

// Gives n copies of s; for n of zero or less it gives the empty string.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// Each case uses a fresh card of one model, optional rules that replace the fake's own replies,
// and "-m pcie1" followed by the words. The whole output is compared. Cases with no rules depend
// on the fake's default answers for that model.
TEST_F(Modem, MethodsPrintWhatTheModuleAnswers)
{
    struct Case {
        const char *model;
        std::vector<std::string> rules;
        std::vector<std::string> words;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"mc7710", {}, {"init"}, "INIT:\t  OK\r\n"},
        {"mc7710", {}, {"imei"}, "IMEI of module:\t 356789012345678\r\n"},
        {"mc7710", {"hayes AT\\+CGSN\\r => ok \\r\\nERROR\\r\\n"}, {"imei"}, "Error: get IMEI failed!\r\n"},
        {"mc7710", {}, {"sn"}, "SN of module:\t A1B2C3D4E5\r\n"},
        {"em820", {}, {"sn"}, "SN of module:\t  A1B2C3D4E5\r\n"},
        {"me909", {}, {"sn"}, "SN of module:\t  A1B2C3D4E5\r\n"}, // "Huawei" counts here
        {"gtm689", {}, {"sn"}, "Error: no SN info found!\r\n"},
        {"mpn200", {}, {"sn"}, "Error: get SN failed!\r\n"},
        {"mc7710", {}, {"man"}, "Manufacturer: Sierra Wireless, Incorporated\r\n\r\n"},
        {"mc7710", {"hayes ATI\\r => ok \\r\\nERROR\\r\\n"}, {"man"}, "Error: get manufacturer failed!\r\n"},
        {"mc7710", {}, {"version"}, "Software version of module:\t MC7710 SWI9200X_03.05.10.02\r\n"},
        {"mc7710", {"hayes AT\\+CGMR\\r => ok \\r\\nERROR\\r\\n"}, {"version"},
         "Error: get software version of module failed!\r\n"},
        {"mc7710", {"hayes AT\\+CSQ\\r => ok \\r\\n+CSQ: 99,99\\r\\n\\r\\nOK\\r\\n"}, {"rssi"},
         "Received signal strength:\t Not known or not detectable\r\n"
         "Channel bit error rate:\t\t Not known or not detectable\r\n"},
        {"mc7710", {"hayes AT\\+CSQ\\r => ok \\r\\n+CSQ: 20,3\\r\\n\\r\\nOK\\r\\n"}, {"rssi"},
         "Received signal strength:\t -73 dBm\r\nChannel bit error rate:\t\t 0.8% ~ 1.6%\r\n"},
        {"mc7710", {"hayes AT\\+CSQ\\r => ok \\r\\n+CSQ: -3,8\\r\\n\\r\\nOK\\r\\n"}, {"rssi"},
         "Received signal strength:\t Error!!\r\nChannel bit error rate:\t\t Error!\r\n"},
        {"mc7710", {"hayes AT\\+CSQ\\r => ok \\r\\nERROR\\r\\n"}, {"rssi"},
         "Error: cannot get RSSI signal. No SIM card?\r\n"},
        {"mc7710", {"hayes AT\\+CPBS\\?\\r => ok \\r\\n+CPBS: \"SM\",12,250\\r\\n\\r\\nOK\\r\\n"}, {"mem"},
         "Memory usage: 12 of 250\r\n"},
        {"mc7710", {"hayes AT\\+CPBS\\?\\r => ok \\r\\nERROR\\r\\n"}, {"mem"}, "Memory usage: -1 of -1\r\n"},
        {"mc7710", {"hayes ATI\\r => ok \\r\\nline one\\r\\n\\r\\nOK\\r\\n"}, {"customer", "ATI"},
         "<- \r\nline one\r\n\r\nOK\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model + std::string(" ") + c.words[0]);
        // "pcie1" addresses card 0, while "pcie2" in later tests addresses card 1.
        FakeModemd &f = card(0, c.model);
        for (const std::string &r : c.rules)
            f.addRule(r);
        std::vector<std::string> words = {"-m", "pcie1"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = run(words);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.out);
        // Every attempt waits up to 60 s; the client introduced itself as kvtestcase.
        for (int t : rx.timeouts)
            EXPECT_EQ(t, 60);
        // The first record on every card is the client's init request, sent before any AT command.
        EXPECT_EQ(f.records().front().text, "init kvtestcase");
        // Dropping the fakes and resetting rx lets the next case start from an empty record list
        // and zero attempts; the next card() call sets rx.fake again.
        fakes.clear();
        rx = Receiver();
        rx.fake = nullptr;
    }
}

// The CREG answer decides the path. A second field of 1 means home and 5 means roaming, and only
// then is the operator asked with COPS; any other state stops after CREG.
TEST_F(Modem, NetworkCountsOnlyHomeAndRoamingStates)
{
    const std::string cops = "hayes AT\\+COPS\\?\\r => ok \\r\\n+COPS: 0,0,\"Example Net\",7\\r\\n\\r\\nOK\\r\\n";
    struct Case {
        std::string creg;
        std::string cops;
        std::string out;
        int oneSecondSleeps;
    };
    // In "+CREG: 1,0" and "+CREG: 1", the 1 is the first field, not the state. The unparsable "1 5
    // garbage" answer costs one exchange's time-out text, the retry message and one 1 s sleep.
    const std::vector<Case> cases = {
        {"+CREG: 0,1", cops, "Modem is registered to the network:\t Example Net\r\n", 0},
        {"+CREG: 0,5", cops, "Modem is registered to the roaming network:\t Example Net\r\n", 0},
        {"+CREG: 1,5", cops, "Modem is registered to the roaming network:\t Example Net\r\n", 0},
        // The operator name is the radio network's text: no control character reaches the
        // terminal, and a character is never split.
        {"+CREG: 0,1",
         "hayes AT\\+COPS\\?\\r => ok \\r\\n+COPS: 0,0,\"Op\x1b[2J\x1b]0;owned\x07\x0bline2\x0c\xc2\x9bX\tY\xc3\",7\\r\\n\\r\\nOK\\r\\n",
         "Modem is registered to the network:\t Op[2J]0;ownedline2X Y?\r\n", 0},
        {"+CREG: 2,1,\"00C3\",\"01A2D001\"",
         "hayes AT\\+COPS\\?\\r => ok \\r\\n+COPS: 0\\r\\n\\r\\nOK\\r\\n", "Modem is registered to the network\r\n", 0},
        // Not registered although a 1 stands in the answer.
        {"+CREG: 1,0", cops, "Error: modem is not registered to the network\r\n", 0},
        {"+CREG: 0,2,\"1A1B\",\"0011C1\"", cops, "Error: modem is not registered to the network\r\n", 0},
        {"+CREG: 1", cops, "Error: modem is not registered to the network\r\n", 0},
        {"ERROR", cops, "Ignoring that modem does not support +CREG command.\r\n", 0},
        {"1 5 garbage", cops,
         kTimeout + "Error: Unexpected answer from modem after +CREG?, waiting 1 sec. before retrying", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.creg);
        FakeModemd &f = card(1);
        f.addRule("hayes AT\\+CREG\\?\\r => ok \\r\\n" + c.creg + "\\r\\n\\r\\nOK\\r\\n");
        f.addRule(c.cops);
        sleeps.clear();
        auto r = run({"-m", "pcie2", "network"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(sleeps[1000], c.oneSecondSleeps);
        // Registration is read off the output's first word. The "Ignoring …" case does not start
        // with "Modem", so only CREG is expected there.
        const bool registered = c.out.compare(0, 5, "Modem") == 0;
        const std::vector<std::string> want =
            registered ? std::vector<std::string>{"AT+CREG?\r", "AT+COPS?\r"} : std::vector<std::string>{"AT+CREG?\r"};
        EXPECT_EQ(at(f), want);
        fakes.clear();
        rx = Receiver();
    }
}

// The receive attempts of one exchange are counted through rx. A reply that is not an OK reply
// ends an attempt, and the next attempt begins.
TEST_F(Modem, AttemptsAreCountedAndNonOkRepliesStartTheNext)
{
    // Three failed replies, then the answer: found in the fourth attempt. (The replies are
    // spaced, so that a busy machine never delivers two of them in one read.)
    {
        FakeModemd &f = card(0);
        // errorfirst=3 makes the card answer three times with an error before the real answer, and
        // the gap of 300 keeps the replies in separate reads.
        f.addRule("hayes AT\\+CGSN\\r => ok \\r\\n356789012345678\\r\\n\\r\\nOK\\r\\n ; errorfirst=3 gap=300");
        auto r = run({"-m", "pcie1", "imei"});
        EXPECT_EQ(r.out, "IMEI of module:\t 356789012345678\r\n");
        EXPECT_EQ(rx.attempts, 4);
        fakes.clear();
        rx = Receiver();
    }
    // Silence: a count of 50 gives 25 attempts, the customer word 7 gives 4.
    for (auto c : {std::make_pair(std::string(), 25), std::make_pair(std::string("7"), 4),
                   std::make_pair(std::string("0"), 25)}) {
        SCOPED_TRACE(c.first);
        FakeModemd &f = card(0);
        f.addRule("hayes AT\\+CSQ\\r => silent");
        std::vector<std::string> words = {"-m", "pcie1", "customer", "AT+CSQ"};
        if (!c.first.empty())
            words.push_back(c.first);
        auto r = run(words);
        EXPECT_EQ(r.out, kTimeout + "<- \r\n");
        EXPECT_EQ(rx.attempts, c.second);
        fakes.clear();
        rx = Receiver();
    }
    // An "OK" reply that does not match goes on; the last one stays in the answer.
    {
        FakeModemd &f = card(0);
        // One error reply, then the unmatched "ok not yet". With the count word 6, three attempts
        // are made, and the last reply is the one printed.
        f.addRule("hayes AT\\+CSQ\\r => ok not yet ; errorfirst=1 gap=300");
        auto r = run({"-m", "pcie1", "customer", "AT+CSQ", "6"});
        EXPECT_EQ(r.out, kTimeout + "<- not yet\r\n");
        EXPECT_EQ(rx.attempts, 3);
    }
}

// Init first tries a plain AT. When that exchange fails, it sends Ctrl-Z with a carriage return
// and tries again.
TEST_F(Modem, InitRecoversWithCtrlZAndGivesUpAfterElevenRounds)
{
    {
        FakeModemd &f = card(0);
        // times=1 answers AT once with its own echo, which is not an OK reply, so that exchange
        // times out before Ctrl-Z recovers the card.
        f.addRule("hayes AT\\r => ok AT\\r ; times=1");
        f.addRule("hayes \x1a\\r => ok \\r\\nOK\\r\\n");
        auto r = run({"-m", "pcie1", "init"});
        EXPECT_EQ(r.out, kTimeout + "INIT:\t  OK\r\n");
        EXPECT_EQ(at(f), (std::vector<std::string>{"AT\r", "\x1a\r"}));
        fakes.clear();
        rx = Receiver();
    }
    FakeModemd &f = card(0);
    // Matches any hayes text, so every exchange stays silent. That gives 11 rounds of AT and
    // Ctrl-Z, 22 exchanges with one time-out text each, and 5 attempts per exchange: 110.
    f.addRule("hayes [\\s\\S]* => silent");
    auto r = run({"-m", "pcie1", "init"});
    EXPECT_EQ(r.out, repeat(kTimeout, 22) + "Error: modem is not ready to answer commands!\r\n");
    std::vector<std::string> want;
    for (int i = 0; i < 11; ++i) {
        want.push_back("AT\r");
        want.push_back("\x1a\r");
    }
    EXPECT_EQ(at(f), want);
    EXPECT_EQ(rx.attempts, 22 * 5);
}

// A message is sent in text mode: CMGF=1, then CMGS with the number, waiting for the prompt, then
// the text ending in Ctrl-Z. AT+CMGF=0 is sent last whether a step succeeded or failed.
TEST_F(Modem, SmsSwitchesBackToPduModeInEveryCase)
{
    const std::string textMode = "hayes AT\\+CMGF=1\\r => ok \\r\\nOK\\r\\n";
    const std::string prompt = "hayes AT\\+CMGS=\"\\+4100\"\\r => ok \\r\\n> ";
    struct Case {
        std::vector<std::string> rules;
        std::string out;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {{textMode, prompt, "hayes hello\x1a => ok \\r\\n+CMGS: 12\\r\\n\\r\\nOK\\r\\n"},
         "message: \"hello\" send to +4100 succeed.  message id: 12\r\n",
         {"AT+CMGF=1\r", "AT+CMGS=\"+4100\"\r", "hello\x1a", "AT+CMGF=0\r"}},
        {{textMode, prompt, "hayes hello\x1a => ok \\r\\n+CMS ERROR: 500\\r\\n"},
         "Error: message: \"hello\" send to +4100 failed!\r\n",
         {"AT+CMGF=1\r", "AT+CMGS=\"+4100\"\r", "hello\x1a", "AT+CMGF=0\r"}},
        {{textMode, "hayes AT\\+CMGS=[^\\r]*\\r => ok \\r\\nERROR\\r\\n"},
         "Error: message: \"hello\" send to +4100 failed!\r\n",
         {"AT+CMGF=1\r", "AT+CMGS=\"+4100\"\r", "AT+CMGF=0\r"}},
        {{"hayes AT\\+CMGF=1\\r => ok \\r\\nERROR\\r\\n"}, "Error: cannot switch to SMS text mode!\r\n",
         {"AT+CMGF=1\r", "AT+CMGF=0\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        FakeModemd &f = card(0);
        for (const std::string &r : c.rules)
            f.addRule(r);
        // Plain "pcie" reaches card 0 here because card 0 has a modemd.
        auto r = run({"-m", "pcie", "sms", "+4100", "hello"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(at(f), c.sent);
        fakes.clear();
        rx = Receiver();
    }
    // What does not fit the 200-character commands is refused before anything is sent.
    FakeModemd &f = card(0);
    // "AT+CMGS=\"" (9 characters) plus 188 digits plus "\"\r" makes 199, which still fits 200 with
    // the terminator; 189 digits do not. For the text, 198 characters plus Ctrl-Z make 199, and
    // 199 characters are one too many.
    EXPECT_EQ(run({"-m", "pcie1", "sms", std::string(189, '1'), "hi"}).out,
              "Error: phone number too long: " + std::string(189, '1') + " \r\n");
    EXPECT_EQ(run({"-m", "pcie1", "sms", "+4100", std::string(199, 'x')}).out,
              "Error: message text too long (at most 198 characters)\r\n");
    // Both refused runs stopped before the card saw any command.
    EXPECT_TRUE(at(f).empty());
    // The longest that fit go out whole.
    f.addRule("hayes AT\\+CMGF=1\\r => ok \\r\\nERROR\\r\\n");
    run({"-m", "pcie1", "sms", std::string(188, '1'), std::string(198, 'x')});
    EXPECT_EQ(at(f), (std::vector<std::string>{"AT+CMGF=1\r", "AT+CMGF=0\r"}));
}

// Each call first hangs up any call with CHUP and ATH, then dials and polls CLCC once a second
// until the call's state is final.
TEST_F(Modem, VoiceFollowsTheCallStates)
{
    // Routing the audio on hardware types 8 and 12: the module and register tools are
    // recording stubs first on PATH.
    const std::string body = "echo \"$(basename \"$0\") $*\" >> '" + root.at("/calls.log") + "'";
    root.script("/bin-stubs/insmod", body);
    root.script("/bin-stubs/devmem", body);
    // When PATH is unset, a common default is used to build the new PATH and to restore it later.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (root.at("/bin-stubs") + ":" + oldPath).c_str(), 1);
    // Puts PATH back when the test's scope ends, so no later test finds the stubs first.
    struct RestorePath {
        std::string p;
        ~RestorePath() { ::setenv("PATH", p.c_str(), 1); }
    } restore{oldPath};

    // times=1 makes each state answer a single poll, so the rules added in order give the sequence
    // of call states that the polls see.
    const std::string clcc = "hayes AT\\+CLCC\\r => ok \\r\\n+CLCC: 1,0,%s,0,0,\"0441234\",129\\r\\n\\r\\nOK\\r\\n ; times=1";
    // Fills the %s of the template with the state digit, for example "2" for the dialing state in
    // the first case.
    auto state = [&](const char *s) {
        std::string r = clcc;
        r.replace(r.find("%s"), 2, s);
        return r;
    };
    struct Case {
        const char *kvhw;
        std::vector<std::string> rules;
        std::string out;
        int polls;
    };
    // A CLCC answer without a call line ends the second case with "Call ended". State 7 gives no
    // message and stops after one poll. A failed ATD means no polls at all.
    const std::vector<Case> cases = {
        {"9", {state("2"), state("3"), state("0")}, "Dialing...\r\nRinging...\r\nCall is answered...\r\n\r\n", 3},
        {"12", {state("4"), state("5"), state("1"), "hayes AT\\+CLCC\\r => ok \\r\\nOK\\r\\n"},
         "Incoming call...\r\nCall waiting...\r\nCall is on hold...\r\nCall ended...\r\n\r\n", 4},
        {"9", {state("7")}, "\r\n", 1},
        {"9", {"hayes ATD[^\\r]*\\r => ok \\r\\nERROR\\r\\n"}, "Error: Voice call failed!\r\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        root.sysinfo("kvhw", c.kvhw);
        // Removing the log means each case reads only the tool calls it made itself, and a missing
        // log reads as empty.
        std::remove(root.at("/calls.log").c_str());
        FakeModemd &f = card(0);
        for (const std::string &r : c.rules)
            f.addRule(r);
        sleeps.clear();
        auto r = run({"-m", "pcie1", "voice", "0441234"});
        EXPECT_EQ(r.out, c.out);
        // Hardware type 12 adds the calibration command between hanging up and dialing.
        std::vector<std::string> want = {"AT+CHUP\r", "ATH\r"};
        if (std::string(c.kvhw) == "12")
            want.push_back("AT_OPCMCALIB=ECMOD,0\r");
        want.push_back("ATD0441234;\r");
        for (int i = 0; i < c.polls; ++i)
            want.push_back("AT+CLCC\r");
        EXPECT_EQ(at(f), want);
        // Sleeps happen only between polls: three polls give two 1 s sleeps.
        EXPECT_EQ(sleeps[1000], c.polls > 0 ? c.polls - 1 : 0); // none after the last poll
        std::ifstream log(root.at("/calls.log"));
        std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_EQ(all, std::string(c.kvhw) == "12" ? "insmod " + root.at("/lib/modules/2.6.36/rdp.ko") +
                                                          "\ndevmem 0xf0000110 16 0x0003\n"
                                                          "devmem 0xf0000210 16 0x0003\n"
                                                    : "");
        fakes.clear();
        rx = Receiver();
    }
    // No number, a number too long: nothing dialled.
    FakeModemd &f = card(0);
    // The hang-up commands go out even when the number is missing or too long: two runs give four
    // commands. 195 digits between "ATD" and ";\r" make 200 characters, which is refused.
    EXPECT_EQ(run({"-m", "pcie1", "voice"}).out, "Missing Phone number!\r\n");
    EXPECT_EQ(run({"-m", "pcie1", "voice", std::string(195, '5')}).out,
              "Error: phone number too long: " + std::string(195, '5') + " \r\n");
    EXPECT_EQ(at(f), (std::vector<std::string>{"AT+CHUP\r", "ATH\r", "AT+CHUP\r", "ATH\r"}));
}

// The port word chooses the card, and the remaining words choose the method. Wrong or missing
// words print the usage text, which the test captures from modem_test_usage.
TEST_F(Modem, CardChoiceAndWords)
{
    // "pcie" falls back to card 1 when card 0 has no modemd.
    FakeModemd &one = card(1);
    auto r = run({"-m", "pcie", "imei"});
    EXPECT_EQ(r.out, "IMEI of module:\t 356789012345678\r\n");
    EXPECT_EQ(one.records().front().text, "init kvtestcase");
    // "pcie1" is tied to card 0, which has no fake here, so it cannot fall back.
    EXPECT_EQ(run({"-m", "pcie1", "imei"}).out, "Error: failed to open \"pcie1\" port!\r\n");
    // Words.
    tctest::Output help;
    modem_test_usage();
    const std::string usage = help.text();
    EXPECT_EQ(usage.compare(0, 29, "\r\nModem, SIM, 3G Test Help.\r\n"), 0);
    EXPECT_EQ(run({"-m"}).out, usage);
    EXPECT_EQ(run({"-m", "pcie"}).out, usage);
    EXPECT_EQ(run({"-m", "pcie", "sms", "+4100"}).out, usage);
    EXPECT_EQ(run({"-m", "pcie", "slot", "1"}).out, usage);
    EXPECT_EQ(run({"-m", "pcie", "power"}).out, usage);
    EXPECT_EQ(run({"-m", "pcie2", "customer"}).out, usage);
    EXPECT_EQ(run({"-m", "usb", "imei"}).out, "Error:  wrong parameters!\r\n" + usage);
    EXPECT_EQ(run({"-m", "pcie2", "dance"}).out,
              "Error:  sim test: cmd \"pcie2, dance\", not found!!\r\n\r\n" + usage);
    // "AT" plus 97 letters is 99 characters, one more than the 98 allowed, so nothing is sent.
    EXPECT_EQ(run({"-m", "pcie2", "customer", "AT" + std::string(97, 'I')}).out,
              "Error:  sim test: AT command longer than 98 characters!\r\n");
    // Across all these runs, card 1 received only the one successful IMEI command.
    EXPECT_EQ(at(one), (std::vector<std::string>{"AT+CGSN\r"}));
}

// Calls the exchange directly on a connection the test opened itself, outside the tool's word
// handling.
TEST_F(Modem, ExchangeRefusesABadPatternAndAFailedSend)
{
    FakeModemd &f = card(0);
    modemd_connection *c = modemd_init(0, "kvtestcase");
    ASSERT_NE(c, nullptr);
    char answer[16] = "old";
    ::testing::internal::CaptureStderr();
    // "(OK" is an invalid regular expression, so the call returns -1 and reports it on stderr. No
    // attempt is made, since rx.attempts stays 0 until the next call.
    EXPECT_EQ(modem_at_command(c, "AT\r", answer, sizeof answer, 50, "(OK"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Programming error: modem answer (OK is not a valid regepr\r\n");
    EXPECT_STREQ(answer, "");
    // Without a pattern the first "OK" reply ends it; the answer is cut to the buffer.
    f.addRule("hayes ATI\\r => ok 0123456789abcdefghij");
    // The 20-character reply is cut to 15 characters plus the terminator in the 16-byte buffer,
    // and 15 is returned.
    EXPECT_EQ(modem_at_command(c, "ATI\r", answer, sizeof answer, 50, nullptr), 15);
    EXPECT_STREQ(answer, "0123456789abcde");
    EXPECT_EQ(rx.attempts, 1);
    // The card going away: the send fails, 2 s of sleep.
    f.setAlive(false);
    std::strcpy(answer, "old");
    EXPECT_EQ(modem_at_command(c, "AT\r", answer, sizeof answer, 50, "(OK)"), -1);
    EXPECT_EQ(sleeps[2000], 1);
    EXPECT_STREQ(answer, "");
    modemd_free(c);
}

namespace {

// Init scripts that append "<name> <arguments>" to one log, the system information, the
// sims file's directory and the power files of both slots.
struct BoardMethods : ::testing::Test {
    // Each test gets its own root, so the log and the files the tool writes start empty every
    // time.
    vgfix::BoardRoot root;
    std::map<int, int> sleeps;
    tctest::FakeSleep<std::function<void(int)>> seam{[this](int ms) { ++sleeps[ms]; }};

    void SetUp() override
    {
        const std::string body = "echo \"$(basename \"$0\") $*\" >> '" + root.at("/calls.log") + "'";
        // Each of the four init scripts appends its name and arguments to calls.log, so the order
        // of start and stop calls can be checked.
        for (const char *s : {"cell-warden", "modemd", "network", "dnsmasq"})
            root.script(std::string("/etc/init.d/") + s, body);
        root.dir("/tmp/status/modemd");
        // "unchanged" shows later whether the tool wrote a slot's power file.
        root.write("/proc/pcie0/power", "unchanged\n");
        root.write("/proc/pcie1/power", "unchanged\n");
    }
    // Returns the log's lines in order; a missing log gives an empty list.
    std::vector<std::string> log() const
    {
        std::ifstream f(root.at("/calls.log"));
        std::vector<std::string> lines;
        std::string l;
        while (std::getline(f, l))
            lines.push_back(l);
        return lines;
    }
    // Returns the whole file, or an empty string when the file does not exist.
    std::string file(const std::string &p) const
    {
        std::ifstream f(root.at(p));
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

} // namespace

// One line is written for each card counted in NR_WWAN_CARDS. Cards beyond the words given get -1.
// The sims file is replaced inside a cell-warden stop and start around "modemd update".
TEST_F(BoardMethods, SlotWritesTheSimOfEachCard)
{
    root.write("/etc/default/system-info", "MODEL=x\nNR_WWAN_CARDS=3\n");
    root.write("/tmp/status/modemd/sims", "old line\n");
    // The port word is not checked by slot, so "whatever" is accepted.
    auto r = run({"-m", "whatever", "slot", "1", "0"});
    EXPECT_EQ(r.out, "read system-info get <3> wwan card\r\n");
    EXPECT_EQ(file("/tmp/status/modemd/sims"),
              "wwan0 = sim 1, stype -1\nwwan1 = sim 0, stype -1\nwwan2 = sim -1, stype -1\n");
    EXPECT_EQ(log(), (std::vector<std::string>{"cell-warden stop", "modemd update", "cell-warden start"}));
    // An empty word and a negative number.
    run({"-m", "pcie", "slot", "", "-1"});
    EXPECT_EQ(file("/tmp/status/modemd/sims"),
              "wwan0 = sim -1, stype -1\nwwan1 = sim -1, stype -1\nwwan2 = sim -1, stype -1\n");
}

// The sims file lies below /tmp: were its directory open to other users, a link one of them
// put at its name is replaced, never written through.
TEST_F(BoardMethods, SlotNeverWritesThroughALinkAtTheSimsFile)
{
    root.write("/etc/default/system-info", "NR_WWAN_CARDS=1\n");
    for (auto kind : {tctest::PlantedLink::Symbolic, tctest::PlantedLink::Hard}) {
        SCOPED_TRACE(kind == tctest::PlantedLink::Symbolic ? "symbolic link" : "hard link");
        // Plants a symbolic or hard link at the sims file's name for each run. The run must leave
        // the link's target as it was and put its own line at that name.
        tctest::PlantedLink link(root, "/tmp/status/modemd/sims", kind);
        ASSERT_TRUE(link.planted());
        EXPECT_EQ(run({"-m", "pcie", "slot", "1", "0"}).out, "read system-info get <1> wwan card\r\n");
        EXPECT_TRUE(link.victimIntact());
        EXPECT_TRUE(link.fileHolds("wwan0 = sim 1, stype -1\n"));
    }
}

TEST_F(BoardMethods, SlotRefusesWordsThatAreNoIntegers)
{
    root.write("/etc/default/system-info", "NR_WWAN_CARDS=2\n");
    root.write("/tmp/status/modemd/sims", "kept\n");
    tctest::Output help;
    modem_test_usage();
    // Shell syntax, an extra line, a lone minus, decimals and hex are all refused with the usage
    // text. No script runs and the sims file keeps its old content.
    for (const char *w : {"1; reboot", "$(reboot)", "1\nwwan1 = sim 9", "a", "1 2", "-", "1.5", "0x1"}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(run({"-m", "pcie", "slot", "0", w}).out, help.text());
        EXPECT_EQ(run({"-m", "pcie", "slot", w, "0"}).out, help.text());
    }
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(file("/tmp/status/modemd/sims"), "kept\n");
    // No card in the system information.
    root.write("/etc/default/system-info", "MODEL=x\n");
    // Without NR_WWAN_CARDS the count read is 0. That is refused before any service is stopped.
    EXPECT_EQ(run({"-m", "pcie", "slot", "0", "1"}).out,
              "read system-info get <0> wwan card\r\nError: no wwan card available\r\n");
    EXPECT_TRUE(log().empty());
}

// "inactive" only writes the power files. "active" also stops the four services, writes the files,
// and starts them again in reverse order with one 5 s sleep. Without a slot word, both slots are
// written.
TEST_F(BoardMethods, PowerSwitchesTheSlots)
{
    const std::vector<std::string> stop = {"dnsmasq stop", "network stop", "cell-warden stop", "modemd stop"};
    const std::vector<std::string> start = {"modemd start", "cell-warden start", "network start", "dnsmasq start"};
    struct Case {
        std::vector<std::string> words;
        std::string out, pcie0, pcie1;
        bool services;
    };
    const std::vector<Case> cases = {
        {{"inactive", "1"}, "", "unchanged\n", "inactive\n", false},
        {{"inactive"}, "", "inactive\n", "inactive\n", false},
        {{"active", "0"}, "", "active\n", "unchanged\n", true},
        {{"active"}, "", "active\n", "active\n", true},
        {{"active", "2"}, "Error: set unknown power port <2> \r\n", "unchanged\n", "unchanged\n", false},
        {{"on", "1"}, "Error: power can be only set to active or inactive\r\n", "unchanged\n", "unchanged\n", false},
    };
    for (const Case &c : cases) {
        // Names a case by its first one or two words, for example "active 0".
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        root.write("/proc/pcie0/power", "unchanged\n");
        root.write("/proc/pcie1/power", "unchanged\n");
        std::remove(root.at("/calls.log").c_str());
        sleeps.clear();
        std::vector<std::string> words = {"-m", "pcie", "power"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(run(words).out, c.out);
        EXPECT_EQ(file("/proc/pcie0/power"), c.pcie0);
        EXPECT_EQ(file("/proc/pcie1/power"), c.pcie1);
        std::vector<std::string> want;
        if (c.services) {
            want = stop;
            want.insert(want.end(), start.begin(), start.end());
        }
        EXPECT_EQ(log(), want);
        EXPECT_EQ(sleeps[5000], c.services ? 1 : 0);
    }
}
