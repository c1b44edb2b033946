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
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <string>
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
