// Traffic statistics: samples of the kernel's interface counters, totals that survive
// restarts, and the rates of the last sampling interval.
#include "stats.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

// The namespace's own counters: not a board path.
const char *uw_stats_source = "/proc/net/dev";

namespace {

// The link's directory under UPLINK_NVSTATUS_DIR, or a file in it, through vg_path; a nullptr file
// gives the directory itself, which stats_reset creates.
std::string statsPath(const wan_link *link, const char *file)
{
    std::string p = std::string(UPLINK_NVSTATUS_DIR "/") + link->name;
    if (file != nullptr)
        p += std::string("/") + file;
    return vg_path(p.c_str());
}

void writeCount(const wan_link *link, const char *file, uint64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, value);
    writefile(statsPath(link, file).c_str(), buf);
}

// A decimal number of at most 64 bits: true with the value, false for anything else.
bool parseCount(const char *text, uint64_t *out)
{
    if (*text == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        // Rejects a value past 64 bits instead of wrapping; "18446744073709551616" gives false.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The leading decimal digits of a total file (an unreadable text counts 0).
uint64_t loadCount(const char *text)
{
    // Stops at the first non-digit and saturates at UINT64_MAX instead of failing; "123\n" gives
    // 123 and "x" gives 0.
    uint64_t v = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        v = v * 10 + d;
    }
    return v;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// Uses only the first line whose name, after leading blanks, is followed directly by ':', so
// "eth0" does not match an "eth01:" line; -1 when there is none or it is malformed.
int stats_parse(FILE *f, const char *ifname, uint64_t *rx, uint64_t *tx)
{
    const size_t nameLen = std::strlen(ifname);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    int rc = -1;
    bool found = false;
    while ((n = ::getline(&line, &cap, f)) >= 0) {
        char *text = line;
        while (isBlank(*text))
            ++text;
        if (std::strncmp(text, ifname, nameLen) != 0 || text[nameLen] != ':')
            continue;
        found = true;
        // Fields separated by blanks, ':', CR and LF: 0 the name, 1 received bytes,
        // 9 transmitted bytes.
        const char *fields[10] = {};
        int count = 0;
        // Splitting at ':' also separates a count written straight after the colon. strtok writes
        // into the getline buffer, which is why the loop ends after the matching line.
        for (char *p = std::strtok(text, " \t:\r\n"); p != nullptr && count < 10;
             p = std::strtok(nullptr, " \t:\r\n"))
            fields[count++] = p;
        if (count == 10 && parseCount(fields[1], rx) && parseCount(fields[9], tx))
            rc = 0;
        else
            uw_log(0, LOG_ERR, "malformed line of interface %s in /proc/net/dev", ifname);
        break;
    }
    std::free(line);
    if (!found)
        uw_log(0, LOG_ERR, "interface %s not found in /proc/net/dev", ifname);
    return rc;
}

int stats_read(wan_link *link)
{
    // Cleared first, so a failed read leaves both current counters at 0.
    link->traffic.rx_current = 0;
    link->traffic.tx_current = 0;
    if (link->interface[0] == '\0')
        return -1;
    // The "e" flag, a glibc extension, opens the file close-on-exec, so programs started by the
    // daemon do not inherit it.
    FILE *f = std::fopen(uw_stats_source, "re");
    if (f == nullptr) {
        uw_log(0, LOG_ERR, "unable to open /proc/net/dev (%s)", std::strerror(errno));
        return -1;
    }
    uint64_t rx = 0, tx = 0;
    int rc = stats_parse(f, link->interface, &rx, &tx);
    std::fclose(f);
    if (rc == 0) {
        link->traffic.rx_current = rx;
        link->traffic.tx_current = tx;
    }
    return rc;
}

void stats_load(wan_link *link)
{
    link_traffic &t = link->traffic;
    // Zeroes the whole block, last samples included, so the first sample adds everything the
    // kernel has counted so far: a counter of 5000 at that sample adds 5000 to the loaded total.
    std::memset(&t, 0, sizeof t);
    const char *rx = readfile(statsPath(link, "rx").c_str());
    if (*rx != '\0')
        t.rx_total = loadCount(rx);
    const char *tx = readfile(statsPath(link, "tx").c_str());
    if (*tx != '\0')
        t.tx_total = loadCount(tx);
    t.sample_time = uw_uptime();
    writefile(statsPath(link, "rxrate").c_str(), "0");
    writefile(statsPath(link, "txrate").c_str(), "0");
}

void stats_sample(wan_link *link)
{
    link_traffic &t = link->traffic;
    if (stats_read(link) != 0)
        return;
    // A counter that went backwards only becomes the new baseline; nothing is added to the totals
    // for this interval.
    if (t.rx_current < t.rx_last || t.tx_current < t.tx_last) {
        uw_log(0, LOG_ERR,
               "%s: scrambled rx/tx values (%" PRIu64 " < %" PRIu64 ", %" PRIu64 " < %" PRIu64 ")",
               link->name, t.rx_current, t.rx_last, t.tx_current, t.tx_last);
        t.rx_last = t.rx_current;
        t.tx_last = t.tx_current;
        return;
    }
    const uint64_t rxDelta = t.rx_current - t.rx_last;
    const uint64_t txDelta = t.tx_current - t.tx_last;
    const uint32_t now = uw_uptime();
    // Files are written only when traffic moved, so a rate file keeps its previous value through
    // idle intervals. Example: rx 1000 to 31000 over 30 s writes rxrate 1000.
    if (rxDelta != 0 || txDelta != 0) {
        t.rx_last = t.rx_current;
        t.tx_last = t.tx_current;
        t.rx_total += rxDelta;
        t.tx_total += txDelta;
        writeCount(link, "rx", t.rx_total);
        writeCount(link, "tx", t.tx_total);
        // Unsigned difference: right across a wrap of the 32-bit uptime too.
        const uint32_t elapsed = now - t.sample_time;
        // An interval of 0 would divide by zero, and differences in the upper half are skipped;
        // sample_time still advances below.
        if (elapsed > 0 && elapsed < 0x80000000u) {
            writeCount(link, "rxrate", rxDelta / elapsed);
            writeCount(link, "txrate", txDelta / elapsed);
        }
    }
    t.sample_time = now;
}

void stats_reset(wan_link *link)
{
    link_traffic &t = link->traffic;
    uw_log(0, LOG_NOTICE, "%s: resetting stats", link->name);
    create_directory(statsPath(link, nullptr).c_str());
    const time_t now = uw_clock.wallclock();
    writefile(statsPath(link, "since").c_str(), timeformat(&now));
    for (const char *file : {"rx", "tx", "rxrate", "txrate"})
        writefile(statsPath(link, file).c_str(), "0");
    // The kernel's present counters become the baseline, so traffic before the reset is never
    // added to the new totals.
    if (stats_read(link) == 0) {
        t.rx_last = t.rx_current;
        t.tx_last = t.tx_current;
    }
    t.rx_total = 0;
    t.tx_total = 0;
}

void stats_job()
{
    // Only up links are sampled; a down link keeps its last baseline for the next sample after it
    // comes back.
    for_each_link(l) {
        if (l->state == LINK_STATE_UP)
            stats_sample(l);
    }
}
