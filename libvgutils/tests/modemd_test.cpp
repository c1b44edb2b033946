// The modemd client against the fake control-socket server: introduction, pacing, answer
// classes, busy waiting, failure counting and reconnects, late answers, the alive file.
#include "vgutils.h"
#include "vgutils_modemd.h"

#include "fake_modemd.h"
#include "syslog_capture.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <signal.h>
#include <string>

using modemsim::FakeModemd;
using modemsim::FakeRecord;
using Clock = std::chrono::steady_clock;

namespace {

struct ConnDeleter {
    void operator()(modemd_connection *c) const { modemd_free(c); }
};
using Conn = std::unique_ptr<modemd_connection, ConnDeleter>;

std::unique_ptr<modemd_request> request(const std::string &text, int timeout = 0)
{
    std::unique_ptr<modemd_request> r(new modemd_request());
    std::memcpy(r->text, text.data(), text.size());
    r->length = static_cast<int32_t>(text.size());
    r->timeout = timeout;
    return r;
}

long msSince(Clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

long msFrom(Clock::time_point t, const FakeRecord &r)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(r.when - t).count());
}

class ModemdClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { syslogCaptureInit("modemd-client-test"); }
    vgfix::BoardRoot root;
};

} // namespace

TEST_F(ModemdClient, InitIntroducesTheConnectionAndCommandsCarryPayloads)
{
    FakeModemd fake(root, 1);
    fake.addRule("hayes AT\\+CSQ => ok \\r\\n+CSQ: 17,99\\r\\n\\r\\nOK\\r\\n");
    fake.addRule("hayes AT\\+CIMI => error");
    fake.addRule("sms => ok");

    Conn c(modemd_init(1, "cell-warden"));
    ASSERT_TRUE(c);
    EXPECT_EQ(1, c->card);
    EXPECT_STREQ("cell-warden", c->app);
    EXPECT_GE(c->sock, 0);
    EXPECT_TRUE(c->flags & MODEMD_FLAG_INIT);
    ASSERT_TRUE(fake.waitForCommands(1));
    EXPECT_EQ("init cell-warden", fake.records()[0].text);
    EXPECT_EQ("cell-warden", fake.records()[0].client);

    auto r = request("hayes 'AT+CSQ' 5");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ("\r\n+CSQ: 17,99\r\n\r\nOK\r\n", std::string(r->text));
    EXPECT_EQ(static_cast<int32_t>(std::strlen(r->text)), r->length);

    // An empty payload; then ERROR, which leaves its rest and fails.
    r = request("sms list");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ(0, r->length);
    EXPECT_STREQ("", r->text);
    r = request("hayes 'AT+CIMI'");
    EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
    EXPECT_EQ(0, r->length);
    EXPECT_EQ(1, c->failures);

    // A success clears the failure count; SIGPIPE is left at its default disposition.
    signal(SIGPIPE, SIG_IGN);
    r = request("hayes 'AT+CSQ'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ(0, c->failures);
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(SIG_DFL, sa.sa_handler);
    EXPECT_EQ(1u, fake.connections());
}

TEST_F(ModemdClient, RefusesBadNamesAndLengths)
{
    FakeModemd fake(root, 0);
    const char *bad[] = {"", "sixteen-chars-xx", nullptr};
    for (const char *name : bad)
        EXPECT_EQ(nullptr, modemd_init(0, name)) << (name ? name : "(null)");
    Conn c(modemd_init(0, "fifteen-chars-x"));
    ASSERT_TRUE(c);
    EXPECT_EQ(std::vector<std::string>{"fifteen-chars-x"}, fake.clientNames());

    SyslogCapture log;
    auto r = request("gps on");
    struct Case { int32_t length; int result; };
    const Case cases[] = {{4096, -1}, {5000, -1}, {-1, -1}, {0, -1}};
    for (const Case &k : cases) {
        r->length = k.length;
        EXPECT_EQ(k.result, modemd_send(c.get(), r.get())) << k.length;
    }
    EXPECT_TRUE(log.has("buffer length exceeded"));
    EXPECT_EQ(1u, fake.records().size()); // only the "init"

    // 4095 characters go out whole, in one read of the server.
    std::string big = "gps " + std::string(4091, 'x');
    r = request(big);
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    ASSERT_TRUE(fake.waitForCommands(2));
    EXPECT_EQ(big, fake.records()[1].text);
    EXPECT_EQ(-1, modemd_send(nullptr, r.get()));
    EXPECT_EQ(-1, modemd_recv(nullptr, r.get()));
    EXPECT_EQ(-1, modemd_command(nullptr, r.get()));
    modemd_free(nullptr);
}

TEST_F(ModemdClient, CommandsOnOneConnectionArePacedConnectionsIndependently)
{
    FakeModemd fake(root, 0);
    auto start = Clock::now(); // before a's "init" went out
    Conn a(modemd_init(0, "first"));
    Conn b(modemd_init(0, "second"));
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 3; ++i) {
        auto r = request("hayes 'AT'");
        ASSERT_EQ(0, modemd_command(a.get(), r.get()));
    }
    auto r = request("hayes 'ATI'");
    auto t = Clock::now();
    ASSERT_EQ(0, modemd_command(b.get(), r.get()));
    // b's last command was its "init", long enough ago: no wait for a's pace.
    EXPECT_LT(msSince(t), 250);

    std::vector<FakeRecord> recs = fake.records();
    std::vector<FakeRecord> ofA;
    for (const FakeRecord &x : recs)
        if (x.client == "first")
            ofA.push_back(x);
    ASSERT_EQ(4u, ofA.size()); // init and three commands
    // The server stamps each command when it reads it, never before it went out, but a late
    // read of one command would shorten the gap to the next: so the n-th command is measured
    // from the moment before the "init", n paces at least. Unpaced commands arrive back to back.
    for (size_t i = 1; i < ofA.size(); ++i)
        EXPECT_GE(msFrom(start, ofA[i]), 250 * static_cast<long>(i)) << i;
}

TEST_F(ModemdClient, BusyAnswersAreWaitedThroughWithinTheTimeout)
{
    FakeModemd fake(root, 0);
    Conn c(modemd_init(0, "uplink"));
    ASSERT_TRUE(c);

    // BUSY then OK: the second answer counts.
    fake.addRule("hayes AT\\+CREG\\? => ok \\r\\n+CREG: 0,1\\r\\n ; busyfirst=2 gap=100 times=1");
    auto r = request("hayes 'AT+CREG?'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_EQ("\r\n+CREG: 0,1\r\n", std::string(r->text));
    EXPECT_EQ(0, c->busy);

    // Twenty-one BUSY answers end the call although time remains; the seventeenth busy
    // outcome in a row reconnects. Each command is answered by 30 BUSY, so answers left
    // over from one call keep the next one busy as well. The answers are 40 ms apart, so
    // that a loaded machine does not join several into one read (the client takes one read
    // for one answer).
    fake.addRule("scan => silent ; busyfirst=30 gap=40");
    SyslogCapture log;
    for (int i = 1; i <= 17; ++i) {
        r = request("scan", 60);
        auto t = Clock::now();
        EXPECT_EQ(-1, modemd_command(c.get(), r.get())) << i;
        EXPECT_LT(msSince(t), 5000) << i;
        if (i < 17) {
            EXPECT_EQ(i, c->busy);
        }
    }
    EXPECT_TRUE(log.has("modemd0 is busy, remaining timeout is 59."));
    EXPECT_EQ(0, c->busy);
    EXPECT_EQ(2u, fake.connections());
    std::vector<FakeRecord> recs = fake.records();
    EXPECT_EQ("init uplink", recs.back().text);
    EXPECT_EQ(1, recs.back().connection);
}

TEST_F(ModemdClient, FourErrorsInARowReconnectAndIntroduceAgain)
{
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+CPIN\\? => error ; times=4");
    Conn c(modemd_init(0, "cell-warden"));
    ASSERT_TRUE(c);
    for (int i = 1; i <= 4; ++i) {
        auto r = request("hayes 'AT+CPIN?'");
        EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
        EXPECT_EQ(i < 4 ? i : 0, c->failures) << i;
        EXPECT_EQ(i < 4 ? 1u : 2u, fake.connections()) << i;
    }
    auto r = request("hayes 'AT+CPIN?'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    std::vector<FakeRecord> recs = fake.records();
    ASSERT_EQ(7u, recs.size());
    EXPECT_EQ("init cell-warden", recs[5].text);
    EXPECT_EQ(1, recs[5].connection);
    EXPECT_EQ(1, recs[6].connection);
    EXPECT_EQ(std::vector<std::string>{"cell-warden"}, fake.clientNames());
}

// The worker at the other end goes away between two commands (it hung up, or ended and
// was started again): the next command reconnects first and is served by the new one.
TEST_F(ModemdClient, ACommandAfterTheWorkerHungUpGoesOverANewConnection)
{
    FakeModemd fake(root, 0);
    fake.addRule("reset => close ; times=1");
    Conn c(modemd_init(0, "master"));
    ASSERT_TRUE(c);
    auto r = request("reset", 5);
    EXPECT_EQ(-1, modemd_command(c.get(), r.get())); // the server hangs up
    EXPECT_EQ(1, c->failures);
    ASSERT_TRUE(vgfix::waitUntil([&] { return fake.openConnections() == 0; }, 2000));

    SyslogCapture log;
    r = request("hayes 'AT'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_TRUE(log.has("faced stalled modemd0"));
    EXPECT_EQ(2u, fake.connections());
    EXPECT_EQ(0, c->failures);
    std::vector<FakeRecord> recs = fake.records();
    ASSERT_EQ(4u, recs.size());
    EXPECT_EQ("init master", recs[2].text);
    EXPECT_EQ(1, recs[3].connection);
    EXPECT_EQ("hayes 'AT'", recs[3].text);
}

// A server that hangs up on every introduction: the client gives up on this command
// rather than reconnecting without end.
TEST_F(ModemdClient, AServerThatHangsUpAtOnceFailsTheCommand)
{
    FakeModemd fake(root, 0);
    Conn c(modemd_init(0, "master"));
    ASSERT_TRUE(c);
    fake.addRule("reset => close ; times=1");
    fake.addRule("init => close");
    auto r = request("reset", 5);
    EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
    ASSERT_TRUE(vgfix::waitUntil([&] { return fake.openConnections() == 0; }, 2000));
    r = request("hayes 'AT'");
    EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
    EXPECT_LE(fake.connections(), 3u);
}

TEST_F(ModemdClient, ALateAnswerNeverBecomesTheNextAnswer)
{
    FakeModemd fake(root, 0);
    fake.addRule("hayes AT\\+COPS=\\? => ok late ; delay=5600 times=2");
    fake.addRule("hayes AT\\+CGSN => ok 356789012345678");
    Conn c(modemd_init(0, "cell-warden"));
    ASSERT_TRUE(c);

    auto r = request("hayes 'AT+COPS=?'", 0);
    auto t = Clock::now();
    EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
    long waited = msSince(t);
    EXPECT_GE(waited, 4900); // a time-out of 0 waits 5 s
    EXPECT_LT(waited, 5500);
    EXPECT_TRUE(c->flags & MODEMD_FLAG_AWAITING);

    // The next command goes over a new connection; the late answer goes nowhere.
    r = request("hayes 'AT+CGSN'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_STREQ("356789012345678", r->text);
    EXPECT_EQ(2u, fake.connections());

    // A caller that receives again takes the late answer and keeps the connection.
    r = request("hayes 'AT+COPS=?'", 0);
    EXPECT_EQ(-1, modemd_command(c.get(), r.get()));
    EXPECT_EQ(0, modemd_recv(c.get(), r.get()));
    EXPECT_STREQ("late", r->text);
    EXPECT_FALSE(c->flags & MODEMD_FLAG_AWAITING);
    r = request("hayes 'AT+CGSN'");
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
    EXPECT_STREQ("356789012345678", r->text);
    EXPECT_EQ(2u, fake.connections());
}

TEST_F(ModemdClient, WithoutTheAliveFileTheCardIsNotAvailable)
{
    {
        FakeModemd fake(root, 3);
        fake.setAlive(false);
        SyslogCapture log;
        auto t = Clock::now();
        EXPECT_EQ(nullptr, modemd_init(3, "kvtestcase"));
        long waited = msSince(t);
        EXPECT_GE(waited, 4900);
        EXPECT_LT(waited, 6500);
        EXPECT_TRUE(log.has("modemd3 is currently not available"));
        EXPECT_EQ(0u, fake.connections());
    }
    // The alive file is there but no one listens: NULL at once.
    root.write("/tmp/status/modemd/card4/alive", "1\n");
    SyslogCapture log;
    auto t = Clock::now();
    EXPECT_EQ(nullptr, modemd_init(4, "kvtestcase"));
    EXPECT_LT(msSince(t), 1000);
    EXPECT_TRUE(log.has("can't bind to modemd4"));
}

TEST_F(ModemdClient, TheCardGoingAwayGivesNotAvailable)
{
    FakeModemd fake(root, 0);
    Conn c(modemd_init(0, "cell-warden"));
    ASSERT_TRUE(c);
    fake.setAlive(false);
    auto r = request("hayes 'AT'");
    EXPECT_EQ(MODEMD_NOT_AVAILABLE, modemd_send(c.get(), r.get()));
    fake.setAlive(true);
    EXPECT_EQ(0, modemd_command(c.get(), r.get()));
}
