/*
 * Keeps a one-second callback in step with whole seconds of CLOCK_MONOTONIC, and converts between
 * seconds since 1970 and calendar fields. Setup_sec_tick checks the clock's resolution and starts
 * a timer whose handler, Tick, restarts it before calling the callback, re-aligning it with
 * NextDelay on every ninth restart. The calendar code treats every fourth year as a leap year and
 * 1970-01-01 as a Thursday, and the summer-time bounds are built on DateTime_ToSeconds.
 */
#include "kx_tick.h"

#include "kx_loop_seams.h"

namespace {

const uint16_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

inline bool leap(int32_t year) { return year % 4 == 0; }

uint32_t lastSunday(DateTime_S *dt, int32_t year, uint16_t month)
{
    dt->sec = 0;
    dt->min = 0;
    dt->hour = 1;
    dt->day = 31;
    dt->month = month;
    dt->year = year;
    uint32_t s = DateTime_ToSeconds(dt);
    // Day 0 was a Thursday (4, with 0 as Sunday). Stepping back by the 31st's weekday lands on the
    // month's last Sunday, still at 01:00.
    dt->wday = static_cast<uint16_t>((s / 86400 + 4) % 7);
    return s - static_cast<uint32_t>(dt->wday) * 86400u;
}

} // namespace

uint32_t SecondTimer_C::NextDelay() const
{
    struct timespec ts;
    long ns = 0;
    if (kxSeamTickGettime(CLOCK_MONOTONIC, &ts) == 0)
        ns = ts.tv_nsec;
    // Example: tv_nsec 250 400 000 gives 1000 - 250 + 1 + offset = 751 + offset ms. A failed read
    // counts as 0 ns.
    return static_cast<uint32_t>(1000 - ns / 1000000 + offset + 1);
}

void SecondTimer_C::Tick(void *self)
{
    SecondTimer_C *st = static_cast<SecondTimer_C *>(self);
    // Setup leaves ticks at 8, so the first tick aligns. ticks then runs 0..8, giving one aligned
    // restart followed by eight restarts of 1000 ms.
    if (st->ticks > 7) {
        st->timer.StartMs(st->NextDelay());
        st->ticks = 0;
    } else {
        st->timer.StartMs(1000);
        st->ticks++;
    }
    if (st->callback)
        st->callback();
}

int SecondTimer_C::Cleanup()
{
    timer.Delete();
    return 0;
}

int Setup_sec_tick(SecondTimer_C *st, KxTickCallback cb, uint16_t offsetMs)
{
    st->callback = cb;
    st->offset = offsetMs;
    st->ticks = 8;
    struct timespec res;
    if (kxSeamTickGetres(CLOCK_MONOTONIC, &res) != 0 || res.tv_sec >= 1 || res.tv_nsec > 10000000)
        return -1;
    // Create returns true on failure. Start reuses the aligned delay given to Create.
    if (st->timer.Create(0x0100, st->NextDelay(), SecondTimer_C::Tick, st, -1))
        return -1;
    st->timer.Start();
    return 0;
}

void DateTime_FromSeconds(DateTime_S *dt, uint32_t t)
{
    uint32_t days = t / 86400;
    uint32_t rem = t % 86400;
    dt->hour = static_cast<uint16_t>(rem / 3600);
    dt->min = static_cast<uint16_t>(rem % 3600 / 60);
    dt->sec = static_cast<uint16_t>(rem % 60);
    dt->wday = static_cast<uint16_t>((days + 4) % 7);
    int32_t years = static_cast<int32_t>(days / 365);
    // (years + 1) / 4 counts the earlier leap days, and the estimate may be a year ahead: day 1460
    // gives years 4 and yday -1, corrected to 1973 with yday 364.
    int32_t yday = static_cast<int32_t>(days) - 365 * years - (years + 1) / 4;
    if (yday < 0) {
        years -= 1;
        yday += leap(1970 + years) ? 366 : 365;
    }
    dt->year = 1970 + years;
    dt->yday = static_cast<uint16_t>(yday);
    static const uint16_t len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    int32_t d = yday;
    while (month < 11) {
        int32_t l = len[month] + (month == 1 && leap(dt->year) ? 1 : 0);
        if (d < l)
            break;
        d -= l;
        ++month;
    }
    dt->month = static_cast<uint16_t>(month + 1);
    dt->day = static_cast<uint16_t>(d + 1);
}

uint32_t DateTime_ToSeconds(const DateTime_S *dt)
{
    int32_t y = dt->year;
    // (y - 1969) / 4 counts the leap years from 1970 to y - 1, for example 1 for 1973.
    uint32_t days = static_cast<uint32_t>((y - 1970) * 365 + (y - 1969) / 4);
    // A month outside 1..12 adds no days before it rather than reading past the table.
    if (dt->month >= 1 && dt->month <= 12) {
        days += kDaysBefore[dt->month - 1];
        if (dt->month > 2 && leap(y))
            days += 1;
    }
    days += static_cast<uint32_t>(dt->day) - 1u;
    return days * 86400u + dt->hour * 3600u + dt->min * 60u + dt->sec;
}

char *DateTime_Put2(char *text, uint16_t value)
{
    text[0] = static_cast<char>('0' + value / 10 % 10);
    text[1] = static_cast<char>('0' + value % 10);
    return text + 2;
}

char *DateTime_Format(const DateTime_S *dt, char *text, uint16_t room)
{
    if (room < 19)
        return text;
    char *p = text;
    p = DateTime_Put2(p, static_cast<uint16_t>(dt->year / 100));
    p = DateTime_Put2(p, static_cast<uint16_t>(dt->year % 100));
    *p++ = '-';
    p = DateTime_Put2(p, dt->month);
    *p++ = '-';
    p = DateTime_Put2(p, dt->day);
    *p++ = ' ';
    p = DateTime_Put2(p, dt->hour);
    *p++ = ':';
    p = DateTime_Put2(p, dt->min);
    *p++ = ':';
    p = DateTime_Put2(p, dt->sec);
    return p;
}

uint32_t Dst_Start(DateTime_S *dt, int, int32_t year) { return lastSunday(dt, year, 3); }
uint32_t Dst_End(DateTime_S *dt, int, int32_t year) { return lastSunday(dt, year, 10); }
int32_t Dst_Shift(int, int) { return 3600; }
