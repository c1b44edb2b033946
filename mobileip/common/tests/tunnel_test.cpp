// The mobile node's keepalive rule and registration timing with a fixed clock.
#include "tunnel_controller.h"

#include "vgevents.h"
#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// One event base for the whole test program (a second event_init would drop the first).
void eventLoopOnce()
{
    // A function-local static, so event_init runs only on the first call no matter how many tests
    // call this.
    static struct event_base *base = event_init();
    (void)base;
}

// The fake clock. Tests move time by adding to g_now, and RecordingAdapter stamps each send with
// it.
time_t g_now = 1700000000;
time_t fixedClock() { return g_now; }

struct TimeoutCounter : TunnelAdapterObserver {
    int timeouts = 0;
    void messageReceived(TunnelAdapter *, MobileIpMessage &) override {}
    void keepaliveTimeout(TunnelAdapter *) override { ++timeouts; }
};

// An adapter that only records the registration requests it is asked to send.
struct RecordingAdapter : TunnelAdapter {
    // Each entry pairs the fake time of a send with the agent last passed to connect, so the tests
    // can check both timing and rotation.
    std::vector<std::pair<time_t, uint32_t>> sent; // time, home agent address
    uint32_t agent = 0;
    RecordingAdapter() : TunnelAdapter(0, nullptr) {}
    void close() override {}
    bool connect(uint32_t a) override
    {
        agent = a;
        return true;
    }
    void disconnect() override {}
    void teardownTunnel() override {}
    String getInterfaceName() const override { return String("mip0"); }
    bool sendMessage(MobileIpMessage &) override
    {
        sent.emplace_back(g_now, agent);
        return true;
    }
    void scheduleKeepaliveCheck(uint32_t) override {}
};

struct NullObserver : TunnelControllerObserver {
    std::vector<uint32_t> states;
    void stateChanged(uint32_t s) override { states.push_back(s); }
};

} // namespace

// The rows pin the timeout at a quiet time of (failures + 1) × K. With K 30 and failures 3, 119 s
// stays quiet and 120 s = 4 × 30 reports. With failures 0, 30 s = 1 × 30 reports.
TEST(TunnelAdapterUserSpace, KeepaliveCheckTable)
{
    eventLoopOnce();
    MobileIpMessage::setClock(fixedClock);
    struct Case {
        const char *what;
        uint32_t k, failures;
        bool minimalistic;
        // With minimalistic set, the next check is K minus the age of the older mark. For example,
        // received -10 and sent -5 give 30 - 10 = 20.
        int64_t received, sent; // relative to now
        bool timeout, keepalive;
        uint32_t next;
    } cases[] = {
        {"K 30: 119 s quiet", 30, 3, false, -119, -1, false, true, 30},
        {"K 30: 120 s quiet", 30, 3, false, -120, -1, true, true, 30},
        {"K 3: 11 s quiet", 3, 3, false, -11, -1, false, true, 3},
        {"K 3: 12 s quiet", 3, 3, false, -12, -1, true, true, 3},
        {"failures 0: 29 s", 30, 0, false, -29, -1, false, true, 30},
        {"failures 0: 30 s", 30, 0, false, -30, -1, true, true, 30},
        {"minimalistic, traffic both ways", 30, 3, true, -1, -1, false, false, 29},
        {"minimalistic, sent long ago", 30, 3, true, -1, -28, false, true, 30},
        {"minimalistic, received long ago", 30, 3, true, -28, -1, false, true, 30},
        {"minimalistic, earlier mark wins", 30, 3, true, -10, -5, false, false, 20},
        // A receive time in the future counts as nothing overdue (with failures 0 that
        // still reports, as overdue 0 reaches 0 x K).
        {"receive time in the future", 30, 3, false, 100, -1, false, true, 30},
        {"receive time in the future, failures 0", 30, 0, false, 100, -1, true, true, 30},
        {"minimalistic, receive time in the future", 30, 3, true, 100, -1, false, true, 30},
    };
    for (const Case &c : cases) {
        TimeoutCounter observer;
        TunnelAdapterUserSpace adapter(0, &observer);
        // A static shared by all adapters, so every row sets it before setupTunnel and the test
        // restores 3 afterwards.
        TunnelAdapter::maxConsecutiveKeepaliveFailures = c.failures;
        ASSERT_TRUE(adapter.setupTunnel(true, c.k, c.minimalistic));
        adapter.setTimes(static_cast<uint32_t>(g_now + c.received), static_cast<uint32_t>(g_now + c.sent));
        // A keepalive is detected by a change in the sequence number, not by inspecting a send.
        uint16_t before = adapter.getKeepaliveSequence();
        adapter.checkKeepalive();
        EXPECT_EQ(c.timeout ? 1 : 0, observer.timeouts) << c.what;
        EXPECT_EQ(c.keepalive, adapter.getKeepaliveSequence() != before) << c.what;
        EXPECT_EQ(c.next, adapter.getScheduledCheck()) << c.what;
    }
    // Statics and the clock outlive this test, so they are reset here; otherwise later tests would
    // see the last row's failures value and the fixed clock.
    TunnelAdapter::maxConsecutiveKeepaliveFailures = 3;
    MobileIpMessage::setClock(nullptr);
}

TEST(TunnelAdapterUserSpace, KeepaliveBytes)
{
    uint8_t p[32];
    TunnelAdapterUserSpace::buildKeepalive(p, 0x0A010002, 0xC0000201, 0x1234, 1);
    // Bytes 14, 15, 26 and 27 are checksums, so the loop skips them and checks them with the sum
    // below instead.
    const uint8_t expected[32] = {4,    4,    0,    0,    0x45, 0, 0,   28, 0,    0,    0,    0,    128,  1,    0, 0,
                                  10,   1,    0,    2,    192,  0, 2,   1,  8,    0,    0,    0,    0x12, 0x34, 0, 1};
    // Checksums: the RFC 1071 sum over each header with its checksum in place is 0xFFFF.
    for (int i = 0; i < 32; ++i)
        if (i != 14 && i != 15 && i != 26 && i != 27) {
            EXPECT_EQ(expected[i], p[i]) << i;
        }
    // Adds big-endian 16-bit words and folds carries back in. For example, 0x1FFFE becomes 0xFFFE
    // + 1 = 0xFFFF.
    auto sum = [](const uint8_t *d, int n) {
        uint32_t s = 0;
        for (int i = 0; i < n; i += 2)
            s += (d[i] << 8) | d[i + 1];
        while (s >> 16)
            s = (s & 0xFFFF) + (s >> 16);
        return s;
    };
    EXPECT_EQ(0xFFFFu, sum(p + 4, 20));
    EXPECT_EQ(0xFFFFu, sum(p + 24, 8));
}

TEST(TunnelAdapterUserSpace, MtuRule)
{
    struct Case {
        uint32_t request, mtu;
    } cases[] = {{199, 1468}, {200, 200}, {65535, 65535}, {65536, 1468}, {0, 1468}, {0xFFFFFFFFu, 1468}};
    for (const Case &c : cases)
        EXPECT_EQ(c.mtu, TunnelAdapterUserSpace::deviceMtuFor(c.request)) << c.request;
}

TEST(TunnelController, RequestTimesRotationAndEvents)
{
    vgfix::BoardRoot root;
    vgfix::EventFifoReader events(root);
    eventLoopOnce();
    MobileIpMessage::setClock(fixedClock);
    // With base 3, each agent gets 3 requests spaced 3, 6 and 9 s apart (base × attempt). After
    // both agents have had their turn, requests go out every 30 s and alternate agents.
    TunnelController::registrationBaseTimeout = 3;
    TunnelController::registrationRetriesPerAnchorHost = 3;
    TunnelController::connectivityLossRetryTimeout = 30;
    NullObserver observer;
    TunnelController c(&observer);
    auto *adapter = new RecordingAdapter;
    c.setAdapter(adapter);
    ASSERT_TRUE(c.addAgent(String("127.0.0.1")));
    ASSERT_TRUE(c.addAgent(String("127.0.0.2")));
    time_t start = g_now;
    c.activate();
    // activate sends the first request, and each of the nine expiries sends one more, for 10 in
    // total.
    for (int i = 0; i < 9; ++i) {
        g_now += c.getTimerDelay();
        c.timerExpired();
    }
    ASSERT_EQ(10u, adapter->sent.size());
    std::vector<time_t> times;
    for (auto &s : adapter->sent)
        times.push_back(s.first - start);
    EXPECT_EQ((std::vector<time_t>{0, 3, 9, 18, 21, 27, 36, 66, 96, 126}), times);
    uint32_t first = adapter->sent[0].second;
    // The test does not fix which agent goes first, so the second is whichever address the first
    // is not.
    uint32_t second = first == 0x7F000001u ? 0x7F000002u : 0x7F000001u;
    std::vector<uint32_t> agents;
    for (auto &s : adapter->sent)
        agents.push_back(s.second);
    EXPECT_EQ((std::vector<uint32_t>{first, first, first, second, second, second, first, second, first, second}),
              agents);
    // mobileip-down once, when the third request went out.
    auto got = events.drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(VGEVENT_MOBILEIP_DOWN, got[0].id);
    MobileIpMessage::setClock(nullptr);
}

TEST(TunnelController, NoRetriesAndNoAgentsNeverDivideByZero)
{
    vgfix::BoardRoot root;
    eventLoopOnce();
    MobileIpMessage::setClock(fixedClock);
    // With zero retries per agent, the controller goes straight to the 30 s loss delay and
    // switches agent on each expiry.
    TunnelController::registrationRetriesPerAnchorHost = 0;
    TunnelController::connectivityLossRetryTimeout = 30;
    {
        NullObserver observer;
        TunnelController c(&observer);
        auto *adapter = new RecordingAdapter;
        c.setAdapter(adapter);
        c.addAgent(String("127.0.0.1"));
        c.addAgent(String("127.0.0.2"));
        c.activate();
        EXPECT_EQ(30u, c.getTimerDelay());
        uint32_t index = c.getAgentIndex();
        c.timerExpired();
        EXPECT_EQ(30u, c.getTimerDelay());
        EXPECT_NE(index, c.getAgentIndex()); // rotates on every expiry
    }
    {
        TunnelController::registrationRetriesPerAnchorHost = 3;
        NullObserver observer;
        TunnelController c(&observer);
        c.setAdapter(new RecordingAdapter);
        // With no agents the controller waits in RETRY_DELAY, and the index stays 0 across an
        // expiry.
        c.activate(); // no home agent: not sent
        EXPECT_EQ(static_cast<uint32_t>(TunnelController::RETRY_DELAY), c.getOperationalState());
        EXPECT_EQ(30u, c.getTimerDelay());
        c.timerExpired();
        EXPECT_EQ(0u, c.getAgentIndex());
    }
    MobileIpMessage::setClock(nullptr);
}
