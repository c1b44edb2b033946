// One-second tick alignment on fake clocks, and the date/time conversions against the C
// library for every day of 1970..2099.
#include "loop_fixture.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "kx_loop_doubles.h"
#include "kx_tick.h"

namespace {

// One fake time drives both the library clock and the tick's CLOCK_MONOTONIC.
long g_resNs = 1;
// g_resNs and g_resRc are what the fake clock_getres reports; SetUp puts them back to a successful
// 1 ns.
int g_resRc = 0;
// Splits FakeClock::now, in microseconds, into a timespec; 12345000 us gives 12 s and 345000000
// ns.
int fakeGettime(clockid_t, struct timespec *ts)
{
    ts->tv_sec = static_cast<time_t>(FakeClock::now / 1000000);
    ts->tv_nsec = static_cast<long>(FakeClock::now % 1000000) * 1000;
    return 0;
}
// Fills ts from g_resNs even when it returns the failing g_resRc.
int fakeGetres(clockid_t, struct timespec *ts)
{
    ts->tv_sec = g_resNs / 1000000000;
    ts->tv_nsec = g_resNs % 1000000000;
    return g_resRc;
}

class TickTest : public FakeClockTest {
protected:
    void SetUp() override
    {
        FakeClockTest::SetUp();
        // Routes the tick's clock reads through the fakes; TearDown passes two nulls to undo this
        // before the base fixture tears down.
        kxTickSetClock(fakeGettime, fakeGetres);
        g_resNs = 1;
        g_resRc = 0;
    }
    void TearDown() override
    {
        kxTickSetClock(nullptr, nullptr);
        FakeClockTest::TearDown();
    }
};

std::vector<int64_t> g_tickTimes;
// Records the fake time at which each tick ran.
void onTick() { g_tickTimes.push_back(FakeClock::now); }

TEST_F(TickTest, AlignsEveryNinthTickToTheWholeSecond)
{
    // From 12.345 s the first tick is due at 13.001 s, 656 ms later, which is the interval checked
    // next.
    FakeClock::now = 12345000;    // 12.345 s
    SecondTimer_C st;
    g_tickTimes.clear();
    ASSERT_EQ(Setup_sec_tick(&st, onTick, 0), 0);
    EXPECT_EQ(kxTimerGetIntervalMs(st.timer.Id()), 656u);
    KxTimerInfo info;
    ASSERT_TRUE(kxTimerInspect(st.timer.Id(), &info));
    EXPECT_EQ(info.mark, 0x0100);
    // The loop serves every expiry 3 ms late; plain restarts carry the lateness along,
    // aligned restarts remove it.
    std::vector<uint32_t> intervals;
    // Each round jumps the clock to the current expiry plus 3 ms, runs one expiry pass and records
    // the interval the tick set for itself.
    for (int i = 0; i < 11; ++i) {
        KxTimerInfo t;
        ASSERT_TRUE(kxTimerInspect(st.timer.Id(), &t));
        FakeClock::now = static_cast<int64_t>(t.expiry.sec) * 1000000 + t.expiry.usec + 3000;
        kxTimersExpire();
        intervals.push_back(kxTimerGetIntervalMs(st.timer.Id()));
    }
    EXPECT_EQ(g_tickTimes.front(), 13004000) << "first tick at 13.001 s, served 3 ms late";
    // Worked: after eight plain restarts that each keep the 3 ms of lateness, tick 10 is due at
    // 22.025 s and served at 22.028 s, and the aligned restart to 23.001 s gives 973 ms.
    EXPECT_EQ(intervals, (std::vector<uint32_t>{997, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 973, 1000}));
    EXPECT_EQ(g_tickTimes.size(), 11u);
    EXPECT_EQ(st.Cleanup(), 0);
    EXPECT_TRUE(st.timer.IsStopped());

    // An offset moves every aligned tick.
    FakeClock::now = 20500000;
    SecondTimer_C off;
    ASSERT_EQ(Setup_sec_tick(&off, onTick, 250), 0);
    // From 20.5 s with offset 250 the tick lands at 21.251 s, 751 ms later: one millisecond past
    // the whole second plus the offset.
    EXPECT_EQ(kxTimerGetIntervalMs(off.timer.Id()), 751u);
    off.Cleanup();
}

TEST_F(TickTest, ClockResolutionLimits)
{
    // Resolutions up to 10 ms (10000000 ns) are accepted; one nanosecond more, a whole second or a
    // failing getres makes setup return -1.
    struct Case {
        int rc;
        long ns;
        int result;
    } cases[] = {
        {0, 1, 0},
        {0, 10000000, 0},
        {0, 10000001, -1},
        {0, 1000000000, -1},
        {-1, 1, -1},
    };
    for (const Case &c : cases) {
        g_resRc = c.rc;
        g_resNs = c.ns;
        SecondTimer_C st;
        EXPECT_EQ(Setup_sec_tick(&st, onTick, 0), c.result) << c.ns;
        // Only a setup that succeeded is cleaned up.
        if (c.result == 0)
            st.Cleanup();
    }
}

TEST(DateTime, EveryDayFrom1970To2099MatchesTheCLibrary)
{
    // 4102444800 is a whole number of days, so lastDay is 47482 and the loop covers every day
    // before it.
    const int64_t lastDay = (static_cast<int64_t>(4102444800LL) / 86400);   // 2100-01-01
    for (int64_t day = 0; day < lastDay; ++day) {
        // A different time of day for every day, the last second of the day among them.
        uint32_t t = static_cast<uint32_t>(day * 86400 + (day % 7 == 0 ? 86399 : (day * 7919) % 86400));
        DateTime_S dt;
        // Filled with 0xFF first, so a field the conversion leaves unset cannot match by chance.
        memset(&dt, 0xFF, sizeof dt);
        DateTime_FromSeconds(&dt, t);
        int64_t days = t / 86400;
        // Civil date from days since the epoch (proleptic Gregorian).
        int64_t z = days + 719468;
        int64_t era = z / 146097;
        int64_t doe = z - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t y = yoe + era * 400;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        int64_t mp = (5 * doy + 2) / 153;
        int64_t d = doy - (153 * mp + 2) / 5 + 1;
        int64_t m = mp < 10 ? mp + 3 : mp - 9;
        if (m <= 2)
            ++y;
        ASSERT_EQ(dt.year, y) << t;
        ASSERT_EQ(dt.month, m) << t;
        ASSERT_EQ(dt.day, d) << t;
        ASSERT_EQ(dt.hour, t % 86400 / 3600) << t;
        ASSERT_EQ(dt.min, t % 3600 / 60) << t;
        ASSERT_EQ(dt.sec, t % 60) << t;
        // Day 0 was a Thursday, so days + 4 mod 7 gives 0 on Sundays, as tm_wday counts them.
        ASSERT_EQ(dt.wday, (days + 4) % 7) << t;
        // gmtime_r and timegm are only compared where time_t is 64 bits wide.
        if (sizeof(time_t) == 8) {
            time_t tt = static_cast<time_t>(t);
            struct tm tm;
            ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
            ASSERT_EQ(dt.year, tm.tm_year + 1900) << t;
            ASSERT_EQ(dt.month, tm.tm_mon + 1) << t;
            ASSERT_EQ(dt.day, tm.tm_mday) << t;
            ASSERT_EQ(dt.wday, tm.tm_wday) << t;
            ASSERT_EQ(dt.yday, tm.tm_yday) << t;
            ASSERT_EQ(static_cast<int64_t>(DateTime_ToSeconds(&dt)), static_cast<int64_t>(timegm(&tm))) << t;
        }
        // The round trip back to seconds must give t on every platform.
        ASSERT_EQ(DateTime_ToSeconds(&dt), t) << t;
    }
}

TEST(DateTime, KnownDatesFormattingAndSummerTime)
{
    struct Known {
        uint32_t t;
        const char *text;
        uint16_t wday;
        uint16_t yday;
    } known[] = {
        {0, "1970-01-01 00:00:00", 4, 0},
        {951782400, "2000-02-29 00:00:00", 2, 59},
        {1711846800, "2024-03-31 01:00:00", 0, 90},
        {4102444799u, "2099-12-31 23:59:59", 4, 364},
    };
    for (const Known &k : known) {
        DateTime_S dt;
        DateTime_FromSeconds(&dt, k.t);
        char buf[24];
        memset(buf, '#', sizeof buf);
        // Exactly 19 characters of room: the text fills them, the end pointer is returned and no
        // terminator is written.
        char *end = DateTime_Format(&dt, buf, 19);
        EXPECT_EQ(end, buf + 19);
        EXPECT_EQ(std::string(buf, 19), k.text);
        EXPECT_EQ(buf[19], '#') << "no NUL written";
        EXPECT_EQ(dt.wday, k.wday) << k.text;
        EXPECT_EQ(dt.yday, k.yday) << k.text;
        memset(buf, '#', sizeof buf);
        // With 18 the function returns buf itself and writes nothing.
        EXPECT_EQ(DateTime_Format(&dt, buf, 18), buf);
        EXPECT_EQ(buf[0], '#') << "room below 19 writes nothing";
    }
    char two[3] = {0, 0, 0};
    // Writes two zero-padded digits and returns the position after them.
    EXPECT_EQ(DateTime_Put2(two, 7), two + 2);
    EXPECT_STREQ(two, "07");

    // Last Sundays of March and October at 01:00 UTC, including months whose 31st is a
    // Sunday itself.
    struct Dst {
        int32_t year;
        const char *start;
        const char *end;
    } dst[] = {
        {2024, "2024-03-31 01:00:00", "2024-10-27 01:00:00"},
        {2019, "2019-03-31 01:00:00", "2019-10-27 01:00:00"},
        {2021, "2021-03-28 01:00:00", "2021-10-31 01:00:00"},
        {2000, "2000-03-26 01:00:00", "2000-10-29 01:00:00"},
        {1996, "1996-03-31 01:00:00", "1996-10-27 01:00:00"},
        {2099, "2099-03-29 01:00:00", "2099-10-25 01:00:00"},
    };
    for (const Dst &d : dst) {
        DateTime_S rec;
        DateTime_S out;
        char buf[19];
        // Dst_Start is expected to leave 31 March in rec, whichever Sunday it returns, and the
        // seconds it returns must fall on a Sunday (wday 0).
        uint32_t s = Dst_Start(&rec, 0, d.year);
        EXPECT_EQ(rec.day, 31);
        EXPECT_EQ(rec.month, 3);
        DateTime_FromSeconds(&out, s);
        EXPECT_EQ(out.wday, 0);
        DateTime_Format(&out, buf, 19);
        EXPECT_EQ(std::string(buf, 19), d.start);
        // Dst_End reuses rec and is expected to leave month 10 in it.
        uint32_t e = Dst_End(&rec, 0, d.year);
        DateTime_FromSeconds(&out, e);
        DateTime_Format(&out, buf, 19);
        EXPECT_EQ(std::string(buf, 19), d.end);
        EXPECT_EQ(rec.month, 10);
    }
    // One hour in seconds for these arguments.
    EXPECT_EQ(Dst_Shift(0, 0), 3600);
}

} // namespace
