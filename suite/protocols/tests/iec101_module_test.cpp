// The IEC 60870-5-101 module through the module fixture: cutting chunks into frames, the four
// address modes with their broadcasts, every frame length, the frame checks and the network
// side. Every test gives the pool back.
#include "iec101_fixture.h"

using namespace kxsp;
using kxtestframes::fixed;
using kxtestframes::variable;

namespace {

// Takes a by value and appends b, so the caller's bytes stay unchanged and the result is a
// followed by b.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(Iec101, ChunksAreCutIntoFramesInOrder)
{
    const Bytes fix = fixed({0x49, 0x01});
    const Bytes var = variable({0x53, 0x01, 0x64, 0x01});
    // One chunk holds the single byte E5, a fixed frame and a variable frame back to back, so
    // every frame boundary has to be found inside a single chunk.
    const Bytes chunk = cat(cat({0xE5}, fix), var);
    for (int mode : {IEC101_MASTER, IEC101_SLAVE}) {
        SCOPED_TRACE(mode);
        Prot_IEC101 *p = buildIec(mode, IEC_MODE_IEC101);
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(chunk);
        std::vector<Bytes> out;
        for (const SentFrame &f : sent()) {
            // Each frame cut from the serial side goes to the network with frame type 1.
            EXPECT_EQ(f.type, 1);
            out.push_back(f.bytes);
        }
        // E5 only in slave role.
        if (mode == IEC101_SLAVE)
            EXPECT_EQ(out, (std::vector<Bytes>{{0xE5}, fix, var}));
        else
            EXPECT_EQ(out, (std::vector<Bytes>{fix, var}));
        // An incomplete frame at the end of a chunk is discarded.
        clearOut();
        // The variable frame lacks its end byte, so the one frame sent is the fixed frame in front
        // of it.
        fromDevice(cat(fix, Bytes(var.begin(), var.end() - 1)));
        EXPECT_EQ(sent().size(), 1u);
        // Each role gets its own unit: the unit is torn down and its buffers returned to the pool
        // before the next build.
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Iec101, AddressModesAndBroadcasts)
{
    // In these cases the 2B address is read low byte first (34 12 gives 0x1234), and TELEGYR and
    // SINAUT take it from the byte before the control byte. A 0xFF address byte marks a broadcast
    // in IEC101 and 2B, and 0x00 does in SINAUT. TELEGYR reports 0xFF as an ordinary address.
    struct Case {
        const char *name;
        int addrMode;
        Bytes frame;
        int addr;       // -2: broadcast
    } cases[] = {
        {"IEC101 fixed", IEC_MODE_IEC101, fixed({0x49, 0x07}), 7},
        {"IEC101 fixed broadcast", IEC_MODE_IEC101, fixed({0x49, 0xFF}), -2},
        {"IEC101 variable", IEC_MODE_IEC101, variable({0x53, 0x09, 0x64}), 9},
        {"2B fixed", IEC_MODE_2B, fixed({0x49, 0x34, 0x12}), 0x1234},
        {"2B fixed broadcast", IEC_MODE_2B, fixed({0x49, 0x34, 0xFF}), -2},
        {"2B variable", IEC_MODE_2B, variable({0x53, 0x34, 0x02, 0x64}), 0x0234},
        {"TELEGYR", IEC_MODE_TELEGYR, fixed({0x00, 0x49}), 0},
        {"TELEGYR never broadcast", IEC_MODE_TELEGYR, variable({0xFF, 0x11}), 0xFF},
        {"SINAUT", IEC_MODE_SINAUT, fixed({0x21, 0x49}), 0x21},
        {"SINAUT broadcast", IEC_MODE_SINAUT, variable({0x00, 0x11}), -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_IEC101 *p = buildIec(IEC101_MASTER, c.addrMode);
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(c.frame);
        const std::vector<SentFrame> out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, c.frame);
        EXPECT_EQ(out[0].bcast, c.addr == -2);
        // Only unicast cases carry an address to compare; -2 only selects the broadcast
        // expectation above.
        if (c.addr >= 0) {
            EXPECT_EQ(out[0].protAddr, static_cast<uint32_t>(c.addr));
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Iec101, EveryLengthAndEveryCut)
{
    Prot_IEC101 *p = buildIec(IEC101_MASTER, IEC_MODE_IEC101);
    ASSERT_NE(p, nullptr);
    // The INFO lines checked below are captured at this verbosity.
    kxCtx().verbApp = 3;
    for (int L = 0; L <= 255; L++) {
        Bytes user(static_cast<size_t>(L));
        for (int i = 0; i < L; i++)
            user[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3 + 1);
        const Bytes f = variable(user);
        clearOut();
        KxLogCapture cap;
        fromDevice(f);
        // The address (b2) needs two user bytes: shorter frames are invalid, not read past.
        EXPECT_EQ(sent().size(), L >= 2 ? 1u : 0u) << L;
        if (L < 2) {
            EXPECT_TRUE(has(cap.text, "INFO: Invalid var frame\n")) << cap.text;
        }
        // Each prefix arrives as its own chunk, and incomplete frames at a chunk's end are
        // discarded. None of the prefixes adds a frame, so the count must stay where the whole
        // frame left it.
        for (size_t cut = 1; cut < f.size(); cut++) {
            fromDevice(Bytes(f.begin(), f.begin() + static_cast<long>(cut)));
        }
        EXPECT_EQ(sent().size(), L >= 2 ? 1u : 0u) << L;
    }
    // Address mode 1 on 68 00 00 68 CS 16: no b3 to read.
    ASSERT_EQ(Protocol_cleanup(), 0);
    p = buildIec(IEC101_MASTER, IEC_MODE_2B);
    ASSERT_NE(p, nullptr);
    clearOut();
    KxLogCapture cap;
    fromDevice(variable({}));
    // Two user bytes are enough in IEC101 mode but not in 2B mode, whose address needs a third.
    fromDevice(variable({0x53, 0x01}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(has(cap.text, "INFO: Invalid var frame\n")) << cap.text;
}

TEST_F(Iec101, DamagedFrames)
{
    kxCtx().verbApp = 3;
    Prot_IEC101 *p = buildIec(IEC101_MASTER, IEC_MODE_IEC101);
    ASSERT_NE(p, nullptr);
    const Bytes var = variable({0x53, 0x01, 0x64, 0x01});
    // The variable frame is 68 L L 68, four user bytes, the sum at 8 and the end at 9. badSum and
    // badEnd spoil the tail. badLen makes the two lengths differ (5 against 4), and badStart
    // changes the second start byte.
    Bytes badSum = var;
    badSum[8] ^= 0x01;
    Bytes badEnd = var;
    badEnd[9] = 0x17;
    Bytes badLen = var;
    badLen[2] = 5;
    Bytes badStart = var;
    badStart[3] = 0x69;
    // The fixed frame is 10 49 01 CS 16, so byte 3 is its sum.
    Bytes fixSum = fixed({0x49, 0x01});
    fixSum[3] ^= 0x01;
    struct Case {
        Bytes frame;
        const char *line;   // null: dropped while cutting, silently
    } cases[] = {
        {badSum, "INFO: Invalid var frame\n"}, {badEnd, "INFO: Invalid var frame\n"},
        {badLen, nullptr}, {badStart, nullptr}, {fixSum, "INFO: Invalid fix frame\n"}, {{0x77, 0x10}, nullptr},
    };
    for (const Case &c : cases) {
        clearOut();
        KxLogCapture cap;
        fromDevice(c.frame);
        EXPECT_TRUE(sent().empty());
        if (c.line) {
            EXPECT_TRUE(has(cap.text, c.line)) << cap.text;
        } else {
            // Frames rejected while cutting leave no "Invalid" line at all. Only sum and end
            // errors found after cutting are logged.
            EXPECT_FALSE(has(cap.text, "INFO: Invalid")) << cap.text;
        }
    }
}

TEST_F(Iec101, NetworkSideTakesFrameTypes0And1)
{
    Prot_IEC101 *p = buildIec(IEC101_SLAVE, IEC_MODE_IEC101);
    ASSERT_NE(p, nullptr);
    const Bytes f = fixed({0x49, 0x01});
    fromNet(f, 0);
    fromNet(f, 1);
    fromNet(f, 2);
    // An empty datagram is dropped even with type 1, as is type 2, so two copies of f reach the
    // device.
    fromNet({}, 1);
    EXPECT_EQ(device(), (std::vector<Bytes>{f, f}));
    // Slave role: broadcasts only when allowed; master role passes them.
    KxLogCapture cap;
    kxCtx().verbApp = 4;
    // This slave unit was built without broadcasts enabled, so the device list stays at two.
    fromNetBcast(f, 1);
    EXPECT_EQ(device().size(), 2u);
    EXPECT_TRUE(has(cap.text, "DBG: m_inp: Drop frame. Receive bcasts not allowed.\n")) << cap.text;
    ASSERT_EQ(Protocol_cleanup(), 0);
    p = buildIec(IEC101_MASTER, IEC_MODE_IEC101);
    ASSERT_NE(p, nullptr);
    // After clearOut the master's device list can hold only this broadcast.
    clearOut();
    fromNetBcast(f, 1);
    EXPECT_EQ(device(), std::vector<Bytes>{f});
}
