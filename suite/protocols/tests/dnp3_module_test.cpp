// The DNP3 module through the module fixture: the rebuild machine on every chunking of valid
// streams (split points, three-way splits, noise in front), the Part's example frames, the
// 292-byte frame, damaged frames, broadcasts and the network side. Every test gives the pool
// back.
#include "module_fixture.h"

#include "prot_dnp3.h"
#include "test_frames.h"

using namespace kxsp;
using kxtestframes::dnp3;

namespace {

Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

class Dnp3 : public ModuleFixture {
protected:
    Prot_DNP3 *buildDnp3(std::vector<std::string> extra = {})
    {
        return dynamic_cast<Prot_DNP3 *>(build(PROT_TYPE_DNP3, extra));
    }
};

} // namespace

TEST_F(Dnp3, ExampleFramesAndTheirCrcs)
{
    const Bytes headerOnly = {0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04, 0xE9, 0x21};
    const Bytes threeBytes = {0x05, 0x64, 0x08, 0xC4, 0x01, 0x00, 0x00, 0x04,
                              0xA4, 0xCF, 0xC0, 0xC1, 0x01, 0x23, 0x0B};
    EXPECT_EQ(dnp3(0xC0, 1, 0x0400, {}), headerOnly);
    EXPECT_EQ(dnp3(0xC4, 1, 0x0400, {0xC0, 0xC1, 0x01}), threeBytes);

    Prot_DNP3 *p = buildDnp3();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OutMode, OUT_TRANSLATE);
    EXPECT_EQ(p->CheckNetNo, 0);
    const Bytes longest = dnp3(0x44, 0x1234, 0x0002, counting(250));
    ASSERT_EQ(longest.size(), 292u);
    for (const Bytes &f : {headerOnly, threeBytes, longest}) {
        clearOut();
        fromDevice(f);
        const std::vector<SentFrame> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, f);
        EXPECT_EQ(out[0].protAddr, static_cast<uint32_t>(f[4] | (f[5] << 8)));
        EXPECT_EQ(p->RebuildState, 0u);
    }
}

TEST_F(Dnp3, EverySplitRebuildsTheFrameOnce)
{
    Prot_DNP3 *p = buildDnp3();
    ASSERT_NE(p, nullptr);
    // Noise in front, "05 05 64" that is no start, then frames of every block layout.
    const Bytes noise = {0x00, 0x64, 0x05, 0x05, 0x64, 0xFF, 0x05, 0x00};
    const std::vector<Bytes> frames = {
        dnp3(0xC0, 1, 0x0400, {}),                  // header only
        dnp3(0x44, 3, 4, counting(3)),              // one short block
        dnp3(0x44, 3, 4, counting(16)),             // one full block
        dnp3(0x44, 3, 4, counting(40)),             // two full blocks and a short one
        dnp3(0x44, 3, 4, counting(250)),            // the longest frame
    };
    for (const Bytes &frame : frames) {
        SCOPED_TRACE(frame.size());
        Bytes stream = noise;
        stream.insert(stream.end(), frame.begin(), frame.end());
        for (size_t i = 1; i < stream.size(); i++) {
            clearOut();
            fromDevice(slice(stream, 0, i));
            fromDevice(slice(stream, i, stream.size()));
            const std::vector<SentFrame> out = sent();
            ASSERT_EQ(out.size(), 1u) << "split at " << i;
            ASSERT_EQ(out[0].bytes, frame) << "split at " << i;
        }
        // Three pieces, on a frame small enough to try every pair of cuts.
        if (stream.size() <= 70) {
            for (size_t i = 1; i < stream.size(); i++)
                for (size_t j = i + 1; j < stream.size(); j++) {
                    clearOut();
                    fromDevice(slice(stream, 0, i));
                    fromDevice(slice(stream, i, j));
                    fromDevice(slice(stream, j, stream.size()));
                    ASSERT_EQ(sent().size(), 1u) << "cuts at " << i << ", " << j;
                }
        }
        // One byte at a time.
        clearOut();
        for (uint8_t b : stream)
            fromDevice({b});
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].bytes, frame);
    }
}

TEST_F(Dnp3, DamagedFramesAreSkippedAndTheSearchGoesOn)
{
    Prot_DNP3 *p = buildDnp3();
    ASSERT_NE(p, nullptr);
    const Bytes good = dnp3(0x44, 7, 8, counting(20));
    Bytes badHeader = good;
    badHeader[8] ^= 0x01;
    Bytes badBlock = good;
    badBlock[12] ^= 0x80;
    Bytes badLastBlock = good;
    badLastBlock[good.size() - 3] ^= 0x01;
    Bytes shortLen = dnp3(0x44, 7, 8, {});
    shortLen[2] = 4;    // LEN below 5, its header CRC made right
    const uint16_t c = Prot_DNP3::Crc(shortLen.data(), 8);
    shortLen[8] = static_cast<uint8_t>(c);
    shortLen[9] = static_cast<uint8_t>(c >> 8);
    for (const Bytes &bad : {badHeader, badBlock, badLastBlock, shortLen}) {
        clearOut();
        Bytes stream = bad;
        stream.insert(stream.end(), good.begin(), good.end());
        fromDevice(stream);
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].bytes, good);
        EXPECT_EQ(p->RebuildState, 0u);
    }
    // "05 05 64": the second 0x05 is taken in state 1, so no start follows it.
    clearOut();
    Bytes stray = {0x05};
    stray.insert(stray.end(), good.begin(), good.end());
    fromDevice(stray);
    EXPECT_TRUE(sent().empty());
    fromDevice(good);
    EXPECT_EQ(sent().size(), 1u);

    // A frame cut short stays in the machine until more bytes come; nothing times it out.
    clearOut();
    fromDevice(slice(good, 0, 15));
    advance(60000);
    fromDevice(slice(good, 15, good.size()));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Dnp3, BroadcastRangeAndSetting)
{
    struct Case {
        bool on;
        uint16_t dst;
        bool bcast;
    } cases[] = {
        {true, 0xFFFD, true}, {true, 0xFFFE, true}, {true, 0xFFFF, true},
        {true, 0xFFFC, false}, {false, 0xFFFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dst);
        Prot_DNP3 *p = buildDnp3({std::string("ComP_DNP3.0.COM_PROT_BC=") + (c.on ? "1" : "0")});
        ASSERT_NE(p, nullptr);
        clearOut();
        const Bytes f = dnp3(0x44, c.dst, 1, counting(2));
        fromDevice(f);
        const std::vector<SentFrame> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bcast, c.bcast);
        EXPECT_EQ(out[0].bytes, f);
        // A broadcast from the network reaches the serial port only with broadcasts on.
        fromNetBcast(f);
        EXPECT_EQ(device().size(), c.on ? 1u : 0u);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Dnp3, NetworkSideChecksTheHeaderOnly)
{
    Prot_DNP3 *p = buildDnp3({"ComTtMasking.0.COM_PROT_CHECK_SRCIP_F=0"});
    ASSERT_NE(p, nullptr);
    const Bytes good = dnp3(0x44, 7, 8, counting(20));
    Bytes badBlock = good;
    badBlock[12] ^= 0x80;
    Bytes badHeader = good;
    badHeader[9] ^= 0x01;
    fromNet(good);
    fromNet(badBlock);          // written: the data blocks are not examined
    fromNet(badHeader);         // dropped
    fromNet(slice(good, 0, 9)); // 9 bytes: dropped
    fromNet(slice(good, 0, 10));
    fromNet(good, 1);           // frame type 1: dropped
    EXPECT_EQ(device(), (std::vector<Bytes>{good, badBlock, slice(good, 0, 10)}));
    EXPECT_EQ(p->MQ.Count(), 0);
}
