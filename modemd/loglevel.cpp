// Log-level module: the program's syslog ident and level, taken from the shared level
// file "/etc/ploverlog.cfg" at start and again after SIGUSR1.
#include "loglevel.h"
#include "vgutils.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#ifndef LOGLEVEL_IDENT
#error "LOGLEVEL_IDENT must name the program (see loglevel.cmake)"
#endif

namespace {

const char kIdent[] = LOGLEVEL_IDENT;
const char kLevelFile[] = "/etc/ploverlog.cfg";

volatile sig_atomic_t rereadDue = 0;

enum class Found { NoLine, NoLevel, Level };

// Finds the program's line: the first line (read in pieces of up to 79 characters) that
// holds the ident anywhere; the level is the second blank-separated word counted from
// where the ident starts.
Found findLevel(FILE *f, int *level)
{
    char line[80];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char *p = std::strstr(line, kIdent);
        if (p == nullptr)
            continue;
        while (*p != '\0' && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
        char *end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        if (end == p)
            return Found::NoLevel;
        if (v > INT_MAX)
            v = INT_MAX;
        else if (v < INT_MIN)
            v = INT_MIN;
        *level = static_cast<int>(v);
        return Found::Level;
    }
    return Found::NoLine;
}

// The level names the highest priority that is logged; the line announcing it goes out at
// that priority, held at debug so that a large level never selects a facility.
int priorityOf(int level)
{
    return level > LOG_DEBUG ? LOG_DEBUG : level;
}

void applyLevel(int level)
{
    ::setlogmask(static_cast<int>(loglevel_mask(level)));
}

// Opens the level file as a settings file (see fopen_regular): a regular file only, and
// nothing waited on. A FIFO or anything else at the path is a file that cannot be opened;
// a file that is regular but makes a read wait (/proc/kmsg) reads with an error, which
// the callers take as a file that cannot be read. mode: "r", or "a+" at start.
FILE *openLevelFile(const char *mode)
{
    return fopen_regular(vg_path(kLevelFile), mode);
}

} // namespace

extern "C" {

uint32_t loglevel_mask(int level)
{
    // (1 << (level + 1)) - 1 on a 32-bit word, the shift count taken modulo 64 and a
    // shift of 32 or more giving 0: the same on every machine.
    unsigned shift = (static_cast<unsigned>(level) + 1u) & 63u;
    uint32_t bit = shift < 32 ? (uint32_t{1} << shift) : 0u;
    return bit - 1u;
}

void loglevel_signal(int)
{
    rereadDue = 1;
}

int loglevel_poll(void)
{
    if (!rereadDue)
        return 0;
    rereadDue = 0;
    loglevel_reread(SIGUSR1);
    return 1;
}

void loglevel_init(void)
{
    ::openlog(kIdent, LOG_PID | LOG_NDELAY, LOG_USER);
    FILE *f = openLevelFile("a+");
    int level = -1;
    Found found = Found::NoLine;
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_SET);
        found = findLevel(f, &level);
        // A read that failed or would have waited: the file cannot be read, and nothing
        // is appended to it.
        if (std::ferror(f)) {
            std::fclose(f);
            f = nullptr;
        }
    }
    if (f != nullptr) {
        if (found != Found::Level || level == -1) {
            level = 0;
            // Appended on a line of its own, even when the file's last line lacks its LF.
            std::fseek(f, 0, SEEK_END);
            long size = std::ftell(f);
            bool needLf = false;
            if (size > 0 && std::fseek(f, size - 1, SEEK_SET) == 0)
                needLf = std::fgetc(f) != '\n';
            std::fseek(f, 0, SEEK_END);
            std::fprintf(f, "%s%s %d\n", needLf ? "\n" : "", kIdent, level);
        }
        applyLevel(level);
        if (level > 0 && ::access(vg_path("/var/run/syslogd.pid"), R_OK) == 0)
            ::syslog(priorityOf(level), "[Log level for %s set to %d]", kIdent, level);
        std::fclose(f);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = loglevel_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
}

void loglevel_reread(int)
{
    FILE *f = openLevelFile("r");
    if (f == nullptr)
        return;
    int level = 0;
    // A read that failed or would have waited changes nothing, whatever came before it.
    if (findLevel(f, &level) == Found::Level && !std::ferror(f)) {
        applyLevel(level);
        if (level > 0)
            ::syslog(priorityOf(level), "[loglevel for %s set to %d]", kIdent, level);
    }
    std::fclose(f);
}

} // extern "C"
