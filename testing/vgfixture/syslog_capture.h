// Captures what the process (and the children it starts afterwards) sends to the system
// log: a datagram socket on "/dev/log" inside a private /dev (see privateDev()).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vgfix {

struct SyslogLine {
    int priority = -1; // 0 emergency ... 7 debug
    int facility = -1; // LOG_USER >> 3 and so on
    std::string ident;
    int pid = -1;      // -1 without LOG_PID
    std::string message;
    std::string raw;
    // When the capture took the line off its socket (unset for a line only parsed).
    std::chrono::steady_clock::time_point received;
};

class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // Every line received so far.
    const std::vector<SyslogLine> &lines();
    // Lines whose message contains text.
    std::vector<SyslogLine> matching(const std::string &text);
    // Waits until a line containing text arrived; false after timeoutMs.
    bool waitFor(const std::string &text, int timeoutMs = 5000);
    void clear();

    static SyslogLine parse(const std::string &datagram);

private:
    void receive();
    int fd_ = -1;
    std::vector<SyslogLine> lines_;
};

} // namespace vgfix
