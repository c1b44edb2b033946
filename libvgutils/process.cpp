// Processes, time and number formatting: argument vectors, running commands in the
// foreground or fully detached, process facts from /proc, the seconds-since-boot clock,
// time stamps, and byte counts and rates for display.
#include "vgutils.h"
#include "vg_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Every descriptor from the highest the system allows down to 0.
void closeAllDescriptors()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // One call closes every descriptor when the kernel supports close_range; on failure the loop
    // below does the same work by hand.
    if (::close_range(0, ~0U, 0) == 0)
        return;
#endif
    // sysconf returns -1 when the limit is unknown, and a very high limit would make the loop
    // slow, so both cases are capped at 65536 descriptors.
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = max - 1; fd >= 0; --fd)
        ::close(static_cast<int>(fd));
}

// In a child about to run an outside program: default signal handling and no blocked
// signals, so the program (often a shell) can wait for its own children.
void resetSignalsForExec()
{
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    // An empty set passed with SIG_SETMASK unblocks every signal the parent may have blocked,
    // because the mask is inherited through fork and exec.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// x / 1024 rounded to the nearest, for x >= 0, without overflowing near INT64_MAX.
int64_t roundKilo(int64_t x)
{
    // Division truncates toward zero, so adding half of 1024 first rounds to the nearest; for
    // example -1536 gives -1.
    if (x < 0)
        return (x + 512) / 1024;
    // Splitting x into quotient and remainder keeps x + 512 from ever being computed. For example,
    // 1536 gives 1 + (512 + 512) / 1024 = 2.
    return x / 1024 + (x % 1024 + 512) / 1024;
}

} // namespace

namespace vgint {

// Forks twice so that the program runs as a grandchild in its own session. The intermediate
// process exits at once, so the grandchild is reparented and the caller never has to reap it.
// Returns the intermediate process's pid, which has already been reaped, not the pid of the
// program itself.
pid_t startDetached(const char *path, const char *const argv[])
{
    pid_t pid = ::fork();
    if (pid < 0) {
        syslog(LOG_ERR, "fork failed");
        return -1;
    }
    // The child leaves the caller's session and working directory, so the program keeps no
    // controlling terminal and holds no directory of the caller busy.
    if (pid == 0) {
        ::setsid();
        if (::chdir("/") != 0) {
            // Stays where it was; the command still runs.
        }
        ::umask(022);
        closeAllDescriptors();
        // After every descriptor is closed, open returns 0. The dup2 calls then make descriptors
        // 0, 1 and 2 all refer to /dev/null.
        int fd = ::open("/dev/null", O_RDWR);
        if (fd >= 0) {
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2)
                ::close(fd);
        }
        // The second fork starts a process that is not a session leader, so it cannot acquire a
        // controlling terminal.
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            syslog(LOG_ERR, "second fork failed");
            ::_exit(1);
        }
        if (grandchild == 0) {
            resetSignalsForExec();
            ::execv(path, const_cast<char *const *>(argv));
            ::_exit(0);
        }
        ::_exit(0);
    }
    // The intermediate process ends right after its fork; reaping it here leaves no
    // zombie without touching the caller's SIGCHLD handling. A handler of the caller may
    // have reaped it already (ECHILD).
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

// Runs the program with its standard output sent into a pipe and returns the read end as a stream.
// The caller must hand the stream and the pid to closeProgram, which closes the stream and reaps
// the child.
FILE *openProgram(const char *path, const char *const argv[], bool quietStderr, pid_t *pidOut)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the program. The dup2 onto descriptor 1
    // produces a copy that stays open across exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // A caller without standard output gets the pipe's write end as descriptor 1
        // itself; dup2 onto itself would leave it closing on exec.
        if (fds[1] == 1)
            ::fcntl(1, F_SETFD, 0);
        else
            ::dup2(fds[1], 1);
        if (quietStderr) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 2);
                ::close(null);
            }
        }
        resetSignalsForExec();
        ::execv(path, const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    // If fdopen fails, the read end is closed. A child that then writes dies from SIGPIPE, whose
    // default action was restored, and closeProgram reaps it.
    FILE *out = ::fdopen(fds[0], "r");
    if (out == nullptr) {
        ::close(fds[0]);
        closeProgram(nullptr, pid);
        return nullptr;
    }
    *pidOut = pid;
    return out;
}

void closeProgram(FILE *out, pid_t pid)
{
    if (out != nullptr)
        std::fclose(out);
    // Waiting is retried only when a signal interrupts it. Any other error, such as the child
    // having been reaped already, ends the wait.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace vgint

extern "C" {

/* ---- argument vectors ---- */

int makeargv(const char *line, char ***argvOut, int *countOut)
{
    if (line == nullptr || argvOut == nullptr || countOut == nullptr)
        return -1;
    // One slot more than tokens allowed, so that a full vector is NULL-ended as well.
    char **argv = static_cast<char **>(std::calloc(VG_ARGV_MAX + 1, sizeof(char *)));
    if (argv == nullptr)
        return -1;

    // A quote starts a quoted token only at the start of a token. Inside an unquoted token it is
    // kept as an ordinary character. A closing quote ends the token at once, so "a"b yields the
    // two tokens a and b.
    enum { Outside, InToken, InQuoted } state = Outside;
    char quote = 0;
    char *token = nullptr;
    size_t tokenLen = 0;
    int count = 0;

    // Each token buffer is zeroed by calloc, so it is always NUL-terminated. At most VG_TOKEN_MAX
    // - 1 characters fit; one more makes the whole parse fail.
    auto store = [&](char c) -> bool {
        if (token == nullptr) {
            token = static_cast<char *>(std::calloc(VG_TOKEN_MAX, 1));
            if (token == nullptr)
                return false;
        }
        if (tokenLen >= VG_TOKEN_MAX - 1)
            return false;
        token[tokenLen++] = c;
        return true;
    };
    auto finish = [&]() -> bool {
        // Storing a token in the final slot would overwrite the NULL that ends the vector, so more
        // than VG_ARGV_MAX tokens is an error.
        if (count >= VG_ARGV_MAX)
            return false;
        if (token == nullptr) {
            // A quoted token with nothing in it.
            token = static_cast<char *>(std::calloc(VG_TOKEN_MAX, 1));
            if (token == nullptr)
                return false;
        }
        argv[count++] = token;
        token = nullptr;
        tokenLen = 0;
        state = Outside;
        return true;
    };

    bool ok = true;
    // The loop stops at the first failed store or finish. An unclosed quote also fails at the
    // terminating NUL.
    for (const char *p = line; ok; ++p) {
        char c = *p;
        if (c == '\0') {
            if (state == InQuoted)
                ok = false;
            else if (state == InToken)
                ok = finish();
            break;
        }
        bool separator = c == ' ' || c == '\t' || c == '\n';
        switch (state) {
        case Outside:
            if (separator)
                break;
            if (c == '"' || c == '\'') {
                state = InQuoted;
                quote = c;
            } else {
                state = InToken;
                ok = store(c);
            }
            break;
        case InToken:
            ok = separator ? finish() : store(c);
            break;
        case InQuoted:
            ok = c == quote ? finish() : store(c);
            break;
        }
    }
    // On any failure, both the partly built token and every token already stored are freed, and
    // the out-parameters are left untouched.
    if (!ok) {
        std::free(token);
        freeargv(argv);
        return -1;
    }
    *argvOut = argv;
    *countOut = count;
    return 0;
}

void freeargv(char **argv)
{
    if (argv == nullptr)
        return;
    // Unused slots are still NULL from calloc, so freeing all VG_ARGV_MAX slots releases exactly
    // the tokens that were stored.
    for (int i = 0; i < VG_ARGV_MAX; ++i)
        std::free(argv[i]);
    std::free(argv);
}

/* ---- running commands ---- */

int run_command(const char *command, int detach)
{
    if (command == nullptr || *command == '\0')
        return -1;
    if (!detach) {
        int status = std::system(command);
        // A command ended by a signal did not succeed.
        return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
    }
    // In detached mode the shell is run directly through startDetached, and the returned pid comes
    // from there.
    const char *const argv[] = {"sh", "-c", command, nullptr};
    return vgint::startDetached("/bin/sh", argv);
}

int eval_command(const char *command, char *buf, size_t size)
{
    if (command == nullptr || *command == '\0' || buf == nullptr || size == 0)
        return -1;
    buf[0] = '\0';
    FILE *p = ::popen(command, "r");
    if (p == nullptr)
        return -1;
    // Returns the length that readStreamCut reports; the command's exit status from pclose is not
    // used.
    const size_t len = vgint::readStreamCut(p, buf, size);
    ::pclose(p);
    return static_cast<int>(len);
}

int run_program(const char *path, char *const argv[], int detach)
{
    if (path == nullptr || *path == '\0' || argv == nullptr || argv[0] == nullptr)
        return -1;
    if (detach)
        return vgint::startDetached(path, argv);
    // As system() does: SIGCHLD is held back so that a handler of the caller cannot reap
    // the child first.
    sigset_t chld, old;
    ::sigemptyset(&chld);
    ::sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &old);
    int rc = -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        resetSignalsForExec();
        ::execv(path, argv);
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        // Success means the program exited normally with status 0. An exec failure exits with 127
        // and so yields -1.
        if (got == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            rc = 0;
    } else {
        syslog(LOG_ERR, "fork failed");
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

int eval_program(const char *path, char *const argv[], char *buf, size_t size)
{
    if (path == nullptr || *path == '\0' || argv == nullptr || argv[0] == nullptr ||
        buf == nullptr || size == 0)
        return -1;
    buf[0] = '\0';
    pid_t pid;
    FILE *p = vgint::openProgram(path, argv, false, &pid);
    if (p == nullptr)
        return -1;
    const size_t len = vgint::readStreamCut(p, buf, size);
    vgint::closeProgram(p, pid);
    return static_cast<int>(len);
}

/* ---- process facts ---- */

int pid_alive(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    // A live process has a directory under /proc. Being able to read it is taken as the sign that
    // the process exists.
    return ::access(path, R_OK) == 0 ? 1 : 0;
}

pid_t get_parent_pid(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return -1;
    char line[255];
    char *got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (got == nullptr)
        return -1;
    // "pid (name) state ppid ...": the name may hold blanks, so the fields are counted
    // from its closing parenthesis.
    char *rest = std::strrchr(line, ')');
    if (rest == nullptr)
        return -1;
    char *save = nullptr;
    // The first word after the closing parenthesis is the state letter; the second is the parent
    // pid.
    char *state = ::strtok_r(rest + 1, " ", &save);
    char *ppid = state != nullptr ? ::strtok_r(nullptr, " ", &save) : nullptr;
    if (ppid == nullptr || *ppid == '\0')
        return -1;
    return static_cast<pid_t>(std::atoi(ppid));
}

int get_caller(char *buf, size_t size)
{
    if (buf == nullptr || size < 2)
        return -1;
    buf[0] = '\0';
    pid_t pid = ::getppid();
    // Walks up through at most three ancestors, skipping each one named "sh". If all three are
    // shells, -1 is returned.
    for (int i = 0; i < 3; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
        FILE *f = std::fopen(path, "re");
        if (f == nullptr)
            return -1;
        char line[256];
        if (std::fgets(line, sizeof line, f) == nullptr)
            line[0] = '\0';
        std::fclose(f);
        const char *name = stripwhite(line);
        if (*name != '\0' && std::strcmp(name, "sh") != 0) {
            std::snprintf(buf, size, "%s", name);
            return 0;
        }
        pid_t parent = get_parent_pid(pid);
        // A parent below 2 means init was reached or the stat read failed. The caller is then
        // named after the pid, for example "pid123".
        if (parent < 2) {
            std::snprintf(buf, size, "pid%d", static_cast<int>(pid));
            return 0;
        }
        pid = parent;
    }
    return -1;
}

char *procname(pid_t pid)
{
    // The result points into a static buffer that the next call overwrites. Reading at most 255
    // bytes into a zeroed 256-byte buffer keeps it NUL-terminated. If the read fails, the result
    // is an empty string.
    static char buf[256];
    std::memset(buf, 0, sizeof buf);
    char path[63];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    const ssize_t got = vgint::readUpTo(path, buf, 255);
    if (got < 0)
        return buf;
    const size_t len = static_cast<size_t>(got);
    // A shell running a script names the script: the first word after "sh" that is no
    // option.
    size_t firstLen = std::strlen(buf);
    // cmdline separates its arguments with NULs, so strlen gives only the first one. For example,
    // "/bin/sh\0-e\0/etc/x.sh" returns "/etc/x.sh".
    bool shell = std::strcmp(buf, "sh") == 0 ||
                 (firstLen >= 3 && std::strcmp(buf + firstLen - 3, "/sh") == 0);
    if (shell) {
        for (size_t at = firstLen + 1; at < len && buf[at] != '\0';
             at += std::strlen(buf + at) + 1) {
            if (buf[at] != '-')
                return buf + at;
        }
    }
    return buf;
}

/* ---- time ---- */

time_t jiffy(void)
{
    struct timespec ts;
    // CLOCK_BOOTTIME keeps counting through suspend. If it is unavailable, the sysinfo uptime is
    // used instead, and 0 is returned when both fail.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
        return ts.tv_sec;
    struct sysinfo si;
    if (::sysinfo(&si) == 0)
        return static_cast<time_t>(si.uptime);
    return 0;
}

char *timeformat(const time_t *when)
{
    // Every call returns the same static buffer, so a later call overwrites an earlier result.
    static char buf[256];
    time_t t = when != nullptr ? *when : ::time(nullptr);
    struct tm tm;
    if (::localtime_r(&t, &tm) == nullptr) {
        std::snprintf(buf, sizeof buf, "1970-01-01 00:00:00");
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

time_t timeparse(const char *text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    // A text that does not match the two-digit-year form is parsed again, from a cleared tm, with
    // a four-digit year.
    if (::strptime(text, "%y-%m-%d %H:%M:%S", &tm) == nullptr) {
        std::memset(&tm, 0, sizeof tm);
        if (::strptime(text, "%Y-%m-%d %H:%M:%S", &tm) == nullptr)
            return 0;
    }
    // The fields are local time, the inverse of timeformat.
    tm.tm_isdst = -1;
    time_t t = ::mktime(&tm);
    // A failed conversion returns 0, the same value as for unparsable text.
    return t == static_cast<time_t>(-1) ? 0 : t;
}

struct timespec *diffts(struct timespec *result, const struct timespec *earlier,
                        const struct timespec *later)
{
    if (result == nullptr || earlier == nullptr || later == nullptr)
        return result;
    // Borrows one second when the nanoseconds would go negative. For example, 5.1 s minus 3.9 s
    // gives 1 s and 200000000 ns.
    if (later->tv_nsec < earlier->tv_nsec) {
        result->tv_sec = later->tv_sec - earlier->tv_sec - 1;
        result->tv_nsec = later->tv_nsec + 1000000000L - earlier->tv_nsec;
    } else {
        result->tv_sec = later->tv_sec - earlier->tv_sec;
        result->tv_nsec = later->tv_nsec - earlier->tv_nsec;
    }
    return result;
}

uint32_t uselapsed(const struct timeval *a, const struct timeval *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const struct timeval *later = a, *earlier = b;
    // The two times are swapped when needed, so the result is the distance between them in
    // microseconds, whichever one comes first.
    if (a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec < b->tv_usec)) {
        later = b;
        earlier = a;
    }
    int64_t sec = static_cast<int64_t>(later->tv_sec) - earlier->tv_sec;
    int64_t usec = static_cast<int64_t>(later->tv_usec) - earlier->tv_usec;
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(sec) * 1000000u +
                                 static_cast<uint64_t>(usec));
}

uint32_t mkid(void)
{
    // The high 16 bits come from the clock and the low 16 bits from random().
    uint32_t high = (static_cast<uint32_t>(::time(nullptr)) & 0xFFFFu) % 65535u;
    uint32_t low = (static_cast<uint32_t>(::random()) & 0xFFFFu) % 65535u;
    return high << 16 | low;
}

/* ---- number formatting ---- */

char *format_rate(int64_t bytesPerSecond)
{
    static char buf[256];
    static const char units[] = " KMGT";
    // Hundredths of bits per second; rates beyond what that can hold are held at the
    // largest one.
    const int64_t maxRate = INT64_MAX / 800;
    // Clamping keeps rate * 800 (bytes to bits, times 100 for hundredths) from overflowing.
    int64_t rate = bytesPerSecond > maxRate ? maxRate
                   : bytesPerSecond < -maxRate ? -maxRate
                                               : bytesPerSecond;
    int64_t x = rate * 800;
    int unit = 0;
    // Divides by 1024 until at most five digits of hundredths are left. For example, 1000 bytes/s
    // gives 800000, then 781 in K, which prints as "7.8 Kbit/s".
    while (x > 99999 && unit < 4) {
        x = roundKilo(x);
        ++unit;
    }
    // Rates below the threshold are still shown in K. For example, 100 bytes/s gives 80000, then
    // 78, which prints as "0.8 Kbit/s".
    if (unit == 0) {
        x = roundKilo(x);
        unit = 1;
    }
    std::snprintf(buf, sizeof buf, "%jd.%1jd %cbit/s", static_cast<intmax_t>((x + 5) / 100),
                  static_cast<intmax_t>(((x + 5) / 10) % 10), units[unit]);
    return buf;
}

char *format_size(int64_t bytes)
{
    static char buf[256];
    static const char units[] = " KMGT";
    int64_t x = bytes;
    int unit = 0;
    // Scales by 1024 until at most four digits remain, up to T. For example, 123456 bytes prints
    // as "121 KB".
    while (x > 9999 && unit < 4) {
        x = roundKilo(x);
        ++unit;
    }
    if (unit == 0)
        std::snprintf(buf, sizeof buf, "%jd B", static_cast<intmax_t>(x));
    else
        std::snprintf(buf, sizeof buf, "%jd %cB", static_cast<intmax_t>(x), units[unit]);
    return buf;
}

} // extern "C"
