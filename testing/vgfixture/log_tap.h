// A syslog capture that a thread of its own drains all the time. A daemon that logs many
// lines (debug level) would otherwise fill the capture socket's queue and block inside
// syslog() until the test reads. Make it before starting other threads: the capture
// unshares the mount namespace, which a process with threads cannot do. Link
// Threads::Threads. Pause the thread (Paused) around a fork whose child may end through
// exit(): the child would otherwise hold a copy of the thread's half-done work that the
// leak checker of a sanitizer build cannot see the owner of.
#pragma once

#include "vgfixture/syslog_capture.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vgfix {

class LogTap {
public:
    LogTap() { start(); }
    ~LogTap() { stop(); }

    // While it lives the capture is only drained when the test reads it.
    class Paused {
    public:
        explicit Paused(LogTap &tap) : tap_(tap) { tap_.stop(); }
        ~Paused() { tap_.start(); }
        Paused(const Paused &) = delete;
        Paused &operator=(const Paused &) = delete;

    private:
        LogTap &tap_;
    };
    LogTap(const LogTap &) = delete;
    LogTap &operator=(const LogTap &) = delete;

    // Lines whose message contains text.
    std::vector<SyslogLine> matching(const std::string &text)
    {
        std::lock_guard<std::mutex> g(m_);
        return cap_.matching(text);
    }
    bool has(const std::string &text) { return !matching(text).empty(); }
    size_t count(const std::string &text) { return matching(text).size(); }
    bool waitFor(const std::string &text, int timeoutMs = 5000)
    {
        return waitUntil([&] { return has(text); }, timeoutMs);
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_);
        cap_.clear();
    }

private:
    void start()
    {
        stop_ = false;
        drainer_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> g(m_);
                    cap_.lines();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop()
    {
        if (drainer_.joinable()) {
            stop_ = true;
            drainer_.join();
        }
    }

    SyslogCapture cap_; // made before the thread starts
    std::mutex m_;
    std::atomic<bool> stop_{false};
    std::thread drainer_;
};

} // namespace vgfix
