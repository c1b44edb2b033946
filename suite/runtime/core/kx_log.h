// The runtime's log stream. Every message is exactly one write to the sink.
//
// Line ends: kxLogRaw/kxLogf write the text exactly as given (the runtime's own texts carry
// their "\n" where they have one; the pool's "Error No:" line has none). kxLogLine and the
// level/area helpers add one "\n" unless the text already ends with one.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// The sink receives one whole message per call. The default writes to standard error.
using KxLogSink = void (*)(const char *text, size_t len, void *arg);
void kxLogSetSink(KxLogSink sink, void *arg);
void kxLogResetSink();

// Writes text as it stands; the result is the number of bytes handed to the sink.
int kxLogRaw(const char *text, size_t len);
int kxLogf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kxLogv(const char *fmt, va_list ap);

// Writes text followed by one line end (none added when it already ends with "\n").
int kxLogLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int kxLogLinev(const char *fmt, va_list ap);

// Area-tagged library line: "KX_<area>_<LEVEL>:" is expected at the start of fmt; the line
// is written when the area's verbosity reaches level (0 = always).
int kxLogArea(int verbosity, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Formats into a std::string (helper for code that builds a message in pieces).
std::string kxFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// In-memory capture for tests: installs a sink that appends to a string.
struct KxLogCapture {
    std::string text;
    KxLogCapture();
    ~KxLogCapture();
    KxLogCapture(const KxLogCapture &) = delete;
    KxLogCapture &operator=(const KxLogCapture &) = delete;
    size_t writes = 0;      // number of sink calls
    void clear() { text.clear(); writes = 0; }
};
