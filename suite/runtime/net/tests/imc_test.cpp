// IMC frames: transmitter set-up, byte-exact headers, the request-id sequence, payload
// limits, the receiver's checks, and no pool block left behind on any failure.
#include "net_fixture.h"

#include "kx_imc.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using Imc = NetTest;

// A heap payload packet as the suite's senders build it: preheader, DATA ONLY frame.
Packet_C *payload(const std::vector<uint8_t> &bytes, uint16_t preheader = 8)
{
    // Setup reserves the preheader in front of the payload; MakeImcFrame later writes the header
    // there.
    auto *p = new Packet_C();
    EXPECT_EQ(p->Setup(static_cast<uint32_t>(bytes.size()), preheader, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    p->SeekUserData(0);
    if (!bytes.empty()) {
        EXPECT_EQ(p->CopyAtPos(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    return p;
}

// A received frame: analysed as data only, as the service socket does.
Packet_C *received(const std::vector<uint8_t> &bytes)
{
    // A receive-sized buffer analysed with the bytes' real length, so an empty vector gives an
    // empty frame.
    auto *p = new Packet_C(KX_IMC_RX_BUFFER, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (!bytes.empty())
        std::memcpy(p->frameStart, bytes.data(), bytes.size());
    EXPECT_EQ(p->AnalyseAs(static_cast<int32_t>(bytes.size()), 1), FTYPE_DATA);
    return p;
}

TEST_F(Imc, SetupRefusesWhatItCannotSend)
{
    struct Case {
        uint8_t prot, ft;
        int32_t dt;
        std::string line;
    } cases[] = {
        {3, 2, DTYPE_DATA_ONLY, "KX_IMC_ERROR: Tx:Setup - unsupported protocol identification:3\n\n"},
        {4, 3, DTYPE_DATA_ONLY, "KX_IMC_ERROR: Tx:Setup - unsupported frame type:3\n\n"},
        {4, 0, DTYPE_DATA_ONLY, "KX_IMC_ERROR: Tx:Setup - unsupported frame type:0\n\n"},
        {4, 2, DTYPE_ETH, "KX_IMC_ERROR: Tx:Setup - unsupported data_type:2\n\n"},
    };
    // Each refusal writes one log line and leaves no template and no pool block behind.
    for (const Case &c : cases) {
        Imc_Tx_C tx;
        log.clear();
        EXPECT_EQ(tx.Setup(c.prot, c.ft, c.dt, 0), -1);
        EXPECT_EQ(log.text, c.line);
        EXPECT_EQ(tx.TemplateLen(), KX_SIZE_INVALID);   // no template
        EXPECT_EQ(kxDBufCount(), 0);
    }

    // Verbosity 5 makes Setup write the trace line checked below.
    kxCtx().verbImc = 5;
    for (uint8_t ft : {KX_IMC_FT_PLAIN, KX_IMC_FT_BLOCK}) {
        Imc_TxDst_C tx;
        log.clear();
        ASSERT_EQ(tx.Setup(4, ft, DTYPE_DATA_ONLY, 0), 0);
        // Block frames need 26 template bytes, the 8-byte header plus an 18-byte block; plain
        // frames need 8.
        int len = ft == KX_IMC_FT_BLOCK ? 26 : 8;
        EXPECT_EQ(tx.TemplateLen(), len);
        EXPECT_EQ(tx.DataType(), DTYPE_DATA_ONLY);
        EXPECT_EQ(tx.FrameType(), FTYPE_DATA);
        EXPECT_LT(tx.nextId, 65535);
        EXPECT_EQ(log.text, kxFormat("KX_IMC_TRACE: IMC header created:size:%d  preheader:0\n", len));
        tx.Cleanup();
    }
}

TEST_F(Imc, FramesAreByteExact)
{
    Imc_Tx_C tx;
    ASSERT_EQ(tx.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0), 0);
    const uint16_t id = 0x1234;

    // The header goes into the preheader in front of the payload: nothing is copied.
    Packet_C *p = payload(hexBytes("0002 737461747573 00 64627566 00"));
    uint8_t *payloadAt = p->frameStart;
    // Header: protocol 4, frame type 2, flags 0x80 from KX_IMC_FLAG_REQUEST, sender byte 0 from
    // the third argument, then code 0x0201 and the id as big-endian 16-bit fields.
    ASSERT_EQ(tx.MakeImcFrame(KX_IMC_SVC_KXCMD, &p, 0, KX_IMC_FLAG_REQUEST, &id), 0x1234);
    // The header fills the 8-byte preheader, so the frame start moves back by 8 while the payload
    // stays where it was.
    EXPECT_EQ(p->frameStart, payloadAt - 8);
    EXPECT_EQ(frameBytes(*p), hexBytes("04 02 80 00 0201 1234  0002 737461747573 00 64627566 00"));
    EXPECT_TRUE(p->IsValid());
    EXPECT_EQ(p->DataType(), DTYPE_DATA_ONLY);
    EXPECT_EQ(p->FrameType(), FTYPE_DATA);
    kxPacketFree(&p);

    // Without a payload the frame is exactly the header; flags keep only what is given.
    p = nullptr;
    const uint16_t id2 = 0xBEEF;
    // A null packet gets a new header-only packet. Sender 0x5A lands in byte 3 and flags 0x01 are
    // kept as given.
    ASSERT_EQ(tx.MakeImcFrame(KX_IMC_SVC_REPLY_STDERR, &p, 0x5A, 0x01, &id2), 0xBEEF);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(frameBytes(*p), hexBytes("04 02 01 5a 0103 beef"));
    kxPacketFree(&p);
    tx.Cleanup();

    // Frame type 1: the 18-byte block sits between header and payload.
    Imc_Tx_C tb;
    ASSERT_EQ(tb.Setup(4, KX_IMC_FT_BLOCK, DTYPE_DATA_ONLY, 0), 0);
    uint8_t block[18];
    for (int i = 0; i < 18; i++)
        block[i] = static_cast<uint8_t>(0xB0 + i);
    p = payload({0xAA, 0xBB}, 26);
    ASSERT_EQ(tb.MakeImcPacket(0x3101, block, &p, 0, 0, &id), 0x1234);
    EXPECT_EQ(frameBytes(*p), hexBytes("04 01 00 00 3101 1234 b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1 aabb"));
    kxPacketFree(&p);
    p = nullptr;
    // Without a payload, a block packet is 26 bytes: header and block.
    ASSERT_EQ(tb.MakeImcPacket(0x3104, block, &p, 0, 0, &id), 0x1234);
    EXPECT_EQ(p->FrameLen(), 26);
    kxPacketFree(&p);
    tb.Cleanup();
}

TEST_F(Imc, RequestIdSequence)
{
    Imc_Tx_C tx;
    ASSERT_EQ(tx.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0), 0);
    tx.nextId = 100;
    auto frame = [&](const uint16_t *id) {
        Packet_C *p = nullptr;
        int r = tx.MakeImcFrame(KX_IMC_SVC_REPLY, &p, 0, 0, id);
        EXPECT_EQ(kxGetBe16(p->frameStart + 6), r);
        kxPacketFree(&p);
        return r;
    };
    const uint16_t seven = 7;
    EXPECT_EQ(frame(nullptr), 100);
    EXPECT_EQ(frame(nullptr), 101);
    // A supplied id leaves nextId where it was.
    EXPECT_EQ(frame(&seven), 7);     // a given id uses up nothing
    EXPECT_EQ(frame(nullptr), 102);

    // A frame that fails does not use up an id.
    Packet_C *tooBig = payload(std::vector<uint8_t>(KX_IMC_MAX_PAYLOAD + 1));
    EXPECT_EQ(tx.MakeImcFrame(KX_IMC_SVC_REPLY, &tooBig, 0, 0, nullptr), -1);
    EXPECT_EQ(frame(nullptr), 103);

    // Ids wrap from 65535 to 0.
    tx.nextId = 65535;
    EXPECT_EQ(frame(nullptr), 65535);
    EXPECT_EQ(frame(nullptr), 0);
    tx.Cleanup();

    // With time ids every frame carries the low 16 bits of the clock's seconds.
    Imc_Tx_C tt;
    // A last Setup argument of 1 selects clock ids. nextId starts at 0 and afterwards follows the
    // id used.
    ASSERT_EQ(tt.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 1), 0);
    EXPECT_EQ(tt.nextId, 0);
    uint16_t before = static_cast<uint16_t>(time(nullptr));
    Packet_C *p = nullptr;
    int a = tt.MakeImcFrame(KX_IMC_SVC_REPLY, &p, 0, 0, nullptr);
    kxPacketFree(&p);
    uint16_t after = static_cast<uint16_t>(time(nullptr));
    // The clock may tick between the two reads, so either sample is accepted.
    EXPECT_TRUE(a == before || a == after) << a;
    EXPECT_EQ(tt.nextId, a);
    tt.Cleanup();
}

TEST_F(Imc, FailedFramesFreeThePacket)
{
    Imc_Tx_C tx;
    ASSERT_EQ(tx.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0), 0);
    const uint16_t id = 1;

    // A payload of exactly KX_IMC_MAX_PAYLOAD bytes (16300 by the log lines below) is accepted and
    // framed with 8 more bytes.
    Packet_C *p = payload(std::vector<uint8_t>(KX_IMC_MAX_PAYLOAD, 0x11));
    EXPECT_EQ(tx.MakeImcFrame(KX_IMC_SVC_REPLY_STDOUT, &p, 0, 0, &id), 1);
    EXPECT_EQ(p->FrameLen(), KX_IMC_MAX_PAYLOAD + 8);
    kxPacketFree(&p);

    struct Case {
        const char *name;
        Packet_C *packet;
        std::string line;
    } cases[] = {
        {"one byte too many", payload(std::vector<uint8_t>(KX_IMC_MAX_PAYLOAD + 1)),
         "KX_IMC_ERROR: Invalid packet size (16301) - can be from 0 to 16300\n"},
        {"no frame end", new Packet_C(10, 8, DTYPE_DATA_ONLY, FTYPE_NONE),
         "KX_IMC_ERROR: Invalid packet size (-32001) - can be from 0 to 16300\n"},
        {"preheader of 6 bytes", payload({1, 2, 3}, 6),
         "KX_PACK_ERROR: Can not change preheader size to 65534 bytes (max. allowed preheader size is 9 bytes).\n"},
    };
    // Each failure returns -1, frees the packet, nulls the caller's pointer, writes its line and
    // gives back exactly one pool block.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        uint16_t held = kxDBufCount();
        EXPECT_EQ(tx.MakeImcFrame(KX_IMC_SVC_REPLY, &c.packet, 0, 0, &id), -1);
        EXPECT_EQ(c.packet, nullptr);
        EXPECT_NE(log.text.find(c.line), std::string::npos) << log.text;
        EXPECT_EQ(kxDBufCount(), held - 1);
    }
    // Only the transmitter's template block stays in the pool.
    EXPECT_EQ(kxDBufCount(), 1);   // only the template

    // A frame type 1 packet whose block does not fit behind the header.
    Imc_Tx_C tb;
    ASSERT_EQ(tb.Setup(4, KX_IMC_FT_BLOCK, DTYPE_DATA_ONLY, 0), 0);
    uint8_t block[18] = {};
    Packet_C *short8 = payload({1}, 8);
    // An 8-byte preheader cannot hold 26 bytes of header and block, so the packet is refused and
    // freed.
    EXPECT_EQ(tb.MakeImcPacket(0x3101, block, &short8, 0, 0, &id), -1);
    EXPECT_EQ(short8, nullptr);

    // A transmitter that was never set up has nothing to put in front.
    Imc_Tx_C none;
    Packet_C *q = payload({1, 2}, 8);
    // With no template the frame fails whether a packet or null is passed, and any packet is
    // freed.
    EXPECT_EQ(none.MakeImcFrame(KX_IMC_SVC_REPLY, &q, 0, 0, &id), -1);
    EXPECT_EQ(q, nullptr);
    q = nullptr;
    EXPECT_EQ(none.MakeImcFrame(KX_IMC_SVC_REPLY, &q, 0, 0, &id), -1);
    EXPECT_EQ(q, nullptr);

    tb.Cleanup();
    tx.Cleanup();
}

TEST_F(Imc, ReceiverChecksAndStripsTheHeader)
{
    Imc_Rx_C rx;
    ASSERT_EQ(rx.Setup(4), 0);
    std::string block18 = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1";
    struct Case {
        const char *name;
        std::string hex;
        int result;
        int warnLevel;        // IMC verbosity from which the line is written
        std::string line;
        uint16_t block;
        std::string frame;    // frame after the take
    } cases[] = {
        {"7 bytes", "04 02 00 00 0101 00", 255, 1, "KX_IMC_WARN: Rx:Take - short frame: 7 (should be at least 8)\n", 0,
         ""},
        {"8 bytes", "04 02 80 09 0201 abcd", 0, 0, "", 0, ""},
        {"with payload", "04 02 00 00 0102 0001 0005 6f6b00", 0, 0, "", 0, "0005 6f6b00"},
        {"type 1, 26 bytes", "04 01 00 00 3101 0002" + block18, 0, 0, "", 18, block18},
        {"type 1, 25 bytes", "04 01 00 00 3101 0002" + block18.substr(2), 255, 1,
         "KX_IMC_WARN: Rx:Take - short frame: 25 (should be at least 26)\n", 0, ""},
        {"wrong protocol", "05 02 00 00 0101 0001", 255, 1,
         "KX_IMC_WARN: Rx:Take - wrong protocol type: 5 (should be 4)\n", 0, ""},
        {"wrong frame type", "04 03 00 00 0101 0001", 255, 1, "KX_IMC_WARN: Rx:Take - wrong frame type: 3\n", 0, ""},
        {"one byte", "04", 255, 1, "KX_IMC_WARN: Rx:Take - short frame: 1 (should be at least 8)\n", 0, ""},
        {"empty", "", 255, 1, "KX_IMC_WARN: Rx:Take - short frame: 0 (should be at least 8)\n", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs at verbosity 0 and 1: results are the same, and warnings are logged only
        // from 1.
        for (int verbosity : {0, 1}) {
            kxCtx().verbImc = static_cast<uint8_t>(verbosity);
            Packet_C *p = received(hexBytes(c.hex));
            log.clear();
            ImcHeader_S h{};
            uint16_t blockLen = 99;
            EXPECT_EQ(rx.Take(&p, &h, &blockLen), c.result);
            EXPECT_EQ(log.text, verbosity >= c.warnLevel ? c.line : std::string());
            // A refused frame returns 255 and is freed by the receiver, leaving the pool empty.
            if (c.result != 0) {
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(kxDBufCount(), 0);
                continue;
            }
            std::vector<uint8_t> raw = hexBytes(c.hex);
            // Header layout: byte 0 protocol, 1 frame type, 2 flags, 3 sender, 4-5 code and 6-7
            // id, both big-endian.
            EXPECT_EQ(h.protId, raw[0]);
            EXPECT_EQ(h.frameType, raw[1]);
            EXPECT_EQ(h.flags, raw[2]);
            EXPECT_EQ(h.sender, raw[3]);
            EXPECT_EQ(h.code, kxGetBe16(&raw[4]));
            EXPECT_EQ(h.id, kxGetBe16(&raw[6]));
            // For frame type 1 the block stays at the frame start and blockLen gives its length;
            // for type 2, blockLen is overwritten with 0 from its 99.
            EXPECT_EQ(blockLen, c.block);
            EXPECT_EQ(frameBytes(*p), hexBytes(c.frame));
            // After the header is stripped, pos is back at the new frame start.
            EXPECT_EQ(p->pos, p->frameStart);
            EXPECT_TRUE(p->IsValid());
            kxPacketFree(&p);
        }
    }
}

TEST_F(Imc, RoundTripThroughTransmitterAndReceiver)
{
    Imc_Tx_C tx;
    Imc_Rx_C rx;
    ASSERT_EQ(tx.Setup(4, KX_IMC_FT_PLAIN, DTYPE_DATA_ONLY, 0), 0);
    rx.Setup(4);
    Packet_C *p = payload(hexBytes("0001 2a"));
    // With no id supplied, MakeImcFrame returns the id it used, which the receiver must read back.
    int id = tx.MakeImcFrame(KX_IMC_SVC_FT_DATA, &p, 0, 0, nullptr);
    ASSERT_GE(id, 0);
    Packet_C *r = received(frameBytes(*p));
    kxPacketFree(&p);
    ImcHeader_S h{};
    uint16_t blockLen;
    ASSERT_EQ(rx.Take(&r, &h, &blockLen), 0);
    EXPECT_EQ(h.code, KX_IMC_SVC_FT_DATA);
    EXPECT_EQ(h.id, id);
    // Only the payload is left after Take.
    EXPECT_EQ(frameBytes(*r), hexBytes("0001 2a"));
    kxPacketFree(&r);
    tx.Cleanup();
}

} // namespace
