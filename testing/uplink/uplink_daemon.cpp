/*
 * Drives one uplink-warden process for a test. The constructor seeds the board root, and start
 * spawns the executable through ns with ROUTER_ROOT set to the root and its standard error written
 * to a file there. running reaps the child with a non-blocking waitpid and keeps its status; wait
 * and stop both go through running. pid_, status_ and reaped_ are the state these calls share.
 * Status queries read files under kStatus inside the root, and every wait polls through
 * vgfix::waitUntil until its deadline.
 */
#include "uplink_daemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace uwharness {

namespace {

// For example, "down\n" gives "down", and a string of only whitespace gives "".
std::string trimmed(const std::string &s)
{
    const char *ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

} // namespace

Daemon::Daemon(std::string exe) : exe_(std::move(exe))
{
    root.write("/etc/ploverlog.cfg", "uplink-warden 7\n");
    root.dir("/etc/uplink-warden");
    errFile_ = root.at("/daemon.stderr");
}

Daemon::~Daemon()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Daemon::config(const std::string &name, const std::string &text)
{
    root.write("/etc/uplink-warden/" + name, text);
}

void Daemon::start(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    // If the open fails, err is -1 and is passed to spawn unchanged. This process's descriptor is
    // closed once spawn returns.
    int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ns.spawn(argv, {"ROUTER_ROOT=" + root.path()}, -1, err);
    if (err >= 0)
        ::close(err);
    // Cleared so that running() polls the new pid and not a result kept from an earlier run.
    reaped_ = false;
}

bool Daemon::running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    // WNOHANG returns 0 while the child runs. Any result other than pid_ counts as still running;
    // on a reap, status_ keeps the status for wait().
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

int Daemon::wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    // When this returns true, running() has reaped the child and status_ is set. For example,
    // exit(3) gives 3, and a death by a signal gives -2.
    bool ended = vgfix::waitUntil([this] { return !running(); }, timeoutMs);
    if (!ended)
        return -1;
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return -2;
}

int Daemon::stop(int sig, int timeoutMs)
{
    // A daemon already reaped gets no signal, and wait() decodes the status that was kept.
    if (running())
        ::kill(pid_, sig);
    return wait(timeoutMs);
}

vgfix::EventFifoReader &Daemon::events()
{
    if (!events_)
        events_ = std::make_unique<vgfix::EventFifoReader>(root);
    return *events_;
}

std::string Daemon::stderrText() const
{
    std::ifstream in(errFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Daemon::status(const std::string &rel) const
{
    // For example, rel "wanlink0/state" reads root + "/tmp/status/uplink-warden/wanlink0/state". A
    // missing file gives "".
    std::ifstream in(root.at(std::string(kStatus) + "/" + rel));
    if (!in)
        return "";
    std::stringstream ss;
    ss << in.rdbuf();
    return trimmed(ss.str());
}

bool Daemon::exists(const std::string &rel) const
{
    struct stat st;
    return ::lstat(root.at(std::string(kStatus) + "/" + rel).c_str(), &st) == 0;
}

bool Daemon::waitStatus(const std::string &rel, const std::string &value, int timeoutMs) const
{
    return vgfix::waitUntil(
        [&] { return value.empty() ? !exists(rel) : exists(rel) && status(rel) == value; },
        timeoutMs);
}

std::string Daemon::hotlink() const
{
    char buf[256];
    // readlink adds no NUL, so n bounds the string, and targets are capped at 255 bytes. A missing
    // link gives "".
    ssize_t n = ::readlink(root.at(std::string(kStatus) + "/hotlink").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Daemon::waitHotlink(const std::string &target, int timeoutMs) const
{
    return vgfix::waitUntil([&] { return hotlink() == target; }, timeoutMs);
}

bool Daemon::notify(const std::string &line) const
{
    // O_NONBLOCK makes opening a FIFO that has no reader fail at once instead of blocking, so
    // notify returns false when no process has the FIFO open for reading.
    int fd = ::open(root.at(std::string(kStatus) + "/notify").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string l = line + "\n";
    // A partial write counts as a failure.
    bool ok = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    ::close(fd);
    return ok;
}

} // namespace uwharness
