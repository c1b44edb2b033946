// The C24 module through the module fixture, per format: the derived station position and
// tail, the sum span, station numbers, ACK recognition and local ACKs, the newest CHQ frame
// only and one network frame per m_inp. Every test gives the pool back.
#include "module_fixture.h"

#include "module_kit.h"
#include "prot_c24.h"

#include <cstdio>

using namespace kxsp;

namespace {

Bytes hex2(uint8_t v)
{
    // Two upper-case hexadecimal characters: 0x1F gives '1' and 'F'.
    char t[3];
    std::snprintf(t, sizeof t, "%02X", v);
    return {static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1])};
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Formats 1 to 3: the first byte, the body, the sum of everything after the first byte as two
// hexadecimal characters. Format 4 adds CR LF behind the sum.
Bytes ascii(uint8_t first, const std::string &body, const Bytes &tail = {})
{
    Bytes f = cat({first}, textBytes(body));
    // The sum leaves out the first byte, so the 0x05 or 0x02 in front never counts.
    f = cat(f, hex2(Sum8(f.data() + 1, f.size() - 1)));
    return cat(f, tail);
}

// Format 5: DLE STX, the body, DLE ETX, the sum of the body as two hexadecimal characters.
Bytes binary(const Bytes &body)
{
    Bytes f = cat(cat({0x10, 0x02}, body), {0x10, 0x03});
    return cat(f, hex2(Sum8(body.data(), body.size())));
}

const Bytes CRLF = {0x0D, 0x0A};

class C24 : public ModuleFixture {
protected:
    Prot_C24 *buildC24(int mode, int type, int format, std::vector<std::string> extra = {})
    {
        // The fixed items go in front of the caller's items, and the network number check is off
        // in every build.
        extra.insert(extra.begin(), {"ComP_C24.0.COM_PROT_MODE=" + std::to_string(mode),
                                     "ComP_C24.0.COM_PROT_C24_TYPE=" + std::to_string(type),
                                     "ComP_C24.0.COM_PROT_C24_FORMAT=" + std::to_string(format),
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
        return dynamic_cast<Prot_C24 *>(build(PROT_TYPE_C24, extra));
    }
};

} // namespace

TEST_F(C24, DerivedPositionTailAndLocalAcks)
{
    struct Case {
        int type, format, localAcks;
        uint16_t addrPoz;
        uint8_t tailLen;
        uint16_t localAcksAfter;
    } cases[] = {
        {C24_TYPE_1C, C24_FORMAT1, 1, 1, 0, 1},
        {C24_TYPE_2C, C24_FORMAT1, 1, 3, 0, 0},     // local ACKs exist for 1C only
        {C24_TYPE_4C, C24_FORMAT3, 0, 3, 0, 0},
        {C24_TYPE_1C, C24_FORMAT2, 0, 3, 0, 0},
        {C24_TYPE_3C, C24_FORMAT2, 0, 5, 0, 0},
        {C24_TYPE_1C, C24_FORMAT4, 1, 1, 2, 1},
        {C24_TYPE_2C, C24_FORMAT4, 0, 3, 2, 0},
        {C24_TYPE_1C, C24_FORMAT5, 0, 5, 2, 0},
        {C24_TYPE_4C, C24_FORMAT5, 1, 5, 2, 0},
    };
    // Verbosity 3 makes ReadCnf log the INFO lines checked below.
    kxCtx().verbApp = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format);
        KxLogCapture cap;
        Prot_C24 *p = buildC24(C24_MASTER, c.type, c.format,
                               {"ComP_C24.0.COM_PROT_C24_LOCAL_ACKS=" + std::to_string(c.localAcks)});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Params()->AddrPoz, c.addrPoz);
        EXPECT_EQ(p->Params()->TailLen, c.tailLen);
        EXPECT_EQ(p->Params()->LocalAcks, c.localAcksAfter);
        EXPECT_EQ(p->Params()->SumCheck, 1);
        // The logged value is the one after derivation, so a request for local ACKs outside 1C
        // shows as 0.
        EXPECT_TRUE(has(cap.text, "INFO: LocalAcks " + std::to_string(c.localAcksAfter) + "\n")) << cap.text;
        EXPECT_TRUE(has(cap.text, "INFO: AddrPoz " + std::to_string(c.addrPoz) + "\n")) << cap.text;
        // Each case tears the module down and gives the pool back before the next build.
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(C24, DeviceFramesByFormat)
{
    Bytes badSum = ascii(0x05, "00FFBR0");
    // Turns the last sum character from '0' to '1' or from anything else to '0', so the sum is
    // wrong whatever it was.
    badSum[badSum.size() - 1] = badSum[badSum.size() - 1] == '0' ? '1' : '0';
    Bytes lowerSum = ascii(0x05, "1FFFBR0");
    // Lower-cases A to F in the last two bytes only, the sum characters, leaving the body as it
    // was.
    for (uint8_t &b : lowerSum)
        if (&b >= &lowerSum[lowerSum.size() - 2] && b >= 'A' && b <= 'F')
            b = static_cast<uint8_t>(b + 32);
    // Format 4 with "XY" where CR LF belongs: the case below expects it forwarded, as for a real
    // CR LF.
    Bytes f4Odd = ascii(0x05, "00FFBR0", {'X', 'Y'});
    struct Case {
        const char *name;
        int type, format;
        Bytes frame;
        int station;    // -1: nothing goes out
    } cases[] = {
        {"F1 1C station 00", C24_TYPE_1C, C24_FORMAT1, ascii(0x05, "00FFBR0"), 0},
        {"F1 1C station 1F", C24_TYPE_1C, C24_FORMAT1, ascii(0x05, "1FFFBR0"), 31},
        {"F1 1C lower-case digits", C24_TYPE_1C, C24_FORMAT1, ascii(0x05, "1fFFBR0"), 31},
        {"F1 1C lower-case sum characters", C24_TYPE_1C, C24_FORMAT1, lowerSum, 31},
        {"F1 1C station G0", C24_TYPE_1C, C24_FORMAT1, ascii(0x05, "G0FFBR0"), -1},
        {"F1 1C wrong sum", C24_TYPE_1C, C24_FORMAT1, badSum, -1},
        {"F1 4C station at 3", C24_TYPE_4C, C24_FORMAT1, ascii(0x05, "F90AFF00WR0"), 0x0A},
        {"F2 1C station at 3", C24_TYPE_1C, C24_FORMAT2, ascii(0x05, "0112FFBR0"), 0x12},
        {"F2 3C station at 5", C24_TYPE_3C, C24_FORMAT2, ascii(0x05, "01F934FF00"), 0x34},
        {"F3 1C", C24_TYPE_1C, C24_FORMAT3, ascii(0x02, "05FFBR0\x03"), 5},
        {"F4 1C sum in front of CR LF", C24_TYPE_1C, C24_FORMAT4, ascii(0x05, "07FFBR0", CRLF), 7},
        {"F4 1C whatever the last two bytes", C24_TYPE_1C, C24_FORMAT4, f4Odd, 0},
        {"F4 without its tail", C24_TYPE_1C, C24_FORMAT4, ascii(0x05, "07FFBR0"), -1},
        {"F5 binary station at 5", C24_TYPE_4C, C24_FORMAT5, binary({0x00, 0xF8, 0xFF, 0x2A, 0x00}), 0x2A},
        {"F5 sum error", C24_TYPE_4C, C24_FORMAT5,
         cat(Bytes{0x10, 0x02, 0x00, 0xF8, 0xFF, 0x2A, 0x00, 0x10, 0x03}, hex2(0x01)), -1},
        {"5 bytes is too short for F5", C24_TYPE_4C, C24_FORMAT5, {0x10, 0x02, 0x10, 0x03, 0x30}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_C24 *p = buildC24(C24_MASTER, c.type, c.format);
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(c.frame);
        if (c.station < 0)
            EXPECT_TRUE(sent().empty());
        else
            EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(c.station, c.frame)});
        // None of these frames is an ACK, so nothing is written back to the device side.
        EXPECT_TRUE(device().empty());
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(C24, ShortFramesAndTheirTrace)
{
    kxCtx().verbApp = 4;
    Prot_C24 *p = buildC24(C24_MASTER, C24_TYPE_1C, C24_FORMAT1);
    ASSERT_NE(p, nullptr);
    KxLogCapture cap;
    // Four bytes, one short of the five the module needs, so nothing goes out.
    fromDevice({0x05, '0', '0', 'F'});
    EXPECT_TRUE(sent().empty());
    // At verbosity 4 the short frame is traced as its length and a hex dump before the drop
    // message.
    EXPECT_TRUE(has(cap.text, "DBG: DBuf:0004\n")) << cap.text;
    EXPECT_TRUE(has(cap.text, "DBG: 05 30 30 46 \n")) << cap.text;
    EXPECT_TRUE(has(cap.text, "DBG: Error size:%d <5 zahazuji...:0004\n")) << cap.text;
}

TEST_F(C24, LocalAcknowledgements)
{
    const Bytes ack1 = {0x06, '0', '0', 'F', 'F'};
    const Bytes ack2 = {0x06, '0', '1', '0', '0', 'F', 'F'};
    const Bytes ack3 = {0x02, '0', '0', 'F', 'F', 'G', 'G', 0x03};
    const Bytes ack4 = {0x06, '0', '0', 'F', 'F', 0x0D, 0x0A};
    struct Case {
        const char *name;
        int mode, type, format;
        Bytes frame;
        bool echoed;    // the local ACK written back to the device side
        bool forwarded;
    } cases[] = {
        {"master drops the master's ACK", C24_MASTER, C24_TYPE_1C, C24_FORMAT1, ack1, false, false},
        {"slave answers F1 and forwards", C24_SLAVE, C24_TYPE_1C, C24_FORMAT1, ack1, true, true},
        {"slave answers F2", C24_SLAVE, C24_TYPE_1C, C24_FORMAT2, ack2, true, true},
        {"slave answers F3", C24_SLAVE, C24_TYPE_1C, C24_FORMAT3, ack3, true, true},
        {"slave answers F4", C24_SLAVE, C24_TYPE_1C, C24_FORMAT4, ack4, true, true},
        {"2C: no local ACKs, the ACK fails its sum", C24_SLAVE, C24_TYPE_2C, C24_FORMAT1, ack1, false, false},
        {"a NAK is no ACK", C24_SLAVE, C24_TYPE_1C, C24_FORMAT1, {0x15, '0', '0', 'F', 'F'}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The slave side sends to its fixed destination (10.1.0.0).
        Prot_C24 *p = buildC24(c.mode, c.type, c.format,
                               {"ComP_C24.0.COM_PROT_C24_LOCAL_ACKS=1", "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(c.frame);
        // An echoed ACK is the frame itself, written back unchanged.
        EXPECT_EQ(device(), c.echoed ? std::vector<Bytes>{c.frame} : std::vector<Bytes>{});
        EXPECT_EQ(sent().size(), c.forwarded ? 1u : 0u);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }

    // Without local ACKs the master forwards the ACK like any frame.
    Prot_C24 *p = buildC24(C24_MASTER, C24_TYPE_1C, C24_FORMAT1);
    ASSERT_NE(p, nullptr);
    clearOut();
    fromDevice(ack1);
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(0, ack1)});
}

TEST_F(C24, Format5With1CLogsForEveryFrame)
{
    Prot_C24 *p = buildC24(C24_MASTER, C24_TYPE_1C, C24_FORMAT5);
    ASSERT_NE(p, nullptr);
    KxLogCapture cap;
    const Bytes f = binary({0x00, 0xF8, 0xFF, 0x2A, 0x00});
    fromDevice(f);
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(0x2A, f)});
    // The log holds exactly this one line, although the frame is forwarded normally.
    EXPECT_EQ(cap.text, "ERR: Unsupported format 5 for frameType 1 to recognize localAck!\n");
}

TEST_F(C24, OnlyTheNewestDeviceFrameCounts)
{
    Prot_C24 *p = buildC24(C24_MASTER, C24_TYPE_1C, C24_FORMAT1);
    ASSERT_NE(p, nullptr);
    const Bytes older = ascii(0x05, "01FFBR0");
    const Bytes newer = ascii(0x05, "02FFBR0");
    // Both frames wait in the CHQ before a single ch_inp call.
    ASSERT_TRUE(p->CHQ.Push(poolBuf(older)));
    ASSERT_TRUE(p->CHQ.Push(poolBuf(newer)));
    p->ch_inp(nullptr);
    // Only the newer frame is sent, and the older one leaves the queue with it.
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(2, newer)});
    EXPECT_EQ(p->CHQ.Count(), 0);
}

TEST_F(C24, NetworkFramesOnePerCall)
{
    Prot_C24 *p = buildC24(C24_MASTER, C24_TYPE_1C, C24_FORMAT1, {"ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
    ASSERT_NE(p, nullptr);
    const Bytes first = ascii(0x02, "01FFxx");
    const Bytes second = ascii(0x02, "02FFyy");
    queueNet(first);
    queueNet(second);
    p->m_inp();
    EXPECT_EQ(device(), std::vector<Bytes>{first});
    // The second frame is still queued after the first call.
    EXPECT_EQ(p->MQ.Count(), 1);
    p->m_inp();
    EXPECT_EQ(device(), (std::vector<Bytes>{first, second}));

    // The sum of network frames is not checked; a frame type other than 0 or an unreadable
    // station number is dropped.
    clearOut();
    Bytes wrongSum = ascii(0x02, "03FFzz");
    wrongSum.back() = 'Z';
    queueNet(wrongSum);
    p->m_inp();
    // The second argument is the frame type, here 1.
    queueNet(ascii(0x02, "04FF"), 1);
    p->m_inp();
    queueNet(ascii(0x02, "x4FF"));
    p->m_inp();
    // Two bytes cannot hold the station number, so the frame is dropped.
    queueNet({0x02, '0'});
    p->m_inp();
    // Of these four frames only the one with the wrong sum reaches the device side.
    EXPECT_EQ(device(), std::vector<Bytes>{wrongSum});
    EXPECT_EQ(p->MQ.Count(), 0);
}
