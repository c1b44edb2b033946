/*
 * Logs to the system log in two ways. cwlog formats the text and calls syslog(). The signal-path
 * functions build each line by hand in a fixed stack buffer and send it as one datagram. The mask,
 * time offset and ident they use are captured earlier by cwSignalLogPrepare; before that every
 * priority passes and local time is taken as UTC.
 */
#include "cw_log.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

void cwlog(int priority, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ::syslog(priority, "%s", text);
}

namespace {

// 0xff sets the LOG_MASK bits of priorities 0 to 7, so nothing is filtered before
// cwSignalLogPrepare copies the real mask.
volatile sig_atomic_t gMask = 0xff;
volatile long gOffset = 0; // local time minus UTC, seconds
char gIdent[32] = "cell-warden";

// Appends text at out[*n], never past cap - 1.
void put(char *out, size_t cap, size_t *n, const char *text)
{
    while (*text != '\0' && *n + 1 < cap)
        out[(*n)++] = *text++;
}

void putNumber(char *out, size_t cap, size_t *n, long value, int width)
{
    char digits[24];
    int k = 0;
    bool negative = value < 0;
    // Negating in unsigned arithmetic keeps LONG_MIN representable. Digits are gathered lowest
    // first, zero-padded up to width and written in reverse, so 7 at width 2 gives "07".
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value)
                               : static_cast<unsigned long>(value);
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && k < 22);
    while (k < width)
        digits[k++] = '0';
    if (negative && *n + 1 < cap)
        out[(*n)++] = '-';
    while (k > 0 && *n + 1 < cap)
        out[(*n)++] = digits[--k];
}

// "Mmm dd hh:mm:ss" of a local time in seconds since the epoch (days to a civil date
// by integer arithmetic only).
void putStamp(char *out, size_t cap, size_t *n, long long t)
{
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long long days = t / 86400;
    long long secs = t % 86400;
    // Division truncates toward zero, so t = -1 gives days 0 and secs -1; this moves them to day
    // -1 and 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // The day count is turned into a March-based year, so mp 0 is March and 10, 11 are January and
    // February. Traced for t = 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
    // month 1.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9; // 1..12
    char mon[4] = {kMonths[(month - 1) * 3], kMonths[(month - 1) * 3 + 1],
                   kMonths[(month - 1) * 3 + 2], '\0'};
    put(out, cap, n, mon);
    put(out, cap, n, day < 10 ? "  " : " ");
    putNumber(out, cap, n, static_cast<long>(day), 1);
    put(out, cap, n, " ");
    putNumber(out, cap, n, static_cast<long>(secs / 3600), 2);
    put(out, cap, n, ":");
    putNumber(out, cap, n, static_cast<long>(secs / 60 % 60), 2);
    put(out, cap, n, ":");
    putNumber(out, cap, n, static_cast<long>(secs % 60), 2);
}

void sendLine(int priority, const char *text, bool withNumber, long number)
{
    // Tested before anything else so a filtered line costs no socket. errno is saved because the
    // socket calls below may change it under the interrupted code.
    if ((gMask & LOG_MASK(LOG_PRI(priority))) == 0)
        return;
    int saved = errno;
    char line[256];
    size_t n = 0;
    put(line, sizeof line, &n, "<");
    putNumber(line, sizeof line, &n, LOG_USER | LOG_PRI(priority), 1);
    put(line, sizeof line, &n, ">");
    putStamp(line, sizeof line, &n, static_cast<long long>(::time(nullptr)) + gOffset);
    put(line, sizeof line, &n, " ");
    put(line, sizeof line, &n, gIdent);
    put(line, sizeof line, &n, "[");
    putNumber(line, sizeof line, &n, static_cast<long>(::getpid()), 1);
    put(line, sizeof line, &n, "]: ");
    put(line, sizeof line, &n, text);
    if (withNumber)
        putNumber(line, sizeof line, &n, number, 1);
    // A socket per line, closed at once, shares no descriptor with the rest of the program.
    // MSG_NOSIGNAL avoids SIGPIPE, and any failure drops the line without a report.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, "/dev/log", sizeof "/dev/log");
        if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0)
            (void)::send(fd, line, n, MSG_NOSIGNAL);
        ::close(fd);
    }
    errno = saved;
}

} // namespace

void cwSignalLogPrepare(const char *ident)
{
    gMask = ::setlogmask(0);
    time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr)
        gOffset = local.tm_gmtoff;
    if (ident != nullptr) {
        std::strncpy(gIdent, ident, sizeof gIdent - 1);
        gIdent[sizeof gIdent - 1] = '\0';
    }
}

void cwSignalLog(int priority, const char *text)
{
    sendLine(priority, text, false, 0);
}

void cwSignalLogNumber(int priority, const char *text, long number)
{
    sendLine(priority, text, true, number);
}
