// The processes of outside programs and the files they leave.
#include "child.h"
#include "uplink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

pid_t uw_pidfile_pid(const char *path)
{
    // The digit test turns away text that strtol would still accept after leading blanks or a
    // sign, so " 42" or "-5" gives 0.
    const char *text = readfile(path);
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    // Out-of-range text sets errno, and zero, negatives and values above 0x3fffffff are refused as
    // well, so the cast below keeps the value whole.
    if (errno != 0 || n <= 0 || n > 0x3fffffff)
        return 0;
    const pid_t pid = static_cast<pid_t>(n);
    return pid_alive(pid) ? pid : 0;
}

void uw_stop_pid(pid_t pid, int sig)
{
    if (pid <= 0)
        return;
    ::kill(pid, sig);
    // Two checks at most, one second apart through the clock seam, so a process that ignores sig
    // is killed after about two seconds.
    for (int i = 0; i < 2; ++i) {
        if (!pid_alive(pid))
            return;
        uw_clock.sleep(1);
    }
    if (pid_alive(pid))
        ::kill(pid, SIGKILL);
}

int uw_read_ipv4(const char *path, struct sockaddr *addr)
{
    std::memset(addr, 0, sizeof *addr);
    const char *text = readfile(path);
    // Text holding ':' is refused before parsing.
    if (*text == '\0' || std::strchr(text, ':') != nullptr)
        return -1;
    if (str2addr(text, addr) != 0) {
        // Cleared again so a failed parse never leaves a partial address behind.
        std::memset(addr, 0, sizeof *addr);
        return -1;
    }
    return 0;
}
