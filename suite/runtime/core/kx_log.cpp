/*
 * Sends every log message to one replaceable sink, standard error by default, as a single call per
 * message. The printf-style entry points all format through emit, which can append a line end
 * before handing the text to kxLogRaw. kxFormat builds strings the same two-pass way, and
 * KxLogCapture installs a sink that appends to its own text until it is destroyed.
 */
#include "kx_log.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace {
void stderrSink(const char *text, size_t len, void *)
{
    while (len > 0) {
        // Retries after EINTR and after partial writes; any other error drops the rest of the
        // message.
        ssize_t n = ::write(2, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

KxLogSink g_sink = stderrSink;
void *g_sinkArg = nullptr;

// Formats into a stack buffer, or a heap buffer for long texts, and hands it over once.
int emit(const char *fmt, va_list ap, bool lineEnd)
{
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return -1;
    }
    const char *text = small;
    std::vector<char> big;
    // The extra two bytes leave room for an added "\n" and the zero, e.g. 510 characters still fit
    // the 512-byte stack buffer, while 511 go to the heap.
    if (static_cast<size_t>(n) + 2 > sizeof small) {
        big.resize(static_cast<size_t>(n) + 2);
        // Formats again from the copied list, because the first pass has used up ap.
        vsnprintf(big.data(), big.size(), fmt, ap2);
        text = big.data();
    }
    va_end(ap2);
    size_t len = static_cast<size_t>(n);
    if (lineEnd && (len == 0 || text[len - 1] != '\n')) {
        char *w = const_cast<char *>(text);
        w[len++] = '\n';
        w[len] = '\0';
    }
    return kxLogRaw(text, len);
}
} // namespace

void kxLogSetSink(KxLogSink sink, void *arg)
{
    // A null sink puts standard error back.
    g_sink = sink ? sink : stderrSink;
    g_sinkArg = arg;
}

void kxLogResetSink() { kxLogSetSink(nullptr, nullptr); }

int kxLogRaw(const char *text, size_t len)
{
    g_sink(text, len, g_sinkArg);
    return static_cast<int>(len);
}

int kxLogv(const char *fmt, va_list ap) { return emit(fmt, ap, false); }

int kxLogf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = emit(fmt, ap, false);
    va_end(ap);
    return r;
}

int kxLogLinev(const char *fmt, va_list ap) { return emit(fmt, ap, true); }

int kxLogLine(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = emit(fmt, ap, true);
    va_end(ap);
    return r;
}

int kxLogArea(int verbosity, int level, const char *fmt, ...)
{
    // A level of 0 or below writes whatever the verbosity.
    if (level > 0 && verbosity < level)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = emit(fmt, ap, true);
    va_end(ap);
    return r;
}

std::string kxFormat(const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&s[0], s.size(), fmt, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

namespace {
void captureSink(const char *text, size_t len, void *arg)
{
    auto *c = static_cast<KxLogCapture *>(arg);
    c->text.append(text, len);
    c->writes++;
}
} // namespace

KxLogCapture::KxLogCapture() { kxLogSetSink(captureSink, this); }
// Puts the default sink back, not whichever sink was set before the capture.
KxLogCapture::~KxLogCapture() { kxLogResetSink(); }
