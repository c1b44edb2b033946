/*
 * Formats each message into a 1024-byte stack buffer, shows it first to the optional hook, then
 * sends it to syslog, and ends the process when the fatal flag is set.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

void (*uw_log_hook)(int priority, const char *text) = nullptr;

void uw_log(int fatal, int priority, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (uw_log_hook != nullptr)
        uw_log_hook(priority, buf);
    syslog(priority, "%s", buf);
    if (fatal)
        std::exit(1);
}
