// The AT command link and the generic driver against the fake modemd's control socket.
#include "driver_support.h"

#include "fake_modemd.h"
#include "syslog_capture.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

using modemsim::FakeModemd;

namespace {

// Keeps every report the link makes as a (tag, reply) pair, in arrival order, so a test can tell
// which request tag an answer or an ERROR was filed under; unsolicited lines are dropped.
struct LinkObserver : HayesDeviceObserver {
    std::vector<std::pair<int, std::string>> got;
    void response(int tag, const String &reply) override { got.push_back({tag, reply.std()}); }
    void unsolicited(const String &) override {}
};

// Syslog capture is set up once for the whole suite, while each test gets its own fresh board
// root.
class Link : public ::testing::Test {
protected:
    static void SetUpTestSuite() { syslogCaptureInit("cellwarden-link-test"); }
    vgfix::BoardRoot root;
};

} // namespace

// The fake server's rule answers the first AT+CPIN? with an error and nothing after that, so the
// link's failure path runs exactly once.
TEST_F(Link, ErrorFromModemdReconnectsAndReportsError)
{
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CPIN\\?\\s* => error ; times=1");
    LinkObserver o;
    HayesCommandHandler link;
    EXPECT_TRUE(link.initialize(fake.socketPath().c_str(), 0, &o));
    ASSERT_TRUE(fake.waitForCommands(1));
    EXPECT_EQ(std::vector<std::string>{"cell-warden"}, fake.clientNames());

    // The error makes send() return false, and the observer still gets "ERROR" under the caller's
    // tag 4, so anyone waiting on that tag is released.
    EXPECT_FALSE(link.send("AT+CPIN?\r", 10, 4));
    ASSERT_EQ(1u, o.got.size());
    EXPECT_EQ(std::make_pair(4, std::string("ERROR")), o.got[0]);
    // A new connection introduced itself.
    std::vector<modemsim::FakeRecord> recs = fake.records();
    // The records hold the first "init cell-warden", then the failed command, then a second
    // introduction on connection 1. The link reconnected after the error.
    ASSERT_EQ(3u, recs.size());
    EXPECT_EQ("hayes 'AT+CPIN?\r'", recs[1].text);
    EXPECT_EQ("init cell-warden", recs[2].text);
    EXPECT_EQ(1, recs[2].connection);

    // Without the CR nothing goes out and nothing is reported.
    EXPECT_FALSE(link.send("AT+CSQ", 5, 19));
    // The send without a CR was refused before anything was written. No new record and no report
    // means the observer must not wait for a reply here.
    EXPECT_EQ(1u, o.got.size());
    EXPECT_EQ(3u, fake.records().size());

    // 4087 characters travel whole (a request of 4095); 4088 are refused.
    std::string big = "AT+CSQ" + std::string(4080, 'Z') + "\r";
    ASSERT_EQ(4087u, big.size());
    EXPECT_TRUE(link.send(String(big.c_str(), big.size()), 5, 19));
    ASSERT_TRUE(fake.waitForCommands(4));
    EXPECT_EQ("hayes '" + big + "'", fake.records()[3].text);
    // The extra leading character makes 4088. The link refuses it, and unlike the missing-CR case
    // it does report ERROR under tag 19.
    big.insert(0, "A");
    EXPECT_FALSE(link.send(String(big.c_str(), big.size()), 5, 19));
    EXPECT_EQ(std::make_pair(19, std::string("ERROR")), o.got.back());
}

// The alive file exists but no socket is listening. initialize() still succeeds, and the later
// send() fails without any report.
TEST_F(Link, WithoutModemdInitialisationWorksAndSendsFail)
{
    LinkObserver o;
    HayesCommandHandler link;
    root.write("/tmp/status/modemd/card5/alive", "1\n"); // alive file, but no server
    EXPECT_TRUE(link.initialize("/var/run/modemd5/server", 5, &o));
    EXPECT_FALSE(link.send("AT+CSQ\r", 5, 19));
    EXPECT_TRUE(o.got.empty());
}

// A whole driver talks through the fake server on card 1. The syslog text must show the masked
// CPIN command and must not contain either PIN given to unlockPin or setPinProtection.
TEST_F(Link, ADriverThroughTheFakeModemdKeepsPinsOutOfTheLog)
{
    FakeModemd fake(root, 1);
    fake.addRule("hayes AT\\+CPIN=[^']* => ok \\r\\nOK\\r\\n ; times=1");
    RecordingObserver o;
    TestDriver d;
    ASSERT_TRUE(d.open(&o, fake.socketPath().c_str(), 1));
    SyslogCapture log;
    EXPECT_TRUE(d.querySimStatus());
    EXPECT_EQ("simStatus 3", o.last());
    EXPECT_TRUE(d.signalStrength());
    // find() returning 0 means the recorded text begins with "signalStrength ". The next check
    // rules out the -999 value.
    EXPECT_EQ(0u, o.last().find("signalStrength "));
    EXPECT_NE("signalStrength -999", o.last());
    EXPECT_TRUE(d.imei());
    EXPECT_EQ(0u, o.last().find("imei 1 ["));
    EXPECT_TRUE(d.unlockPin("2468"));
    EXPECT_EQ("pinUnlocked 1", o.last());
    EXPECT_TRUE(d.setPinProtection(true, "1357"));
    std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("sending command 'AT+CPIN=******"));
    EXPECT_NE(std::string::npos, text.find("Received hayes response"));
    EXPECT_EQ(std::string::npos, text.find("2468"));
    EXPECT_EQ(std::string::npos, text.find("1357"));
}
