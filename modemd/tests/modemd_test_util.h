// Helpers of modemd's tests: starting the real daemon in the test's board root.
#pragma once

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mdtest {

// A network namespace of the test's own with a long queue for datagrams on local sockets:
// the syslog capture is read only when a test looks, and the daemon's lines must not
// block its senders meanwhile (the default queue holds 10). Call before the capture.
inline void longLogQueue()
{
    static bool done = false;
    if (done)
        return;
    if (::unshare(CLONE_NEWNET) != 0)
        return;
    int fd = ::open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY);
    if (fd >= 0) {
        ssize_t n = ::write(fd, "100000\n", 7);
        (void)n;
        ::close(fd);
    }
    done = true;
}

inline std::string binary()
{
    const char *b = std::getenv("KX_BINARY_DIR");
    return std::string(b ? b : ".") + "/modemd/modemd";
}

// A running modemd with its standard error collected.
struct Daemon {
    pid_t pid = -1;
    int err = -1;
    std::string stderrText;
    int status = -1;

    bool start(const std::vector<std::string> &args)
    {
        int p[2];
        if (::pipe(p) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(p[1], 2);
            ::close(p[0]);
            std::string bin = binary();
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(bin.c_str()));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(p[1]);
        err = p[0];
        return pid > 0;
    }
    // Waits for the daemon's end; false after timeoutMs (the daemon is then killed).
    bool wait(int timeoutMs)
    {
        int st = 0;
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                status = st;
                pid = -1;
                char b[4096];
                ssize_t n;
                while ((n = ::read(err, b, sizeof b)) > 0)
                    stderrText.append(b, static_cast<size_t>(n));
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    ~Daemon()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (err >= 0)
            ::close(err);
    }
};

} // namespace mdtest
