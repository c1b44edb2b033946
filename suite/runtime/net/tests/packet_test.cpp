// Frame buffer: header sizes, layouts, the preheader, size refusals, bounded writes.
#include "net_fixture.h"

#include "kx_cursor.h"
#include "kx_packet.h"

#include <gtest/gtest.h>

namespace {

using PacketLayout = NetTest;

TEST_F(PacketLayout, HeaderSizesByTypeCombination)
{
    struct Case {
        int32_t dt;
        uint8_t vlan;
        int32_t ft;
        int32_t size;
        // A null message means the call must leave the log empty, not merely avoid an error line.
        const char *message;   // expected error line, or null
    } cases[] = {
        {DTYPE_ETH, 0, FTYPE_UDP, 42, nullptr},
        {DTYPE_ETH, 1, FTYPE_UDP, 46, nullptr},
        {DTYPE_ETH, 0, FTYPE_TCP, 54, nullptr},
        {DTYPE_ETH, 0, FTYPE_ARP, 42, nullptr},
        {DTYPE_ETH, 0, FTYPE_ICMP, 42, nullptr},
        {DTYPE_ETH, 0, FTYPE_IP, 34, nullptr},
        {DTYPE_IP, 0, FTYPE_UDP, 28, nullptr},
        {DTYPE_IP, 0, FTYPE_TCP, 40, nullptr},
        {DTYPE_DATA_ONLY, 0, FTYPE_DATA, 0, nullptr},
        {DTYPE_DATA_ONLY, 0, FTYPE_UDP, 8, nullptr},
        {DTYPE_ETH, 0, FTYPE_NONE, 0, nullptr},
        {DTYPE_NONE, 0, 99, 0, nullptr},
        {DTYPE_IP, 0, FTYPE_ARP, KX_SIZE_INVALID,
         "KX_PACK_ERROR: Header size:invalid type combination - ARP with data type:3\n"},
        {7, 0, FTYPE_UDP, KX_SIZE_INVALID, "KX_PACK_ERROR: Header size:unknown or unsupported data type:7\n"},
        {DTYPE_ETH, 0, 9, KX_SIZE_INVALID, "KX_PACK_ERROR: Header size:unknown or unsupported frame type: 9\n"},
    };
    // The log is cleared per row, so each expected line is matched against that row's output
    // alone.
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(Packet_C::HeaderSize(c.dt, c.vlan, c.ft), c.size) << c.dt << "/" << c.ft;
        EXPECT_EQ(log.text, c.message ? c.message : "") << c.dt << "/" << c.ft;
    }
}

// Every row calls Setup(10, 8, …), so the block is 8 preheader bytes, the header bytes and 10 user
// bytes. For Ethernet/UDP that is 8 + 42 + 10 = 60, with eth at 8, ip at 8 + 14 = 22, udp at 22 +
// 20 = 42 and user data at 42 + 8 = 50. An offset of -1 means the pointer is null, as at() reports
// it.
TEST_F(PacketLayout, SetupPlacesHeadersBehindThePreheader)
{
    struct Case {
        int32_t dt, ft;
        uint16_t block;
        long eth, ip, udp, tcp, icmp, user;
        bool comboMessage;
    } cases[] = {
        {DTYPE_DATA_ONLY, FTYPE_DATA, 18, -1, -1, -1, -1, -1, 8, false},
        {DTYPE_ETH, FTYPE_UDP, 60, 8, 22, 42, -1, -1, 50, false},
        {DTYPE_ETH, FTYPE_TCP, 72, 8, 22, -1, 42, -1, 62, true},
        {DTYPE_ETH, FTYPE_ICMP, 60, 8, 22, -1, -1, 42, 50, false},
        {DTYPE_ETH, FTYPE_ARP, 60, 8, -1, -1, -1, -1, -1, false},
        {DTYPE_IP, FTYPE_UDP, 46, -1, 8, 28, -1, -1, 36, false},
        {DTYPE_IP, FTYPE_IP, 38, -1, 8, -1, -1, -1, 28, false},
    };
    for (const Case &c : cases) {
        log.clear();
        Packet_C p;
        ASSERT_EQ(p.Setup(10, 8, c.dt, c.ft), 0) << c.dt << "/" << c.ft;
        EXPECT_EQ(p.size, c.block);
        EXPECT_EQ(at(p, p.frameStart), 8);
        // The frame end is the block end: a fresh Setup marks the whole room behind the preheader
        // as the frame.
        EXPECT_EQ(at(p, p.frameEnd), c.block);
        EXPECT_EQ(at(p, p.eth), c.eth);
        EXPECT_EQ(at(p, p.ip), c.ip);
        EXPECT_EQ(at(p, p.udp), c.udp);
        EXPECT_EQ(at(p, p.tcp), c.tcp);
        EXPECT_EQ(at(p, p.icmp), c.icmp);
        EXPECT_EQ(at(p, p.userData), c.user);
        EXPECT_TRUE(p.IsValid());
        EXPECT_EQ(p.DataType(), c.dt);
        EXPECT_EQ(p.FrameType(), c.ft);
        // Only the Ethernet/TCP row writes the combination line, and its Setup still returns 0
        // with all positions set.
        EXPECT_EQ(log.text.find("wrong types combination") != std::string::npos, c.comboMessage) << log.text;
        // Each packet is freed inside the loop so TearDown finds no pool block left.
        p.Free();
    }
}

TEST_F(PacketLayout, SetupFailuresAndTheirMessages)
{
    // Ethernet without a frame type: an INFO line, written only from packet verbosity 3.
    Packet_C a;
    // At the default packet verbosity this refusal is silent: -1 and an empty log.
    EXPECT_EQ(a.Setup(10, 0, DTYPE_ETH, FTYPE_NONE), -1);
    EXPECT_EQ(log.text, "");
    a.Free();
    // The verbosity is put back to 0 afterwards so the later expectations of an empty log still
    // hold.
    kxCtx().verbPack = 3;
    Packet_C b;
    EXPECT_EQ(b.Setup(10, 0, DTYPE_ETH, FTYPE_NONE), -1);
    EXPECT_EQ(log.text, "KX_PACK_INFO: Setup:unknown or not supported ethernet type:0\n");
    b.Free();
    kxCtx().verbPack = 0;

    log.clear();
    Packet_C c;
    // A missing data type is an ERROR line, written at any verbosity, and leaves the packet
    // invalid.
    EXPECT_EQ(c.Setup(10, 0, DTYPE_NONE, FTYPE_NONE), -1);
    EXPECT_EQ(log.text, "KX_PACK_ERROR: Setup:unspecified data type\n");
    EXPECT_FALSE(c.IsValid());
    c.Free();

    // A layout that cannot be one block takes none.
    log.clear();
    Packet_C d;
    // This request is larger than one block can hold, so Setup fails before taking anything from
    // the pool.
    EXPECT_EQ(d.Setup(70000, 8, DTYPE_DATA_ONLY, FTYPE_DATA), -1);
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(kxDBufCount(), 0);

    // The pool refuses: -1 and no positions on an empty block.
    DBuf big1, big2;
    // With these two large blocks held, the pool cannot supply the 1000-byte block Setup asks for
    // next.
    ASSERT_NE(big1.Alloc(65000), nullptr);
    ASSERT_NE(big2.Alloc(65000), nullptr);
    Packet_C e;
    EXPECT_EQ(e.Setup(1000, 0, DTYPE_DATA_ONLY, FTYPE_DATA), -1);
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.userData, nullptr);
    EXPECT_FALSE(e.IsValid());
    // Both blocks are freed here because TearDown expects the pool count to be zero.
    big1.Free();
    big2.Free();
}

TEST_F(PacketLayout, SizedConstructorMakesAReceiveBuffer)
{
    // The block is room plus preheader, 16326 + 42, and pos starts at the block start rather than
    // the frame start. With no frame end marked, the frame length and user data length are
    // KX_SIZE_INVALID, and Room() is the requested 16326.
    Packet_C p(16326, 42, DTYPE_DATA_ONLY, FTYPE_NONE);
    ASSERT_FALSE(p.IsEmpty());
    EXPECT_EQ(p.size, 16326 + 42);
    EXPECT_EQ(at(p, p.frameStart), 42);
    EXPECT_EQ(p.pos, p.data);
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.FrameLen(), KX_SIZE_INVALID);
    EXPECT_EQ(p.UserDataLen(), KX_SIZE_INVALID);
    EXPECT_EQ(p.Room(), 16326);
    EXPECT_EQ(log.text, "");
    p.Free();

    // Room for a VLAN tag is part of a receive buffer's header size; TCP is no combination
    // a packet is built for.
    Packet_C q(10, 0, DTYPE_ETH, FTYPE_TCP);
    // 18 is the Ethernet header plus the VLAN tag room (14 + 4), then IP 20, TCP 20 and 10 bytes
    // of room, with no preheader. The packet is still built, but the combination line is logged.
    EXPECT_EQ(q.size, 18 + 20 + 20 + 10);
    EXPECT_EQ(log.text, "KX_PACK_ERROR: DEBUG: Packet_C::Packet_C - wrong types combination: dType:2  fType:4\n");
    q.Free();
}

TEST_F(PacketLayout, SetupWithPayloadHelpers)
{
    Packet_C a;
    // The code is written high byte first, so 0x0102 becomes 01 02.
    ASSERT_EQ(a.SetupCode(0x0102, 8, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    EXPECT_EQ(frameBytes(a), hexBytes("0102"));
    a.Free();

    Packet_C b;
    // 258 is 0x0102, followed by the text bytes and a terminating NUL: 2 + 2 + 1 = 5 bytes.
    ASSERT_EQ(b.SetupCodeText(258, "ok", 8, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    EXPECT_EQ(frameBytes(b), hexBytes("0102 6f6b 00"));
    b.Free();

    uint8_t raw[3] = {9, 8, 7};
    // src only points at a stack array and is never freed through the pool; the frame bytes end up
    // in the packet's own block.
    DBuf src;
    src.size = 3;
    src.data = raw;
    Packet_C c;
    ASSERT_EQ(c.SetupFrom(src, 8, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    EXPECT_EQ(frameBytes(c), hexBytes("090807"));
    // After SetupFrom, pos is left at the user data rather than past the written bytes.
    EXPECT_EQ(c.pos, c.userData);
    c.Free();
}

TEST_F(PacketLayout, PreheaderMovesAndItsLimits)
{
    Packet_C p;
    // The block is 42 + 10 = 52 bytes, with the frame starting at 42.
    ASSERT_EQ(p.Setup(10, 42, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    uint8_t *start = p.frameStart;
    // Shrinking the preheader by 8 moves the frame start to 34 and drops the frame marking, but
    // frameEnd stays at 52, so FrameLen is 52 - 34 = 18.
    ASSERT_EQ(p.ChangePreheaderSize(-8, DTYPE_DATA_ONLY), 0);
    EXPECT_EQ(p.frameStart, start - 8);
    EXPECT_EQ(p.PreheaderSize(), 34);
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.FrameType(), FTYPE_NONE);
    EXPECT_EQ(p.FrameLen(), 18);   // the frame end stays

    // 34 - 50 is negative: the 16-bit position lands beyond the block.
    log.clear();
    uint8_t *before = p.frameStart;
    uint8_t *pos = p.pos;
    // 34 - 50 = -16, which as a 16-bit size is 65536 - 16 = 65520, beyond the 52-byte block. The
    // call returns -1, logs both lines and leaves frameStart and pos untouched.
    EXPECT_EQ(p.ChangePreheaderSize(-50, DTYPE_DATA_ONLY), -1);
    EXPECT_EQ(log.text, "KX_PACK_ERROR: DEBUG: Packet_C::ChangePreheaderSize - invalid size ( <0 )\n"
                        "KX_PACK_ERROR: Can not change preheader size to 65520 bytes (max. allowed preheader "
                        "size is 52 bytes).\n");
    EXPECT_EQ(p.frameStart, before);
    EXPECT_EQ(p.pos, pos);

    // The whole block as preheader is the largest move.
    EXPECT_EQ(p.ChangePreheaderSize(18, DTYPE_DATA_ONLY), 0);
    EXPECT_EQ(p.Room(), 0);
    p.Free();
}

// Marking a frame without analysing it: sizes that do not describe bytes of the block
// are refused, so no frame end can lie before the start or past the block.
TEST_F(PacketLayout, TakeAsRefusesSizesOutsideTheBlock)
{
    // The second argument 1 also cuts the block down to preheader plus frame: 8 + 5 = 13.
    Packet_C p(92, 8, DTYPE_DATA_ONLY, FTYPE_NONE);   // a 100-byte block
    ASSERT_EQ(p.size, 100);
    ASSERT_EQ(p.TakeAsIKnowWhatIDo_dataonly_udp(5, 1), 0);
    EXPECT_EQ(p.FrameLen(), 5);
    EXPECT_EQ(p.userData, p.frameStart);
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(p.size, 13);
    EXPECT_EQ(kxDBufSizeAt(0), 14);
    p.Free();

    const char *me = "Packet_C::TakeAsIKnowWhatIDo_dataonly_udp";
    struct Case {
        int32_t len;
        std::string log;
    } cases[] = {
        {-1, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )\n", me)},
        {KX_SIZE_INVALID, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )\n"
                                   "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )\n",
                                   me, me)},
        {93, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( 93 > 92 )\n", me)},
    };
    for (const Case &c : cases) {
        Packet_C q(92, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
        // Each packet is first marked over its full 92 bytes without cutting, so the refused call
        // has a valid frame to undo and the size can be checked as still 100.
        ASSERT_EQ(q.TakeAsIKnowWhatIDo_dataonly_udp(92, 0), 0);
        log.clear();
        EXPECT_EQ(q.TakeAsIKnowWhatIDo_dataonly_udp(c.len, 1), -1) << c.len;
        EXPECT_EQ(log.text, c.log);
        EXPECT_FALSE(q.IsValid());
        EXPECT_EQ(q.frameEnd, nullptr);
        EXPECT_EQ(q.FrameLen(), KX_SIZE_INVALID);
        EXPECT_EQ(q.size, 100);   // nothing was cut
        q.Free();
    }
}

// The frame is 14 or 18 bytes of Ethernet header, depending on the 0x8100 tag, then 20 bytes of
// IP, 8 of UDP and 4 of payload. That gives totals of 46 and 50, and the tag sits at 14 when
// present.
TEST_F(PacketLayout, TakeAsEthernetUdpFollowsTheTag)
{
    // Untagged and tagged frames, each 14/18 + 20 + 8 + 4 bytes.
    struct Case {
        std::string head;
        long ip, vlan;
    } cases[] = {
        {"ffffffffffff 000000000000 0800", 14, -1},
        {"ffffffffffff 000000000000 8100 0005 0800", 18, 14},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = hexBytes(c.head);
        long total = c.ip + 20 + 8 + 4;
        bytes.resize(static_cast<size_t>(total));
        // No preheader, with 6 spare bytes behind the frame; the cut flag in the next call trims
        // them, so size equals the total.
        Packet_C *p = packetWith(bytes, 0, 6, DTYPE_ETH);
        ASSERT_EQ(p->TakeAsIKnowWhatIDo_eth_udp(20, 4, 1), 0);
        EXPECT_EQ(p->DataType(), DTYPE_ETH);
        EXPECT_EQ(p->FrameType(), FTYPE_UDP);
        EXPECT_EQ(at(*p, p->eth), 0);
        EXPECT_EQ(at(*p, p->vlan), c.vlan);
        EXPECT_EQ(at(*p, p->ip), c.ip);
        EXPECT_EQ(at(*p, p->udp), c.ip + 20);
        EXPECT_EQ(at(*p, p->userData), c.ip + 28);
        EXPECT_EQ(p->FrameLen(), total);
        EXPECT_EQ(p->size, total);
        // Claims beyond the bytes there are refused.
        EXPECT_EQ(p->TakeAsIKnowWhatIDo_eth_udp(20, 5, 0), -1);
        EXPECT_FALSE(p->IsValid());
        EXPECT_EQ(p->TakeAsIKnowWhatIDo_eth_udp(-4, 4, 0), -1);
        EXPECT_EQ(p->TakeAsIKnowWhatIDo_eth_udp(20, -1, 0), -1);
        // Packets from packetWith come from new and are released through kxPacketFree.
        kxPacketFree(&p);
    }
}

TEST_F(PacketLayout, PositioningToHeaders)
{
    Packet_C t;
    ASSERT_EQ(t.Setup(4, 0, DTYPE_IP, FTYPE_TCP), 0);
    t.SetPosTrHeader();
    EXPECT_EQ(t.pos, t.tcp);
    t.SetPosIpHeader();
    EXPECT_EQ(t.pos, t.ip);
    t.Free();

    Packet_C i;
    ASSERT_EQ(i.Setup(4, 0, DTYPE_ETH, FTYPE_ICMP), 0);
    log.clear();
    i.SetPosTrHeader();
    EXPECT_EQ(i.pos, i.icmp);
    i.SetPosEthHeader();
    EXPECT_EQ(i.pos, i.eth);
    EXPECT_EQ(log.text, "");
    // Asked of a packet that is not valid or of the wrong type, they say so and go on.
    i.Invalidate();
    i.dType = DTYPE_IP;
    i.SetPosEthHeader();
    EXPECT_EQ(i.pos, i.eth);
    EXPECT_EQ(log.text, "KX_PACK_ERROR: DEBUG: Packet_C::SetPosEthHeader - packet is not valid\n"
                        "KX_PACK_ERROR: DEBUG: Packet_C::SetPosEthHeader - wrong data type: 3 (should be ETH)\n");
    i.Free();
}

TEST_F(PacketLayout, WritesStayInsideTheBlock)
{
    Packet_C p;
    // The frame starts at data + 2 and the block ends at data + 12.
    ASSERT_EQ(p.Setup(10, 2, DTYPE_DATA_ONLY, FTYPE_DATA), 0);   // 12-byte block
    const uint8_t four[5] = {1, 2, 3, 4, 5};
    // data + 8 plus 4 bytes ends exactly at the block end; 5 bytes, or a start before data, is
    // refused.
    EXPECT_EQ(p.CopyIn(p.data + 8, four, 4), 0);
    EXPECT_EQ(p.CopyIn(p.data + 8, four, 5), -1);
    EXPECT_EQ(p.CopyIn(p.data - 1, four, 1), -1);
    EXPECT_EQ(p.data[8], 1);
    EXPECT_EQ(p.data[11], 4);

    p.SeekFrame(0);
    EXPECT_EQ(p.Put(four, 3), 0);
    EXPECT_EQ(p.WrittenLen(), 3);
    // CopyAtPos writes at pos without advancing it, so the written length stays 3.
    EXPECT_EQ(p.CopyAtPos(four, 2), 0);
    EXPECT_EQ(p.WrittenLen(), 3);
    // pos is at data + 5; 7 characters plus NUL would end at 13, past the 12-byte block.
    EXPECT_EQ(p.PutStr("abcdefg"), -1);   // 8 bytes with the NUL: one too many
    EXPECT_EQ(p.WrittenLen(), 3);
    EXPECT_EQ(p.PutStr("abcdef"), 0);
    EXPECT_EQ(p.WrittenLen(), 10);
    EXPECT_EQ(p.CopyInSkip(p.frameStart, four, 2), 0);
    EXPECT_EQ(p.WrittenLen(), 12);

    // Fill up to the frame end; unbounded fills stop at the block end.
    p.SeekFrame(5);
    // A length of -1 fills from frame offset 5 up to the frame end at 10.
    p.Fill(0xEE, -1, 0);
    EXPECT_EQ(p.WrittenLen(), 10);
    EXPECT_EQ(frameBytes(p), hexBytes("010203 6162 eeeeeeeeee"));
    p.SeekFrame(8);
    // With flag 0 a long fill still stops at the frame end: from offset 8, only 2 bytes are
    // filled.
    p.Fill(0x11, 100, 0);
    EXPECT_EQ(p.WrittenLen(), 10);
    p.Invalidate();
    p.SeekFrame(8);
    // Flag 1 on a packet with no frame end lets the fill reach the block end. pos is then 12 - 2 =
    // 10 past the frame start.
    p.Fill(0x22, 100, 1);
    EXPECT_EQ(p.WrittenLen(), 10);
    EXPECT_EQ(p.data[11], 0x22);
    p.Free();
}

TEST_F(PacketLayout, HeaderWritersAndHexDump)
{
    Packet_C p;
    // 42 header bytes plus 2 of room; filling with 0xAA makes every byte the writers skip visible
    // in the dump.
    ASSERT_EQ(p.Setup(2, 0, DTYPE_ETH, FTYPE_UDP), 0);
    std::memset(p.data, 0xAA, p.size);
    const uint8_t src[6] = {2, 0x4b, 0x58, 4, 5, 6};
    const uint8_t dst[6] = {2, 0x4b, 0x58, 1, 2, 3};
    // The destination address is written first in the frame, then the source address.
    p.PutEthHeader(src, dst);
    p.PutIpHeader(0xC0A80001, 0xC0A800C7);
    p.PutUdpPorts(1024, 502);
    // Total length, identification, checksum, UDP length and checksum keep the old bytes.
    EXPECT_EQ(frameBytes(p), hexBytes("024b58010203 024b58040506 0800"
                                      "4500 aaaa aaaa 0000 4011 aaaa c0a80001 c0a800c7"
                                      "0400 01f6 aaaa aaaa"
                                      "aaaa"));

    log.clear();
    // Three bytes from offset 12 form one output line; a zero count writes nothing, which is why
    // only one write is counted.
    p.DumpHex(12, 3);
    p.DumpHex(0, 0);
    EXPECT_EQ(log.text, "0800 45 \n");
    EXPECT_EQ(log.writes, 1u);
    p.Free();
}

} // namespace
