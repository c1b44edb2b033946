/*
 * Builds a null-ended argument vector, from formatted words or by splitting a command line with
 * shell-like quoting, and runs it in a forked child. Spawn_cmdline and the two vector entry points
 * feed Spawn_exec, which makes the requested pipes, forks, and leaves runChild to wire descriptors
 * 0 to 2, optionally detach, and exec. The parent closes the child's pipe ends, waits unless
 * SPAWN_NOWAIT is set, and only then hands its own pipe ends to the caller.
 */
#include "kx_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

void Spawn_argvInit(Spawn_argv *a)
{
    a->v = nullptr;
    a->count = 0;
    a->capacity = 0;
}

void Spawn_argvFree(Spawn_argv *a)
{
    if (a->v != nullptr) {
        for (int32_t i = a->count - 1; i >= 0; --i)
            std::free(a->v[i]);
        std::free(a->v);
    }
    a->v = nullptr;
    a->count = 0;
    a->capacity = 0;
}

// Formats into a stack buffer before allocating anything. vsnprintf returns the full length it
// wanted, so an n above SPAWN_ARG_MAX means the word was cut: 1100 characters give n = 1100 and
// EINVAL.
int Spawn_argvAppend(Spawn_argv *a, const char *fmt, ...)
{
    char word[SPAWN_ARG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(word, sizeof word, fmt, ap);
    va_end(ap);
    if (n < 0 || n > SPAWN_ARG_MAX) {
        errno = EINVAL;
        return -1;
    }
    // Grows while fewer than two slots are free, leaving room for the word and the null after it.
    // The first append allocates 32 slots, and at count 30 the array doubles to 64.
    if (a->v == nullptr || a->count + 2 >= a->capacity) {
        int32_t cap = a->v == nullptr ? 32 : a->capacity * 2;
        char **nv = static_cast<char **>(std::realloc(a->v, sizeof(char *) * static_cast<size_t>(cap)));
        if (nv == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        a->v = nv;
        a->capacity = cap;
        a->v[a->count] = nullptr;
    }
    char *copy = strdup(word);
    if (copy == nullptr)
        return -1;
    a->v[a->count++] = copy;
    a->v[a->count] = nullptr;
    return 0;
}

namespace {

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum SplitState { ST_START, ST_SQUOTE, ST_DQUOTE, ST_WORD, ST_DQ_BSLASH, ST_BSLASH };

} // namespace

// Walks cmdline one character at a time, collecting the current word in buf and appending it when
// a blank or the end of input ends it. Quotes only switch state, so quoted and unquoted parts
// join: a'b c'd gives the one word ab cd.
int Spawn_split(Spawn_argv *a, const char *cmdline)
{
    char buf[SPAWN_ARG_MAX + 1];
    int len = 0;
    SplitState st = ST_START;
    // The loop stops once a word reaches 1023 characters, which is reported as ENOMEM below, so
    // words of up to 1022 characters succeed.
    for (const char *p = cmdline; *p != '\0' && len <= SPAWN_ARG_MAX - 1; ++p) {
        char c = *p;
        switch (st) {
        case ST_START:
            // A backslash here is no escape: it starts the word as a literal character.
            if (c == '\'')
                st = ST_SQUOTE;
            else if (c == '"')
                st = ST_DQUOTE;
            else if (!isBlank(static_cast<unsigned char>(c))) {
                st = ST_WORD;
                buf[len++] = c;
            }
            break;
        case ST_SQUOTE:
            if (c == '\'')
                st = ST_WORD;
            else
                buf[len++] = c;
            break;
        case ST_DQUOTE:
            if (c == '"')
                st = ST_WORD;
            else if (c == '\\')
                st = ST_DQ_BSLASH;
            else
                buf[len++] = c;
            break;
        case ST_WORD:
            if (isBlank(static_cast<unsigned char>(c))) {
                // A word made only of an empty quote pair is dropped.
                if (len > 0) {
                    buf[len] = '\0';
                    if (Spawn_argvAppend(a, "%s", buf) != 0)
                        return -1;
                }
                len = 0;
                st = ST_START;
            } else if (c == '\'')
                st = ST_SQUOTE;
            else if (c == '"')
                st = ST_DQUOTE;
            else if (c == '\\')
                st = ST_BSLASH;
            else
                buf[len++] = c;
            break;
        case ST_DQ_BSLASH:
            // Inside double quotes a backslash escapes only a double quote, a backslash or a
            // newline. Before any other character both are kept, so backslash then t gives those
            // two characters.
            if (c != '"' && c != '\\' && c != '\n') {
                buf[len++] = '\\';
                // If the backslash alone brings the word to 1023 characters, the next character is
                // not stored and the check after the loop fails the split.
                if (len > SPAWN_ARG_MAX - 1) {
                    st = ST_DQUOTE;
                    break;
                }
            }
            if (c != '\n')
                buf[len++] = c;
            st = ST_DQUOTE;
            break;
        case ST_BSLASH:
            // Outside quotes a backslash makes the next character literal, drops a following
            // newline, and adds nothing at the end of input.
            if (c != '\n')
                buf[len++] = c;
            st = ST_WORD;
            break;
        }
    }
    if (len > SPAWN_ARG_MAX - 1) {
        errno = ENOMEM;
        return -1;
    }
    if (len > 0) {
        buf[len] = '\0';
        if (Spawn_argvAppend(a, "%s", buf) != 0)
            return -1;
    }
    return 0;
}

// Retries waitpid while interrupted; any result but pid itself fails. With WNOHANG a running child
// gives 0, which is reported as ECHILD, and a child already reaped makes waitpid itself fail with
// ECHILD.
int Spawn_waitOpt(pid_t pid, int *status, int options)
{
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid, &st, options);
    } while (r < 0 && errno == EINTR);
    if (r != pid || r <= 0) {
        if (r == 0)
            errno = ECHILD;
        return -1;
    }
    if (status != nullptr)
        *status = st;
    return 0;
}

int Spawn_wait(pid_t pid, int *status)
{
    return Spawn_waitOpt(pid, status, 0);
}

namespace {

void closeRetry(int fd)
{
    if (fd < 0)
        return;
    while (close(fd) != 0 && errno == EINTR) {
    }
}

int dupRetry(int from, int to)
{
    int r;
    do {
        r = dup2(from, to);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Closes every descriptor above 2 that /proc/self/fd lists, except the listing's own.
void closeInherited()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        std::abort();
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (*n == '\0')
            continue;
        int fd = 0;
        bool num = true;
        for (const char *q = n; *q != '\0'; ++q) {
            // Names with a non-digit, such as . and .., are skipped; the cap keeps fd * 10 from
            // overflowing.
            if (*q < '0' || *q > '9' || fd > 100000000) {
                num = false;
                break;
            }
            fd = fd * 10 + (*q - '0');
        }
        if (num && fd > 2 && fd != own)
            closeRetry(fd);
    }
    closedir(d);
}

// Child side of Spawn_exec, never returning. It picks a source for each stream, copies the sources
// onto 0 to 2, closes the originals above 2, then detaches if asked and execs. Any failure aborts
// the child.
[[noreturn]] void runChild(char **argv, uint32_t flags, int *const ptr[3], const char *const path[3],
                           int pipes[3][2])
{
    int chosen[3] = {-1, -1, -1};
    int opened[3] = {-1, -1, -1};
    for (int s = 0; s < 3; ++s) {
        if (ptr[s] == nullptr) {
            if (path[s] != nullptr) {
                int fl = s == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
                int fd = open(path[s], fl, 0644);
                if (fd < 0)
                    std::abort();
                opened[s] = fd;
                chosen[s] = fd;
            }
        } else if (*ptr[s] >= 0) {
            chosen[s] = *ptr[s];
        } else {
            // The child reads standard input from the pipe's read end and writes output
            // and error into the write ends.
            int childEnd = s == 0 ? pipes[s][0] : pipes[s][1];
            int parentEnd = s == 0 ? pipes[s][1] : pipes[s][0];
            // The child drops the parent's end of its pipe, so for input the child sees end of
            // file once the parent closes its end.
            closeRetry(parentEnd);
            chosen[s] = childEnd;
        }
    }
    for (int s = 0; s < 3; ++s) {
        if (chosen[s] < 0 || chosen[s] == s)
            continue;
        closeRetry(s);
        if (dupRetry(chosen[s], s) < 0)
            std::abort();
    }
    for (int s = 0; s < 3; ++s) {
        if (ptr[s] != nullptr && *ptr[s] < 0) {
            int childEnd = s == 0 ? pipes[s][0] : pipes[s][1];
            if (childEnd > 2)
                closeRetry(childEnd);
        }
        if (opened[s] > 2)
            closeRetry(opened[s]);
    }
    // Runs after the streams are set, so 0 to 2 survive it. The child gets a new session with no
    // controlling terminal, an empty signal mask, and no other inherited descriptor.
    if (flags & SPAWN_DETACH) {
        if (setsid() < 0)
            std::abort();
        sigset_t none;
        sigemptyset(&none);
        if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
            std::abort();
        closeInherited();
    }
    execvp(argv[0], argv);
    std::abort();
}

} // namespace

int Spawn_exec(char **argv, uint32_t flags, int *in, int *out, int *err, const char *inPath,
               const char *outPath, const char *errPath)
{
    int *const ptr[3] = {in, out, err};
    const char *const path[3] = {inPath, outPath, errPath};
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closeAll = [&]() {
        int saved = errno;
        for (auto &p : pipes) {
            closeRetry(p[0]);
            closeRetry(p[1]);
            p[0] = p[1] = -1;
        }
        errno = saved;
    };

    for (int s = 0; s < 3; ++s) {
        if (ptr[s] != nullptr && *ptr[s] < 0 && pipe(pipes[s]) != 0) {
            closeAll();
            return -2;
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        closeAll();
        return -3;
    }
    if (pid == 0)
        runChild(argv, flags, ptr, path, pipes);

    for (int s = 0; s < 3; ++s) {
        if (ptr[s] == nullptr || *ptr[s] >= 0)
            continue;
        // The parent drops the child's ends. A kept write end would stop readers of the output
        // pipes from ever seeing end of file.
        int &childEnd = s == 0 ? pipes[s][0] : pipes[s][1];
        int r;
        while ((r = close(childEnd)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            childEnd = -1;
            closeAll();
            return -5;
        }
        childEnd = -1;
    }
    int result = pid;
    // Only how the child ended is judged. Any exit code gives 0, while death by signal gives -5
    // with EACCES; this includes a child that aborted on set-up or exec failure.
    if (!(flags & SPAWN_NOWAIT)) {
        int st = 0;
        if (Spawn_waitOpt(pid, &st, 0) != 0) {
            closeAll();
            return -5;
        }
        if (WIFSIGNALED(st)) {
            errno = EACCES;
            closeAll();
            return -5;
        }
        result = 0;
    }
    // Handed over last, so after a wait the pipes still hold whatever the child wrote.
    for (int s = 0; s < 3; ++s) {
        if (ptr[s] != nullptr && *ptr[s] < 0)
            *ptr[s] = s == 0 ? pipes[s][1] : pipes[s][0];
    }
    return result;
}

// With SPAWN_SHELL the whole line is the one argument after sh -c, so it may hold at most 1023
// characters; otherwise it is split into words.
int Spawn_cmdline(const char *cmdline, uint32_t flags, int *in, int *out, int *err,
                  const char *inPath, const char *outPath, const char *errPath)
{
    Spawn_argv a;
    Spawn_argvInit(&a);
    int r = 0;
    if (flags & SPAWN_SHELL)
        r = (Spawn_argvAppend(&a, "sh") != 0 || Spawn_argvAppend(&a, "-c") != 0 ||
             Spawn_argvAppend(&a, "%s", cmdline) != 0)
                ? -1
                : 0;
    else
        r = Spawn_split(&a, cmdline);
    if (r == 0 && a.count == 0) {
        // Nothing to run: an empty or blank command line.
        errno = EINVAL;
        r = -1;
    }
    if (r != 0) {
        int saved = errno;
        Spawn_argvFree(&a);
        errno = saved;
        return -1;
    }
    r = Spawn_exec(a.v, flags, in, out, err, inPath, outPath, errPath);
    int saved = errno;
    Spawn_argvFree(&a);
    errno = saved;
    return r;
}

int Spawn_argvList(Spawn_argv *a, uint32_t flags, int *in, int *out, int *err, const char *inPath,
                   const char *outPath, const char *errPath)
{
    if (flags & SPAWN_SHELL) {
        errno = EINVAL;
        return -1;
    }
    if (a == nullptr || a->v == nullptr || a->count == 0) {
        errno = EINVAL;
        return -1;
    }
    return Spawn_exec(a->v, flags, in, out, err, inPath, outPath, errPath);
}

int Spawn_argvArray(char **argv, uint32_t flags, int *in, int *out, int *err, const char *inPath,
                    const char *outPath, const char *errPath)
{
    if (flags & SPAWN_SHELL) {
        errno = EINVAL;
        return -1;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return Spawn_exec(argv, flags, in, out, err, inPath, outPath, errPath);
}
