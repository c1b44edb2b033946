/*
 * Runs outside programs from an argument vector through fork and exec. runWith blocks SIGCHLD,
 * forks, and sends the child through execChild: stdin comes from /dev/null, stdout goes to the
 * given descriptor or /dev/null, descriptors from 3 up are closed, and the signal state is reset.
 * The parent runs an optional body, waits for the child, then restores its signal mask. runLines
 * gives runWith a close-on-exec pipe, and its body reads the child's output line by line.
 */
#include "runner.h"
#include "boxhost.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace box {

namespace {

// The pointers borrow each string's buffer, so argv must outlive the vector and stay unchanged
// until exec.
std::vector<char *> vectorOf(const Argv &argv)
{
    std::vector<char *> v;
    for (const std::string &a : argv)
        v.push_back(const_cast<char *>(a.c_str()));
    // execv expects the list to end with a null pointer.
    v.push_back(nullptr);
    return v;
}

// In the child: the program gets stdin from /dev/null, only descriptors 0 to 2 (never
// the mount's device or a sandbox file), default signals.
[[noreturn]] void execChild(const char *path, char *const argv[], int outFd)
{
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        if (outFd < 0)
            ::dup2(null, 1);
    }
    if (outFd >= 0 && outFd != 1)
        ::dup2(outFd, 1);
    // The pipe is close-on-exec, and dup2 onto 1 clears that flag on the copy. When outFd already
    // is 1, no copy is made, so the flag is cleared here instead.
    if (outFd == 1)
        ::fcntl(1, F_SETFD, 0);
    ::close_range(3, ~0U, 0);
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    ::_exit(127);
}

int statusOf(int status)
{
    // An exit(3) gives 3. A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks the program with SIGCHLD held back (a handler cannot reap it first), lets body
// run in the parent, waits.
int runWith(const std::string &program, const Argv &argv, int outFd,
            const std::function<void()> &body)
{
    if (argv.empty())
        return -1;
    const std::string path = vg_path(program.c_str());
    std::vector<char *> v = vectorOf(argv);
    sigset_t chld, old;
    ::sigemptyset(&chld);
    ::sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &old);
    pid_t pid = ::fork();
    if (pid == 0)
        execChild(path.c_str(), v.data(), outFd);
    int rc = -1;
    if (pid > 0) {
        if (body)
            body();
        int status = 0;
        pid_t got;
        // A signal that interrupts waitpid does not lose the child's status.
        do {
            got = ::waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got == pid)
            rc = statusOf(status);
    } else {
        host_log(2, "cannot start %s (%s)", path.c_str(), std::strerror(errno));
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

} // namespace

int runWait(const std::string &program, const Argv &argv)
{
    return runWith(program, argv, -1, nullptr);
}

int runLines(const std::string &program, const Argv &argv,
             const std::function<bool(const std::string &)> &onLine)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // Closing the parent's write end lets fgets see end of file once the child exits.
    int rc = runWith(program, argv, fds[1], [&]() {
        ::close(fds[1]);
        fds[1] = -1;
        FILE *f = ::fdopen(fds[0], "r");
        if (f == nullptr)
            return;
        // From here on the stream owns the descriptor, and fclose releases it.
        fds[0] = -1;
        bool wanted = true;
        char piece[4096];
        std::string line;
        while (std::fgets(piece, sizeof piece, f) != nullptr) {
            size_t n = std::strlen(piece);
            bool complete = n > 0 && piece[n - 1] == '\n';
            if (complete)
                piece[--n] = '\0';
            // The rest is still read so the child does not block on a full pipe.
            if (!wanted)
                continue;
            wanted = onLine(std::string(piece, n));
            (void)complete;
        }
        std::fclose(f);
    });
    // These only remain open when the body did not run or fdopen failed.
    if (fds[1] >= 0)
        ::close(fds[1]);
    if (fds[0] >= 0)
        ::close(fds[0]);
    return rc;
}

int runDetached(const std::string &program, const Argv &argv)
{
    if (argv.empty())
        return -1;
    std::vector<char *> v = vectorOf(argv);
    return run_program(vg_path(program.c_str()), v.data(), 1) < 0 ? -1 : 0;
}

} // namespace box
