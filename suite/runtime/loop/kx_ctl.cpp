/*
 * Runs a file-based control channel: sub-applications register named command tables, which are
 * deep-copied into a growable global set. RunCtl is installed for SIGHUP through the loop's
 * deferred signals; it locks the channel directory, reads the command file line by line and passes
 * each line's first word to a sub-application and its second to a command row. The output and
 * error files are made anew on each run. The line parser keeps one shared line buffer and cursor,
 * so command handlers read their arguments with the kxctl_ parser calls from the line RunCtl is
 * executing. kxctlInit, called directly or lazily from kxctlRegister or kxctlEnable, must run
 * before RunCtl does anything, and kxctlCleanup undoes all of it.
 */
#include "kx_ctl.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "kx_log.h"
#include "kx_loop.h"
#include "kx_path.h"

namespace {

// Registered entries, each the channel's own copy; slots 0..g_count-1 are in use out of g_cap
// allocated, and a g_cap of 0 marks the channel as not set up.
KxctlApp_S *g_set = nullptr;
int32_t g_count = 0;
int32_t g_cap = 0;
char *g_cmdFile = nullptr;
char *g_errFile = nullptr;
char *g_outFile = nullptr;

const char *const kDir = "/var/run/kxctl/";
const char *const kBase = "kxctl";
const char *const kLock = "/var/lock/kxctl/kxctldir.lock";

// The line being executed and the parser's cursor into it; kxctl_read_line and kxctl_read_pid
// reset both, and every other parser call only moves the cursor forward.
char g_line[1000];
char *g_pos = g_line;

inline bool isSep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char *dupStr(const std::string &s) { return strdup(s.c_str()); }

// Frees the names and table that copyEntry allocated, walking the table up to its null-name
// terminator row; the fields are left null, so a second call frees nothing.
void freeEntry(KxctlApp_S &e)
{
    free(const_cast<char *>(e.name));
    if (e.cmds) {
        for (const KxctlCmd_S *c = e.cmds; c->name; ++c)
            free(const_cast<char *>(c->name));
        free(const_cast<KxctlCmd_S *>(e.cmds));
    }
    e.name = nullptr;
    e.cmds = nullptr;
}

// Deep copy of an entry: names and the table; handlers and arguments are shared.
bool copyEntry(const KxctlApp_S *src, KxctlApp_S *dst)
{
    dst->name = nullptr;
    dst->cmds = nullptr;
    // Counts rows up to the terminator; for two rows calloc gets 3 zeroed rows, and the third
    // stays the null-name terminator.
    size_t rows = 0;
    if (src->cmds)
        while (src->cmds[rows].name)
            ++rows;
    char *name = strdup(src->name);
    KxctlCmd_S *tab = static_cast<KxctlCmd_S *>(calloc(rows + 1, sizeof(KxctlCmd_S)));
    if (!name || !tab) {
        free(name);
        free(tab);
        return false;
    }
    // A failed name copy frees the names copied so far, the table and the entry name, and leaves
    // dst with null fields.
    for (size_t i = 0; i < rows; ++i) {
        tab[i] = src->cmds[i];
        tab[i].name = strdup(src->cmds[i].name);
        if (!tab[i].name) {
            for (size_t j = 0; j < i; ++j)
                free(const_cast<char *>(tab[j].name));
            free(tab);
            free(name);
            return false;
        }
    }
    dst->name = name;
    dst->cmds = tab;
    return true;
}

int lockFd = -1;

// Opens an output or error file for writing, empty, as fopen "w" does (0666 less the
// umask). The channel's directory is the outside tool's, which other users may write: the
// file is made anew at its name, whatever stood there, and never opened through the name
// (a link planted there, symbolic or hard, to a file of root's, or a FIFO): what stands
// there is removed and the file created exclusively, both steps again when the name is
// taken in between. nullptr with errno set.
FILE *openResult(const char *path)
{
    // Each attempt removes whatever stands at the name and creates the file exclusively; EEXIST
    // (the name taken again in between) or EINTR tries again, up to 100 times, and any other error
    // returns nullptr.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (unlink(path) != 0 && errno != ENOENT && errno != EINTR)
            return nullptr;
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return nullptr;
    }
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    // On fdopen failure the descriptor is closed, and the fdopen errno is kept for the caller's
    // log.
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

// 0 locked; -1 the lock file could not be opened; -2 the lock was refused.
int lockDir()
{
    std::string path = kxPath(kLock);
    // Never through a link planted at the name; a FIFO there is never waited on.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A zeroed lock of length 0 covers the whole file; F_SETLK does not wait, so a lock held
    // elsewhere gives -2 at once instead of blocking the run.
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int r;
    do {
        r = fcntl(fd, F_SETLK, &fl);
    } while (r == -1 && errno == EINTR);
    // close may change errno, so the fcntl error is saved and restored for RunCtl's log line.
    if (r == -1) {
        int e = errno;
        close(fd);
        errno = e;
        return -2;
    }
    // The descriptor stays open while the lock is held, because closing it would drop the lock;
    // unlockDir releases both.
    lockFd = fd;
    return 0;
}

// Unlock and close are both attempted whatever the first result, close being retried only on
// EINTR; either failure is logged.
void unlockDir()
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    int r1 = fcntl(lockFd, F_SETLK, &fl);
    int r2;
    do {
        r2 = close(lockFd);
    } while (r2 == -1 && errno == EINTR);
    lockFd = -1;
    if (r1 == -1 || r2 == -1)
        kxLogf("kxctl: Error while unlocking ctl directory!\n");
}

// The parser cursor sits after the sub-application name; the next word selects the row, and the
// blanks after it are skipped so the handler's first parser call lands on its first argument.
void execute(const KxctlApp_S &app, FILE *out, FILE *err)
{
    kxctl_skip_blanks();
    char *cmd = kxctl_next_word();
    if (!cmd) {
        fprintf(err, "kxctl: %s: Missing command\n", app.name);
        return;
    }
    kxctl_skip_blanks();
    const KxctlCmd_S *row = nullptr;
    for (const KxctlCmd_S *c = app.cmds; c && c->name; ++c) {
        if (strcmp(c->name, cmd) == 0) {
            row = c;
            break;
        }
    }
    if (!row) {
        fprintf(err, "kxctl: Command: %s is not valid for subapplication: %s!\n", cmd, app.name);
    } else {
        // A null handler counts as non-zero, so a row with only an after-handler still runs it.
        int r = row->handler ? row->handler(out, err, row->arg) : 1;
        if (r != 0 && row->after)
            row->after(out, err, row->arg);
    }
    free(cmd);
}

// Writes one line per entry to the error stream: the entry name, then its command names joined by
// " | ", e.g. "net show | set".
void help(FILE *err)
{
    for (int i = 0; i < g_count; ++i) {
        fprintf(err, "%s ", g_set[i].name);
        for (const KxctlCmd_S *c = g_set[i].cmds; c && c->name; ++c)
            fprintf(err, "%s%s", c == g_set[i].cmds ? "" : " | ", c->name);
        fputc('\n', err);
    }
}

// Linear search by name; kxctlRegister replaces rather than duplicates, so at most one index
// matches.
int findEntry(const char *name)
{
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_set[i].name, name) == 0)
            return i;
    return -1;
}

} // namespace

// Allocates 16 empty slots and builds the three file names from kDir and kBase through kxPath,
// with the suffixes .cmd, .err and .dat. Every failure runs kxctlCleanup, which also resets
// SIGHUP, so a half-built state is not kept.
int kxctlInit()
{
    g_set = static_cast<KxctlApp_S *>(calloc(16, sizeof(KxctlApp_S)));
    if (!g_set) {
        kxLogf("kxctl:Cannot allocate command set!\n");
        kxctlCleanup();
        return 0;
    }
    g_count = 0;
    g_cap = 16;
    std::string base = kxPath(std::string(kDir) + kBase);
    g_cmdFile = dupStr(base + ".cmd");
    if (!g_cmdFile) {
        kxLogf("kxctl: Cannot assemble cmd file name!\n");
        kxctlCleanup();
        return 0;
    }
    g_errFile = dupStr(base + ".err");
    if (!g_errFile) {
        kxLogf("kxctl: Cannot assemble error file name!\n");
        kxctlCleanup();
        return 0;
    }
    g_outFile = dupStr(base + ".dat");
    if (!g_outFile) {
        kxLogf("kxctl: Cannot assemble output file name!\n");
        kxctlCleanup();
        return 0;
    }
    return 1;
}

// The copy is made before the lookup, so a failed allocation leaves an existing entry of the same
// name untouched; a successful one replaces it in place and keeps its index.
int kxctlRegister(const KxctlApp_S *app)
{
    if (g_cap < 1 && !kxctlInit())
        return 0;
    if (!app || !app->name)
        return 0;
    KxctlApp_S copy;
    if (!copyEntry(app, &copy)) {
        kxLogf("kxctl: Cannot allocate new cmd set!\n");
        return 0;
    }
    int i = findEntry(app->name);
    if (i >= 0) {
        freeEntry(g_set[i]);
        g_set[i] = copy;
        return 1;
    }
    // The set grows 16 slots at a time; if realloc fails the old block stays valid and only the
    // fresh copy is freed.
    if (g_count >= g_cap) {
        void *n = realloc(g_set, static_cast<size_t>(g_cap + 16) * sizeof(KxctlApp_S));
        if (!n) {
            kxLogf("kxctl: Cannot reallocate cmd set!\n");
            freeEntry(copy);
            return 0;
        }
        g_set = static_cast<KxctlApp_S *>(n);
        g_cap += 16;
    }
    g_set[g_count++] = copy;
    return 1;
}

// Removal moves the last entry into the freed slot, so indices are not stable: with A, B, C,
// removing A leaves C, B.
int kxctlUnregister(const char *name)
{
    if (!name)
        return 0;
    int i = findEntry(name);
    if (i < 0)
        return 0;
    freeEntry(g_set[i]);
    g_set[i] = g_set[g_count - 1];
    g_count--;
    return 1;
}

// RunCtl is installed through the loop's kxSigAction, so it runs from the event loop as ordinary
// code, not in signal context.
int kxctlEnable()
{
    if (g_cap < 1 && !kxctlInit())
        return 0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = RunCtl;
    sigemptyset(&sa.sa_mask);
    if (kxSigAction(SIGHUP, &sa, nullptr) != 0) {
        kxLogf("kxctl: Error registering signal: %s\n", strerror(errno));
        kxctlCleanup();
        return 0;
    }
    return 1;
}

// Resets SIGHUP to its default and frees everything, leaving g_cap at 0, so a later Register or
// Enable sets the channel up again.
void kxctlCleanup()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    if (kxSigAction(SIGHUP, &sa, nullptr) != 0)
        kxLogf("kxctl: Error while unregistering signal: %s\n", strerror(errno));
    for (int i = 0; i < g_count; ++i)
        freeEntry(g_set[i]);
    free(g_set);
    g_set = nullptr;
    free(g_cmdFile);
    free(g_errFile);
    free(g_outFile);
    g_cmdFile = g_errFile = g_outFile = nullptr;
    g_count = 0;
    g_cap = 0;
}

// Each failure path releases what was taken so far in reverse order, ending with the directory
// lock.
void RunCtl(int)
{
    if (g_cap < 1) {
        kxLogf("kxctl: In RunCtl. but uninitialized!\n");
        return;
    }
    int lr = lockDir();
    if (lr != 0) {
        int e = errno;
        kxLogf("kxctl: Failed to lock comm directory (r:%d e:%d es:%s)!\n", lr, e, strerror(e));
        return;
    }
    FILE *cmd = fopen(g_cmdFile, "r");
    if (!cmd) {
        kxLogf("kxctl: Error opening command file: %s\n", strerror(errno));
        unlockDir();
        return;
    }
    FILE *out = openResult(g_outFile);
    if (!out) {
        kxLogf("kxctl: Error opening output file: %s\n", strerror(errno));
        fclose(cmd);
        unlockDir();
        return;
    }
    FILE *err = openResult(g_errFile);
    if (!err) {
        kxLogf("kxctl: Error opening error file: %s\n", strerror(errno));
        fclose(cmd);
        fclose(out);
        unlockDir();
        return;
    }
    // Each line reads "name command args..."; a blank line reports a missing name, --help or -h
    // lists the entries, and any other unknown name is reported to the error file.
    while (kxctl_read_line(cmd)) {
        kxctl_skip_blanks();
        char *name = kxctl_next_word();
        if (!name) {
            fputs("kxctl: No subapplication name given, try --help\n", err);
            continue;
        }
        int i = findEntry(name);
        if (i >= 0) {
            // A handler may register or unregister entries: work on a stable copy.
            KxctlApp_S app;
            // If the copy cannot be made, the line is skipped without a message.
            if (copyEntry(&g_set[i], &app)) {
                execute(app, out, err);
                freeEntry(app);
            }
        } else if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
            help(err);
        } else {
            fprintf(err, "kxctl: Unknown subapplication name %s\n", name);
        }
        free(name);
    }
    if (fclose(cmd) != 0)
        kxLogf("kxctl: Error while closing cmd file: %s\n", strerror(errno));
    if (fclose(out) != 0)
        kxLogf("kxctl: Error while closing output file: %s\n", strerror(errno));
    if (fclose(err) != 0)
        kxLogf("kxctl: Error while closing error file: %s\n", strerror(errno));

    // A SIGHUP that came in during the run voids its results.
    if (kxSigCount(SIGHUP) > 0) {
        // Making the output file anew empties it, so no partial results remain, and the error file
        // gets only the collision line.
        FILE *o = openResult(g_outFile);
        if (o)
            fclose(o);
        else
            kxLogf("kxctl: Error opening output file: %s\n", strerror(errno));
        FILE *e = openResult(g_errFile);
        if (e) {
            fputs("kxctl: Collision detected - operation aborted.\n", e);
            fclose(e);
        } else {
            kxLogf("kxctl: Error opening error file: %s\n", strerror(errno));
        }
        // The count goes back to 0 so that dispatchSignals does not run RunCtl again for the
        // SIGHUP that voided this run.
        if (kxSigReset(SIGHUP, 0) != 0)
            kxLogf("kxctl: kxSigReset failed: %s\n", strerror(errno));
    }
    unlockDir();
}

int kxctlCount() { return g_count; }
int kxctlCapacity() { return g_cap; }
// Returns null for any index outside 0..g_count-1.
const KxctlApp_S *kxctlEntry(int i) { return i >= 0 && i < g_count ? &g_set[i] : nullptr; }
const char *kxctlCmdFile() { return g_cmdFile; }
const char *kxctlOutFile() { return g_outFile; }
const char *kxctlErrFile() { return g_errFile; }

// ---- line parser ----------------------------------------------------------------------------
void kxctl_skip_blanks()
{
    while (*g_pos && isSep(*g_pos))
        ++g_pos;
}

// Returns a malloc'ed copy of the characters up to the next separator or the end, leaving the
// cursor on that separator; null when the cursor already sits on a separator or the end, or when
// allocation fails (logged).
char *kxctl_next_word()
{
    char *start = g_pos;
    while (*g_pos && !isSep(*g_pos))
        ++g_pos;
    if (g_pos == start)
        return nullptr;
    char *w = strndup(start, static_cast<size_t>(g_pos - start));
    if (!w)
        kxLogf("kxctl_parser: Cannot allocate str_param.\n");
    return w;
}

// Moves past the blanks before the value, the value's word and one separator after it.
static void skipValue()
{
    kxctl_skip_blanks();
    while (*g_pos && !isSep(*g_pos))
        ++g_pos;
    if (*g_pos)
        ++g_pos;
}

// *ok receives sscanf's result: 1 for a parsed number, 0 for none, EOF at the end of the line. The
// cursor moves past the word whether or not it parsed, and v stays 0 when nothing parsed.
int kxctl_get_int(int *ok)
{
    int v = 0;
    int n = sscanf(g_pos, "%d", &v);
    if (ok)
        *ok = n;
    skipValue();
    return v;
}

// Works as kxctl_get_int does, with %lf.
double kxctl_get_double(int *ok)
{
    double v = 0;
    int n = sscanf(g_pos, "%lf", &v);
    if (ok)
        *ok = n;
    skipValue();
    return v;
}

bool kxctl_at_end() { return *g_pos == '\0'; }

const char *kxctl_position() { return g_pos; }

// Reads at most 999 characters, so a longer line comes back in pieces over successive calls. Only
// a trailing newline is stripped; a carriage return stays in the line, where the parser treats it
// as a separator.
bool kxctl_read_line(FILE *in)
{
    g_line[0] = '\0';
    g_pos = g_line;
    if (!in || !fgets(g_line, sizeof g_line, in)) {
        g_line[0] = '\0';
        return false;
    }
    size_t n = strlen(g_line);
    if (n > 0 && g_line[n - 1] == '\n')
        g_line[n - 1] = '\0';
    return true;
}

// The line must be only decimal digits followed by a newline, e.g. "1234\n"; anything else, 0, or
// a value above INT_MAX gives 0. A valid number gives the pid when kill with signal 0 succeeds,
// and -1 otherwise.
long kxctl_read_pid(FILE *in)
{
    g_line[0] = '\0';
    g_pos = g_line;
    if (!in || !fgets(g_line, sizeof g_line, in)) {
        g_line[0] = '\0';
        return 0;
    }
    if (g_line[0] < '0' || g_line[0] > '9')
        return 0;
    errno = 0;
    char *end = nullptr;
    long pid = strtol(g_line, &end, 10);
    if (errno != 0 || pid <= 0 || pid > INT_MAX || *end != '\n')
        return 0;
    return kill(static_cast<pid_t>(pid), 0) == 0 ? pid : -1;
}
