/*
 * Provides pseudo-terminal pairs that act as serial lines for tests. PtyPair opens a non-blocking
 * master, looks up the slave's path and sets the slave raw. Its write, read and readFor methods
 * move bytes through the master and use poll to wait. PtyLink keeps a symbolic link to a pair's
 * slave and swaps it by renaming a fresh link over it. EchoPlug and SlowReader each run a thread
 * that polls the same master: one answers what arrives, the other drains it in pieces into a
 * mutex-guarded buffer. Both hold a reference to the pair, so the pair must outlive them.
 */
#include "ptyfix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace ptyfix {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until end, clamped at 0 so poll never gets a negative timeout, which would
// wait forever; a deadline 3.7 ms away gives 3.
int msLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool makeRaw(int fd)
{
    struct termios t;
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    // With VMIN and VTIME both 0, a read on the slave returns at once with whatever is there, even
    // nothing, instead of blocking for a byte.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

PtyPair::PtyPair()
{
    // The master is non-blocking, so write and read below wait with poll; O_NOCTTY keeps it from
    // becoming the test process's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("posix_openpt");
    char name[128];
    // A slave path longer than 127 bytes makes this throw.
    if (::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("ptsname_r");
    slave_ = name;
    // The slave starts raw, so that nothing the program writes is changed on its way and
    // the line discipline never echoes.
    int s = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // If the slave cannot be opened, the pair is still built, only without raw mode; makeRaw's
    // result is not checked either.
    if (s >= 0) {
        makeRaw(s);
        ::close(s);
    }
}

PtyPair::~PtyPair()
{
    hangUp();
}

void PtyPair::hangUp()
{
    // Setting master_ to -1 makes a second call a no-op, so the destructor after an explicit
    // hangUp closes nothing twice.
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

bool PtyPair::write(const std::string &bytes, int timeoutMs)
{
    // One deadline covers the whole write, not each wait for room.
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // When w is 0 or the error is EAGAIN or EINTR, the loop waits for room until the deadline.
        // Any other error returns false, and so does a timeout, possibly after part of the bytes
        // went out.
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        struct pollfd p = {master_, POLLOUT, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            return false;
    }
    return true;
}

std::string PtyPair::read(size_t n, int timeoutMs)
{
    std::string got;
    while (got.size() < n) {
        struct pollfd p = {master_, POLLIN, 0};
        // This timeout applies to each wait, not to the whole call, so a steady trickle of bytes
        // keeps the read going.
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buf[4096];
        size_t want = std::min(sizeof buf, n - got.size());
        ssize_t r = ::read(master_, buf, want);
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // On 0 or a hard error the loop sleeps 10 ms and takes that from timeoutMs, which also
        // shortens later polls. With timeoutMs 50 it gives up after five such sleeps (50, 40, 30,
        // 20, 10).
        if (r <= 0) {
            // EIO: nobody holds the slave open at the moment.
            ::usleep(10000);
            if (timeoutMs <= 10)
                break;
            timeoutMs -= 10;
            continue;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

std::string PtyPair::readFor(int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    // Unlike read, one deadline bounds the whole call. It ends early only when poll sees nothing
    // before the deadline; hard errors sleep 10 ms and retry.
    while (msLeft(end) > 0) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, msLeft(end)) <= 0)
            break;
        char buf[4096];
        ssize_t r = ::read(master_, buf, sizeof buf);
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        else if (r < 0 && errno != EAGAIN && errno != EINTR)
            ::usleep(10000);
    }
    return got;
}

PtyLink::PtyLink(const std::string &path, const PtyPair &pty) : path_(path)
{
    // The link's directories are made as needed.
    for (size_t at = path_.find('/', 1); at != std::string::npos; at = path_.find('/', at + 1))
        ::mkdir(path_.substr(0, at).c_str(), 0755);
    repoint(pty);
}

PtyLink::~PtyLink()
{
    ::unlink(path_.c_str());
}

void PtyLink::repoint(const PtyPair &pty)
{
    // The new link is made beside the path and renamed over it, so the path names either the old
    // or the new slave and is never missing. A .new left over from a failed call is removed first.
    const std::string tmp = path_ + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(pty.slavePath().c_str(), tmp.c_str()) != 0 ||
        ::rename(tmp.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("symlink " + path_);
}

void PtyLink::remove()
{
    ::unlink(path_.c_str());
}

EchoPlug::EchoPlug(PtyPair &pty, Mode mode, size_t n, std::string answer)
    : pty_(pty), mode_(mode), n_(n), answer_(std::move(answer))
{
    // The pipe lets the destructor wake run() out of its poll at once, instead of after up to one
    // second.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

EchoPlug::~EchoPlug()
{
    stop_ = true;
    // The byte makes run()'s poll return with the pipe readable, which breaks the loop. stop_
    // covers the case where run() is between polls.
    ssize_t w = ::write(wake_[1], "x", 1);
    (void)w;
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void EchoPlug::run()
{
    while (!stop_) {
        struct pollfd p[2] = {{pty_.master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The one-second timeout makes the loop recheck stop_.
        if (::poll(p, 2, 1000) <= 0)
            continue;
        if (p[1].revents != 0)
            break;
        char buf[4096];
        ssize_t r = ::read(pty_.master(), buf, sizeof buf);
        if (r <= 0) {
            ::usleep(5000); // the slave is closed at the moment
            continue;
        }
        std::string back;
        if (mode_ == Echo) {
            back.assign(buf, static_cast<size_t>(r));
        } else if (mode_ == FirstBytes) {
            // FirstBytes, traced with n_ = 5 and bursts of 3 then 4 bytes: all 3 go back, then 2
            // (5 - 3), then nothing from later bursts.
            size_t before = received_;
            if (before < n_)
                back.assign(buf, std::min(static_cast<size_t>(r), n_ - before));
        } else {
            back = answer_;
        }
        // Every byte read is counted, whether it was sent back or not; received() reads this from
        // the test thread.
        received_ += static_cast<size_t>(r);
        // A failed or timed-out write back is ignored.
        if (!back.empty())
            pty_.write(back, 2000);
    }
}

SlowReader::SlowReader(PtyPair &pty, size_t chunk, std::chrono::milliseconds pause)
    : pty_(pty), chunk_(chunk), pauseMs_(pause)
{
    thread_ = std::thread([this] { run(); });
}

SlowReader::~SlowReader()
{
    stop_ = true;
    // No wake-up is sent: run() checks stop_ only after the current read and pause, so joining
    // waits for both to finish.
    thread_.join();
}

void SlowReader::run()
{
    while (!stop_) {
        // While paused nothing is read, so bytes stay queued in the pty.
        if (!paused_) {
            // At most chunk_ bytes per round. Each wait for a byte lasts 20 ms, and a pause of
            // pauseMs_ follows every round.
            std::string s = pty_.read(chunk_, 20);
            std::lock_guard<std::mutex> l(mu_);
            got_ += s;
        }
        std::this_thread::sleep_for(pauseMs_);
    }
}

std::string SlowReader::take()
{
    std::lock_guard<std::mutex> l(mu_);
    std::string s;
    // Swapping empties the buffer, so each byte is returned by one take() only.
    s.swap(got_);
    return s;
}

size_t SlowReader::size()
{
    std::lock_guard<std::mutex> l(mu_);
    return got_.size();
}

} // namespace ptyfix
