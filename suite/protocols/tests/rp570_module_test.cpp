// The RP570 module through the module fixture on the manual clock: validation and routing
// without local RB, the master router's RB cycle (first request to the network, local
// answers within the net period, queued spontaneous data, the net time-out, sequence numbers),
// the slave router's links (requests queued while the RTU is busy, answers to their own
// requester, local polling until the master ends it, 50 ms for address 0), and the queues of
// many links, which leave the pool its reserve. Every test gives the pool back.
#include "module_fixture.h"

#include "module_kit.h"
#include "prot_rp570.h"
#include "svc_env.h"

#include <cstdio>
#include <cstring>

using namespace kxsp;

namespace {

Bytes shortFrame(uint8_t addr, uint8_t control, uint8_t start = 0x10)
{
    Bytes f = {start, addr, control, 0, 0x16};
    f[3] = static_cast<uint8_t>(addr + control);
    return f;
}

Bytes longFrame(uint8_t addr, uint8_t control, const Bytes &data, uint8_t start = 0x68)
{
    Bytes user = {addr, control};
    user.insert(user.end(), data.begin(), data.end());
    Bytes f = {start, static_cast<uint8_t>(user.size()), static_cast<uint8_t>(user.size()), 0x68};
    f.insert(f.end(), user.begin(), user.end());
    f.push_back(Sum8(user.data(), user.size()));
    f.push_back(0x16);
    return f;
}

// An RB request with the sequence number n.
Bytes rb(uint8_t addr, uint8_t n) { return shortFrame(addr, static_cast<uint8_t>(0x31 | (n << 6))); }

class Rp570 : public ModuleFixture {
protected:
    Prot_RP570 *buildRp(int mode, int localRb, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_RP570.0.COM_PROT_RP570_MODE=" + std::to_string(mode),
                                     "ComP_RP570.0.COM_PROT_RP570_LOCAL_RB=" + std::to_string(localRb),
                                     "ComP_RP570.0.COM_PROT_RP570_RB_NET_PERIOD=10",
                                     "ComP_RP570.0.COM_PROT_RP570_RB_NET_TIMEOUT=20",
                                     "ComP_RP570.0.COM_PROT_RP570_RB_REQUEST_PERIOD=300",
                                     "ComP_RP570.0.COM_PROT_RP570_RB_RESPONSE_TIMEOUT=200",
                                     "ComP_RP570.0.COM_PROT_RP570_RTU_ADDR=5",
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
        return dynamic_cast<Prot_RP570 *>(build(PROT_TYPE_RP570, extra));
    }
};

} // namespace

TEST(Rp570Frames, Validation)
{
    kxContextReset();
    ASSERT_EQ(kxDBufSetup(), 0);
    Bytes badLen = longFrame(5, 0x08, {1, 2, 3});
    badLen[1] = 6;
    Bytes noEnd = longFrame(5, 0x08, {1, 2, 3});
    noEnd.back() = 0x17;
    Bytes badSum = shortFrame(5, 0x31);
    badSum[3] ^= 1;
    struct Case {
        Bytes f;
        bool valid;
    } cases[] = {
        {shortFrame(5, 0x31), true}, {shortFrame(5, 0x31, 0x11), true}, {longFrame(5, 0x08, {1, 2, 3}), true},
        {longFrame(5, 0x08, {1}, 0x69), true}, {badLen, false}, {noEnd, false}, {badSum, false},
        {{0x10, 5, 0x31, 0x36}, false}, {shortFrame(5, 0x31, 0x12), false},
    };
    for (const Case &c : cases) {
        DBuf b;
        b.Clear();
        b.Alloc(static_cast<uint16_t>(c.f.size()));
        std::memcpy(b.data, c.f.data(), c.f.size());
        EXPECT_EQ(rp570::Valid(b), c.valid);
        Buf_release(&b);
    }
    kxDBufCleanup(0);
    kxContextReset();
}

TEST_F(Rp570, WithoutLocalRbFramesPassAfterValidation)
{
    Prot_RP570 *p = buildRp(RP570_MASTER, 0);
    ASSERT_NE(p, nullptr);
    const Bytes f = longFrame(7, 0x08, {1, 2, 3});
    fromDevice(f);
    fromDevice(shortFrame(0, 0x31));    // address 0: a broadcast
    Bytes bad = f;
    bad[1] = 9;
    fromDevice(bad);
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].protAddr, 7u);
    EXPECT_EQ(out[0].bytes, f);
    EXPECT_TRUE(out[1].bcast);
    fromNet(f);
    fromNetBcast(f);                    // refused on a master router
    fromNet(bad);
    EXPECT_EQ(device(), std::vector<Bytes>{f});
}

TEST_F(Rp570, MasterRouterAnswersRbRequestsLocally)
{
    Prot_RP570 *p = buildRp(RP570_MASTER, 1);
    ASSERT_NE(p, nullptr);
    // The first RB request goes to the network.
    fromDevice(rb(5, 0));
    ASSERT_EQ(sent().size(), 1u);
    ASSERT_NE(p->MasterLink(5), nullptr);
    // The far router's answer restarts the net period.
    const Bytes answer = longFrame(5, 0x08, {0x42});
    fromNet(answer);
    EXPECT_EQ(device(), std::vector<Bytes>{answer});
    // Within the period: answered locally with "RB terminated".
    clearOut();
    fromDevice(rb(5, 1));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(device(), (std::vector<Bytes>{{0x10, 0x05, 0x02, 0x07, 0x16}}));
    // Spontaneous data from the far router waits for the next RB request.
    clearOut();
    const Bytes spont = longFrame(5, 0x08, {0x99}, 0x69);
    fromNet(spont);
    EXPECT_TRUE(device().empty());
    fromDevice(rb(5, 2));
    EXPECT_EQ(device(), std::vector<Bytes>{longFrame(5, 0x08, {0x99})});
    // After the net period the next request goes to the network again.
    clearOut();
    advance(10000);
    fromDevice(rb(5, 3));
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(device().empty());
}

TEST_F(Rp570, MasterRouterNetTimeoutSequenceAndQueue)
{
    Prot_RP570 *p = buildRp(RP570_MASTER, 1, {"ComP_RP570.0.COM_PROT_RP570_RB_NET_TIMEOUT=5"});
    ASSERT_NE(p, nullptr);
    fromDevice(rb(5, 0));
    fromNet(longFrame(5, 0x08, {0x42}));
    clearOut();
    // Past the net time-out but within the period: requests are dropped.
    advance(6000);
    fromDevice(rb(5, 1));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(device().empty());
    // A wrong sequence number is dropped until a reset arrives.
    KxLogCapture cap;
    fromDevice(rb(5, 3));
    EXPECT_TRUE(has(cap.text, "ERR: RP570:Lost SeqNoRx:3 <->2\n")) << cap.text;
    fromDevice(shortFrame(5, 0xCF));    // low four bits set: the sequence starts again
    EXPECT_EQ(p->MasterLink(5)->SeqNoRx, 1);
    EXPECT_EQ(sent().size(), 1u);
    // Six spontaneous frames: the queue of five drops the oldest.
    clearOut();
    for (uint8_t i = 0; i < 6; i++)
        fromNet(longFrame(5, 0x08, {i}, 0x69));
    EXPECT_EQ(p->MasterLink(5)->RBQ.Count(), 5);
    fromDevice(rb(5, 1));
    EXPECT_EQ(device(), std::vector<Bytes>{longFrame(5, 0x08, {1})});
}

TEST_F(Rp570, SlaveRouterQueuesRequestsForTheirOwnRequesters)
{
    Prot_RP570 *p = buildRp(RP570_SLAVE, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OutMode, OUT_UPAK);
    const uint32_t masterA = kAddrBase + 1, masterB = kAddrBase + 2;
    // Another address than RtuAddr is dropped silently.
    fromNet(longFrame(6, 0x08, {0}), 0, 0, masterA);
    EXPECT_TRUE(device().empty());
    fromNet(longFrame(5, 0x08, {1}), 0, 0, masterA);
    ASSERT_EQ(device().size(), 1u);
    fromNet(longFrame(5, 0x08, {2}), 0, 0, masterB);
    fromNet(longFrame(5, 0x08, {3}), 0, 0, masterA);
    EXPECT_EQ(p->SlaveLink(5)->RUQ.Count(), 2);
    // The RTU answers: each answer to the master whose request it answers.
    fromDevice(longFrame(5, 0x08, {0xA1}));
    fromDevice(longFrame(5, 0x08, {0xA2}));
    fromDevice(longFrame(5, 0x08, {0xA3}));
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].ip, masterA);
    EXPECT_EQ(out[1].ip, masterB);
    EXPECT_EQ(out[2].ip, masterA);
    EXPECT_EQ(device().size(), 3u);
    EXPECT_EQ(p->SlaveLink(5)->State, 0u);
    // A fourth request while three wait: the oldest waiting one is dropped.
    clearOut();
    fromNet(longFrame(5, 0x08, {4}), 0, 0, masterA);
    KxLogCapture cap;
    for (uint8_t i = 5; i < 8; i++)
        fromNet(longFrame(5, 0x08, {i}), 0, 0, masterA);
    EXPECT_TRUE(has(cap.text, "ERR: RP570:RUQ full. Drop frame 9.\n")) << cap.text;
    EXPECT_EQ(p->SlaveLink(5)->RUQ.Count(), 2);
}

TEST_F(Rp570, SlaveRouterPollsTheRtuUntilTheMasterEndsIt)
{
    Prot_RP570 *p = buildRp(RP570_SLAVE, 1);
    ASSERT_NE(p, nullptr);
    // An RB request of the master passes and sets RbMode.
    fromNet(rb(5, 0));
    ASSERT_EQ(device().size(), 1u);
    EXPECT_EQ(p->SlaveLink(5)->RbMode, 1);
    // The RTU answers: the answer goes out, and a local RB request follows at once.
    fromDevice(longFrame(5, 0x08, {0x11}));
    ASSERT_EQ(device().size(), 2u);
    EXPECT_EQ(device()[1][2] & 0x3F, 0x31);
    EXPECT_EQ(p->SlaveLink(5)->State, 2u);
    // "Nothing to report" stays local; the next local request comes after the period.
    fromDevice(shortFrame(5, 0x02));
    EXPECT_EQ(sent().size(), 1u);
    advance(299);
    EXPECT_EQ(device().size(), 2u);
    advance(1);
    EXPECT_EQ(device().size(), 3u);
    // Data in a local RB exchange goes out marked spontaneous.
    fromDevice(longFrame(5, 0x08, {0x22}));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].bytes[0], 0x69);
    // A request with the low five bits of its control byte set, arriving while the link is
    // idle between two local requests, ends the polling.
    clearOut();
    fromNet(shortFrame(5, 0x1F));
    EXPECT_EQ(p->SlaveLink(5)->RbMode, 0);
    ASSERT_EQ(device().size(), 1u);
    fromDevice(shortFrame(5, 0x08));
    EXPECT_EQ(p->SlaveLink(5)->State, 0u);
    advance(2000);
    advance(2000);
    EXPECT_EQ(device().size(), 1u);
}

TEST_F(Rp570, NoAnswerMovesOnAfterTheResponseTimeoutOr50msForAddress0)
{
    for (uint8_t addr : {5, 0}) {
        SCOPED_TRACE(addr);
        Prot_RP570 *p = buildRp(RP570_SLAVE, 1, {"ComP_RP570.0.COM_PROT_RP570_RTU_ADDR=" + std::to_string(addr)});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromNet(longFrame(addr, 0x08, {1}));
        fromNet(longFrame(addr, 0x08, {2}));
        EXPECT_EQ(device().size(), 1u);
        advance(addr == 0 ? 49 : 199);
        EXPECT_EQ(device().size(), 1u);
        advance(1);
        EXPECT_EQ(device().size(), 2u);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Rp570, ManyLinksAndNoLeak)
{
    Prot_RP570 *p = buildRp(RP570_MASTER, 1);
    ASSERT_NE(p, nullptr);
    for (int a = 1; a < 256; a++) {
        fromDevice(rb(static_cast<uint8_t>(a), 0));
        fromNet(longFrame(static_cast<uint8_t>(a), 0x08, {0x01}));
    }
    EXPECT_EQ(sent().size(), 255u);
    for (int a = 1; a < 256; a++)
        ASSERT_NE(p->MasterLink(static_cast<uint8_t>(a)), nullptr);
    // Protocol_cleanup in TearDown frees every link with its queued frame.
}

// A master polling many RTUs whose far router reports by exception: every link's queue of
// spontaneous frames filled. The queues together leave the pool its reserve: a command is
// answered and the unit goes on, the master's RB requests are answered from the queues (and
// with "RB terminated" for a link whose frames had to go), and once the master has taken
// frames a queue keeps new ones again.
TEST_F(Rp570, QueuesOfManyLinksLeaveThePoolItsReserve)
{
    struct Case {
        int links;
        uint8_t dataLen;    // data bytes of each spontaneous frame
        bool drops;         // more frames than the pool can keep beside its reserve
    } cases[] = {
        {40, 1, false},
        {50, 1, true},
        {60, 1, true},
        {255, 1, true},
        {255, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.links << " links, " << int(c.dataLen) << " data bytes");
        Prot_RP570 *p = buildRp(RP570_MASTER, 1);
        ASSERT_NE(p, nullptr);
        svcenv::InlineService svc;
        ASSERT_TRUE(svc.opened());
        for (int a = 1; a <= c.links; a++)
            fromDevice(rb(static_cast<uint8_t>(a), 0));
        ASSERT_EQ(sent().size(), static_cast<size_t>(c.links));
        kxCtx().verbApp = 1;    // WARN lines written
        KxLogCapture cap;
        for (int a = 1; a <= c.links; a++)
            for (uint8_t i = 0; i < 5; i++)
                fromNet(longFrame(static_cast<uint8_t>(a), 0x08, Bytes(c.dataLen, i), 0x69));

        uint32_t st[3];
        kxDBufStats(st);
        EXPECT_LE(st[0] + KX_DBUF_RESERVE_BLOCKS, KX_DBUF_MAX_BLOCKS);
        EXPECT_TRUE(kxDBufReserveKept());
        svcenv::Reply r = svc.request({"status", "dbi"});
        ASSERT_TRUE(r.got);
        EXPECT_EQ(r.service, 258);
        EXPECT_EQ(r.value, 0);
        int cn = 0, maxCn = 0;
        ASSERT_EQ(std::sscanf(r.text.c_str(), "DBuf info: CN:%d  MaxCN:%d", &cn, &maxCn), 2) << r.text;
        EXPECT_EQ(maxCn, 256);
        EXPECT_LT(cn, 256);
        EXPECT_EQ(kxStopFlag, 0);
        EXPECT_EQ(has(cap.text, "WARN: RP570:RBQ: pool reserve reached. Drop frame"), c.drops)
            << cap.text.substr(0, 2000);
        EXPECT_FALSE(has(cap.text, "Error No:")) << cap.text.substr(0, 2000);

        // The line is served: the first RTU's frames are all there, oldest first.
        clearOut();
        for (uint8_t i = 0; i < 5; i++)
            fromDevice(rb(1, static_cast<uint8_t>((i + 1) & 3)));
        std::vector<Bytes> want;
        for (uint8_t i = 0; i < 5; i++)
            want.push_back(longFrame(1, 0x08, Bytes(c.dataLen, i)));
        EXPECT_EQ(device(), want);
        const uint8_t last = static_cast<uint8_t>(c.links);
        if (c.drops) {
            // The last RTU's frames went: its RB request is answered with "RB terminated".
            clearOut();
            fromDevice(rb(last, 1));
            EXPECT_EQ(device(), (std::vector<Bytes>{{0x10, last, 0x02, static_cast<uint8_t>(last + 2), 0x16}}));
            // With the first RTU's frames taken the pool has room again.
            fromNet(longFrame(last, 0x08, {0x77}, 0x69));
            EXPECT_EQ(p->MasterLink(last)->RBQ.Count(), 1);
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}
