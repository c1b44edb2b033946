// Traffic monitor: header lines and windowed dumps, written to the log stream.
#include "kx_monitor.h"

#include "kx_log.h"
#include "kx_tick.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Default clock. g_clock points here until Mon_set_clock installs another function, and a null
// argument there brings this one back.
void wallNow(struct timeval *tv) { gettimeofday(tv, nullptr); }

void (*g_clock)(struct timeval *) = wallNow;

// A header piece is formatted into a buffer of this many bytes and cut where it ends.
constexpr size_t kHeaderRoom = 100;

// snprintf's result clipped to what the buffer holds.
size_t clipped(int n, size_t room)
{
    // snprintf returns the length it would have written. When that does not fit, the buffer holds
    // room - 1 characters plus the terminator. For example, n = 120 with room 100 gives 99. A
    // negative result (an error) gives 0.
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// Marks bytes left out before the window (when start is not 0) or after it (when the window cut
// the data).
const char kMark[] = " ... ";

} // namespace

void Mon_set_clock(void (*now)(struct timeval *tv)) { g_clock = now ? now : wallNow; }

void Mon_init(MonSet_S *mon)
{
    mon->mode = 0;
    // The largest int32 leaves the window unlimited by default, and start 0 dumps from the first
    // byte.
    mon->length = 0x7FFFFFFF;
    mon->start = 0;
    mon->descriptor = 1;
}

int Mon_check(const MonSet_S *mon)
{
    if (mon->length < 0)
        return -3;
    if (mon->start < 0)
        return -2;
    switch (mon->mode) {
    case 'h':
    case 'b':
    case 'a':
    case '-':
    case 0:
        return 0;
    default:
        return -1;
    }
}

bool Mon_is_on(const MonSet_S *mon)
{
    return mon != nullptr && (mon->mode == 'h' || mon->mode == 'b' || mon->mode == 'a');
}

int Mon_write(int descriptor, const void *data, uint32_t length)
{
    // The descriptor argument is ignored; every byte goes to the log stream.
    kxLogRaw(static_cast<const char *>(data), length);
    return 0;
}

void Mon_header(const char *name, const char *text, uint16_t length, int32_t n, int32_t precise,
                const MonSet_S *mon)
{
    struct timeval tv;
    // The header goes out in three kxLogRaw pieces (date and time, the caller's text, then name
    // and counts), so no single buffer has to hold the caller's text.
    g_clock(&tv);
    DateTime_S dt;
    DateTime_FromSeconds(&dt, static_cast<uint32_t>(tv.tv_sec));

    char buf[kHeaderRoom];
    // DateTime_Format returns the end of what it wrote, and the fraction goes into the room left
    // after it. A tv_usec of 123456 gives ".123456 " when precise and ".123 " otherwise.
    char *end = DateTime_Format(&dt, buf, kHeaderRoom);
    size_t used = static_cast<size_t>(end - buf);
    size_t room = kHeaderRoom - used;
    int w;
    if (precise)
        w = std::snprintf(end, room, ".%06lu ", static_cast<unsigned long>(tv.tv_usec));
    else
        w = std::snprintf(end, room, ".%03hu ", static_cast<unsigned short>(tv.tv_usec / 1000));
    kxLogRaw(buf, used + clipped(w, room));

    kxLogRaw(text, std::strlen(text));

    if (n >= 0)
        w = std::snprintf(buf, kHeaderRoom, " %s n:%d l:%ld\n", name, static_cast<int>(n),
                          static_cast<long>(length));
    else
        w = std::snprintf(buf, kHeaderRoom, " %s l:%ld\n", name, static_cast<long>(length));
    kxLogRaw(buf, clipped(w, kHeaderRoom));
}

void Mon_header(const char *name, const char *text, uint16_t length, int32_t precise,
                const MonSet_S *mon)
{
    Mon_header(name, text, length, -1, precise, mon);
}

void Mon_header_ip(uint32_t ip, uint16_t port, const char *text, uint16_t length, int32_t n,
                   int32_t precise, const MonSet_S *mon)
{
    char name[32];
    std::snprintf(name, sizeof name, "%hu.%hu.%hu.%hu:%hu", static_cast<unsigned short>(ip >> 24),
                  static_cast<unsigned short>((ip >> 16) & 0xFF),
                  static_cast<unsigned short>((ip >> 8) & 0xFF), static_cast<unsigned short>(ip & 0xFF),
                  static_cast<unsigned short>(port));
    Mon_header(name, text, length, n, precise, mon);
}

void Mon_header_ip(uint32_t ip, uint16_t port, const char *text, uint16_t length, int32_t precise,
                   const MonSet_S *mon)
{
    Mon_header_ip(ip, port, text, length, -1, precise, mon);
}

void Mon_dump(const DBuf *frame, const MonSet_S *mon, uint32_t offset, int32_t count)
{
    if (frame == nullptr || mon == nullptr || frame->data == nullptr)
        return;
    // Negative window values never pass Mon_check; a negative count names no data.
    if (mon->length <= 0 || mon->start < 0 || count < 0)
        return;
    if (mon->mode != 'h' && mon->mode != 'a' && mon->mode != 'b')
        return;

    const uint64_t from = static_cast<uint64_t>(mon->start);
    const uint64_t max = static_cast<uint64_t>(mon->length);
    const uint64_t size = frame->size;
    const uint64_t cnt = static_cast<uint64_t>(count);
    // The sums are done in 64 bits, so a uint32 offset plus an int32 start cannot wrap.
    const uint64_t begin = offset + from;
    if (begin >= size)
        return;
    // A window that starts at or after the end of a counted block shows nothing.
    if (cnt != 0 && from >= cnt)
        return;

    const uint64_t avail = size - begin;
    uint64_t c;
    bool cut = false;
    // Example: size 100, offset 10, start 5, length 20 gives begin 15 and avail 85. With count 0,
    // c is 20 and the output is marked as cut. With count 30, 25 bytes remain past start, which is
    // more than 20, so it is also cut. With count 22, c is 17 with no cut mark.
    if (avail > max) {
        c = max;
        if (cnt == 0)
            cut = true;
        else if (cnt - from > max)
            cut = true;
        else
            c = cnt - from;
    } else {
        c = cnt != 0 ? cnt - from : avail;
    }
    // A count that claims more than the buffer holds is clipped to the buffer.
    if (c > avail)
        c = avail;

    const uint8_t *p = frame->data + begin;
    // In 'b' mode the character line comes before the hex line.
    if (mon->mode == 'a' || mon->mode == 'b') {
        std::string line;
        line.reserve(c + 20);
        if (from != 0)
            line += kMark;
        line.append(reinterpret_cast<const char *>(p), c);
        if (cut)
            line += kMark;
        line += '\n';
        kxLogRaw(line.data(), line.size());
    }
    if (mon->mode == 'h' || mon->mode == 'b') {
        std::string line;
        // Each byte pair takes five characters ("XXXX "), so the hex text is about 2.5 bytes per
        // data byte.
        line.reserve(c * 5 / 2 + 20);
        if (from != 0)
            line += kMark;
        char item[8];
        uint64_t i = 0;
        // For an odd start, the first byte is printed alone so that the groups after it begin at
        // even window offsets.
        if (from & 1u) {
            std::snprintf(item, sizeof item, "%02hX ", static_cast<unsigned short>(p[0]));
            line += item;
            i = 1;
        }
        // Pairs are printed as four-digit groups and a last odd byte as two digits; bytes 01 02 03
        // give "0102 03 ".
        for (; i + 1 < c; i += 2) {
            std::snprintf(item, sizeof item, "%04hX ",
                          static_cast<unsigned short>((p[i] << 8) | p[i + 1]));
            line += item;
        }
        if (i < c) {
            std::snprintf(item, sizeof item, "%02hX ", static_cast<unsigned short>(p[i]));
            line += item;
        }
        if (cut)
            line += kMark;
        line += '\n';
        kxLogRaw(line.data(), line.size());
    }
}

// The settings are not used; the line always goes to the log.
void Mon_break_rx(int breaks, const MonSet_S *mon) { kxLogf("\n%d BREAK received\n", breaks); }

void Mon_break_tx(uint16_t chars, uint32_t ms, const MonSet_S *mon)
{
    kxLogf("\nSending BREAK %hu chars %lums\n", static_cast<unsigned short>(chars),
           static_cast<unsigned long>(ms));
}
