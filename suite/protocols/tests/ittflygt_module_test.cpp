// The ITT Flygt module through the module fixture: the folded checksum, the byte-wise
// assembler across pieces, the master's routing by station number and "TIO" broadcasts,
// the slave's turn (DC3) handling on the manual clock, framing towards the line and bodies
// at the size limit. Every test gives the pool back.
#include "module_fixture.h"

#include "prot_ittflygt.h"

#include <string>

using namespace kxsp;

namespace {

constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t DC3 = 0x13;

// A line packet: start byte, body, "#", blank, the checksum (no digits for 0), blank, CR.
Bytes packet(uint8_t start, const Bytes &body)
{
    Bytes f = {start};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back('#');
    f.push_back(' ');
    const uint16_t sum = Prot_ITTFLYGT::Checksum(body.data(), body.size());
    if (sum != 0) {
        const std::string d = std::to_string(sum);
        f.insert(f.end(), d.begin(), d.end());
    }
    f.push_back(' ');
    f.push_back('\r');
    return f;
}

class Itt : public ModuleFixture {
protected:
    Prot_ITTFLYGT *buildItt(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_ITTFLYGT.0.COM_PROT_ITTFLYGT_MODE=" + std::to_string(mode),
                                     "ComP_ITTFLYGT.0.COM_PROT_ITTFLYGT_FIRST_ADDR=10",
                                     "ComP_ITTFLYGT.0.COM_PROT_ITTFLYGT_NUM_OF_SLAVES=5",
                                     "ComP_ITTFLYGT.0.COM_PROT_ITTFLYGT_TIMEOUT=300",
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        return dynamic_cast<Prot_ITTFLYGT *>(build(PROT_TYPE_ITTFLYGT, extra));
    }
};

} // namespace

TEST(IttChecksum, FoldsAtHalfTheRange)
{
    struct Case {
        uint32_t sum, folded;
    } cases[] = {{0, 0}, {32767, 32767}, {32768, 32768}, {40000, 25536}, {65535, 1}, {65536, 0}, {65537, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(Prot_ITTFLYGT::Fold(c.sum), c.folded) << c.sum;
    // DC3 bytes are not summed.
    const Bytes body = {'A', DC3, 'B'};
    EXPECT_EQ(Prot_ITTFLYGT::Checksum(body.data(), body.size()), 'A' + 'B');
    // A body summing to 40000: 156 bytes of 0xFF and one of 220 (156 * 255 + 220 = 40000).
    Bytes big(156, 0xFF);
    big.push_back(220);
    EXPECT_EQ(Prot_ITTFLYGT::Checksum(big.data(), big.size()), 25536);
}

TEST_F(Itt, MasterRoutesByStationNumberWithinTheRange)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_MASTER, {"ComP_ITTFLYGT.0.COM_PROT_BC16=1"});
    ASSERT_NE(p, nullptr);
    struct Case {
        std::string body;
        int addr;       // -1: dropped, -2: broadcast
    } cases[] = {
        {"A10 READ", 10}, {"A14 READ", 14}, {"A15 READ", -1}, {"A9 READ", -1},
        {"A65546 READ", -1},    // not station 10 through a 16-bit wrap
        {"A123456 READ", -1},   // six digits: no station number, and no "TIO"
        {"A12", -1},            // no blank after the digits
        {"xTIO ALL", -2},
        {"ATI0 ALL", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        clearOut();
        const Bytes body = textBytes(c.body);
        fromDevice(packet(SOH, body));
        const std::vector<SentFrame> out = sent();
        if (c.addr == -1) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].bytes, body);
            EXPECT_EQ(out[0].bcast, c.addr == -2);
            if (c.addr >= 0) {
                EXPECT_EQ(out[0].protAddr, static_cast<uint32_t>(c.addr));
            }
        }
    }
}

TEST_F(Itt, TioIsBroadcastOnlyWithBC16)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_MASTER);
    ASSERT_NE(p, nullptr);
    fromDevice(packet(SOH, textBytes("xTIO ALL")));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Itt, AssemblerAcrossPiecesAndItsRefusals)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(p, nullptr);
    const Bytes body = textBytes("B12 23.5 OK");
    const Bytes f = packet(STX, body);
    // Noise before the start byte, then the packet in pieces of every size.
    for (size_t piece = 1; piece <= f.size(); piece++) {
        SCOPED_TRACE(piece);
        clearOut();
        fromDevice(textBytes("noise"));
        for (size_t i = 0; i < f.size(); i += piece)
            fromDevice(Bytes(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(std::min(f.size(), i + piece))));
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].bytes, body);
    }
    // A zero sum travels as "#", two blanks and CR.
    clearOut();
    const Bytes zeros = {0x00, 0x00};
    const Bytes zeroPacket = {STX, 0x00, 0x00, '#', ' ', ' ', '\r'};
    EXPECT_EQ(packet(STX, zeros), zeroPacket);
    fromDevice(zeroPacket);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, zeros);

    Bytes wrongSum = f;
    wrongSum[wrongSum.size() - 3] ^= 0x01;
    Bytes sixDigits = {STX, 'B', '1', '#', ' ', '0', '0', '0', '1', '4', '7', ' ', '\r'};
    Bytes noBlank = f;
    noBlank[noBlank.size() - 2] = 'x';
    Bytes noHash = {STX, 'B', '1', '\r'};
    Bytes restarted = {STX, 'B', '9'};
    restarted.insert(restarted.end(), f.begin(), f.end());
    for (const Bytes &bad : {wrongSum, sixDigits, noBlank, noHash}) {
        clearOut();
        fromDevice(bad);
        EXPECT_TRUE(sent().empty());
    }
    // A new start byte discards the partial packet.
    clearOut();
    fromDevice(restarted);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, body);
}

TEST_F(Itt, BodiesAtTheSizeLimit)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(p, nullptr);
    for (size_t n : {3000, 3001}) {
        SCOPED_TRACE(n);
        Bytes body(n, 'x');
        body[0] = 'B';
        // Device side: bodies up to 3000 bytes are assembled, a longer one is dropped whole.
        clearOut();
        const Bytes f = packet(STX, body);
        for (size_t i = 0; i < f.size(); i += 1600)
            fromDevice(Bytes(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(std::min(f.size(), i + 1600))));
        EXPECT_EQ(sent().size(), n <= 3000 ? 1u : 0u);
        // Network side: the body is framed whole, whatever its length.
        fromNet(body);
        ASSERT_EQ(device().size(), 1u);
        EXPECT_EQ(device()[0], packet(SOH, body));
    }
}

TEST_F(Itt, FramingTowardsTheLine)
{
    Prot_ITTFLYGT *m = buildItt(ITTFLYGT_MASTER, {"ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
    ASSERT_NE(m, nullptr);
    fromNet(textBytes("B12 OK"));
    fromNet({DC3});                     // the turn byte as it is
    fromNet(textBytes("B12 OK"), 1);    // another frame type: dropped
    fromNet(textBytes("B13 OK"));       // m_inp ended at the dropped frame; it comes with the next
    EXPECT_EQ(device(), (std::vector<Bytes>{packet(STX, textBytes("B12 OK")), {DC3}, packet(STX, textBytes("B13 OK"))}));
    // Master mode never forwards a DC3 from the line.
    fromDevice({DC3, DC3});
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(Protocol_cleanup(), 0);
    poolBack();

    Prot_ITTFLYGT *s = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(s, nullptr);
    clearOut();
    fromNet(textBytes("A12 READ"));
    EXPECT_EQ(device(), std::vector<Bytes>{packet(SOH, textBytes("A12 READ"))});
}

TEST_F(Itt, SlaveForwardsOneTurnPerTimeout)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(p, nullptr);
    fromDevice({DC3});
    fromDevice({DC3, DC3});
    advance(299);
    fromDevice({DC3});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{DC3}));
    EXPECT_EQ(sent()[0].ip, kAddrBase);     // slave: the fixed destination
    advance(1);
    EXPECT_EQ(p->TurnActive, 0);
    fromDevice({DC3});
    EXPECT_EQ(sent().size(), 2u);
    // A DC3 inside a packet passes the turn and stays out of the body.
    clearOut();
    advance(300);
    Bytes f = packet(STX, textBytes("B12 OK"));
    f.insert(f.begin() + 3, DC3);
    fromDevice(f);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{DC3}));
    EXPECT_EQ(sent()[1].bytes, textBytes("B12 OK"));
}

TEST_F(Itt, DeInitWithTheTurnTimerRunning)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(p, nullptr);
    fromDevice({DC3});
    EXPECT_EQ(p->TurnActive, 1);
    ASSERT_EQ(Protocol_cleanup(), 0);
    // The timer went with the object: nothing fires on it.
    advance(1000);
    poolBack();
}

TEST_F(Itt, EverySplitDeliversThePacketOnce)
{
    Prot_ITTFLYGT *p = buildItt(ITTFLYGT_SLAVE);
    ASSERT_NE(p, nullptr);
    const Bytes body = textBytes("B12 23.5 OK");
    Bytes stream = textBytes("noise");
    const Bytes f = packet(STX, body);
    stream.insert(stream.end(), f.begin(), f.end());
    auto piece = [&](size_t from, size_t to) {
        return Bytes(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
    };
    for (size_t i = 1; i < stream.size(); i++)
        for (size_t j = i; j < stream.size(); j++) {
            clearOut();
            fromDevice(piece(0, i));
            if (j > i)
                fromDevice(piece(i, j));
            fromDevice(piece(j, stream.size()));
            ASSERT_EQ(sent().size(), 1u) << "cuts at " << i << ", " << j;
            ASSERT_EQ(sent()[0].bytes, body);
        }
}
