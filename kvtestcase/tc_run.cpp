// The command runner shared by every test group (see tc_run.h).
#include "tc_run.h"

#include "vgutils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tc {

namespace {

void realSleep(int ms, void *)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // After a signal, nanosleep has stored the time left in ts, so the loop sleeps only the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Sleeper g_sleeper = realSleep;
void *g_sleeperCtx = nullptr;

// Characters that end a path word in mapCommand.
bool isShellBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '|' || c == '&' ||
           c == '<' || c == '>';
}

std::string quote(const std::string &s)
{
    // Single-quotes s for the shell; an embedded quote becomes '\'' so "a'b" gives 'a'\''b'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int waitFor(pid_t pid)
{
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid)
        return -1;
    // Returns -1 when waitpid fails or the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string path(const std::string &boardPath)
{
    // The switch driver's port file lies in a tree a network namespace gives for real, but
    // it is a board file: it is mapped like the others.
    if (boardPath == "/proc/net/dsa") {
        // With ROUTER_ROOT "/r/", the trailing slash is trimmed, giving "/r/proc/net/dsa".
        const char *root = std::getenv("ROUTER_ROOT");
        if (root != nullptr && *root != '\0') {
            std::string r = root;
            while (!r.empty() && r.back() == '/')
                r.pop_back();
            return r + boardPath;
        }
    }
    const char *p = vg_path(boardPath.c_str());
    // An empty result means the mapping failed. echo and createAnew turn it into ENAMETOOLONG.
    return p != nullptr ? std::string(p) : std::string();
}

std::string shown(const std::string &realPath)
{
    const char *root = std::getenv("ROUTER_ROOT");
    if (root == nullptr || *root == '\0')
        return realPath;
    std::string r = root;
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    // The root is stripped only at a directory boundary. With root "/r", "/r/tmp/x" gives
    // "/tmp/x", while "/rx/tmp" and "/r" itself stay as they are.
    if (!r.empty() && realPath.size() > r.size() && realPath.compare(0, r.size(), r) == 0 &&
        realPath[r.size()] == '/')
        return realPath.substr(r.size());
    return realPath;
}

std::string mapCommand(const std::string &text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool wordStart = i == 0 || isShellBreak(text[i - 1]);
        // A word is mapped only when it starts with '/' at a word start. "cat /tmp/a|x" mapped to
        // "/r/tmp/a" becomes "cat '/r/tmp/a'|x". Words the mapping leaves alone are kept unquoted.
        if (wordStart && text[i] == '/') {
            size_t e = i;
            while (e < text.size() && !isShellBreak(text[e]))
                ++e;
            std::string word = text.substr(i, e - i);
            std::string mapped = path(word);
            out += mapped == word ? word : quote(mapped);
            i = e;
        } else {
            out += text[i++];
        }
    }
    return out;
}

int shell(const std::string &fixedText)
{
    // Flushed so the tool's buffered output appears before the child's.
    std::fflush(stdout);
    std::string cmd = mapCommand(fixedText);
    int status = std::system(cmd.c_str());
    if (status < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Run exec(const std::vector<std::string> &argv, bool capture, bool quietErr, size_t maxOut)
{
    Run r;
    // An empty argv returns started false and status -1.
    if (argv.empty() || argv[0].empty())
        return r;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Only a name without '/' is looked up in PATH. A relative path with a slash is also sent
    // through path().
    const bool bare = argv[0].find('/') == std::string::npos;
    const std::string prog = bare ? argv[0] : path(argv[0]);

    int out[2] = {-1, -1};
    // With O_CLOEXEC, a successful exec closes the write end, so the parent reads 0 bytes. A
    // failed exec writes its errno instead.
    int err[2] = {-1, -1}; // carries errno of a failed exec
    if (capture && ::pipe2(out, O_CLOEXEC) != 0)
        return r;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        if (capture) {
            ::close(out[0]);
            ::close(out[1]);
        }
        return r;
    }
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) {
        if (capture) {
            ::close(out[0]);
            ::close(out[1]);
        }
        ::close(err[0]);
        ::close(err[1]);
        return r;
    }
    if (pid == 0) {
        if (capture)
            ::dup2(out[1], 1);
        if (quietErr) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 2);
                ::close(null);
            }
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        if (bare)
            ::execvp(prog.c_str(), args.data());
        else
            ::execv(prog.c_str(), args.data());
        int e = errno;
        ssize_t w = ::write(err[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(err[1]);
    if (capture) {
        ::close(out[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Output past maxOut is still read and dropped, so the child never blocks on a full
            // pipe.
            size_t room = maxOut > r.out.size() ? maxOut - r.out.size() : 0;
            r.out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        }
        ::close(out[0]);
    }
    int e = 0;
    ssize_t n;
    // The status pipe is read only after stdout is drained. Exactly sizeof e bytes means the exec
    // failed.
    do {
        n = ::read(err[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(err[0]);
    r.status = waitFor(pid);
    r.started = n != static_cast<ssize_t>(sizeof e);
    return r;
}

int echo(const std::string &boardPath, const std::string &text)
{
    std::string p = path(boardPath);
    if (p.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd;
    do {
        // Created with mode 0666 less the umask when missing, and truncated otherwise.
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    std::string line = text + "\n";
    size_t done = 0;
    // Partial writes are continued. A write of 0 bytes reports EIO.
    while (done < line.size()) {
        ssize_t w = ::write(fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            ::close(fd);
            errno = e;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    // A close interrupted by a signal still counts as success.
    if (::close(fd) != 0 && errno != EINTR)
        return -1;
    return 0;
}

FILE *createAnew(const std::string &boardPath)
{
    const std::string p = path(boardPath);
    if (p.empty()) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = create_anew(p.c_str(), 0666);
    FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (f == nullptr && fd >= 0) {
        // Keeps fdopen's errno across the close of the descriptor.
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

int writeAnew(const std::string &boardPath, const std::string &text)
{
    FILE *f = createAnew(boardPath);
    if (f == nullptr)
        return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved before fclose can change it. A failed fclose returns its own errno instead.
    const int e = errno;
    if (std::fclose(f) != 0)
        return -1;
    if (!written) {
        errno = e;
        return -1;
    }
    return 0;
}

std::vector<std::string> fgetsPieces(const std::string &text, size_t size)
{
    std::vector<std::string> pieces;
    // With size 3, "ab\ncdef" gives "ab", "\n", "cd" and "ef", as fgets does. A size of 0 or 1 is
    // treated as 1-byte pieces.
    const size_t most = size > 1 ? size - 1 : 1;
    size_t at = 0;
    while (at < text.size()) {
        size_t len = std::min(most, text.size() - at);
        const size_t lf = text.find('\n', at);
        if (lf != std::string::npos && lf - at < len)
            len = lf - at + 1;
        std::string piece = text.substr(at, len);
        const size_t nul = piece.find('\0');
        // A NUL shortens only the piece: the position still advances by the full length.
        if (nul != std::string::npos)
            piece.resize(nul);
        pieces.push_back(piece);
        at += len;
    }
    return pieces;
}

void sleepMs(int ms)
{
    g_sleeper(ms, g_sleeperCtx);
}

void setSleeper(Sleeper s, void *ctx)
{
    g_sleeper = s != nullptr ? s : realSleep;
    // Restoring the real sleeper also drops the context.
    g_sleeperCtx = s != nullptr ? ctx : nullptr;
}

bool isDigits(const char *word, size_t maxLen)
{
    if (word == nullptr || *word == '\0')
        return false;
    size_t n = 0;
    for (const char *p = word; *p != '\0'; ++p, ++n) {
        // With maxLen 9, "123456789" passes and "1234567890" fails at its tenth digit. A null or
        // empty word fails.
        if (*p < '0' || *p > '9' || n >= maxLen)
            return false;
    }
    return true;
}

} // namespace tc

namespace tc {

namespace {
Exiter g_exiter = nullptr;
} // namespace

void exitProgram(int status)
{
    std::fflush(stdout);
    // If the exiter returns, std::exit still ends the program.
    if (g_exiter != nullptr)
        g_exiter(status);
    std::exit(status);
}

void setExiter(Exiter e)
{
    g_exiter = e;
}

} // namespace tc
