// Test side of the loop library's link-time seams (kx_loop_seams.h): each setter replaces
// one of them for the rest of the test program, null goes back to the platform's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// The reallocation used by SigAlloc.
void kxFdSetRealloc(void *(*fn)(void *, size_t));
// The reallocation used to grow the timer records and heaps.
void kxTimersSetRealloc(void *(*fn)(void *, size_t));
// Replaces the library clock: the function is installed at once and kept by later
// kxTimersSetup calls; null goes back to the automatic choice (applied at next set-up).
void kxClockInject(int64_t (*fn)());
// The CLOCK_MONOTONIC readers the one-second tick uses.
void kxTickSetClock(int (*gettime)(clockid_t, struct timespec *),
                    int (*getres)(clockid_t, struct timespec *));
