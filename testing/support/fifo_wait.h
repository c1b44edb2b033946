// Calls that must never wait on a FIFO, checked without letting the test hang when they do:
// the call runs on a thread of its own. When it has not returned after a generous deadline
// it is taken to be waiting in open() on the FIFO, which is then opened and closed again
// from here until the call returns: the reader or writer waiting in open() goes on and
// then sees end of file or a broken pipe (SIGPIPE is ignored meanwhile). Link
// Threads::Threads.
//
//   bool waited = false;
//   std::string text = callPastFifo(fifo, [&] { return std::string(readfile(fifo.c_str())); }, waited);
//   EXPECT_FALSE(waited);
//
// A file that is regular to fstat but makes a read wait: /proc/kmsg, whose read waits for
// the next kernel message. kmsgDrained() reads what is queued there so that the next read
// would wait, and callPastKmsg() runs a call that must never wait in that read:
//
//   std::string why;
//   if (!kmsgDrained(&why))
//       GTEST_SKIP() << why;
//   std::string text = callPastKmsg([&] { return std::string(readfile(link.c_str())); }, waited);
//
// callPast(kmsg, fifo, call, waited) is callPastKmsg when kmsg is set and callPastFifo on
// fifo otherwise, for tables whose rows put either file in place.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

template <typename F>
auto callPastFifo(const std::string &fifo, F call, bool &waited, int timeoutMs = 10000)
    -> decltype(call())
{
    auto result = std::async(std::launch::async, call);
    waited = result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready;
    if (waited) {
        struct sigaction ignore = {}, old = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old);
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        ::sigaction(SIGPIPE, &old, nullptr);
    }
    return result.get();
}

// Reads /proc/kmsg empty without waiting: true when a read of it would wait now; false,
// with the reason in why, when this process may not read it (that takes CAP_SYSLOG) or it
// does not empty within a few seconds.
inline bool kmsgDrained(std::string *why)
{
    int fd = ::open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("/proc/kmsg cannot be read here (") + std::strerror(errno) +
               "): it takes root with CAP_SYSLOG";
        return false;
    }
    char buf[4096];
    bool empty = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!empty && std::chrono::steady_clock::now() < end) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        empty = n < 0 && errno == EAGAIN;
        if (n < 0 && !empty && errno != EINTR) {
            *why = std::string("reading /proc/kmsg: ") + std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    if (!empty && why->empty())
        *why = "/proc/kmsg did not run empty within 5 s";
    return empty;
}

// Runs call on a thread of its own. When it has not returned after a generous deadline it
// is taken to be waiting in a read of /proc/kmsg, and is set going again until it returns:
// every 10 ms either a line is written into /dev/kmsg (the read gets it) or, twice as
// often, the thread gets a signal whose handler asks for no restart (the read fails with
// EINTR), so that a reader that wants more than a line, reads until the end, or reads on
// while a read gave something, ends too.
template <typename F>
auto callPastKmsg(F call, bool &waited, int timeoutMs = 10000) -> decltype(call())
{
    std::packaged_task<decltype(call())()> task(call);
    auto result = task.get_future();
    std::thread thread(std::move(task));
    waited = result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready;
    if (waited) {
        struct sigaction nudge = {}, old = {};
        nudge.sa_handler = [](int) {};
        ::sigemptyset(&nudge.sa_mask);
        nudge.sa_flags = 0; // no SA_RESTART
        ::sigaction(SIGURG, &nudge, &old);
        for (unsigned tick = 0;
             result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++tick) {
            if (tick % 3 == 0) {
                static const char line[] = "<7>test: waking a reader of /proc/kmsg\n";
                int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!::write(fd, line, sizeof line - 1);
                    ::close(fd);
                }
            } else {
                ::pthread_kill(thread.native_handle(), SIGURG);
            }
        }
        ::sigaction(SIGURG, &old, nullptr);
    }
    thread.join();
    return result.get();
}

template <typename F>
auto callPast(bool kmsg, const std::string &fifo, F call, bool &waited, int timeoutMs = 10000)
    -> decltype(call())
{
    return kmsg ? callPastKmsg(call, waited, timeoutMs) : callPastFifo(fifo, call, waited, timeoutMs);
}
