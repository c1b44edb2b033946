// The private /dev and the syslog capture on machines whose "/dev/log" differs: a syslog
// daemon's socket (containers without systemd), a link into the journal (systemd), a
// dangling link, none. Each case runs in a child process that first builds that machine
// in a mount namespace of its own (a tmpfs on /dev with the machine's log and /dev/null),
// then makes the private /dev and the capture as a test does. This program makes no
// private /dev itself, so that each child starts afresh.
#include "vgfixture/namespaces.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

enum class HostLog { Socket, JournalLink, DanglingLink, Absent };

struct Case {
    const char *name;
    HostLog log;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string tempDir(const char *prefix)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    return tmpl;
}

void must(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A listening datagram socket at path, as a syslog daemon or the journal keeps one.
int listenAt(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    must(fd >= 0, "socket");
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    must(::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0, "bind " + path);
    return fd;
}

size_t pending(int fd)
{
    size_t n = 0;
    char buf[8192];
    while (fd >= 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
        ++n;
    return n;
}

std::string kindOf(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return "none";
    if (S_ISSOCK(st.st_mode))
        return "socket";
    if (S_ISLNK(st.st_mode))
        return "link";
    return "other";
}

// The machine of the case in this process's own mount namespace: a /dev holding the real
// /dev/null and the machine's log; journal stands for "/run/systemd/journal". Returns the
// descriptor of the machine's log daemon (-1 when there is none).
int buildMachine(HostLog log, const std::string &journal)
{
    vgfix::privateMounts();
    std::string saved = tempDir("devlog-real");
    must(::mount("/dev", saved.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "bind /dev");
    must(::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") == 0, "tmpfs on /dev");
    int fd = ::open("/dev/null", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    must(fd >= 0, "create /dev/null");
    ::close(fd);
    must(::mount((saved + "/null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0,
         "bind /dev/null");
    ::umount2(saved.c_str(), MNT_DETACH);
    ::rmdir(saved.c_str());

    must(::mount("tmpfs", journal.c_str(), "tmpfs", 0, "mode=0755") == 0, "tmpfs journal");
    switch (log) {
    case HostLog::Socket:
        return listenAt("/dev/log");
    case HostLog::JournalLink:
        must(::symlink((journal + "/dev-log").c_str(), "/dev/log") == 0, "symlink");
        return listenAt(journal + "/dev-log");
    case HostLog::DanglingLink:
        must(::symlink((journal + "/dev-log").c_str(), "/dev/log") == 0, "symlink");
        return -1;
    case HostLog::Absent:
        return -1;
    }
    return -1;
}

// In the child: the machine, then the private /dev and the capture as a test makes them.
// Reports what it saw, one "key: value" line each.
std::string runCase(HostLog log, const std::string &journal)
{
    std::string out;
    int daemon = buildMachine(log, journal);
    out += "machine's log: " + kindOf("/dev/log") + "\n";

    vgfix::privateDev();
    out += "private log before the capture: " + kindOf("/dev/log") + "\n";
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    out += std::string("/dev/null: ") + (null >= 0 && ::write(null, "x", 1) == 1 ? "writable" : "broken") + "\n";
    if (null >= 0)
        ::close(null);
    // Logged inside before any capture: lost, not in the machine's log.
    ::openlog("devlog-test", LOG_PID | LOG_NDELAY, LOG_USER);
    ::syslog(LOG_NOTICE, "before the capture");
    ::closelog();

    vgfix::SyslogCapture cap;
    ::openlog("devlog-test", LOG_PID | LOG_NDELAY, LOG_USER);
    ::syslog(LOG_NOTICE, "into the capture");
    pid_t child = ::fork();
    if (child == 0) {
        ::syslog(LOG_NOTICE, "from a child");
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    bool both = cap.waitFor("into the capture", 30000) && cap.waitFor("from a child", 30000);
    out += std::string("captured: ") + (both ? "both lines" : "not all") + "\n";
    ::closelog();
    out += "machine's log received: " + std::to_string(pending(daemon)) + "\n";
    return out;
}

// Runs the case in a child process; its report, or what went wrong.
std::string inChild(HostLog log)
{
    std::string journal = tempDir("devlog-journal");
    int p[2];
    if (::pipe(p) != 0)
        return "pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string r;
        int rc = 0;
        try {
            r = runCase(log, journal);
        } catch (const std::exception &e) {
            r = std::string("error: ") + e.what() + "\n";
            rc = 1;
        }
        ssize_t n = ::write(p[1], r.data(), r.size());
        (void)n;
        ::_exit(rc);
    }
    ::close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::rmdir(journal.c_str());
    return out;
}

class PrivateDev : public ::testing::TestWithParam<Case> {
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mount namespaces need root";
    }
};

} // namespace

// Whatever the machine has at "/dev/log", the private /dev leaves it out: the capture binds
// its socket there and takes every line of the process and its children, and nothing
// reaches the machine's log.
TEST_P(PrivateDev, LeavesTheMachinesLogOutAndTheCaptureTakesEveryLine)
{
    const Case &c = GetParam();
    std::string machine = c.log == HostLog::Socket ? "socket"
                          : c.log == HostLog::Absent ? "none"
                                                     : "link";
    EXPECT_EQ("machine's log: " + machine + "\n"
              "private log before the capture: none\n"
              "/dev/null: writable\n"
              "captured: both lines\n"
              "machine's log received: 0\n",
              inChild(c.log));
}

INSTANTIATE_TEST_SUITE_P(
    MachineLogs, PrivateDev,
    ::testing::Values(Case{"Socket", HostLog::Socket}, Case{"JournalLink", HostLog::JournalLink},
                      Case{"DanglingLink", HostLog::DanglingLink}, Case{"Absent", HostLog::Absent}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });
