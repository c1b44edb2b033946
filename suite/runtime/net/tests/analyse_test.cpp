// Frame analysis and Internet checksums: golden frames with known checksums, the table of
// malformed frames, size refusals, checksum ranges bounded by the frame, packet copies.
#include "net_fixture.h"

#include "kx_packet.h"

#include <gtest/gtest.h>

namespace {

using Analysis = NetTest;

// The twelve address bytes that eth() puts in front of a two-byte ethernet type, so the type ends
// at offset 14; the tests count the spaced string as 12 bytes, e.g. eth("08") is the 13-byte frame
// of the table.
const char *kMacs = "024b58010203 024b58040506";   // destination, source

// Expected result of analysing one well-formed frame: its frame type, where each header was found,
// and the checksums that Set* must compute again from cleared fields.
struct Golden {
    const char *name;
    int32_t dType;
    std::string hex;
    int32_t fType;
    // Measured from frameStart, not from the block, so the bytes packetWith puts before the frame
    // do not shift them; -1 matches the off lambda's result for a null position.
    long eth, vlan, ip, udp, tcp, icmp, user;   // offsets from the frame start, -1 absent
    uint16_t ipSum;
    uint16_t trSum;     // the transport checksum Set* computes
    // Offset of the transport checksum in the frame: UDP header + 6 (34 + 6 = 40), TCP header + 16
    // (34 + 16 = 50), ICMP header + 2 (20 + 2 = 22).
    long trField;       // where it is stored
};

// Frames built and summed independently of this code (checksums per RFC 1071).
const Golden kGolden[] = {
    {"eth/ip/udp", DTYPE_ETH,
     "024b58010203024b580405060800450000221c46400040119c6cc0a80001c0a800c7040001f6000e33d068656c6c6f21",
     FTYPE_UDP, 0, -1, 14, 34, -1, -1, 42, 0x9c6c, 0x33d0, 40},
    {"vlan/ip/udp odd payload", DTYPE_ETH,
     "024b58010203024b580405068100000508004500001f1c46400040119c6fc0a80001c0a800c713881389000b924b616263",
     FTYPE_UDP, 0, 14, 18, 38, -1, -1, 46, 0x9c6f, 0x924b, 44},
    {"eth/ip/tcp with options", DTYPE_ETH,
     "024b58010203024b580405060800450000381c46400040069c61c0a80001c0a800c79c4001f60102030400000000"
     "6002ffff72ba0000020405b4000100000006010300000001",
     FTYPE_TCP, 0, -1, 14, -1, 34, -1, 58, 0x9c61, 0x72ba, 50},
    {"ip/icmp odd payload", DTYPE_IP, "4500001f1c46400040010a960a0000010a0000020800f3501234000178797a", FTYPE_ICMP,
     -1, -1, 0, -1, -1, 20, 28, 0x0a96, 0xf350, 22},
    // The UDP sum of this datagram is 0: it is sent as 0xFFFF (0 means "no checksum").
    {"ip/udp summing to zero", DTYPE_IP, "450000201c46400040119c6ec0a80001c0a800c700070009000c00007a7a0333",
     FTYPE_UDP, -1, -1, 0, 20, -1, -1, 28, 0x9c6e, 0xffff, 26},
};

TEST_F(Analysis, GoldenFramesAnalyseAndSum)
{
    for (const Golden &g : kGolden) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> bytes = hexBytes(g.hex);
        // Bytes are placed before and after the frame so the analysis must work from frameStart
        // and must not take the whole block as the frame.
        Packet_C *p = packetWith(bytes, 8, 4, g.dType);
        ASSERT_EQ(p->AnalyseAs(static_cast<int32_t>(bytes.size()), 0), g.fType);
        EXPECT_TRUE(p->IsValid());
        EXPECT_EQ(p->FrameLen(), static_cast<int32_t>(bytes.size()));
        const uint8_t *fs = p->frameStart;
        // Turns each header position into an offset comparable with the table, -1 where the
        // analysis left the position null.
        auto off = [fs](const uint8_t *q) { return q == nullptr ? -1L : static_cast<long>(q - fs); };
        EXPECT_EQ(off(p->eth), g.eth);
        EXPECT_EQ(off(p->vlan), g.vlan);
        EXPECT_EQ(off(p->ip), g.ip);
        EXPECT_EQ(off(p->udp), g.udp);
        EXPECT_EQ(off(p->tcp), g.tcp);
        EXPECT_EQ(off(p->icmp), g.icmp);
        EXPECT_EQ(off(p->userData), g.user);
        EXPECT_TRUE(p->HasTrHeader());
        // A bare IP frame has no ethernet header, so NetType gives 0 for it instead of 0x0800.
        EXPECT_EQ(p->NetType(), g.dType == DTYPE_ETH ? 0x0800 : 0);
        EXPECT_FALSE(p->IsFragment());

        // As received, every checksum holds.
        EXPECT_EQ(p->CheckIpChecksum(), 1);
        // Check* give 1 when the sums hold and 0 when they do not; the received frames are taken
        // as correct, including the one whose UDP field is 0.
        EXPECT_EQ(p->CheckChecksums(), 1);

        // Cleared and computed again they come out as the known values.
        p->frameStart[g.ip + 10] = 0;
        p->frameStart[g.ip + 11] = 0;
        p->frameStart[g.trField] = 0;
        p->frameStart[g.trField + 1] = 0;
        EXPECT_EQ(p->SetIpChecksum(), g.ipSum);
        // The transport sum is chosen by the frame type the analysis returned.
        uint16_t tr = g.fType == FTYPE_UDP ? p->SetUdpChecksum()
                      : g.fType == FTYPE_TCP ? p->SetTcpChecksum()
                                             : p->SetIcmpChecksum();
        EXPECT_EQ(tr, g.trSum);
        std::vector<uint8_t> want = bytes;
        // The expected frame is the original with only the transport field replaced: for the
        // zero-summing datagram the received field is 0 (no checksum) but SetUdpChecksum writes
        // 0xFFFF, so the two differ there.
        kxPutBe16(&want[static_cast<size_t>(g.trField)], g.trSum);
        EXPECT_EQ(frameBytes(*p), want);
        EXPECT_EQ(p->CheckChecksums(), 1);

        // One changed byte is found: in the payload by the transport sum, in the IP header
        // by the IP sum.
        p->frameStart[bytes.size() - 1] ^= 0x01;
        EXPECT_EQ(p->CheckChecksums(), 0);
        p->frameStart[bytes.size() - 1] ^= 0x01;
        p->frameStart[g.ip + 8] ^= 0x01;   // time to live
        EXPECT_EQ(p->CheckIpChecksum(), 0);
        EXPECT_EQ(p->CheckChecksums(), 0);
        // Neither analysis nor summing of a good frame may write a log line.
        EXPECT_EQ(log.text, "");
        kxPacketFree(&p);
    }
}

TEST_F(Analysis, KnownIpHeaderSum)
{
    std::vector<uint8_t> h = hexBytes("450000730000400040110000c0a80001c0a800c7");
    // Pads with zero bytes up to the header's total length of 0x73 (115), so the length check of
    // the analysis passes and the sum is taken over the header as given.
    h.resize(0x73);
    Packet_C *p = packetWith(h, 0, 0, DTYPE_IP);
    ASSERT_EQ(p->AnalyseAs(0x73, 0), FTYPE_UDP);
    EXPECT_EQ(p->SetIpChecksum(), 0xb861);
    EXPECT_EQ(kxGetBe16(p->ip + 10), 0xb861);
    EXPECT_EQ(p->CheckIpChecksum(), 1);
    kxPacketFree(&p);
}

// One malformed or unusual frame, with the result and the single log line its analysis must give.
struct Malformed {
    const char *name;
    int32_t dType;
    std::string hex;
    // 1: analysed with AnalyseAs, which checks header lengths against the frame; 0: taken with
    // TakeAs, which does not.
    uint8_t checkLengths;
    int32_t result;
    int level;            // packet verbosity from which the line is written
    std::string line;     // expected log, "" for none
    // -1 skips the comparison, as for ARP and for the data-only frame.
    long ip, user;        // offsets on success
};

std::string eth(const char *type) { return std::string(kMacs) + type; }

// Header fields decide the rows: a first byte 0x44 gives a 16-byte IP header, below the minimum of
// 20; total length 0x64 (100) or UDP length 0xC8 (200) lies past a frame of 24 or 30 bytes; TCP
// offset 0xF means 60 header bytes in 50; fragment field 0x0001 is a later fragment, so no UDP
// header is read, and 0x2000 (more fragments, offset 0) lets a cut transport header through.
const Malformed kMalformed[] = {
    {"13-byte ethernet", DTYPE_ETH, eth("08"), 1, -1, 3, "KX_PACK_INFO: Analyse:short ETH frame:13B.\n", 0, 0},
    {"ethernet without IP", DTYPE_ETH, eth("0800"), 1, -1, 3, "KX_PACK_INFO: Analyse:short IP frame:14B.\n", 0, 0},
    {"short tag", DTYPE_ETH, eth("81000005"), 1, -1, 3, "KX_PACK_INFO: Analyse:short ETH-VLAN frame:16B.\n", 0, 0},
    {"IPv6", DTYPE_ETH, eth("86dd") + std::string(40, '0'), 1, -1, 3,
     "KX_PACK_INFO: Analyse:unsupported ethernet type:86DD\n", 0, 0},
    {"second tag", DTYPE_ETH, eth("81000005 8100") + std::string(40, '0'), 1, -1, 3,
     "KX_PACK_INFO: Analyse:unsupported ethernet type:8100\n", 0, 0},
    {"unknown ethernet type", DTYPE_ETH, eth("1234") + std::string(40, '0'), 1, -1, 3,
     "KX_PACK_INFO: Analyse:unknown or not supported ethernet type:1234\n", 0, 0},
    {"ARP header only", DTYPE_ETH, eth("0806"), 1, FTYPE_ARP, 0, "", -1, -1},
    {"GRE", DTYPE_IP, "4500001800000000402ff0000a0000010a000002 00000000", 1, FTYPE_IP, 3,
     "KX_PACK_INFO: Analyse:unsupported IP protocol type:2F\n", 0, 20},
    {"protocol 99", DTYPE_IP, "45000018000000004063f0000a0000010a000002 00000000", 1, FTYPE_IP, 2,
     "KX_PACK_MSG: Analyse:unknown or not supported IP protocol type:63\n", 0, 20},
    {"IP header of 4 words", DTYPE_IP, "44000018000000004002f0000a0000010a000002 00000000", 1, -1, 3,
     "KX_PACK_INFO: Analyse:short IP frame:24B.\n", 0, 0},
    {"IP header of 15 words", DTYPE_IP, "4f000028000000004002f0000a0000010a000002" + std::string(40, '0'), 1, -1,
     3, "KX_PACK_INFO: Analyse:short IP frame (data):40B.\n", 0, 0},
    {"IP total length past the end", DTYPE_IP, "45000064000000004002f0000a0000010a000002 00000000", 1, -1, 3,
     "KX_PACK_INFO: Analyse:short IP frame (data):24B.\n", 0, 0},
    {"IP total length, unchecked", DTYPE_IP, "45000064000000004002f0000a0000010a000002 00000000", 0, FTYPE_IP, 3,
     "KX_PACK_INFO: Analyse:unsupported IP protocol type:02\n", 0, 20},
    {"UDP length past the end", DTYPE_IP, "4500001e000000004011f0000a0000010a000002 0007000900c80000 abcd", 1, -1,
     0, "KX_PACK_ERROR: Analyse:short UDP frame (data): 30B.\n", 0, 0},
    {"UDP length, unchecked", DTYPE_IP, "4500001e000000004011f0000a0000010a000002 0007000900c80000 abcd", 0,
     FTYPE_UDP, 0, "", 0, 28},
    {"UDP header cut", DTYPE_IP, "45000018000000004011f0000a0000010a000002 00070009", 1, -1, 0,
     "KX_PACK_ERROR: Analyse:short UDP frame: 24B.\n", 0, 0},
    {"second UDP fragment", DTYPE_IP, "4500001c000000014011f0000a0000010a000002 0102030405060708", 1, FTYPE_UDP, 0,
     "", 0, 20},
    {"TCP data offset 15 in 50 bytes", DTYPE_IP,
     "45000032000000004006f0000a0000010a000002 00010002 00000000 00000000 f002 ffff 0000 0000" +
         std::string(20, '0'),
     1, -1, 0, "KX_PACK_ERROR: Analyse:short TCP frame: 50B.\n", 0, 0},
    {"TCP data offset 15, first fragment", DTYPE_IP,
     "45000032000020004006f0000a0000010a000002 00010002 00000000 00000000 f002 ffff 0000 0000" +
         std::string(20, '0'),
     1, FTYPE_TCP, 0, "", 0, 50},
    {"TCP header cut", DTYPE_IP, "4500001e000000004006f0000a0000010a000002 00010002000000000000", 1, -1, 0,
     "KX_PACK_ERROR: Analyse:short TCP frame: 30B.\n", 0, 0},
    {"TCP header cut, first fragment", DTYPE_IP, "4500001e000020004006f0000a0000010a000002 00010002000000000000", 1,
     FTYPE_TCP, 0, "", 0, 20},
    {"ICMP header cut", DTYPE_IP, "45000018000000004001f0000a0000010a000002 08000000", 1, -1, 0,
     "KX_PACK_ERROR: Analyse:short ICMP frame: 24B.\n", 0, 0},
    {"data only", DTYPE_DATA_ONLY, "0102030405", 1, FTYPE_DATA, 0, "", -1, 0},
};

TEST_F(Analysis, MalformedFrameTable)
{
    for (const Malformed &m : kMalformed) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> bytes = hexBytes(m.hex);
        int32_t n = static_cast<int32_t>(bytes.size());
        // Each row runs just below and at its level, so the line must appear exactly from that
        // verbosity; a level of 0 has no lower run.
        for (int verbosity : {m.level - 1, m.level}) {
            if (verbosity < 0)
                continue;
            kxCtx().verbPack = static_cast<uint8_t>(verbosity);
            log.clear();
            Packet_C *p = packetWith(bytes, 4, 6, m.dType);
            // Each analysis gets a fresh packet, since a failed one is left invalidated.
            int32_t r = m.checkLengths ? p->AnalyseAs(n, 0) : p->TakeAs(m.dType, n, 0);
            EXPECT_EQ(r, m.result);
            EXPECT_EQ(log.text, verbosity >= m.level ? m.line : std::string());
            // Every refusal leaves the frame type FTYPE_ERROR and clears the frame end.
            if (m.result < 0) {
                EXPECT_EQ(p->FrameType(), FTYPE_ERROR);
                EXPECT_FALSE(p->IsValid());
                EXPECT_EQ(p->frameEnd, nullptr);
            } else {
                EXPECT_TRUE(p->IsValid());
                EXPECT_EQ(p->FrameLen(), n);
                if (m.ip >= 0) {
                    EXPECT_EQ(p->ip - p->frameStart, m.ip);
                }
                if (m.user >= 0) {
                    EXPECT_EQ(p->userData - p->frameStart, m.user);
                }
            }
            kxPacketFree(&p);
        }
    }
}

TEST_F(Analysis, ArpAndFragmentsNeedNoTransportSum)
{
    // ARP carries no transport header, so CheckChecksums holds with no sum set by the test.
    Packet_C *arp = packetWith(hexBytes(eth("0806") + "0001080006040001"), 0, 0, DTYPE_ETH);
    ASSERT_EQ(arp->AnalyseAs(22, 0), FTYPE_ARP);
    EXPECT_EQ(arp->arp - arp->frameStart, 14);
    EXPECT_EQ(arp->CheckChecksums(), 1);
    kxPacketFree(&arp);

    Packet_C *frag = packetWith(hexBytes("4500001c000000014011f0000a0000010a000002 0102030405060708"), 0, 0, DTYPE_IP);
    ASSERT_EQ(frag->AnalyseAs(28, 0), FTYPE_UDP);
    // A fragment with a nonzero offset holds no UDP header, so none is pointed to and no transport
    // sum is checked.
    EXPECT_EQ(frag->udp, nullptr);
    EXPECT_FALSE(frag->HasTrHeader());
    EXPECT_TRUE(frag->IsFragment());
    EXPECT_FALSE(frag->IsFirstFragment());
    // The 0xF000 in the checksum field was never computed; once SetIpChecksum fixes it, the IP sum
    // is the only check left.
    EXPECT_EQ(frag->CheckChecksums(), 0);   // the IP sum is still wrong
    frag->SetIpChecksum();
    EXPECT_EQ(frag->CheckChecksums(), 1);
    kxPacketFree(&frag);
}

// A failed analysis leaves the positions it found; the readers never look past the block
// for their fields.
TEST_F(Analysis, HeaderReadersStayInsideTheBlock)
{
    // Two ethernet addresses cut after 10 bytes, too short for the type field.
    Packet_C *p = packetWith(hexBytes("024b58010203 024b5804"), 0, 0, DTYPE_ETH);
    ASSERT_EQ(p->size, 10);
    DBuf next;
    // The test relies on the next allocation starting right after the block, so a reader going
    // past the 10 bytes would find the IPv4 type 0x0800 there.
    ASSERT_EQ(next.Alloc(2), p->data + 10);   // the next block holds what a type would be
    next.data[0] = 0x08;
    next.data[1] = 0x00;
    EXPECT_EQ(p->AnalyseAs(10, 0), -1);
    EXPECT_EQ(p->eth, p->frameStart);
    // Both type readers give 0 because the type field lies outside the block.
    EXPECT_EQ(p->EthType(), 0);
    EXPECT_EQ(p->NetType(), 0);
    EXPECT_FALSE(p->IsVlan());
    next.Free();
    kxPacketFree(&p);
}

// The size of an analysis must describe bytes of the block: anything else is refused and
// leaves the packet not valid, with nothing read.
TEST_F(Analysis, SizesOutsideTheBlockAreRefused)
{
    const char *me = "Packet_C::Analyse";
    struct Case {
        const char *name;
        int32_t size;
        bool framed;    // the packet has a frame end before the call
        std::string line;
    } cases[] = {
        {"negative", -5, true, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )\n", me)},
        {"one past the block", 41, true, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( 41 > 40 )\n", me)},
        {"far past the block", 30000, true, kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( 30000 > 40 )\n", me)},
        {"frame end unset", KX_SIZE_USE_END, false,
         kxFormat("KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )\n"
                  "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )\n",
                  me, me)},
    };
    for (int32_t dt : {DTYPE_DATA_ONLY, DTYPE_ETH, DTYPE_IP}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Packet_C *p = packetWith(std::vector<uint8_t>(40, 0x45), 8, 0, dt);
            // TakeAs sets the data type to data-only, so the type under test is set again on the
            // next line.
            if (c.framed)
                p->TakeAs(DTYPE_DATA_ONLY, 40, 0);
            p->dType = dt;
            log.clear();
            EXPECT_EQ(p->Analyse(c.size, 1, 1), -1);
            EXPECT_EQ(log.text, c.line);
            EXPECT_FALSE(p->IsValid());
            EXPECT_EQ(p->frameEnd, nullptr);
            EXPECT_EQ(p->ip, nullptr);
            // 8 bytes before the frame plus 40 of frame: a refused analysis leaves the block at
            // full size.
            EXPECT_EQ(p->size, 48);   // no cut
            kxPacketFree(&p);
        }
    }

    // A data-only frame whose start lies past the block.
    Packet_C *q = packetWith({1, 2, 3}, 2, 0);
    // The frame starts two bytes past a 5-byte block, so the reported length is the block end less
    // the frame start, -2.
    q->frameStart = q->data + q->size + 2;
    log.clear();
    EXPECT_EQ(q->AnalyseAs(0, 0), -1);
    EXPECT_EQ(log.text, "KX_PACK_ERROR: Analyse:invalid length of DATA ONLY frame:-2B.\n");
    kxPacketFree(&q);
}

TEST_F(Analysis, SizeFromPositionOrEndAndCut)
{
    // An empty frame with 8 bytes before it and 20 spare after it; the write position marks how
    // much was put.
    Packet_C *p = packetWith({}, 8, 20);
    p->SeekFrameStart();
    p->Put("abcde", 5);
    // The size is taken from the write position (5), and the block is cut to 8 + 5 = 13, dropping
    // the spare 20.
    ASSERT_EQ(p->Analyse(KX_SIZE_USE_POS, 1, 1), FTYPE_DATA);
    EXPECT_EQ(p->FrameLen(), 5);
    EXPECT_EQ(p->size, 13);
    // With the size taken from the frame end left by the last analysis, the 5 bytes come out
    // again.
    EXPECT_EQ(p->TakeAs(DTYPE_DATA_ONLY, KX_SIZE_USE_END, 0), FTYPE_DATA);
    EXPECT_EQ(p->FrameLen(), 5);
    EXPECT_EQ(p->UserDataLen(), 5);
    kxPacketFree(&p);
}

// Lengths read from header fields never carry a checksum past the frame.
TEST_F(Analysis, ChecksumRangesStayInsideTheFrame)
{
    // A UDP length of 200 in a 30-byte datagram, accepted by an unchecked analysis.
    std::vector<uint8_t> udp = hexBytes("4500001e000000004011f0000a0000010a000002 0007000900c8abcd abcd");
    // 64 spare bytes follow the frame, so the refusal proves the bound is the frame, not the
    // block.
    Packet_C *p = packetWith(udp, 0, 64, DTYPE_IP);
    ASSERT_EQ(p->TakeAs(DTYPE_IP, 30, 0), FTYPE_UDP);
    log.clear();
    EXPECT_EQ(p->CheckUdpChecksum(), 0);
    EXPECT_EQ(p->SetUdpChecksum(), 0);
    // Neither the datagram's checksum field nor any other byte was changed by the refused sum.
    EXPECT_EQ(frameBytes(*p), udp);   // nothing written
    EXPECT_NE(log.text.find("Packet_C::SetUdpChecksum - 200 bytes are not inside the frame"), std::string::npos);
    kxPacketFree(&p);

    // An IP header length changed to 60 bytes after the analysis of a 28-byte frame.
    std::vector<uint8_t> ip = hexBytes("4500001c000000004011f0000a0000010a000002 0007000900080000");
    Packet_C *q = packetWith(ip, 0, 64, DTYPE_IP);
    ASSERT_EQ(q->AnalyseAs(28, 0), FTYPE_UDP);
    // 0x4F sets a header length of 15 words (60 bytes) in a 28-byte frame, so both IP sum calls
    // refuse and leave the field at its old 0xF000.
    q->ip[0] = 0x4F;
    EXPECT_EQ(q->CheckIpChecksum(), 0);
    EXPECT_EQ(q->SetIpChecksum(), 0);
    EXPECT_EQ(kxGetBe16(q->ip + 10), 0xf000);
    EXPECT_EQ(q->CheckChecksums(), 0);

    // Without a frame end the TCP and ICMP lengths are unknown: nothing is summed.
    q->Invalidate();
    // Invalidate clears the frame end, so the TCP length is reported as invalid and the sums below
    // find no range.
    EXPECT_EQ(q->TcpLen(), KX_SIZE_INVALID_U16);
    EXPECT_EQ(q->SetTcpChecksum(), 0);
    EXPECT_EQ(q->CheckIcmpChecksum(), 0);
    kxPacketFree(&q);

    // A data-only packet has no headers to sum; the calls say so and do no harm.
    Packet_C *d = packetWith({1, 2, 3, 4}, 0, 0);
    ASSERT_EQ(d->AnalyseAs(4, 0), FTYPE_DATA);
    log.clear();
    // Both calls refuse a data-only packet, log the wrong data type and return 0 without changing
    // the frame.
    EXPECT_EQ(d->SetIpChecksum(), 0);
    EXPECT_EQ(d->CheckTcpChecksum(), 0);
    EXPECT_EQ(frameBytes(*d), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_NE(log.text.find("KX_PACK_ERROR: DEBUG: Packet_C::SetIpChecksum - wrong data type: 1 (should be ETH or IP)"),
              std::string::npos);
    kxPacketFree(&d);
}

TEST_F(Analysis, UdpChecksumZeroMeansNone)
{
    std::vector<uint8_t> b = hexBytes(kGolden[0].hex);
    Packet_C *p = packetWith(b, 0, 0, DTYPE_ETH);
    ASSERT_EQ(p->AnalyseAs(static_cast<int32_t>(b.size()), 0), FTYPE_UDP);
    // Bytes 6 and 7 of the UDP header are its checksum; 0 there means the sender gave none.
    p->udp[6] = 0;
    p->udp[7] = 0;
    p->userData[0] ^= 0xFF;   // whatever the data, no sum was sent
    EXPECT_EQ(p->CheckUdpChecksum(), 1);
    kxPacketFree(&p);
}

TEST_F(Analysis, CloneHasItsOwnBlockAndPositions)
{
    std::vector<uint8_t> b = hexBytes(kGolden[1].hex);
    Packet_C *p = packetWith(b, 12, 0, DTYPE_ETH);
    ASSERT_EQ(p->AnalyseAs(static_cast<int32_t>(b.size()), 0), FTYPE_UDP);
    // The 12 bytes before the frame are filled so that the block comparison below also covers the
    // preheader.
    std::memset(p->data, 0x5A, 12);
    Packet_C *c = nullptr;
    ASSERT_EQ(p->Clone(&c), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->data, p->data);
    EXPECT_EQ(c->size, p->size);
    EXPECT_EQ(c->FrameType(), FTYPE_UDP);
    EXPECT_EQ(c->DataType(), DTYPE_ETH);
    EXPECT_TRUE(c->IsValid());
    EXPECT_EQ(c->PreheaderSize(), 12);
    // Positions are compared by the bytes they point at, as each packet's positions lie in its own
    // block.
    EXPECT_EQ(at(*c, c->vlan), at(*p, p->vlan));
    EXPECT_EQ(at(*c, c->ip), at(*p, p->ip));
    EXPECT_EQ(at(*c, c->udp), at(*p, p->udp));
    EXPECT_EQ(at(*c, c->userData), at(*p, p->userData));
    EXPECT_EQ(at(*c, c->frameEnd), at(*p, p->frameEnd));
    EXPECT_EQ(std::vector<uint8_t>(c->data, c->data + c->size), std::vector<uint8_t>(p->data, p->data + p->size));
    // The payload is "abc"; writing the clone's copy must leave the original's 'a' unchanged.
    c->userData[0] = 0;
    EXPECT_EQ(p->userData[0], 'a');
    kxPacketFree(&c);

    p->Invalidate();
    Packet_C *none = p;
    // A packet without a valid frame is not cloned, and the output pointer is set to null even
    // though it held a packet before.
    EXPECT_EQ(p->Clone(&none), -1);
    EXPECT_EQ(none, nullptr);
    kxPacketFree(&p);
}

} // namespace
