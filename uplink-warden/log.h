// The one log function of uplink-warden.
#pragma once

#if defined(__GNUC__)
#define UW_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define UW_PRINTF(f, a)
#endif

// Formats at most 1023 characters and hands the text to the system log at the priority (as
// text, never as a format); a set fatal flag then ends the process with status 1.
void uw_log(int fatal, int priority, const char *fmt, ...) UW_PRINTF(3, 4);

// Tests may watch every line: called with the priority and the text before syslog.
extern void (*uw_log_hook)(int priority, const char *text);
