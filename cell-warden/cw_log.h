// Logging of the WWAN manager: lines are formatted here and handed to the system log as
// text. The signal handlers use a second way that is safe inside a handler: a datagram
// of their own to the log socket, so that a signal landing inside syslog() cannot
// deadlock on the library's lock.
#pragma once

#if defined(__GNUC__)
#define CW_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define CW_PRINTF(f, a)
#endif

// Formats at most 1023 characters and logs them at priority.
void cwlog(int priority, const char *fmt, ...) CW_PRINTF(2, 3);

// Takes the current log mask, the local time offset and the ident for cwSignalLog; call
// after the log-level module set the mask and again whenever it changed it.
void cwSignalLogPrepare(const char *ident);
// Async-signal-safe: sends "<pri>Mmm dd hh:mm:ss ident[pid]: text" to "/dev/log" when
// the prepared mask lets the priority through. errno is kept.
void cwSignalLog(int priority, const char *text);
// The same with one decimal number appended to text (such as a signal number).
void cwSignalLogNumber(int priority, const char *text, long number);
