// Program state and the program's one logging call.
#include "boxhost.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>
#include <unistd.h>

struct box_state g_box;

int host_log_on(int level)
{
    // Levels 0 to 3 are always on; 4, 5 and 6 need debug 1, 2 and 3, one per -d, so the
    // per-operation traces at level 6 need -ddd.
    if (level < 0 || level > 6)
        return 0;
    return level <= 3 || g_box.debug >= level - 3;
}

void host_log(int level, const char *fmt, ...)
{
    int priority;
    switch (level) {
    case 0: priority = LOG_NOTICE; break;
    case 1: priority = LOG_WARNING; break;
    case 2:
    case 3: priority = LOG_ERR; break;
    case 4:
    case 5:
    case 6:
        if (g_box.debug < level - 3)
            return;
        priority = LOG_DEBUG;
        break;
    default: return;
    }
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ::syslog(priority, "%s", text);
    // Level 3 is fatal: after logging, the pid file is removed and the process exits with 1.
    if (level == 3) {
        ::unlink(vg_path(BOX_PID_FILE));
        std::exit(1);
    }
}
