// Shared helpers of the loop area's tests: a fake library clock and a runner that executes
// a test body in a forked child (signal dispositions never leak into the test program).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kx_context.h"
#include "kx_ctl.h"
#include "kx_loop.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"

// The library clock under the test's control, in microseconds.
struct FakeClock {
    static int64_t now;
    static int64_t read() { return now; }
    static void advanceMs(int64_t ms) { now += ms * 1000; }
    static void advanceUs(int64_t us) { now += us; }
};

// Timers and loop set up on the fake clock, torn down in reverse.
class FakeClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::now = 1000 * 1000000LL;  // 1000 s
        kxClockInject(FakeClock::read);
        kxTimersSetup();
        kxSleepSetup();
    }
    void TearDown() override
    {
        kxSleepCleanup();
        kxTimersCleanup();
        kxClockInject(nullptr);
    }
};

// Checks inside a forked child: report and leave with status 1.
#define CHILD_CHECK(cond)                                                                  \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);       \
            fflush(stderr);                                                                \
            _exit(1);                                                                      \
        }                                                                                  \
    } while (0)

// Runs body in a child process; the test fails unless the child exits with 0.
template <typename F>
void runInChild(F body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
