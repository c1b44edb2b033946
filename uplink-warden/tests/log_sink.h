// Collects uplink-warden's log lines in the test process.
#pragma once

#include "log.h"

#include <string>
#include <utility>
#include <vector>

// A single static pointer marks the collecting sink, and the newest sink takes over. Destroying
// any sink clears both the pointer and the hook.
class LogSink {
public:
    LogSink()
    {
        current() = this;
        // The lambda captures nothing so it converts to the hook's function type. It reaches the
        // sink only through current().
        uw_log_hook = [](int prio, const char *text) {
            if (current() != nullptr)
                current()->lines.emplace_back(prio, text);
        };
    }
    ~LogSink()
    {
        current() = nullptr;
        uw_log_hook = nullptr;
    }
    // Copies are refused because current() holds this object's address.
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // Lines containing text.
    int count(const std::string &text) const
    {
        int n = 0;
        for (const auto &l : lines)
            n += l.second.find(text) != std::string::npos;
        return n;
    }
    bool has(const std::string &text) const { return count(text) > 0; }
    // Priority of the first line containing text, or -1.
    int priority(const std::string &text) const
    {
        for (const auto &l : lines)
            if (l.second.find(text) != std::string::npos)
                return l.first;
        return -1;
    }
    std::string all() const
    {
        std::string s;
        for (const auto &l : lines)
            s += std::to_string(l.first) + " " + l.second + "\n";
        return s;
    }
    void clear() { lines.clear(); }

    std::vector<std::pair<int, std::string>> lines;

private:
    // A function-local static lets this header-only class hold its pointer without a definition in
    // a source file.
    static LogSink *&current()
    {
        static LogSink *sink = nullptr;
        return sink;
    }
};
