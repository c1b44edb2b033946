/*
 * Runs a daemon binary as a child process whose only environment variable is ROUTER_ROOT, with its
 * standard output sent to a file of its own in the board root. running polls the child with a
 * non-blocking waitpid and records how it ended, wait repeats that every 5 ms up to a deadline,
 * and stop sends a signal and then waits. reaped_ stays true until a fork succeeds and becomes
 * true again once the child is collected, so kill and waitpid are only used on a child that has
 * not yet been reaped.
 */
#include "daemon_support.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cwtest {

Warden::Warden(const vgfix::BoardRoot &root, const std::string &exe)
    : root_(root), exe_(exe)
{
    // A counter shared by every Warden in the process gives each one its own output file; the
    // first is ".stdout-1".
    static int n = 0;
    outFile_ = root.path() + "/.stdout-" + std::to_string(++n);
}

Warden::~Warden()
{
    // A Warden that never started, or whose child was already collected, is left alone.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Warden::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string env = "ROUTER_ROOT=" + root_.path();
    // The child redirects its output, clears its blocked signals and execs. If execve fails, it
    // exits with 127, which wait then returns.
    pid_ = ::fork();
    if (pid_ == 0) {
        int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::close(out);
        }
        // A clean signal state, whatever the test process had.
        sigset_t none;
        sigemptyset(&none);
        // The blocked signals are inherited across fork and execve, so clearing them here lets the
        // signals sent by the tests reach the daemon.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> a;
        for (std::string &s : argv)
            a.push_back(&s[0]);
        a.push_back(nullptr);
        std::vector<char *> e{&env[0], nullptr};
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    // Only a fork that returned a child pid leaves reaped_ false.
    reaped_ = pid_ <= 0;
}

bool Warden::running()
{
    if (reaped_)
        return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        // A child that did not exit normally, such as one ended by a signal, yields -2.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        return false;
    }
    return true;
}

int Warden::wait(int timeoutMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        // At the deadline this returns -1 and leaves the child running; the destructor kills it
        // later.
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int Warden::stop(int sig, int timeoutMs)
{
    signal(sig);
    return wait(timeoutMs);
}

void Warden::signal(int sig) const
{
    if (!reaped_)
        ::kill(pid_, sig);
}

std::string Warden::output() const
{
    // Reads the whole output file as written so far.
    std::ifstream f(outFile_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace cwtest
