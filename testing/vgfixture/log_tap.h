// A syslog capture that a thread of its own drains all the time. A daemon that logs many
// lines (debug level) would otherwise fill the capture socket's queue and block inside
// syslog() until the test reads. Make it before starting other threads: the capture
// unshares the mount namespace, which a process with threads cannot do. Link
// Threads::Threads.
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
    LogTap()
        : drainer_([this] {
              while (!stop_) {
                  {
                      std::lock_guard<std::mutex> g(m_);
                      cap_.lines();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~LogTap()
    {
        stop_ = true;
        drainer_.join();
    }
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
    SyslogCapture cap_; // made before the thread starts
    std::mutex m_;
    std::atomic<bool> stop_{false};
    std::thread drainer_;
};

} // namespace vgfix
