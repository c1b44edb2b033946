// Generated files and the processes of outside programs.
#include "child.h"
#include "uplink.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int uw_write_generated(const char *path, const std::string &text, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string tmpl = std::string(path) + ".XXXXXX";
    int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd < 0)
        return -1;
    const char *p = text.data();
    size_t left = text.size();
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(tmpl.c_str(), path) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

pid_t uw_pidfile_pid(const char *path)
{
    const char *text = readfile(path);
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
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
    if (*text == '\0' || std::strchr(text, ':') != nullptr)
        return -1;
    if (str2addr(text, addr) != 0) {
        std::memset(addr, 0, sizeof *addr);
        return -1;
    }
    return 0;
}
