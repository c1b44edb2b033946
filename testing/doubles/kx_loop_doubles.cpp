// The loop library's seams in a test program: each one can be replaced by the test.
#include "kx_loop_doubles.h"

#include "kx_context.h"
#include "kx_loop_seams.h"

#include <cstdlib>

namespace {
// Every seam starts as the platform function, so a test that never calls a setter runs unchanged.
void *(*g_fdRealloc)(void *, size_t) = realloc;
void *(*g_timerRealloc)(void *, size_t) = realloc;
KxClockFn g_injected = nullptr;
int (*g_gettime)(clockid_t, struct timespec *) = clock_gettime;
int (*g_getres)(clockid_t, struct timespec *) = clock_getres;
} // namespace

void *kxSeamFdRealloc(void *p, size_t n) { return g_fdRealloc(p, n); }
void *kxSeamTimerRealloc(void *p, size_t n) { return g_timerRealloc(p, n); }
KxClockFn kxSeamClockOverride() { return g_injected; }
int kxSeamTickGettime(clockid_t id, struct timespec *ts) { return g_gettime(id, ts); }
int kxSeamTickGetres(clockid_t id, struct timespec *ts) { return g_getres(id, ts); }

// Null restores realloc, so a test can undo its replacement.
void kxFdSetRealloc(void *(*fn)(void *, size_t)) { g_fdRealloc = fn ? fn : realloc; }
void kxTimersSetRealloc(void *(*fn)(void *, size_t)) { g_timerRealloc = fn ? fn : realloc; }

// A non-null function also replaces the context clock at once. Null clears only the override and
// leaves kxCtx().clock as it is.
void kxClockInject(int64_t (*fn)())
{
    g_injected = fn;
    if (fn)
        kxCtx().clock = fn;
}

// Each null argument falls back to its own platform reader.
void kxTickSetClock(int (*gettime)(clockid_t, struct timespec *), int (*getres)(clockid_t, struct timespec *))
{
    g_gettime = gettime ? gettime : clock_gettime;
    g_getres = getres ? getres : clock_getres;
}
