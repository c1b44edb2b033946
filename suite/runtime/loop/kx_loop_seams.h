// What the loop library takes from its surroundings at link time rather than through a
// switch at run time. A program links kxrt_platform (kx_loop_platform.cpp: the C library's
// realloc, CLOCK_MONOTONIC, no clock of its own); a test program links the test doubles
// (testing/doubles, kx_loop_doubles.h), whose setters let a test replace each of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// Growth of the descriptor table (SigAlloc).
void *kxSeamFdRealloc(void *p, size_t n);
// Growth of the timer records and heaps.
void *kxSeamTimerRealloc(void *p, size_t n);
// A clock that takes the place of kxTimersSetup's automatic choice, or null.
using KxClockFn = int64_t (*)();
KxClockFn kxSeamClockOverride();
// The CLOCK_MONOTONIC readers of the one-second tick.
int kxSeamTickGettime(clockid_t id, struct timespec *ts);
int kxSeamTickGetres(clockid_t id, struct timespec *ts);
