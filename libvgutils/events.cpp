// System events and the short event log: one fixed-size record per event into the event
// manager's FIFO, and "/var/log/kvlog", the newest events first, guarded by a System V
// semaphore shared with outside programs.
#include "vgutils.h"
#include "vg_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char kEventFifo[] = "/tmp/status/event-manager/throw";
const char kLogPath[] = "/var/log/kvlog";
// Lines kept in the log besides the new one.
const size_t kKeptLines = 32;

// The event manager reads the record's integers in the machine's own byte order.
void putMachine32(unsigned char *p, uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
#else
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
#endif
}

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// The log semaphore: created (with value 1) by whoever comes first, opened by the others.
int logSemaphore()
{
    key_t key = ::ftok(vg_path("/etc/fstab"), 'E');
    if (key == static_cast<key_t>(-1)) {
        std::perror("ftok");
        return -1;
    }
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        SemArg arg;
        arg.val = 1;
        if (::semctl(id, 0, SETVAL, arg) == -1) {
            std::perror("semctl");
            return -1;
        }
        return id;
    }
    id = ::semget(key, 1, 0);
    if (id < 0) {
        std::perror("semget");
        return -1;
    }
    return id;
}

// SEM_UNDO gives the lock back when a holder dies; other users of the semaphore are not
// affected by it.
int semStep(int id, short delta)
{
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    for (;;) {
        if (::semop(id, &op, 1) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int lockLog(int id) { return semStep(id, -1); }
int unlockLog(int id) { return semStep(id, 1); }

// Runs body with the log's path while holding the log lock and gives its result; -1 when
// the semaphore cannot be had or the lock not taken (lockError printed). unlockError is
// printed when the lock cannot be given back.
template <class Body>
int withLogLock(const char *lockError, const char *unlockError, Body body)
{
    int sem = logSemaphore();
    if (sem < 0)
        return -1;
    if (lockLog(sem) != 0) {
        std::perror(lockError);
        return -1;
    }
    int rc = body(std::string(vg_path(kLogPath)));
    if (unlockLog(sem) != 0)
        std::perror(unlockError);
    return rc;
}

// Reads one line of any length; its LF is removed. False at the end of the file.
bool readLine(FILE *f, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return any;
}

// Hands the log's lines to each in turn, each without its LF, while each asks for more.
// The log is read as a status file (see open_regular): a regular file only, and nothing
// waited on. False when a read of it fails or would wait: then the lines handed over are
// no content of a log, and the caller drops them. A log that is missing or cannot be
// opened has no lines.
template <class Each>
bool eachLogLine(const std::string &logPath, Each each)
{
    FILE *in = fopen_regular(logPath.c_str(), "r");
    if (in == nullptr)
        return true;
    std::string line;
    while (readLine(in, line) && !std::ferror(in) && each(line)) {
    }
    const bool read = !std::ferror(in);
    std::fclose(in);
    return read;
}

// Makes the log's temporary file anew (the caller holds the lock, so no writer of the log
// uses the name): whatever stands at its name is removed first, never opened or followed,
// and the file is created exclusively. A file that a user who may write the log's directory
// linked there keeps its content and mode and never becomes the log; a FIFO there is never
// waited on; a directory there is not removed, and the call fails. The file gets the mode
// of the log, 0666 whatever the umask: outside programs of other users write the log as
// well. nullptr when it cannot be made.
FILE *openTemporary(const std::string &path)
{
    const int fd = create_anew(path.c_str(), 0666);
    if (fd >= 0)
        (void)::fchmod(fd, 0666);
    return vgint::streamOf(fd, "w");
}

// Closes the temporary file and renames it over the log, so that whatever stood at the
// log's path (a link included) is replaced, never followed. nullptr, or what failed
// ("write" or "rename", errno set) after the temporary file was removed.
const char *replaceLog(FILE *out, const std::string &tmpPath, const std::string &logPath)
{
    // A short write must not replace the old log with a cut copy.
    const char *failed = nullptr;
    if (std::fclose(out) != 0)
        failed = "write";
    else if (::rename(tmpPath.c_str(), logPath.c_str()) != 0)
        failed = "rename";
    if (failed != nullptr) {
        const int saved = errno;
        ::unlink(tmpPath.c_str());
        errno = saved;
    }
    return failed;
}

} // namespace

extern "C" {

int vgevent(uint32_t id, uint32_t argument, const char *text)
{
    unsigned char record[VGEVENT_RECORD_SIZE];
    std::memset(record, 0, sizeof record);
    putMachine32(record, id);
    putMachine32(record + 4, argument);
    if (text != nullptr) {
        size_t n = std::strlen(text);
        if (n > VGEVENT_TEXT_SIZE - 1)
            n = VGEVENT_TEXT_SIZE - 1;
        std::memcpy(record + 8, text, n);
    }
    // Read and write: the open neither waits for a reader nor fails without one.
    int fd = ::open(vg_path(kEventFifo), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = ::write(fd, record, sizeof record);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof record) ? 0 : -1;
}

int kvlog(int code, char *message)
{
    if (message == nullptr)
        return -1;
    const char *text = stripwhite(message);
    if (text == nullptr || *text == '\0')
        return -1;
    return withLogLock("lock sem", "semop", [&](const std::string &logPath) {
        const std::string tmpPath = logPath + ".tmp";
        time_t now = ::time(nullptr);
        struct tm tm;
        if (::localtime_r(&now, &tm) == nullptr) {
            std::perror("localtime");
            return -1;
        }
        char stamp[64];
        if (::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &tm) == 0) {
            std::perror("strftime");
            return -1;
        }
        FILE *out = openTemporary(tmpPath);
        if (out == nullptr) {
            std::perror("open");
            return -1;
        }
        std::fprintf(out, "%d: %s %s\n", code, stamp, text);
        std::vector<std::string> kept;
        if (!eachLogLine(logPath, [&](const std::string &line) {
                kept.push_back(line);
                return kept.size() < kKeptLines;
            }))
            kept.clear();
        for (const std::string &line : kept)
            std::fprintf(out, "%s\n", line.c_str());
        if (const char *failed = replaceLog(out, tmpPath, logPath)) {
            std::perror(failed);
            return -1;
        }
        return 0;
    });
}

int kvlog_clear(void)
{
    return withLogLock("semop", "unlock sem", [](const std::string &logPath) {
        // An empty log is put in place as kvlog puts a new one: a link at the log's path
        // is replaced, so no other file is emptied or made writable for all.
        const std::string tmpPath = logPath + ".tmp";
        FILE *f = openTemporary(tmpPath);
        if (f == nullptr)
            return -1;
        return replaceLog(f, tmpPath, logPath) == nullptr ? 0 : -1;
    });
}

int kvlog_read(char *buf, size_t size)
{
    if (buf == nullptr || size <= 256)
        return -1;
    return withLogLock("semop", "semop", [&](const std::string &logPath) {
        std::memset(buf, 0, size);
        const size_t limit = size - 2;
        size_t len = 0;
        if (!eachLogLine(logPath, [&](const std::string &line) {
                len = vgint::appendCut(buf, len, limit, (line + '\n').c_str());
                return true;
            }))
            std::memset(buf, 0, size);
        return 0;
    });
}

} // extern "C"
