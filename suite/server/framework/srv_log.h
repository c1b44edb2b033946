// kxsp's log lines and log targets.
//
// Every server line starts with a level word; Srv_log writes it when the verbosity lets it
// through and ends it with one line end. The log stream itself is the runtime's log sink:
// standard error, a file that replaces standard error (--to-file), or the syslog stream
// (--to-syslogd).
#pragma once
#include <cstddef>
#include <cstdint>

// True when a line that starts with this text is written at the current verbosities:
//   "ERR:", "KX_CNF_ERROR:" and texts without a level word  always
//   "WARN:"       application verbosity not 0
//   "MSG:"        application verbosity 2 and above
//   "INFO:"       application verbosity above 2
//   "DBG:"        application verbosity above 3
//   "TRACE:"      application verbosity above 4
//   "KX_CNF_DBG:" configuration verbosity above 3
bool Srv_log_enabled(const char *text);

// Formats one line, adds the line end (unless the text already ends with one) and hands it
// to the log stream in one write, when its level word is enabled. Returns the bytes written.
int Srv_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Pushes out what the log stream holds (the one-second tick calls it in file and syslog mode).
void Srv_log_flush();

// Opens the log target chosen by the first option pass: log mode 1 appends to the log file
// in place of standard error, log mode 2 opens syslog with the ident "kxsp%X" and makes the
// syslog stream the log stream. 0, or -1 when the log file cannot be opened (the log stays
// on standard error then).
int Srv_log_open_target();

// Sends what the syslog stream still holds and closes the syslog connection.
void Srv_log_close();

// The syslog stream: collects written bytes into a 256-byte line buffer and sends complete
// lines to syslog at LOG_INFO. Every complete line of a write is sent; a line longer than
// the buffer is sent in pieces of 256 bytes; what is left without a line end is sent at
// close. The sender is a seam for tests.
using SyslogSender = void (*)(const char *text, int len, void *arg);

struct SyslogLine_S {
    char text[256];
    uint32_t fill;
};

class SyslogStream_C {
public:
    SyslogStream_C();
    void SetSender(SyslogSender send, void *arg);  // null restores syslog(LOG_INFO, ...)
    // Takes all len bytes (the result is always len).
    size_t Write(const char *data, size_t len);
    // Sends what is held without a line end and empties the buffer.
    void Close();
    uint32_t Held() const { return line_.fill; }

private:
    void Send(const char *text, uint32_t len);
    void Emit();            // sends complete lines at the front of the buffer
    SyslogLine_S line_;
    SyslogSender send_;
    void *arg_;
};

// The process's syslog stream.
SyslogStream_C &Srv_syslog_stream();
