// Runs a program with its system log captured into a file:
//
//   mip_logrun <log file> <program> [arguments...]
//
// The program gets a private /dev whose "/dev/log" is a datagram socket of this process;
// every line it logs is appended to the file as "<priority>|<message>" and flushed at
// once. SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 are passed on to the program. Exits
// with the program's exit status (128 + signal number when a signal ended it); the program
// is killed when this process dies. Root only.
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile pid_t g_child = -1;

void forward(int sig)
{
    if (g_child > 0)
        ::kill(g_child, sig);
}

void drain(int fd, FILE *out)
{
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        vgfix::SyslogLine line = vgfix::SyslogCapture::parse(std::string(buf, static_cast<size_t>(n)));
        std::string msg = line.message;
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
            msg.pop_back();
        for (char &c : msg)
            if (c == '\n')
                c = ' ';
        std::fprintf(out, "%d|%s\n", line.priority, msg.c_str());
        std::fflush(out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <log file> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    FILE *out = std::fopen(argv[1], "a");
    if (!out) {
        std::perror(argv[1]);
        return 2;
    }
    vgfix::privateDev();
    ::unlink("/dev/log");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("/dev/log");
        return 2;
    }
    int rcvbuf = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &sa, nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
            ::signal(sig, SIG_DFL);
        // Ends with this process, even when that is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    g_child = child;
    int status = 0;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        drain(fd, out);
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
    }
    drain(fd, out);
    std::fclose(out);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
