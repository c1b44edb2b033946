// Receive paths driven byte by byte through the fake device: the escape-framed stream of
// the driver-framed port and the size/idle cutting of the basic port, with the full-queue
// and no-buffer cases.
#include "serial_env.h"

namespace {

class Receive : public SerialEnv {
protected:
    // Opens port 0 with reads scripted through the fake.
    void open(int variant, uint16_t frameSize)
    {
        useFake().scriptReads = true;
        kxSccSettings(0)->frameSize = frameSize;
        KxLogCapture quiet;     // "/dev/null" has no terminal settings to read
        ASSERT_EQ(openOnNull(0, variant), 0);
    }
    // Hands one chunk to the port as one readable event.
    int feed(const std::string &chunk)
    {
        fake.reads.push_back(chunk);
        return kxSccFdHandler(0);
    }
    uint32_t overruns()
    {
        uint32_t o = 0, b = 0;
        kxSccGetRxErrors(0, &o, &b);
        return o;
    }
    uint32_t badEscapes()
    {
        uint32_t o = 0, b = 0;
        kxSccGetRxErrors(0, &o, &b);
        return b;
    }
};

struct StreamCase {
    const char *name;
    uint16_t frameSize;
    std::vector<std::string> chunks;
    std::vector<Frame> frames;
    uint32_t badEscapes;
};

TEST_F(Receive, EscapedStreamBecomesFrames)
{
    const std::string A1600(1600, 'A');
    const StreamCase cases[] = {
        {"data with an escaped 0x7E", 1600, {bytes({0x41, 0x42, 0x7E, 0x7E, 0x43, 0x7E, 0x01})},
         {{bytes({0x41, 0x42, 0x7E, 0x43}), 2}}, 0},
        {"end mark in a later read", 1600, {bytes({0x41, 0x42, 0x7E, 0x7E, 0x43, 0x7E}), bytes({0x01})},
         {{bytes({0x41, 0x42, 0x7E, 0x43}), 2}}, 0},
        {"escaped 0x7E split across reads", 1600, {bytes({0x41, 0x7E}), bytes({0x7E, 0x42, 0x7E, 0x01})},
         {{bytes({0x41, 0x7E, 0x42}), 2}}, 0},
        {"two breaks then an end mark", 1600, {bytes({0x7E, 0x02, 0x7E, 0x02, 0x7E, 0x01})},
         {{bytes({0, 0}), 1}, {"", 2}}, 0},
        {"data then a break", 1600, {bytes({0x41, 0x42, 0x7E, 0x02})}, {{"AB", 2}, {bytes({0}), 1}}, 0},
        {"breaks never exceed the frame buffer", 2,
         {bytes({0x7E, 0x02, 0x7E, 0x02, 0x7E, 0x02, 0x7E, 0x01})},
         {{bytes({0, 0}), 1}, {bytes({0}), 1}, {"", 2}}, 0},
        {"frame cut by size", 3, {"ABCDE" + bytes({0x7E, 0x01})}, {{"ABC", 0}, {"DE", 2}}, 0},
        {"mark behind escaped bytes of more than one frame", 4,
         {bytes({0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x01})},
         {{bytes({0x7E, 0x7E, 0x7E, 0x7E}), 0}, {bytes({0x7E}), 2}}, 0},
        // The mark lies further into the buffer than the frame size, but the data before it
        // fits one frame: it ends that frame now, not when more bytes arrive.
        {"mark behind escaped bytes that fit one frame", 4,
         {bytes({0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x01})},
         {{bytes({0x7E, 0x7E, 0x7E}), 2}}, 0},
        // The scanner must not keep an open escape across a cut: the 0x7E left behind
        // starts the next frame's end mark.
        {"cut just before an unpaired 0x7E", 2, {bytes({0x41, 0x42, 0x7E}), bytes({0x01})},
         {{"AB", 0}, {"", 2}}, 0},
        {"invalid escape dropped inside a frame", 1600, {bytes({0x41, 0x7E, 0x55, 0x42, 0x7E, 0x01})},
         {{"AB", 2}}, 1},
        {"invalid escapes only", 1600, {bytes({0x7E, 0x55, 0x7E, 0x00, 0x7E, 0x01})}, {{"", 2}}, 2},
        {"invalid escape split across reads", 1600, {bytes({0x43, 0x7E}), bytes({0x99, 0x44, 0x7E, 0x01})},
         {{"CD", 2}}, 1},
        {"frame size 0 is no limit", 0, {bytes({0x41, 0x7E, 0x01})}, {{"A", 2}}, 0},
        {"frame size 0 with a full buffer", 0, {std::string(4100, 'Z'), bytes({0x7E, 0x01})},
         {{std::string(4096, 'Z'), 0}, {"ZZZZ", 2}}, 0},
        {"exactly one frame before the mark", 1600, {A1600 + bytes({0x7E, 0x01})}, {{A1600, 2}, {"", 2}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(1, c.frameSize);
        std::vector<Frame> got;
        for (const auto &chunk : c.chunks) {
            feed(chunk);
            for (auto &f : drain(0))
                got.push_back(f);
        }
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(badEscapes(), c.badEscapes);
        EXPECT_EQ(kxSccPort(0)->rxFill, 0u);
        EXPECT_LT(fake.readCalls, 64u);
        kxSccClose(0);
        fake.readCalls = 0;
    }
}

TEST_F(Receive, ScannerResumesAndDecoderKeepsWhatIsIncomplete)
{
    // The scanner counts data bytes across calls and reports the first mark.
    uint8_t buf[16] = {0x41, 0x7E};
    uint32_t pos = 0, count = 0, pending = 0;
    int esc = 0;
    EXPECT_EQ(kxEscScan(buf, 2, &pos, &count, &pending, &esc), 1);
    EXPECT_EQ(esc, -1);
    EXPECT_EQ(pending, 1u);
    buf[2] = 0x7E;
    buf[3] = 0x42;
    buf[4] = 0x7E;
    buf[5] = 0x02;
    buf[6] = 0x43;
    EXPECT_EQ(kxEscScan(buf, 7, &pos, &count, &pending, &esc), 3);
    EXPECT_EQ(esc, 4);
    EXPECT_EQ(pos, 6u);

    // The decoder stops at the break after data and leaves it; an unpaired 0x7E stays.
    uint32_t fill = 7, breaks = 9, bad = 0;
    uint8_t out[16];
    EXPECT_EQ(kxEscDecode(buf, &fill, out, 16, &breaks, &bad), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), bytes({0x41, 0x7E, 0x42}));
    EXPECT_EQ(breaks, 0u);
    ASSERT_EQ(fill, 3u);
    EXPECT_EQ(buf[0], 0x7E);
    EXPECT_EQ(buf[1], 0x02);
    EXPECT_EQ(kxEscDecode(buf, &fill, out, 16, &breaks, &bad), 1u);
    EXPECT_EQ(breaks, 1u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(fill, 1u);

    uint8_t tail[] = {0x44, 0x7E};
    fill = 2;
    EXPECT_EQ(kxEscDecode(tail, &fill, nullptr, 100, &breaks, &bad), 1u);
    EXPECT_EQ(fill, 1u);
    EXPECT_EQ(tail[0], 0x7E);
    EXPECT_EQ(bad, 0u);
}

// Every received frame comes with a call of the handler, and the loop handler reports it.
TEST_F(Receive, HandlerCalledPerFrame)
{
    static std::vector<uint32_t> calls;
    calls.clear();
    open(1, 1600);
    kxSccSetRxHandler([](uint32_t port) { calls.push_back(port); }, 0);
    EXPECT_EQ(feed(bytes({0x41, 0x7E, 0x01, 0x42, 0x7E, 0x01})), 1);
    EXPECT_EQ(calls, std::vector<uint32_t>({0, 0}));
    EXPECT_EQ(feed(bytes({0x43})), 0);
    EXPECT_EQ(drain(0).size(), 2u);
    uint32_t counts[14];
    EXPECT_EQ(kxSccGetCounts(0, counts), 0);
    EXPECT_EQ(counts[11], 2u);
}

TEST_F(Receive, SixthFrameIsDroppedWhileFiveWait)
{
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        open(variant, variant == 0 ? 1 : 1600);
        MonSet_S mon;
        Mon_init(&mon);
        mon.mode = 'h';
        kxSccSetMon(0, &mon);
        KxLogCapture cap;
        // The basic port cuts every byte at frame size 1; the other sees one end mark each.
        for (char c : std::string("abcdef")) {
            if (variant == 0)
                feed(std::string(1, c));
            else
                feed(std::string(1, c) + bytes({0x7E, 0x01}));
        }
        EXPECT_NE(cap.text.find("SCC: No place in receive queue -> packet is discarded.\n"), std::string::npos);
        auto got = drain(0);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0].bytes, "a");
        EXPECT_EQ(got[4].bytes, "e");
        kxSccClose(0);
        Mon_init(&mon);
        kxSccSetMon(0, &mon);
    }
}

// Without pool blocks the bytes of the frame are dropped and counted; the read loop ends
// instead of queueing empty frames for the same bytes.
TEST_F(Receive, NoBuffersDropsTheFrame)
{
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        open(variant, 4);
        std::vector<uint8_t *> held;
        {
            KxLogCapture quiet;     // the pool reports every refusal
            while (uint8_t *p = kxDBufAlloc(4096))
                held.push_back(p);
            while (uint8_t *p = kxDBufAlloc(2))
                held.push_back(p);
            std::string in = variant == 0 ? "ABCD" : "ABC" + bytes({0x7E, 0x01});
            EXPECT_EQ(feed(in), 1);
        }
        EXPECT_EQ(overruns(), 1u);
        EXPECT_EQ(kxSccPort(0)->rxFill, 0u);
        EXPECT_EQ(kxSccRxQueue(0)->Count(), 0);
        EXPECT_LT(fake.readCalls, 8u);
        for (uint8_t *p : held)
            kxDBufFree(p);

        std::string in = variant == 0 ? "EFGH" : "EF" + bytes({0x7E, 0x01});
        feed(in);
        auto got = drain(0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, variant == 0 ? "EFGH" : "EF");
        kxSccClose(0);
        fake.readCalls = 0;
    }
}

// The basic port cuts by frame size as bytes arrive and ends a frame at the idle timer.
TEST_F(Receive, BasicPortCutsBySizeAndIdle)
{
    struct Case {
        const char *name;
        uint16_t frameSize;
        std::vector<std::string> chunks;   // each followed by one readable event
        std::vector<Frame> beforeIdle;
        std::vector<Frame> atIdle;
    } cases[] = {
        {"short frame ends at idle", 1600, {"1234567"}, {}, {{"1234567", 2}}},
        {"chunks join until idle", 1600, {"123", "4567"}, {}, {{"1234567", 2}}},
        {"1700-byte burst", 1600, {std::string(1700, 'x')}, {{std::string(1600, 'x'), 0}}, {{std::string(100, 'x'), 2}}},
        {"exact frame size", 5, {"abcde"}, {{"abcde", 0}}, {}},
        {"frame size 0: the buffer is the limit", 0, {std::string(5000, 'y')}, {{std::string(4096, 'y'), 0}},
         {{std::string(904, 'y'), 2}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(0, c.frameSize);
        for (auto &chunk : c.chunks)
            feed(chunk);
        EXPECT_EQ(drain(0), c.beforeIdle);
        kxSccIdleTimeout(0);
        EXPECT_EQ(drain(0), c.atIdle);
        kxSccIdleTimeout(0);
        EXPECT_TRUE(drain(0).empty());
        kxSccClose(0);
    }
}

} // namespace
