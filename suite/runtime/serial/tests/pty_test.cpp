// A pseudo-terminal as COM1: frames cut by idle time as the event loop runs, a burst cut
// at the frame size, a full receive queue, and transmit onto the line.
#include "serial_env.h"
#include "temp_root.h"

#include <algorithm>
#include <ctime>

namespace {

std::vector<Frame> g_frames;

void collect(uint32_t port)
{
    for (auto &f : drain(port))
        g_frames.push_back(f);
}

int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Com1 : public SerialEnv {
protected:
    void SetUp() override
    {
        SerialEnv::SetUp();
        ASSERT_TRUE(pty.ok());
        root.mkdirs("/dev");
        ASSERT_EQ(::symlink(pty.slave.c_str(), root.at("/dev/ttyS0").c_str()), 0);
        g_frames.clear();
    }

    // Opens COM1 the way the server does: device by number, non-blocking transmit.
    void openCom1(uint32_t rate, uint16_t idleChars, SccRxHandler handler)
    {
        SccSettings_S *s = kxSccSettings(0);
        s->bitRate = rate;
        s->idleChars = idleChars;
        s->devIndex = 0;
        KxLogCapture quiet;     // a pty has no modem lines
        ASSERT_EQ(kxSccOpen(0, 0), 0);
        ASSERT_EQ(kxSccSetTxBlocking(0, 0), 0);
        ASSERT_EQ(kxSccInit(0), 0);
        kxSccSetRxHandler(handler, 0);
    }

    // Runs the event loop until pred holds (or a generous bound passes).
    template <typename Pred>
    bool runUntil(Pred pred, int boundMs = 10000)
    {
        int64_t end = nowMs() + boundMs;
        while (!pred()) {
            if (nowMs() > end)
                return false;
            kxSleepFor(20);
        }
        return true;
    }

    TempRoot root;
    Pty pty;
};

TEST_F(Com1, FramesEndAtIdleTime)
{
    // 192 characters at 9600 bit/s 8N1: 200 ms of silence ends a frame (long enough for
    // a loaded machine to hand over back-to-back writes as one burst).
    openCom1(9600, 192, collect);
    EXPECT_STREQ(kxSccSettings(0)->devName, "/dev/ttyS0");
    EXPECT_EQ(kxTimerGetIntervalMs(kxSccIdleTimer(0)->Id()), 200u);

    struct Step {
        std::vector<std::string> writes;    // written back to back
        std::vector<Frame> frames;          // what the silence after them yields
    } steps[] = {
        {{"1234567"}, {{"1234567", 2}}},
        {{"abc", "defg"}, {{"abcdefg", 2}}},
        {{std::string(1700, 'B')}, {{std::string(1600, 'B'), 0}, {std::string(100, 'B'), 2}}},
        {{std::string(1600, 'C')}, {{std::string(1600, 'C'), 0}}},
        {{"z"}, {{"z", 2}}},
    };
    for (auto &st : steps) {
        g_frames.clear();
        for (auto &w : st.writes)
            pty.send(w);
        size_t want = st.frames.size();
        ASSERT_TRUE(runUntil([&] { return g_frames.size() >= want; })) << st.writes[0].substr(0, 8);
        // Nothing more comes after the silence.
        kxSleepFor(250);
        EXPECT_EQ(g_frames, st.frames);
    }
    uint32_t counts[14];
    kxSccGetCounts(0, counts);
    EXPECT_EQ(counts[11], 6u);
}

TEST_F(Com1, SixthFrameDroppedWhileFiveWait)
{
    // A handler that leaves the frames queued.
    openCom1(9600, 20, [](uint32_t) {});
    MonSet_S mon;
    Mon_init(&mon);
    mon.mode = 'a';
    kxSccSetMon(0, &mon);
    KxLogCapture cap;
    for (int i = 0; i < 6; i++) {
        uint32_t before[14];
        kxSccGetCounts(0, before);
        size_t logged = cap.text.size();
        pty.send(std::string(1, static_cast<char>('0' + i)));
        ASSERT_TRUE(runUntil([&] {
            uint32_t now[14];
            kxSccGetCounts(0, now);
            return now[11] > before[11] || cap.text.find("No place", logged) != std::string::npos;
        }));
    }
    EXPECT_NE(cap.text.find("SCC: No place in receive queue -> packet is discarded.\n"), std::string::npos);
    auto frames = drain(0);
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(frames[static_cast<size_t>(i)].bytes, std::string(1, static_cast<char>('0' + i)));
}

TEST_F(Com1, TransmitReachesTheLine)
{
    openCom1(115200, 20, collect);
    std::string all;
    for (int n : {1, 100, 1600}) {
        std::string payload;
        for (int i = 0; i < n; i++)
            payload.push_back(static_cast<char>((i * 31 + n) & 0xFF));
        DBuf f;
        ASSERT_NE(f.Alloc(static_cast<uint16_t>(n)), nullptr);
        std::memcpy(f.data, payload.data(), payload.size());
        EXPECT_EQ(kxSccTx(0, &f), 0);
        EXPECT_EQ(pty.receive(payload.size()), payload);
    }
    uint32_t counts[14];
    kxSccGetCounts(0, counts);
    EXPECT_EQ(counts[12], 3u);
    EXPECT_EQ(counts[13], 0u);
}

// Counts the reads of the serial device (they still reach the descriptor).
class CountingDevice : public KxSerialDevice {
public:
    ssize_t Read(int fd, void *buf, size_t n) override
    {
        reads++;
        return ::read(fd, buf, n);
    }
    uint64_t reads = 0;
};

// The other end of the line goes away (an adapter unplugged; here the pseudo-terminal's
// master is closed): the port leaves the loop after one read instead of being read for
// ever, and once a device is at the path again it is opened with its settings and frames
// flow again.
TEST_F(Com1, HungUpDeviceLeavesTheLoopAndComesBack)
{
    CountingDevice dev;
    kxSerialDeviceSet(&dev);
    openCom1(9600, 20, collect);
    pty.send("abc");
    ASSERT_TRUE(runUntil([] { return g_frames.size() >= 1; }));
    EXPECT_EQ(g_frames[0].bytes, "abc");

    KxLogCapture cap;
    // The path goes first: once closed, the pseudo-terminal's number may be taken by another
    // process's, which this port must not open.
    ASSERT_EQ(::unlink(root.at("/dev/ttyS0").c_str()), 0);
    ::close(pty.master);
    pty.master = -1;
    ASSERT_TRUE(runUntil([] { return kxSccPort(0)->fd < 0; }, 3000));
    const uint64_t readsAtHangUp = dev.reads;
    // Half a second of the loop while the device is gone: no more reads.
    for (int i = 0; i < 25; i++)
        kxSleepFor(20);
    EXPECT_EQ(dev.reads, readsAtHangUp);
    // One line says so, with what the read gave (end of file or an error).
    EXPECT_EQ(cap.text.rfind("ERR: Serial device /dev/ttyS0 hung up (", 0), 0u) << cap.text;
    EXPECT_EQ(cap.text.find(". Trying to open it again every second.\n"), cap.text.size() - 40) << cap.text;
    EXPECT_EQ(std::count(cap.text.begin(), cap.text.end(), '\n'), 1) << cap.text;
    cap.clear();
    // Meanwhile the port counts as closed: transmit refuses.
    DBuf f;
    ASSERT_NE(f.Alloc(3), nullptr);
    std::memcpy(f.data, "out", 3);
    EXPECT_EQ(kxSccTx(0, &f), -1);

    // A new device at the same path.
    Pty again;
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(::symlink(again.slave.c_str(), root.at("/dev/ttyS0").c_str()), 0);
    ASSERT_TRUE(runUntil([&] { return cap.text.find("is open again") != std::string::npos; }, 5000)) << cap.text;
    EXPECT_EQ(cap.text, "INFO: Serial device /dev/ttyS0 is open again.\n");
    EXPECT_EQ(kxTimerGetIntervalMs(kxSccIdleTimer(0)->Id()), 20u);
    g_frames.clear();
    again.send("xyz");
    ASSERT_TRUE(runUntil([] { return g_frames.size() >= 1; }));
    EXPECT_EQ(g_frames, (std::vector<Frame>{{"xyz", 2}}));
    ASSERT_NE(f.Alloc(3), nullptr);
    std::memcpy(f.data, "out", 3);
    EXPECT_EQ(kxSccTx(0, &f), 0);
    EXPECT_EQ(again.receive(3), "out");
    // The line settings were applied again.
    struct termios t = again.attrs();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

    kxSccClose(0);
    kxSerialDeviceSet(nullptr);
}

} // namespace
