/*
 * Keeps a cache of the routes that the kernel's IPv4 table lists for one interface, and answers
 * which gateway serves an address. load opens /proc/net/route and hands the file to loadFrom.
 * loadFrom skips the heading and keeps each line of the configured interface that has a non-zero
 * gateway. It converts that line's hexadecimal words to host-order addresses and sorts the records
 * by falling prefix length. findGateway scans in that order, so its first match is the longest
 * prefix.
 */
#include "anchorhost.h"

#include "vgobject/ipaddress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <syslog.h>

AnchorHostRtmIf::~AnchorHostRtmIf() { clear(); }

// Frees the array and zeroes count and capacity, so the next growth in loadFrom starts again from
// ten records.
void AnchorHostRtmIf::clear()
{
    delete[] routes_;
    routes_ = nullptr;
    count_ = capacity_ = 0;
}

namespace {

bool hostIsLittleEndian()
{
    // Reads the first byte in memory of the value 1, which is 1 only when the low byte is stored
    // first.
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Eight hexadecimal digits, read character by character (upper-cased; digits and A to F).
uint32_t parseWord(const char *text)
{
    uint32_t v = 0;
    for (int i = 0; i < 8 && text[i]; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        // Each digit shifts in four bits; the loop also stops early at the end of the string.
        v = (v << 4) | d;
    }
    return v;
}

// The kernel prints the address's bytes in network order read as one machine word: on a
// little-endian machine the printed word is the address byte-swapped.
uint32_t toAddress(uint32_t word, bool littleEndian)
{
    if (!littleEndian)
        return word;
    // Reverses the four bytes: the word 0200010A becomes 0A010002, that is 10.1.0.2.
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

} // namespace

bool AnchorHostRtmIf::load()
{
    FILE *f = std::fopen("/proc/net/route", "re");
    // The cache is cleared before the open is checked, so a missing file also leaves it empty.
    clear();
    syslog(LOG_DEBUG, "Updating routing cache");
    if (!f)
        return false;
    bool ok = loadFrom(f, hostIsLittleEndian());
    std::fclose(f);
    return ok;
}

bool AnchorHostRtmIf::loadFrom(FILE *f, bool littleEndian)
{
    clear();
    char line[201];
    // The first line is the column heading; a file without one counts as broken.
    if (!std::fgets(line, sizeof line, f))
        return false;
    while (std::fgets(line, sizeof line, f)) {
        if (count_ == capacity_) {
            // Grows by ten records at a time, copying the records already read into the new array.
            Route *grown = new (std::nothrow) Route[capacity_ + 10];
            if (!grown)
                return false;
            if (count_)
                std::memcpy(grown, routes_, count_ * sizeof(Route));
            delete[] routes_;
            routes_ = grown;
            capacity_ += 10;
        }
        // A line longer than the buffer is read in pieces; drop the rest of it.
        size_t n = std::strlen(line);
        // Only a full buffer whose last character is not a newline means the line went on; the
        // rest is read up to its newline so the next fgets starts on a fresh line.
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        const char *fields[8] = {nullptr};
        int count = 0;
        char *save = nullptr;
        for (char *tok = strtok_r(line, "\t\n", &save); tok && count < 8; tok = strtok_r(nullptr, "\t\n", &save))
            fields[count++] = tok;
        // Lines of other interfaces are skipped before any field count check, so their shape does
        // not matter.
        if (count == 0 || std::strcmp(fields[0], interfaceName_.buffer()) != 0)
            continue;
        if (count < 3)
            return false;
        uint32_t gateway = toAddress(parseWord(fields[2]), littleEndian);
        // Routes with a zero gateway never enter the cache, so findGateway returns 0 for their
        // addresses.
        if (gateway == 0)
            continue;
        // Field 7 is the mask, so a kept route needs all eight fields.
        if (count < 8)
            return false;
        Route &r = routes_[count_++];
        r.destination = toAddress(parseWord(fields[1]), littleEndian);
        r.gateway = gateway;
        r.mask = toAddress(parseWord(fields[7]), littleEndian);
        r.prefixLength = static_cast<uint32_t>(IpAddress::prefixLength(r.mask));
    }
    // A stable sort keeps file order among routes with equal prefix length.
    std::stable_sort(routes_, routes_ + count_,
                     [](const Route &a, const Route &b) { return a.prefixLength > b.prefixLength; });
    for (uint32_t i = 0; i < count_; ++i)
        syslog(LOG_INFO, "Route: %s/%2.2ld -> %s", IpAddress::toDotted(routes_[i].destination).buffer(),
               (long)routes_[i].prefixLength, IpAddress::toDotted(routes_[i].gateway).buffer());
    return true;
}

uint32_t AnchorHostRtmIf::findGateway(uint32_t address) const
{
    for (uint32_t i = 0; i < count_; ++i)
        if ((address & routes_[i].mask) == routes_[i].destination)
            return routes_[i].gateway;
    return 0;
}
