// Traffic monitor: header and dump texts against golden lines with a fixed clock.
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_monitor.h"
#include "kx_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// 2024-03-31 01:00:00 UTC and 123456 us.
void fixedClock(struct timeval *tv)
{
    // The instant and the microseconds are fixed so every header line below can be compared as
    // exact text, including all six fractional digits.
    tv->tv_sec = 1711846800;
    tv->tv_usec = 123456;
}

// Each test in this fixture runs with fixedClock installed, and TearDown hands nullptr to
// Mon_set_clock after every test.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override { Mon_set_clock(fixedClock); }
    void TearDown() override { Mon_set_clock(nullptr); }
};

TEST_F(Monitor, SettingsCheckAndSwitch)
{
    MonSet_S m;
    Mon_init(&m);
    EXPECT_EQ(m.mode, 0);
    // Mon_init leaves the window unbounded: length is the largest int32_t, start 0, and mode 0,
    // which the table below shows counts as off.
    EXPECT_EQ(m.length, 0x7FFFFFFF);
    EXPECT_EQ(m.start, 0);
    EXPECT_EQ(m.descriptor, 1);
    struct Case {
        uint8_t mode;
        int32_t length, start;
        int check;
        bool on;
    } cases[] = {
        {'h', 10, 0, 0, true},  {'a', 10, 0, 0, true},   {'b', 0, 5, 0, true},  {'-', 10, 0, 0, false},
        {0, 10, 0, 0, false},   {'x', 10, 0, -1, false}, {'h', 10, -1, -2, true}, {'h', -1, -1, -3, true},
        {'H', 1, 1, -1, false},
    };
    // Mon_check gives 0 or a negative code: -1 for an unknown mode ('x', or 'H', so letters are
    // case sensitive), -2 for a negative start, -3 when the length is negative too. Mon_is_on
    // depends on the mode alone: 'h', 'a' and 'b' are on even when the check fails.
    for (auto &c : cases) {
        // Aggregate order is mode, length, start, then descriptor 1.
        MonSet_S s = {c.mode, c.length, c.start, 1};
        EXPECT_EQ(Mon_check(&s), c.check) << c.mode << " " << c.length << " " << c.start;
        EXPECT_EQ(Mon_is_on(&s), c.on) << c.mode;
    }
}

TEST_F(Monitor, HeaderLines)
{
    MonSet_S m;
    Mon_init(&m);
    struct Case {
        std::function<void()> call;
        const char *text;
    } cases[] = {
        {[&] { Mon_header("/dev/ttyS1", "com-rx", 12, 0, 1, &m); },
         "2024-03-31 01:00:00.123456 com-rx /dev/ttyS1 n:0 l:12\n"},
        {[&] { Mon_header("/dev/ttyS0", "init ", 0, 1, 0, &m); }, "2024-03-31 01:00:00.123 init  /dev/ttyS0 n:1 l:0\n"},
        {[&] { Mon_header("peer", "svc-tx", 65535, 1, &m); }, "2024-03-31 01:00:00.123456 svc-tx peer l:65535\n"},
        {[&] { Mon_header_ip(0xC0A80001, 502, "eth-tcp-rx", 7, 1, &m); },
         "2024-03-31 01:00:00.123456 eth-tcp-rx 192.168.0.1:502 l:7\n"},
        {[&] { Mon_header_ip(0x7F000001, 65535, "ipr-tx", 3, 4, 0, &m); },
         "2024-03-31 01:00:00.123 ipr-tx 127.0.0.1:65535 n:4 l:3\n"},
    };
    // In these calls the argument before &m picks the timestamp precision: 1 gives microseconds
    // (.123456), 0 milliseconds (.123), and only the forms that take a number print "n:". Each
    // header must arrive as exactly three log writes.
    for (auto &c : cases) {
        KxLogCapture cap;
        c.call();
        EXPECT_EQ(cap.text, c.text);
        EXPECT_EQ(cap.writes, 3u);
    }

    // A name longer than the line buffer is cut where the buffer ends.
    KxLogCapture cap;
    Mon_header(std::string(300, 'n').c_str(), "rx", 1, 0, 1, &m);
    // The captured text totals 128 characters, far shorter than the 300-character name alone.
    EXPECT_EQ(cap.text.size(), 27u + 2u + 99u);
}

struct DumpCase {
    const char *name;
    uint8_t mode;
    int32_t start, length;
    std::vector<uint8_t> data;
    uint32_t offset;
    int32_t count;
    const char *text;
};

TEST_F(Monitor, DumpWindows)
{
    const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // In 'h' mode bytes pair up by position, a leading " ... " marks bytes skipped by start and a
    // trailing one bytes cut by length. For example, start 1 over {1,2,3,4} skips 01, prints 02
    // alone to regain an even position, then 0304. Count 0 dumps to the buffer's end, a larger
    // count is capped at it, and a start at or past the data prints nothing.
    const DumpCase cases[] = {
        {"hex cut at the window", 'h', 0, 8, ten, 0, 0, "0102 0304 0506 0708  ... \n"},
        {"hex from an odd start", 'h', 1, 0x7FFFFFFF, {1, 2, 3, 4}, 0, 0, " ... 02 0304 \n"},
        {"hex odd length", 'h', 0, 0x7FFFFFFF, {0xAB, 0xCD, 0xEF}, 0, 0, "ABCD EF \n"},
        {"both", 'b', 0, 0x7FFFFFFF, {0x41, 0x42}, 0, 0, "AB\n4142 \n"},
        {"characters with both marks", 'a', 2, 3, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 0, 0, " ... cde ... \n"},
        {"offset into the buffer", 'h', 0, 0x7FFFFFFF, ten, 6, 0, "0708 090A \n"},
        {"count inside the window", 'h', 1, 4, ten, 2, 3, " ... 04 05 \n"},
        {"count beyond the window", 'h', 0, 2, ten, 0, 5, "0102  ... \n"},
        {"count equal to the window", 'h', 0, 2, ten, 0, 2, "0102 \n"},
        {"start beyond the count", 'h', 3, 10, ten, 0, 3, ""},
        {"start beyond the buffer", 'h', 10, 10, ten, 0, 0, ""},
        {"window size 0", 'h', 0, 0, ten, 0, 0, ""},
        {"monitor off", '-', 0, 10, ten, 0, 0, ""},
        {"mode 0", 0, 0, 10, ten, 0, 0, ""},
        // The monitored data never reaches past the buffer, whatever the count says.
        {"count larger than the buffer", 'h', 0, 0x7FFFFFFF, {1, 2, 3}, 0, 100, "0102 03 \n"},
        {"count larger than the rest", 'a', 1, 0x7FFFFFFF, {'x', 'y', 'z'}, 1, 50, " ... z\n"},
        {"offset past the buffer", 'b', 0, 10, {1, 2}, 70000, 0, ""},
    };
    for (const auto &c : cases) {
        // The bytes live in a heap block of exactly their size.
        std::vector<uint8_t> block(c.data);
        DBuf f;
        f.data = block.empty() ? nullptr : block.data();
        f.size = static_cast<uint16_t>(block.size());
        MonSet_S m = {c.mode, c.length, c.start, 1};
        KxLogCapture cap;
        Mon_dump(&f, &m, c.offset, c.count);
        EXPECT_EQ(cap.text, c.text) << c.name;
    }
}

// A frame buffer is dumped from its user data on, whatever lies in front of it.
TEST_F(Monitor, PacketUserData)
{
    // Packet setup needs the buffer pool, and the inner scope frees p before kxDBufCleanup runs.
    ASSERT_EQ(kxDBufSetup(), 0);
    {
        uint8_t bytes[] = {0x10, 0x20, 0x30};
        DBuf b;
        b.data = bytes;
        b.size = 3;
        Packet_C p;
        ASSERT_EQ(p.SetupFrom(b, 8, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
        std::memset(p.data, 0xEE, 8);   // the preheader is never shown
        MonSet_S m = {'h', 0x7FFFFFFF, 0, 1};
        KxLogCapture cap;
        Mon_dump_packet(&p, &m);
        EXPECT_EQ(cap.text, "1020 30 \n");
        cap.clear();
        Packet_C empty;
        // A default-constructed packet has no user data, so nothing is written.
        Mon_dump_packet(&empty, &m);
        EXPECT_EQ(cap.text, "");
        p.Free();
    }
    kxDBufCleanup(0);
}

TEST_F(Monitor, BreakLinesAndRawWrite)
{
    MonSet_S m;
    Mon_init(&m);
    KxLogCapture cap;
    Mon_break_rx(2, &m);
    Mon_break_tx(4, 2, &m);
    EXPECT_EQ(Mon_write(5, "raw\x01", 4), 0);
    // Break lines are framed by newlines and carry the counts given, while Mon_write passes its
    // bytes through unchanged, control byte included, and returns 0.
    EXPECT_EQ(cap.text, std::string("\n2 BREAK received\n\nSending BREAK 4 chars 2ms\nraw\x01"));
}

} // namespace
