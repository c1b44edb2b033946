/*
 * Runs a writer in a child traced with ptrace and stops it at each system call's entry and exit,
 * so a callback can act between its calls. attackName plants a symbolic or hard link to a victim
 * file at a name, through a forked child that has given up root and takes one-letter orders over a
 * pipe. While the writer runs, it removes or re-plants that link around the writer's calls that
 * name the file, as the row asks. At each successful open it records, through /proc fdinfo and fd
 * links, what the writer opened for writing. AttackReport::fault turns that record into a verdict
 * text, empty when nothing was wrong.
 */
#include "held_calls.h"

#include "other_user.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kxtest {

namespace {

// open and creat count only on platforms that define them (openat2 likewise); openat is always
// present.
bool isOpenCall(long nr)
{
#ifdef SYS_open
    if (nr == SYS_open)
        return true;
#endif
#ifdef SYS_creat
    if (nr == SYS_creat)
        return true;
#endif
#ifdef SYS_openat2
    if (nr == SYS_openat2)
        return true;
#endif
    return nr == SYS_openat;
}

// Which argument of a call names a path (0 or 1), or -1 for a call that names none: the
// calls that open, look at or remove a file by its name.
int pathArgumentIndex(long nr)
{
    // Calls whose path is their first argument; the *at calls in the second table take a directory
    // descriptor first and the path second.
    static const long first[] = {
#ifdef SYS_open
        SYS_open,
#endif
#ifdef SYS_creat
        SYS_creat,
#endif
#ifdef SYS_stat
        SYS_stat,
#endif
#ifdef SYS_lstat
        SYS_lstat,
#endif
#ifdef SYS_access
        SYS_access,
#endif
#ifdef SYS_unlink
        SYS_unlink,
#endif
#ifdef SYS_readlink
        SYS_readlink,
#endif
        SYS_truncate,
    };
    static const long second[] = {
        SYS_openat,
#ifdef SYS_openat2
        SYS_openat2,
#endif
#ifdef SYS_newfstatat
        SYS_newfstatat,
#endif
#ifdef SYS_fstatat64
        SYS_fstatat64,
#endif
#ifdef SYS_statx
        SYS_statx,
#endif
        SYS_faccessat,
#ifdef SYS_faccessat2
        SYS_faccessat2,
#endif
        SYS_unlinkat,
        SYS_readlinkat,
    };
    // SYS_openat, for example, yields 1, so the path is read from args[1].
    for (long n : first)
        if (n == nr)
            return 0;
    for (long n : second)
        if (n == nr)
            return 1;
    return -1;
}

// A NUL-ended text in the held child's memory, word by word (at most max bytes).
std::string childString(pid_t pid, unsigned long addr, size_t max)
{
    std::string s;
    while (s.size() < max) {
        // errno is cleared first because a word read can legitimately be -1; only errno tells a
        // failed read from that value.
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void *>(addr + s.size()), nullptr);
        // An unreadable address ends the text with what was read so far.
        if (errno != 0)
            break;
        char bytes[sizeof word];
        std::memcpy(bytes, &word, sizeof word);
        for (char c : bytes) {
            // A NUL anywhere in the word ends the text; the bytes after it in that word are
            // dropped.
            if (c == '\0')
                return s;
            s += c;
        }
    }
    return s;
}

// At a call that opens, looks at or removes a file by name: the path it names.
bool namedPath(const CallStop &s, std::string *path)
{
    // Also works at exit stops, because runTraced copies the entry's arguments into them.
    const int i = pathArgumentIndex(s.number);
    if (i < 0)
        return false;
    *path = childString(s.pid, s.args[i], 4096);
    return true;
}

std::string baseName(const std::string &path)
{
    // "/tmp/a/b" gives "b", a name without a slash is returned whole, and a trailing slash gives
    // "".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readByte(int fd, char *c)
{
    ssize_t n;
    // Retried on EINTR; end of file or any other error returns false.
    do
        n = ::read(fd, c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

// The other user at work on one name: a child that has given up root and takes one-letter
// orders ('u' remove what stands at the name, 'l' hard link, 's' symbolic link to the
// victim, 'q' end), answering each with the errno value it met (0: done).
class OtherUser {
public:
    OtherUser(const std::string &victim, const std::string &name)
    {
        // When a pipe cannot be made, pid_ stays -1 and ready() is false.
        if (::pipe2(orders_, O_CLOEXEC) != 0 || ::pipe2(answers_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(orders_[1]);
            ::close(answers_[0]);
            // The child first reports whether it could become the other user; on EPERM it takes no
            // orders and exits.
            char ok = becomeOtherUser() ? 0 : EPERM;
            (void)!::write(answers_[1], &ok, 1);
            char c;
            // Ends on 'q', on end of file when the parent has gone, or on a read error.
            while (ok == 0 && readByte(orders_[0], &c) && c != 'q') {
                int rc = 0;
                // An unknown letter is answered with 0 and does nothing.
                if (c == 'u')
                    rc = ::unlink(name.c_str());
                else if (c == 'l')
                    rc = ::link(victim.c_str(), name.c_str());
                else if (c == 's')
                    rc = ::symlink(victim.c_str(), name.c_str());
                const char e = static_cast<char>(rc == 0 ? 0 : errno);
                (void)!::write(answers_[1], &e, 1);
            }
            ::_exit(0);
        }
        ::close(orders_[0]);
        ::close(answers_[1]);
        // The ends closed here are marked -1 so that the destructor does not close them again.
        orders_[0] = answers_[1] = -1;
        // ok starts at 1 so that a failed read leaves ready_ false.
        char ok = 1;
        ready_ = pid_ > 0 && readByte(answers_[0], &ok) && ok == 0;
    }
    ~OtherUser()
    {
        // The child is told to end and is then reaped; waitpid reaps it even if the write fails
        // because it already exited.
        if (pid_ > 0) {
            (void)!::write(orders_[1], "q", 1);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {orders_[0], orders_[1], answers_[0], answers_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    bool ready() const { return ready_; }
    // The order's errno value (0: done; -1: the other user is gone).
    int order(char c)
    {
        char e = 0;
        // -1 when the child never got ready, the order cannot be sent or no answer comes back.
        if (!ready_ || ::write(orders_[1], &c, 1) != 1 || !readByte(answers_[0], &e))
            return -1;
        return static_cast<unsigned char>(e);
    }

private:
    int orders_[2] = {-1, -1}, answers_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The access mode of descriptor fd of process pid as its fdinfo gives it (O_PATH included).
int descriptorFlags(pid_t pid, long fd)
{
    // fdinfo gives flags in octal, e.g. "flags: 01" parses to 1 (O_WRONLY); -1 when the file is
    // gone or has no such line.
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8));
        }
    }
    return -1;
}

} // namespace

// Every LinkAttack value, in order, for tests that run one row per value.
const LinkAttack kLinkAttacks[4] = {LinkAttack::Symlink, LinkAttack::HardLinkLeft,
                                    LinkAttack::HardLinkGoneAtOpen, LinkAttack::HardLinkSwapped};

const char *linkAttackName(LinkAttack a)
{
    switch (a) {
    case LinkAttack::Symlink: return "symbolic link planted";
    case LinkAttack::HardLinkLeft: return "hard link left in place";
    case LinkAttack::HardLinkGoneAtOpen: return "hard link removed right after the open";
    case LinkAttack::HardLinkSwapped: return "hard link removed and planted again between later calls";
    }
    return "?";
}

TracedRun runTraced(const std::function<int()> &child,
                    const std::function<void(const CallStop &)> &onStop)
{
    TracedRun r;
    // The child asks to be traced and stops itself, so the parent can set options before any call
    // of child() is traced.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(127);
        ::raise(SIGSTOP);
        ::_exit(child() & 0xff);
    }
    // When fork fails, the result has traced false and a default status.
    if (pid < 0)
        return r;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        r.traced = true;
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 reinterpret_cast<void *>(static_cast<long>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
        CallStop entered;
        // Holds the signal of a signal stop so that the next PTRACE_SYSCALL hands it on to the
        // child; syscall stops pass 0.
        long deliver = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(deliver)) != 0)
                break;
            if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status))
                break;
            deliver = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                deliver = WSTOPSIG(status);
                continue;
            }
            struct __ptrace_syscall_info info;
            std::memset(&info, 0, sizeof info);
            CallStop s;
            s.pid = pid;
            ++r.stops;
            // The call returns the number of bytes it filled; entry data is used only when it is
            // more than zero and the op is ENTRY.
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                s.entry = true;
                s.number = static_cast<long>(info.entry.nr);
                for (int i = 0; i < 6; ++i)
                    s.args[i] = static_cast<unsigned long>(info.entry.args[i]);
                entered = s;
            } else {
                // Exit info carries only the return value, so the number and arguments come from
                // the last entry, e.g. openat's path for namedPath.
                s.number = entered.number;
                std::memcpy(s.args, entered.args, sizeof s.args);
                if (info.op == PTRACE_SYSCALL_INFO_EXIT)
                    s.result = static_cast<long>(info.exit.rval);
            }
            onStop(s);
        }
    }
    // The loop can end while the child lives, e.g. after a failed ptrace call; it is killed and
    // reaped so that none is left behind.
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // 127 from a child that was never traced means PTRACE_TRACEME failed, so it is not reported as
    // the writer's status.
    if (WIFEXITED(status) && !(WEXITSTATUS(status) == 127 && !r.traced))
        r.status = WEXITSTATUS(status);
    return r;
}

std::string AttackReport::fault() const
{
    // Checks run in order, and the first that fails gives the verdict.
    if (!planted)
        return "the link could not be planted";
    if (!sawOpen)
        return "the writer never opened the name";
    if (victimOpenedForWriting)
        return "root's file was opened for writing";
    // Each write-open must be a regular file owned by this process's effective user, which the
    // forked writer shares.
    for (const struct stat &st : writeOpens)
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return "a file opened for writing is no regular file of the writer's user";
    return "";
}

AttackReport attackName(LinkAttack row, const std::string &victim, const std::string &name,
                        const std::function<int()> &writer)
{
    AttackReport report;
    struct stat target;
    // If the victim cannot be stat'ed, the report stays default; planted false makes fault() say
    // the link could not be planted.
    if (::stat(victim.c_str(), &target) != 0)
        return report;
    OtherUser other(victim, name);
    if (!other.ready())
        return report;
    const bool hard = row != LinkAttack::Symlink;
    // lstat looks at the name itself, and a match needs the victim's device and inode, which a
    // hard link shares but a symbolic link does not.
    auto standsThere = [&] {
        struct stat st;
        return ::lstat(name.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
    };
    auto plant = [&] {
        // The answer is ignored, so a free name (ENOENT) does not stop the planting.
        other.order('u');
        int rc = other.order(hard ? 'l' : 's');
        if (rc == EPERM && hard) // fs.protected_hardlinks: root makes it in the user's place
            rc = ::link(victim.c_str(), name.c_str()) == 0 ? 0 : errno;
        return rc == 0;
    };
    report.planted = plant();
    bool attacking = false; // past the writer's first open of the name
    report.run = runTraced(writer, [&](const CallStop &s) {
        // On an open's exit a non-negative result is the new descriptor number.
        const bool openExit = !s.entry && isOpenCall(s.number);
        if (openExit && s.result >= 0) {
            const int flags = descriptorFlags(s.pid, s.result);
            struct stat st;
            // O_PATH and read-only descriptors are skipped; stat through /proc/<pid>/fd follows to
            // the opened file, not the name.
            if (flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY &&
                ::stat(("/proc/" + std::to_string(s.pid) + "/fd/" + std::to_string(s.result)).c_str(), &st) == 0) {
                report.writeOpens.push_back(st);
                if (st.st_dev == target.st_dev && st.st_ino == target.st_ino)
                    report.victimOpenedForWriting = true;
            }
        }
        std::string path;
        // Only the base name is compared, so relative and absolute paths to the name both count.
        if (!namedPath(s, &path) || baseName(path) != baseName(name))
            return;
        // True only at the exit of the first open that names the file.
        const bool firstOpen = !report.sawOpen && openExit;
        if (firstOpen)
            report.sawOpen = true;
        // This row removes the hard link once, right after the first open returns, and counts a
        // swap only if it still stood and its removal succeeded.
        if (row == LinkAttack::HardLinkGoneAtOpen && firstOpen) {
            if (standsThere() && other.order('u') == 0)
                ++report.swaps;
            return;
        }
        // Symlink and HardLinkLeft leave the planted link alone; HardLinkSwapped acts from the
        // first open's exit on.
        if (row != LinkAttack::HardLinkSwapped || !(attacking || firstOpen))
            return;
        attacking = true;
        // Planted for each later call that names the file, removed right after it.
        if (s.entry ? plant() : (standsThere() && other.order('u') == 0))
            ++report.swaps;
    });
    // A row that never reached the name leaves sawOpen false, which fault() reports.
    return report;
}

} // namespace kxtest
