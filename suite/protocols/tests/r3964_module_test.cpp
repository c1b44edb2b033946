// The 3964R module as scripted line dialogues through the module fixture: blocks received
// with and without BCC, NAKs, addresses, blocks sent with DLE doubling, repeats and give-up
// on the manual clock, collisions by priority, a received block while a transmission waits,
// and blocks at the frame size. Every test gives the pool back.
#include "module_fixture.h"

#include "prot_3964r.h"

using namespace kxsp;

namespace {

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;

// A block as the line carries it: every DLE doubled, DLE ETX, the BCC with security.
Bytes line(const Bytes &block, bool bcc)
{
    Bytes f;
    for (uint8_t b : block) {
        f.push_back(b);
        if (b == DLE)
            f.push_back(DLE);
    }
    f.push_back(DLE);
    f.push_back(ETX);
    if (bcc) {
        uint8_t x = 0;
        for (uint8_t b : f)
            x ^= b;
        f.push_back(x);
    }
    return f;
}

class R3964 : public ModuleFixture {
protected:
    Prot_3964R *build3964(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_3964R.0.COM_3964_LMODE=" + std::to_string(mode),
                                     "ComP_3964R.0.COM_3964_TIMW=500",
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
        return dynamic_cast<Prot_3964R *>(build(PROT_TYPE_3964R, extra));
    }
};

} // namespace

TEST_F(R3964, ReceivesTheBlockOfTheExample)
{
    const uint8_t A = 0x41, B = 0x42;
    for (bool security : {false, true}) {
        SCOPED_TRACE(security);
        Prot_3964R *p = build3964(R3964_MASTER, {std::string("ComP_3964R.0.COM_3964_SECURITY=") + (security ? "1" : "0")});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice({STX});
        EXPECT_EQ(device(), std::vector<Bytes>{{DLE}});
        fromDevice(line({A, DLE, B}, security));
        // Routed by the byte at offset 3 (one byte), numbered, and acknowledged.
        EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(B, {A, DLE, B}, 1)});
        EXPECT_EQ(device(), (std::vector<Bytes>{{DLE}, {DLE}}));
        EXPECT_EQ(p->m_state, R3964_IDLE);
        if (security) {
            // A wrong BCC: NAK, nothing forwarded.
            clearOut();
            Bytes bad = line({A, DLE, B}, true);
            bad.back() ^= 0x01;
            fromDevice({STX});
            fromDevice(bad);
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(device(), (std::vector<Bytes>{{DLE}, {NAK}}));
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(R3964, AddressesAndTheirLimits)
{
    struct Case {
        const char *name;
        std::vector<std::string> cnf;
        Bytes block;
        int addr;   // -1: NAK
    } cases[] = {
        {"offset 3, two bytes MSB first, mask 0x0FFF",
         {"ComP_3964R.0.COM_3964_ADDROFFSET=3", "ComP_3964R.0.COM_3964_ADDRTYPE=3", "ComP_3964R.0.COM_3964_ADDRMASK=4095"},
         {0x00, 0x00, 0x12, 0x34}, 0x0234},
        {"LSB first", {"ComP_3964R.0.COM_3964_ADDROFFSET=3", "ComP_3964R.0.COM_3964_ADDRTYPE=2"}, {0x00, 0x00, 0x12, 0x34}, 0x3412},
        {"offset 1", {"ComP_3964R.0.COM_3964_ADDROFFSET=1"}, {0x07, 0x00}, 7},
        {"offset 0 holds no address", {"ComP_3964R.0.COM_3964_ADDROFFSET=0"}, {0x07, 0x00}, -1},
        {"offset past the block", {"ComP_3964R.0.COM_3964_ADDROFFSET=5"}, {0x07, 0x00}, -1},
        {"two bytes cut by the end", {"ComP_3964R.0.COM_3964_ADDROFFSET=2", "ComP_3964R.0.COM_3964_ADDRTYPE=3"}, {0x07, 0x00}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_3964R *p = build3964(R3964_MASTER, c.cnf);
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice({STX});
        fromDevice(line(c.block, false));
        if (c.addr < 0) {
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(device(), (std::vector<Bytes>{{DLE}, {NAK}}));
        } else {
            EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(c.addr, c.block, 1)});
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(R3964, BlocksAtTheFrameSize)
{
    const uint16_t mtu = App().cnf.line.frameSize;
    ASSERT_GT(mtu, 3);
    Prot_3964R *p = build3964(R3964_SLAVE, {"ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
    ASSERT_NE(p, nullptr);
    for (size_t n : {static_cast<size_t>(mtu), static_cast<size_t>(mtu) + 1}) {
        SCOPED_TRACE(n);
        clearOut();
        fromDevice({STX});
        const Bytes f = line(Bytes(n, 0x5A), false);
        for (size_t i = 0; i < f.size(); i += 1000)
            fromDevice(Bytes(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(std::min(f.size(), i + 1000))));
        EXPECT_EQ(sent().size(), n <= mtu ? 1u : 0u);
        EXPECT_EQ(device().back(), n <= mtu ? Bytes{DLE} : Bytes{NAK});
    }
    // All DLE: each doubled on the line, one in the block.
    clearOut();
    fromDevice({STX});
    fromDevice(line(Bytes(20, DLE), false));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, Bytes(20, DLE));
    // A DLE followed by anything else ends the block.
    clearOut();
    KxLogCapture cap;
    fromDevice({STX});
    fromDevice({0x01, DLE, 0x58, 0x07});
    EXPECT_TRUE(has(cap.text, "ERR: EatChar: Escape sequence Error!\n")) << cap.text;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(p->m_state, R3964_IDLE);
}

TEST_F(R3964, SendsABlockWithDleDoubling)
{
    for (bool security : {false, true}) {
        SCOPED_TRACE(security);
        Prot_3964R *p = build3964(R3964_SLAVE, {std::string("ComP_3964R.0.COM_3964_SECURITY=") + (security ? "1" : "0")});
        ASSERT_NE(p, nullptr);
        clearOut();
        const Bytes block = {0x01, DLE, 0x02};
        fromNet(block);
        EXPECT_EQ(device(), std::vector<Bytes>{{STX}});
        EXPECT_EQ(p->m_state, R3964_REQUEST_SENT);
        fromDevice({DLE});
        EXPECT_EQ(device(), (std::vector<Bytes>{{STX}, line(block, security)}));
        fromDevice({DLE});
        EXPECT_EQ(p->m_state, R3964_IDLE);
        EXPECT_EQ(p->TxBuf.data, nullptr);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(R3964, SilenceRepeatsThenGivesUpAndTakesTheNextBlock)
{
    Prot_3964R *p = build3964(R3964_SLAVE, {"ComP_3964R.0.COM_3964_REPNR=2"});
    ASSERT_NE(p, nullptr);
    fromNet({0x01});
    fromNet({0x02});    // waits: the line is busy
    EXPECT_EQ(p->MQ.Count(), 1);
    advance(499);
    EXPECT_EQ(device().size(), 1u);
    advance(1);         // first repeat
    advance(500);       // second repeat
    EXPECT_EQ(device(), (std::vector<Bytes>{{STX}, {STX}, {STX}}));
    advance(500);       // no repeats left: dropped
    advance(250);       // the waiting block within 250 ms
    EXPECT_EQ(device().size(), 4u);
    EXPECT_EQ(p->MQ.Count(), 0);
    // A wrong answer to the block: repeated after Timw.
    clearOut();
    fromDevice({DLE});
    fromDevice({NAK});
    EXPECT_EQ(p->m_state, R3964_WAIT_REPEAT);
    advance(500);
    EXPECT_EQ(device(), (std::vector<Bytes>{line({0x02}, false), {STX}}));
}

TEST_F(R3964, CollisionsByPriority)
{
    for (int high : {1, 0}) {
        SCOPED_TRACE(high);
        Prot_3964R *p = build3964(R3964_SLAVE, {"ComP_3964R.0.COM_3964_PRIORITY=" + std::to_string(high),
                                                "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromNet({0x77});
        fromDevice({STX});      // the partner wants to send too
        if (high) {
            EXPECT_EQ(p->m_state, R3964_REQUEST_SENT);
            EXPECT_EQ(device(), std::vector<Bytes>{{STX}});
        } else {
            // Low priority receives first; its block waits and starts right after: the
            // partner's DLE is then taken as the answer to our request.
            EXPECT_EQ(device(), (std::vector<Bytes>{{STX}, {DLE}}));
            fromDevice(line({0x05, 0x06}, false));
            EXPECT_EQ(sent().size(), 1u);
            EXPECT_EQ(device(), (std::vector<Bytes>{{STX}, {DLE}, {DLE}, {STX}}));
            EXPECT_EQ(p->m_state, R3964_REQUEST_SENT);
            fromNet({0x88});    // waits behind the one being sent
            fromDevice({DLE});
            EXPECT_EQ(device().back(), line({0x77}, false));
            fromDevice({DLE});
            advance(250);
            EXPECT_EQ(device().back(), Bytes{STX});
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(R3964, InitRefusesAnUnknownModeAndKeepsItsNetNumbers)
{
    Prot_3964R p;
    p.Setup();
    auto *par = new Prot_Par_3964R_C();
    par->lMode = 2;
    KxLogCapture cap;
    EXPECT_EQ(p.Init(par), -1);
    EXPECT_TRUE(has(cap.text, "ERR: Prot 3964R Unknown mode:2\n")) << cap.text;
    EXPECT_EQ(p.Params(), nullptr);
    // The common part's CheckNetNo 0 does not switch the net numbers off here.
    Prot_3964R *m = build3964(R3964_MASTER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->CheckNetNo, 1);
}
