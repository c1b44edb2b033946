/*
 * Collects fixed-size event records from a FIFO below a TempRoot. The constructor creates the FIFO
 * and opens a read end and a spare write end on it. read pulls every available byte into pending_,
 * cuts complete records off its front through decode, and leaves any partial record there for the
 * next call.
 */
#include "event_reader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vgfix {

EventFifoReader::EventFifoReader(const TempRoot &root)
{
    std::string path = root.at(kFifo);
    mkdirsAbs(path.substr(0, path.rfind('/')));
    if (::mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo " + path);
    // The reading end is opened first, because a non-blocking open for writing fails while the
    // FIFO has no reader.
    readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    keepFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0 || keepFd_ < 0)
        throw std::runtime_error("open " + path);
}

EventFifoReader::~EventFifoReader()
{
    if (readFd_ >= 0)
        ::close(readFd_);
    if (keepFd_ >= 0)
        ::close(keepFd_);
}

EventRecord EventFifoReader::decode(const unsigned char *raw)
{
    auto get32 = [](const unsigned char *p) -> uint32_t {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
#else
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
#endif
    };
    // A record is a 4-byte id, a 4-byte argument and 128 text bytes, 136 in all; text stops at the
    // first NUL or after all 128 bytes.
    EventRecord r;
    r.id = get32(raw);
    r.argument = get32(raw + 4);
    std::memcpy(r.textBytes.data(), raw + 8, r.textBytes.size());
    size_t n = 0;
    while (n < r.textBytes.size() && r.textBytes[n] != 0)
        ++n;
    r.text.assign(reinterpret_cast<const char *>(raw + 8), n);
    return r;
}

std::vector<EventRecord> EventFifoReader::read(size_t count, int timeoutMs)
{
    std::vector<EventRecord> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        unsigned char buf[4096];
        ssize_t n;
        // Reads until the non-blocking descriptor has no more data.
        while ((n = ::read(readFd_, buf, sizeof buf)) > 0)
            pending_.insert(pending_.end(), buf, buf + n);
        // Stops at count; e.g. count 2 with 300 bytes pending decodes two records and keeps 28
        // bytes.
        while (pending_.size() >= kRecordSize && out.size() < count) {
            out.push_back(decode(pending_.data()));
            pending_.erase(pending_.begin(), pending_.begin() + kRecordSize);
        }
        if (out.size() >= count)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        // Sleeps until data arrives or the remaining time runs out; a timeout of 0 makes a single
        // pass.
        struct pollfd p = {readFd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return out;
}

} // namespace vgfix
