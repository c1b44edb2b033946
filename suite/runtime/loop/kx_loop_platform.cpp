// The loop library's seams as a program has them: the C library and the kernel's clocks.
#include "kx_loop_seams.h"

#include <cstdlib>

void *kxSeamFdRealloc(void *p, size_t n) { return std::realloc(p, n); }
void *kxSeamTimerRealloc(void *p, size_t n) { return std::realloc(p, n); }
KxClockFn kxSeamClockOverride() { return nullptr; }
int kxSeamTickGettime(clockid_t id, struct timespec *ts) { return clock_gettime(id, ts); }
int kxSeamTickGetres(clockid_t id, struct timespec *ts) { return clock_getres(id, ts); }
