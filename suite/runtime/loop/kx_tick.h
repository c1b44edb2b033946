// One-second tick kept in step with whole seconds of CLOCK_MONOTONIC, and date/time
// conversions (seconds since 1970-01-01 00:00 UTC, 1970..2099) with the European
// summer-time window.
#pragma once
#include <cstdint>
#include <ctime>

#include "kx_timer.h"

using KxTickCallback = void (*)();

class SecondTimer_C {
public:
    SecondTimer_C() = default;
    static void Tick(void *self);   // the timer's handler
    uint32_t NextDelay() const;     // ms to the next whole second + 1 ms + offset
    int Cleanup();                  // deletes the timer; 0

    Timer_C timer;
    uint16_t offset = 0;            // ms added to every aligned delay
    uint8_t ticks = 0;              // ticks since the last alignment
    KxTickCallback callback = nullptr;
};

// 0; -1 when CLOCK_MONOTONIC's resolution cannot be read or is coarser than 10 ms, or the
// timer cannot be created.
int Setup_sec_tick(SecondTimer_C *st, KxTickCallback cb, uint16_t offsetMs);

struct DateTime_S {
    uint16_t sec;       // 0..59
    uint16_t min;       // 0..59
    uint16_t hour;      // 0..23
    uint16_t day;       // 1..31
    uint16_t month;     // 1..12
    int32_t year;       // in full
    uint16_t wday;      // 0 Sunday
    uint16_t yday;      // 0 for 1 January
};

void DateTime_FromSeconds(DateTime_S *dt, uint32_t seconds);
uint32_t DateTime_ToSeconds(const DateTime_S *dt);
// Writes "YYYY-MM-DD hh:mm:ss" (19 characters, no NUL) when room >= 19; returns the pointer
// after the text, or text unchanged.
char *DateTime_Format(const DateTime_S *dt, char *text, uint16_t room);
char *DateTime_Put2(char *text, uint16_t value);
// Summer time: last Sunday of March / October, 01:00:00 UTC. dt is left holding the 31st.
uint32_t Dst_Start(DateTime_S *dt, int unused, int32_t year);
uint32_t Dst_End(DateTime_S *dt, int unused, int32_t year);
int32_t Dst_Shift(int unused1, int unused2);
