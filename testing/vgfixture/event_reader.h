// Reads the event records that the daemons write into the event manager's FIFO.
#pragma once

#include "temp_root.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vgfix {

struct EventRecord {
    uint32_t id = 0;       // class << 24 | number
    uint32_t argument = 0;
    std::string text;      // up to the first NUL
    std::array<unsigned char, 128> textBytes{};
};

class EventFifoReader {
public:
    static constexpr size_t kRecordSize = 136;
    static constexpr const char *kFifo = "/tmp/status/event-manager/throw";

    // Creates the FIFO below the root (when missing) and opens it for reading.
    explicit EventFifoReader(const TempRoot &root);
    ~EventFifoReader();
    EventFifoReader(const EventFifoReader &) = delete;
    EventFifoReader &operator=(const EventFifoReader &) = delete;

    // Waits until count records arrived (or timeoutMs passed) and returns what arrived.
    std::vector<EventRecord> read(size_t count, int timeoutMs = 5000);
    // Records that are already waiting, without blocking.
    std::vector<EventRecord> drain() { return read(SIZE_MAX, 0); }

    // Decodes one record: integers in the machine's byte order.
    static EventRecord decode(const unsigned char *raw);

private:
    int readFd_ = -1;
    int keepFd_ = -1; // keeps the FIFO open so a closing writer never ends the reads
    std::vector<unsigned char> pending_;
};

} // namespace vgfix
