/*
 * Runs a writer in a traced child and, at each of its system-call stops, has a forked watcher
 * process, running as the other user, look into the directory. The two sides keep in lockstep over
 * two pipes. The watcher sends 'r' once it is ready ('f' if it could not switch user). Each stop
 * then sends 'p' and waits for 'k'. Finally 'e' makes the watcher send a text report, which
 * parseReport turns into the TemporaryWatch fields.
 */
#include "temp_watch.h"

#include "held_calls.h"
#include "other_user.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vgfix {

namespace {

// Loops over short writes and EINTR; false on an error or a zero-byte write.
bool writeAll(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Returns 0 on end of file or error, a byte no reply uses, so a vanished peer reads as a failed
// answer.
char readByte(int fd)
{
    char c = 0;
    ssize_t n;
    do
        n = ::read(fd, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
}

// Returns only at end of file, i.e. once every copy of the pipe's write end is closed.
std::string readAll(int fd)
{
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return s;
        s.append(buf, static_cast<size_t>(n));
    }
}

// The watcher: becomes the other user, then for each 'p' on cmd opens every hidden entry of dir it
// does not hold yet, for reading and for writing, and answers 'k'; on 'e' it reads what
// its descriptors hold and writes its report ("S|R|W name" lines, then "D" and the bytes).
[[noreturn]] void watcher(const std::string &dir, int cmd, int reply)
{
    // 'f' instead of 'r' makes the parent treat the watcher as not ready and skip the writer.
    if (!kxtest::becomeOtherUser()) {
        writeAll(reply, "f");
        ::_exit(2);
    }
    writeAll(reply, "r");
    std::set<std::string> seen;
    std::map<std::string, int> readFds, writeFds;
    for (;;) {
        const char c = readByte(cmd);
        // Any byte but 'p' ends the polling: 'e', or 0 when the command pipe hit end of file.
        if (c != 'p')
            break;
        if (DIR *d = ::opendir(dir.c_str())) {
            while (struct dirent *e = ::readdir(d)) {
                const std::string name = e->d_name;
                // Only hidden names; readdir names are never empty, so name[0] exists.
                if (name[0] != '.' || name == "." || name == "..")
                    continue;
                seen.insert(name);
                const std::string path = dir + "/" + name;
                // O_NOFOLLOW refuses a symbolic link at the entry, and O_NONBLOCK keeps opening a
                // FIFO from stalling the watcher.
                const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
                // Each name is opened at most once per mode; the first descriptor obtained is kept
                // for the rest of the run.
                if (readFds.count(name) == 0) {
                    int fd = ::open(path.c_str(), O_RDONLY | flags);
                    if (fd >= 0)
                        readFds[name] = fd;
                }
                if (writeFds.count(name) == 0) {
                    int fd = ::open(path.c_str(), O_WRONLY | flags);
                    if (fd >= 0)
                        writeFds[name] = fd;
                }
            }
            ::closedir(d);
        }
        writeAll(reply, "k");
    }
    std::string report;
    for (const std::string &name : seen)
        report += "S " + name + "\n";
    std::string bytes;
    for (const auto &r : readFds) {
        report += "R " + r.first + "\n";
        char buf[4096];
        off_t at = 0;
        // pread from offset 0 reads each file's current whole content; the files are joined in
        // name order with no separator.
        for (ssize_t n; (n = ::pread(r.second, buf, sizeof buf, at)) > 0; at += n)
            bytes.append(buf, static_cast<size_t>(n));
    }
    for (const auto &w : writeFds)
        report += "W " + w.first + "\n";
    report += "D\n" + bytes;
    writeAll(reply, report);
    ::_exit(0);
}

// Example: "S .f.ab\nR .f.ab\nD\nxyz" puts ".f.ab" in seen and readable and "xyz" in bytesRead.
// Lines under three characters are skipped.
void parseReport(const std::string &report, TemporaryWatch &w)
{
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        if (end == std::string::npos)
            return;
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        if (line == "D") {
            w.bytesRead = report.substr(at);
            return;
        }
        if (line.size() < 3)
            continue;
        const std::string name = line.substr(2);
        if (line[0] == 'S')
            w.seen.insert(name);
        else if (line[0] == 'R')
            w.readable.insert(name);
        else if (line[0] == 'W')
            w.writable.insert(name);
    }
}

} // namespace

TemporaryWatch watchTemporaries(const std::string &dir, const std::function<int()> &writer)
{
    TemporaryWatch w;
    int cmd[2], reply[2];
    // A pipe failure returns the default result: traced false, writerStatus -1.
    if (::pipe2(cmd, O_CLOEXEC) != 0)
        return w;
    if (::pipe2(reply, O_CLOEXEC) != 0) {
        ::close(cmd[0]);
        ::close(cmd[1]);
        return w;
    }
    const pid_t watcherPid = ::fork();
    // The watcher closes the ends it does not use; watcher() never returns.
    if (watcherPid == 0) {
        ::close(cmd[1]);
        ::close(reply[0]);
        watcher(dir, cmd[0], reply[1]);
    }
    ::close(cmd[0]);
    ::close(reply[1]);
    // A failed fork or a watcher that answered 'f' leaves ready false, and the writer never runs.
    const bool ready = watcherPid > 0 && readByte(reply[0]) == 'r';

    if (ready) {
        const kxtest::TracedRun run = kxtest::runTraced(
            [&] {
                ::close(cmd[1]);
                ::close(reply[0]);
                return writer();
            },
            [&](const kxtest::CallStop &) {
                // Held inside a system call's entry or exit: the watcher looks now.
                if (writeAll(cmd[1], "p") && readByte(reply[0]) == 'k')
                    ++w.stops;
            });
        w.traced = run.traced;
        w.writerStatus = run.status;
    }
    // Sent even when not ready; closing cmd[1] also gives a waiting watcher end of file.
    writeAll(cmd[1], "e");
    ::close(cmd[1]);
    // The report is read only from a watcher that said it was ready.
    if (ready)
        parseReport(readAll(reply[0]), w);
    ::close(reply[0]);
    if (watcherPid > 0)
        ::waitpid(watcherPid, nullptr, 0);
    return w;
}

} // namespace vgfix
