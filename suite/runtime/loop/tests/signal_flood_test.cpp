// A flood of signals from another process: every delivery the kernel makes is counted once,
// whether it lands before, during or after the loop's hand-over of the count.
#include "loop_fixture.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

int64_t g_seen;
void countingHandler(int, siginfo_t *, void *ctx) { g_seen += *static_cast<int32_t *>(ctx); }

// True while sig is pending for pid (process-wide or for its thread).
bool pendingIn(pid_t pid, int sig)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long long bit = 1ULL << (sig - 1);
    while (std::getline(in, line)) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            if (std::stoull(line.substr(7), nullptr, 16) & bit)
                return true;
        }
    }
    return false;
}

int onDone(void *) { return 1; }
int onBusy(void *) { return 0; }

TEST(SignalFlood, CountsAddUpToTheDeliveries)
{
    const int kDeliveries = 10000;
    runInChild([&] {
        kxTimersSetup();
        CHILD_CHECK(kxSleepSetup() == 0);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = countingHandler;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        CHILD_CHECK(kxSigAction(SIGUSR1, &sa, nullptr) == 0);
        int done[2], busy[2];
        CHILD_CHECK(pipe(done) == 0 && pipe(busy) == 0);
        pid_t me = getpid();
        pid_t sender = fork();
        CHILD_CHECK(sender >= 0);
        if (sender == 0) {
            // Each signal is sent only once the previous one has left the kernel's pending
            // set, so none is merged there: every one is a delivery to the catcher.
            for (int i = 0; i < kDeliveries; ++i) {
                while (pendingIn(me, SIGUSR1))
                    sched_yield();
                kill(me, SIGUSR1);
            }
            while (pendingIn(me, SIGUSR1))
                sched_yield();
            CHILD_CHECK(write(done[1], "d", 1) == 1);
            _exit(0);
        }
        // Busy passes (an always-writable descriptor) dispatch at random moments.
        kxFdRegister(busy[1], onBusy, nullptr, KX_FD_WRITE);
        kxFdRegister(done[0], onDone, nullptr, KX_FD_READ);
        bool finished = false;
        while (!finished) {
            kxSleepFor(1000);
            char c;
            struct pollfd p = {done[0], POLLIN, 0};
            finished = poll(&p, 1, 0) == 1 && read(done[0], &c, 1) == 1;
        }
        int status = 0;
        CHILD_CHECK(waitpid(sender, &status, 0) == sender && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        kxFdUnregister(busy[1], KX_FD_ALL);
        kxFdUnregister(done[0], KX_FD_ALL);
        int rest = kxSigCount(SIGUSR1);
        if (g_seen + rest != kDeliveries)
            fprintf(stderr, "seen %lld + pending %d != %d\n", static_cast<long long>(g_seen), rest, kDeliveries);
        CHILD_CHECK(g_seen + rest == kDeliveries);
        CHILD_CHECK(g_seen > 0);
        kxSleepCleanup();
    });
}

} // namespace
