// The CACTUS module through the module fixture: reassembly with the remnant on the manual
// clock, the packet kinds and their checks, the three LRC rules, PendingAck and
// LastDataAddr, broadcasts, a failed write with packets behind it and a device that never
// sends CR. Every test gives the pool back.
#include "module_fixture.h"

#include "prot_cactus.h"

#include <cstdio>

using namespace kxsp;

namespace {

std::string hex2(unsigned v)
{
    char t[3];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

class Cactus : public ModuleFixture {
protected:
    Prot_CACTUS *buildCactus(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_CACTUS.0.COM_PROT_CACTUS_MODE=" + std::to_string(mode),
                                     "ComP_CACTUS.0.COM_PROT_CACTUS_TIMEOUT=500",
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
        return dynamic_cast<Prot_CACTUS *>(build(PROT_TYPE_CACTUS, extra));
    }
};

} // namespace

TEST_F(Cactus, ReassemblyAndTheRemnant)
{
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER);
    ASSERT_NE(p, nullptr);
    // "0" and then "1" CR within the time-out: one poll of address 01.
    fromDevice(textBytes("0"));
    EXPECT_EQ(p->Remnant.size, 1);
    advance(400);
    fromDevice(textBytes("1\r"));
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(1, textBytes("01\r"))});
    EXPECT_EQ(p->Remnant.size, 0);

    // Two packets in one piece, in order; an unfinished tail becomes the remnant.
    clearOut();
    fromDevice(textBytes("02\r03\r0"));
    EXPECT_EQ(sentBytes(), (std::vector<Bytes>{textBytes("02\r"), textBytes("03\r")}));
    EXPECT_EQ(p->Remnant.size, 1);
    fromDevice(textBytes("4"));
    EXPECT_EQ(p->Remnant.size, 2);
    fromDevice(textBytes("\r05\r"));
    EXPECT_EQ(sentBytes(),
              (std::vector<Bytes>{textBytes("02\r"), textBytes("03\r"), textBytes("04\r"), textBytes("05\r")}));

    // Past the time-out the old remnant is gone: "1" CR alone has no address.
    clearOut();
    fromDevice(textBytes("0"));
    advance(600);
    fromDevice(textBytes("1\r"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Cactus, TheOneShotCheckAfterInitDropsAnExpiredRemnant)
{
    kxCtx().verbApp = 4;
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER);
    ASSERT_NE(p, nullptr);
    fromDevice(textBytes("0"));
    KxLogCapture cap;
    advance(999);
    EXPECT_EQ(p->Remnant.size, 1);
    advance(1);
    EXPECT_EQ(p->Remnant.size, 0);
    EXPECT_TRUE(has(cap.text, "DBG: See: Remnant 1 has expired!\n")) << cap.text;
    // It runs once.
    fromDevice(textBytes("0"));
    advance(5000);
    EXPECT_EQ(p->Remnant.size, 1);
}

TEST_F(Cactus, PacketChecksAndLrcRules)
{
    kxCtx().verbApp = 4;
    // 0x1C: the raw sum of the bytes before the LRC.
    const std::string raw = "011CAB";
    unsigned rawSum = 0;
    for (char c : raw)
        rawSum += static_cast<uint8_t>(c);
    struct Case {
        std::string packet;
        int addr;           // -1: dropped
        const char *trace;
    } cases[] = {
        {"0110ABCD89\r", 1, "DBG: Ch_inp: LRC of data 10 correct!"},
        {"0110ABCD88\r", -1, "DBG: Ch_inp: LRC of data 10 incorrect 88 89!"},
        {"0132xy?z..\r", 1, "DBG: Master Ch_inp: Sending data 32 to 01!"},
        {raw + hex2(rawSum) + "\r", 1, "DBG: Ch_inp: LRC of data 1C correct!"},
        {"0110abcd89\r", -1, "DBG: Ch_inp: Data 10 contains invalid char(s)!"},
        {"0110ABC89\r", -1, "DBG: Ch_inp: Data 10 have invalid size, nibble missing!"},
        {"0110ABCDG9\r", -1, "DBG: Ch_inp: LRC contains invalid char(s)!"},
        {"01x0ABCD89\r", -1, "DBG: Ch_inp: Request number contains invalid chars!"},
        {"0a\r", -1, "DBG: Ch_inp: Address contains invalid char(s)!"},
        {"0A\r", 0x0A, "DBG: Ch_inp: Sending poll to 0A!"},
        {"0A!\r", 0x0A, "DBG: Ch_inp: Sending ACK/NACK to 0A!"},
        {"0AX\r", -1, "DBG: Ch_inp: Data packet too small 4!"},
        {"0AXY\r", -1, "DBG: Ch_inp: Data packet too small 5!"},
        {"0\r", -1, "DBG: Ch_inp: No place for address in packet, 2!"},
        {"x1\r", -1, "DBG: Ch_inp: Unknown pack type 120 x!"},
        {"!!\r", -1, "DBG: Ch_inp: ACK/NACK size exceeded 3!"},
        {"\r", -1, "DBG: Ch_inp: Packet too small 1!"},
    };
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER);
    ASSERT_NE(p, nullptr);
    uint16_t netNo = 0;     // the low three bits of the module's counter
    for (const Case &c : cases) {
        SCOPED_TRACE(c.packet);
        clearOut();
        KxLogCapture cap;
        fromDevice(textBytes(c.packet));
        if (c.addr < 0)
            EXPECT_TRUE(sent().empty());
        else
            EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(c.addr, textBytes(c.packet), netNo++ & 7)});
        EXPECT_TRUE(has(cap.text, std::string(c.trace) + "\n")) << cap.text;
    }
}

TEST_F(Cactus, MasterAcknowledgementGoesToTheLastDataAddress)
{
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER, {"ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
    ASSERT_NE(p, nullptr);
    // No data packet pending: the master's "!" has no addressee.
    fromDevice(textBytes("!\r"));
    EXPECT_TRUE(sent().empty());
    // Data from station 05 through the network: the next "!" goes to 05, once.
    fromNet(textBytes("0510ABCD8D\r"));
    EXPECT_EQ(p->PendingAck, 1);
    EXPECT_EQ(p->LastDataAddr, 5);
    fromDevice(textBytes("!\r"));
    fromDevice(textBytes("?\r"));
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(5, textBytes("!\r"))});
    // A poll or an acknowledgement from the network clears the expectation.
    fromNet(textBytes("0610ABCD8E\r"));
    fromNet(textBytes("06\r"));
    EXPECT_EQ(p->PendingAck, 0);
    fromNet(textBytes("0710ABCD8F\r"));
    fromNet(textBytes("07?\r"));
    EXPECT_EQ(p->PendingAck, 0);
    // Every valid network packet reached the line; invalid ones did not.
    fromNet(textBytes("0g\r"));
    fromNet(textBytes("z\r"));
    fromNet(textBytes("0"));
    fromNet(textBytes("01\r"), 1);
    EXPECT_EQ(device().size(), 5u);
}

TEST_F(Cactus, BroadcastsFollowBC16)
{
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        Prot_CACTUS *p = buildCactus(CACTUS_MASTER, {"ComP_CACTUS.0.COM_PROT_BC16=" + std::to_string(on)});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(textBytes("00\r"));
        const std::vector<SentFrame> out = sent();
        ASSERT_EQ(out.size(), on ? 1u : 0u);
        if (on) {
            EXPECT_TRUE(out[0].bcast);
        }
        fromNetBcast(textBytes("00\r"));
        EXPECT_EQ(device().size(), on ? 1u : 0u);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Cactus, SlaveSendsEveryPacketBack)
{
    Prot_CACTUS *p = buildCactus(CACTUS_SLAVE, {"ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OutMode, OUT_FIXED);
    // Address 00 is no broadcast here, and an unaddressed "!" needs no pending data.
    fromDevice(textBytes("00\r!\r0510ABCD8D\r"));
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 3u);
    for (const SentFrame &f : out) {
        EXPECT_FALSE(f.bcast);
        EXPECT_EQ(f.ip, kAddrBase);     // the fixed destination
    }
}

TEST_F(Cactus, FailedWriteLeavesThePacketsBehindForLater)
{
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER, {"ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
    ASSERT_NE(p, nullptr);
    queueNet(textBytes("01\r"));
    queueNet(textBytes("02\r"));
    refuseChOut(true);
    p->m_inp();
    EXPECT_EQ(device(), std::vector<Bytes>{textBytes("01\r")});
    EXPECT_EQ(p->MQ.Count(), 1);
    refuseChOut(false);
    p->m_inp();
    EXPECT_EQ(device(), (std::vector<Bytes>{textBytes("01\r"), textBytes("02\r")}));
}

TEST_F(Cactus, ADeviceWithoutCrCannotGrowTheRemnantWithoutEnd)
{
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER, {"ComP_CACTUS.0.COM_PROT_CACTUS_TIMEOUT=16383"});
    ASSERT_NE(p, nullptr);
    const Bytes piece(1000, '0');
    size_t most = 0;
    for (int i = 0; i < 100; i++) {
        fromDevice(piece);
        most = std::max<size_t>(most, p->Remnant.size);
    }
    EXPECT_LE(most, CACTUS_REMNANT_MAX);
    EXPECT_TRUE(sent().empty());
    // The line recovers with the next packet.
    fromDevice(textBytes("\r01\r"));
    EXPECT_EQ(sent().back().bytes, textBytes("01\r"));
}

TEST_F(Cactus, EverySplitDeliversThePacketOnce)
{
    Prot_CACTUS *p = buildCactus(CACTUS_MASTER);
    ASSERT_NE(p, nullptr);
    // A refused packet in front, then the data packet.
    const Bytes stream = textBytes("zz\r0110ABCD89\r");
    const Bytes packet = textBytes("0110ABCD89\r");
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
            ASSERT_EQ(sent()[0].bytes, packet);
            ASSERT_EQ(p->Remnant.size, 0);
        }
}
