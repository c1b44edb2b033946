// Files, strings, lists and addresses: the status-file convention, zero-filled allocation,
// the intrusive list, string helpers, directory and file operations, lock directories and
// socket addresses.
#include "vgutils.h"
#include "vg_internal.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <netinet/in.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char kWhite[] = " \t\r\n";

// The part of a file's name that its temporary name repeats: the temporary name (a dot,
// this, a dot and six random characters) stays within the 255 bytes a name may have.
const size_t kMaxTemporaryStem = 200;

// Offsets of the address bytes in the system's socket-address records.
constexpr size_t kIn4Offset = offsetof(struct sockaddr_in, sin_addr);
constexpr size_t kIn6Offset = offsetof(struct sockaddr_in6, sin6_addr);

sa_family_t familyOf(const struct sockaddr *a)
{
    sa_family_t f;
    std::memcpy(&f, reinterpret_cast<const char *>(a) + offsetof(struct sockaddr, sa_family),
                sizeof f);
    return f;
}

// Compares two addresses of which only the first `room` bytes may be read.
int addrDiffersWithin(const struct sockaddr *a, const struct sockaddr *b, size_t room)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr || b == nullptr)
        return 1;
    sa_family_t fa = familyOf(a);
    if (fa != familyOf(b))
        return 1;
    size_t off = 0, len = 0;
    if (fa == AF_INET) {
        off = kIn4Offset;
        len = 4;
    } else if (fa == AF_INET6) {
        off = kIn6Offset;
        len = 16;
    } else {
        return 0;
    }
    if (off >= room)
        return 0;
    if (off + len > room)
        len = room - off;
    return std::memcmp(reinterpret_cast<const char *>(a) + off,
                       reinterpret_cast<const char *>(b) + off, len) != 0
               ? 1
               : 0;
}

std::string parentOf(const std::string &path)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return std::string(::dirname(copy.data()));
}

// Removes everything inside the directory open at dirFd (which this call closes).
// Symbolic links are removed themselves; subdirectories are opened without following
// links, so nothing outside the tree is touched. -1 when an entry cannot be examined.
int removeContents(int dirFd)
{
    DIR *dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return -1;
    }
    int rc = 0;
    struct dirent *de;
    while ((de = ::readdir(dir)) != nullptr) {
        const char *name = de->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || removeContents(sub) != 0) {
                rc = -1;
                break;
            }
            ::unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name, 0);
        }
    }
    ::closedir(dir);
    return rc;
}

// The open() flags of an fopen mode ("r", "w" or "a", "+" once after it, "b" and "e"
// anywhere after it), with the mode to give fdopen in fdMode; -1 for any other mode.
int fopenFlags(const char *mode, char fdMode[3])
{
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    bool plus = false;
    for (const char *p = mode + 1; *p != '\0'; ++p) {
        if (*p == '+' && !plus)
            plus = true;
        else if (*p != 'b' && *p != 'e')
            return -1;
    }
    if (plus)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    fdMode[0] = mode[0];
    fdMode[1] = plus ? '+' : '\0';
    fdMode[2] = '\0';
    return flags;
}

// Writes all of len bytes; false on an error.
bool writeAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the rest of in to out in blocks of up to 1024 bytes and closes both; 0 or -1.
int copyContent(int in, int out)
{
    int rc = 0;
    char block[1024];
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            rc = -1;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, block, static_cast<size_t>(n))) {
            rc = -1;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0)
        rc = -1;
    return rc;
}

// Copies the entry name of the directory srcFd into the directory dstFd. A symbolic link is
// copied as a link, a directory recursively, anything else by its content. Nothing in the
// target is followed: a link standing where an entry goes is replaced. 0 or -1.
int copyEntry(int srcFd, int dstFd, const char *name, const std::string &from);

// Copies every entry of the directory srcFd into dstFd (both closed here). An entry that
// cannot be copied is logged and the others are still copied; -1 at the end if any failed.
int copyTree(int srcFd, int dstFd, const std::string &from)
{
    DIR *dir = ::fdopendir(srcFd);
    if (dir == nullptr) {
        ::close(srcFd);
        ::close(dstFd);
        return -1;
    }
    int rc = 0;
    struct dirent *de;
    while ((de = ::readdir(dir)) != nullptr) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        std::string path = from + "/" + de->d_name;
        if (copyEntry(srcFd, dstFd, de->d_name, path) != 0) {
            syslog(LOG_ERR, "unable to copy %s", path.c_str());
            rc = -1;
        }
    }
    ::closedir(dir);
    ::close(dstFd);
    return rc;
}

// Removes a non-directory (a link included) standing at name; false when a directory
// stands there or the removal fails. A missing name is fine.
bool clearNonDirectory(int dirFd, const char *name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return false;
    return ::unlinkat(dirFd, name, 0) == 0;
}

int copyEntry(int srcFd, int dstFd, const char *name, const std::string &from)
{
    struct stat st;
    if (::fstatat(srcFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> dest(4096);
        ssize_t n = ::readlinkat(srcFd, name, dest.data(), dest.size() - 1);
        if (n < 0)
            return -1;
        dest[static_cast<size_t>(n)] = '\0';
        if (!clearNonDirectory(dstFd, name))
            return -1;
        return ::symlinkat(dest.data(), dstFd, name) == 0 ? 0 : -1;
    }
    if (S_ISDIR(st.st_mode)) {
        struct stat tst;
        if (::fstatat(dstFd, name, &tst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(tst.st_mode)) {
            if (!clearNonDirectory(dstFd, name) || ::mkdirat(dstFd, name, 0755) != 0 ||
                ::fchmodat(dstFd, name, 0755, 0) != 0)
                return -1;
        }
        int sub = ::openat(srcFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            return -1;
        int dsub = ::openat(dstFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dsub < 0) {
            ::close(sub);
            return -1;
        }
        return copyTree(sub, dsub, from);
    }
    int in = ::openat(srcFd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = vgint::openForWriting(dstFd, name);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    return copyContent(in, out);
}

} // namespace

namespace vgint {

size_t appendCut(char *buf, size_t len, size_t limit, const char *text)
{
    while (len < limit && *text != '\0')
        buf[len++] = *text++;
    buf[len] = '\0';
    return len;
}

size_t readStreamCut(FILE *in, char *buf, size_t size)
{
    const size_t limit = size >= 2 ? size - 2 : 0;
    size_t len = 0;
    char piece[1023];
    while (std::fgets(piece, sizeof piece, in) != nullptr)
        len = appendCut(buf, len, limit, piece);
    return len;
}

int openRegularAt(int dirFd, const char *name, int flags, mode_t mode)
{
    // Non-blocking: opening a FIFO for reading or writing would otherwise wait for its
    // other end without bound, a terminal for its carrier.
    int fd = ::openat(dirFd, name, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A file to read stays non-blocking: a file of a kernel interface can be regular to
    // fstat and still make a read wait (/proc/kmsg waits for the next kernel message);
    // with the flag that read fails with EAGAIN instead, and files on disk ignore it. A
    // file to write is in blocking mode again, as the board's files (/proc/sysinfo) have
    // always been written.
    if ((flags & O_ACCMODE) == O_WRONLY) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

int openForWriting(int dirFd, const char *name)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY;
    int fd = openRegularAt(dirFd, name, flags, 0666);
    if (fd < 0 && errno == ELOOP) {
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            ::unlinkat(dirFd, name, 0) == 0)
            fd = openRegularAt(dirFd, name, flags | O_EXCL, 0666);
    }
    return fd;
}

namespace {

// Six characters for a temporary name that no other user can tell beforehand.
void randomSuffix(char *out)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[6];
    if (::getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        // No entropy to be had at once (early boot): the clock's nanoseconds, mixed.
        static unsigned counter = 0;
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        uint32_t x = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(::getpid()) << 16 ^
                     ++counter * 0x9E3779B1u;
        for (unsigned char &c : r) {
            x = x * 1103515245u + 12345u;
            c = static_cast<unsigned char>(x >> 24);
        }
    }
    for (size_t i = 0; i < sizeof r; ++i)
        out[i] = kChars[r[i] % (sizeof kChars - 1)];
}

} // namespace

Replaced replaceFile(const char *path, const char *data, size_t length, const mode_t *mode)
{
    // ".<name>.XXXXXX" beside the file: a hidden name, which the readers of a status
    // directory pass over, and random, so that no other user can take it beforehand. It is
    // made exclusively, and from its first moment it grants nobody more than the finished
    // file will: another user who can list the directory may open the new file at once and
    // keep the descriptor after its mode changes and after the rename. So it is created
    // with the final permission bits (the umask can only take some away) and afterwards
    // only widened to them; without a mode asked for it gets 0666, as open() gives a new
    // file its mode, and keeps what the umask left. The process's umask is never changed.
    const char *slash = std::strrchr(path, '/');
    const std::string dir = slash == nullptr ? std::string() : std::string(path, slash + 1);
    const std::string name = slash == nullptr ? std::string(path) : std::string(slash + 1);
    std::string tmp = dir + "." + name.substr(0, kMaxTemporaryStem) + ".XXXXXX";
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        randomSuffix(&tmp[tmp.size() - 6]);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    mode != nullptr ? *mode & 0777 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Replaced::NoNewFile;
    Replaced result = Replaced::Done;
    if ((mode != nullptr && ::fchmod(fd, *mode & 0777) != 0) || !writeAll(fd, data, length))
        result = Replaced::WriteFailed;
    // A full file system may show only at close.
    if (::close(fd) != 0 && result == Replaced::Done)
        result = Replaced::WriteFailed;
    if (result == Replaced::Done && ::rename(tmp.c_str(), path) != 0)
        result = Replaced::RenameFailed;
    if (result != Replaced::Done) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
    }
    return result;
}

FILE *streamOf(int fd, const char *mode)
{
    if (fd < 0)
        return nullptr;
    FILE *f = ::fdopen(fd, mode);
    if (f == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

ssize_t readUpTo(const char *path, char *buf, size_t max)
{
    int fd = openRegularAt(AT_FDCWD, path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    size_t len = 0;
    while (len < max) {
        ssize_t n = ::read(fd, buf + len, max - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A read that would wait (or fails) leaves no value: what came before it is
            // not a file's content but part of a stream.
            ::close(fd);
            return -1;
        }
        if (n == 0)
            break;
        len += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(len);
}

} // namespace vgint

extern "C" {

/* ---- memory and lists ---- */

void *zalloc(size_t size)
{
    return std::calloc(1, size == 0 ? 1 : size);
}

void __list_add(list_node *node, list_node *prev, list_node *next)
{
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

void list_add(list_node *node, list_node *head)
{
    __list_add(node, head, head->next);
}

void list_add_tail(list_node *node, list_node *head)
{
    __list_add(node, head->prev, head);
}

void __list_del(list_node *prev, list_node *next)
{
    next->prev = prev;
    prev->next = next;
}

void list_del(list_node *node)
{
    __list_del(node->prev, node->next);
}

void list_del_init(list_node *node)
{
    __list_del(node->prev, node->next);
    node->next = node;
    node->prev = node;
}

int list_empty(const list_node *head)
{
    return head->next == head ? 1 : 0;
}

void list_splice(list_node *list, list_node *head)
{
    if (list_empty(list))
        return;
    list_node *first = list->next;
    list_node *last = list->prev;
    list_node *at = head->next;
    first->prev = head;
    head->next = first;
    last->next = at;
    at->prev = last;
}

/* ---- strings ---- */

char *skipchars(const char *text, const char *set)
{
    if (text == nullptr || set == nullptr)
        return const_cast<char *>(text);
    while (*text != '\0' && std::strchr(set, *text) != nullptr)
        ++text;
    return const_cast<char *>(text);
}

char *stripchars(char *text, const char *set)
{
    if (text == nullptr || set == nullptr)
        return nullptr;
    char *start = skipchars(text, set);
    char *end = start + std::strlen(start);
    while (end > start && std::strchr(set, end[-1]) != nullptr)
        --end;
    *end = '\0';
    return start;
}

char *stripwhite(char *text)
{
    return stripchars(text, kWhite);
}

char *strtoupper(char *text)
{
    if (text == nullptr)
        return nullptr;
    for (char *p = text; *p != '\0'; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *strformat(const char *fmt, ...)
{
    static char buf[2048];
    buf[0] = '\0';
    if (fmt == nullptr)
        return buf;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

char *escape(const char *src, size_t srclen, char *dst, size_t dstsize)
{
    if (dst == nullptr || dstsize == 0)
        return dst;
    size_t written = 0;
    if (src != nullptr && dstsize >= 2) {
        // Each step writes at most two characters while fewer than dstsize - 2 are
        // written, so the text and its NUL always fit.
        const size_t limit = dstsize - 2;
        for (size_t taken = 0; taken < srclen && src[taken] != '\0' && written < limit;
             ++taken) {
            unsigned char c = static_cast<unsigned char>(src[taken]);
            if (c == '\t' || c == '\n' || c == '\r') {
                dst[written++] = '\\';
                dst[written++] = c == '\t' ? 't' : (c == '\n' ? 'n' : 'r');
            } else if (c < 32) {
                dst[written++] = '^';
                dst[written++] = static_cast<char>(c + 64);
            } else {
                dst[written++] = static_cast<char>(c);
            }
        }
    }
    dst[written] = '\0';
    return dst;
}

namespace {

// The length of the valid UTF-8 character that begins at s (n bytes left); 0 when none
// does (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t utf8Length(const unsigned char *s, size_t n)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xbf; // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf)
        len = 2;
    else if (c >= 0xe0 && c <= 0xef)
        len = 3;
    else if (c >= 0xf0 && c <= 0xf4)
        len = 4;
    else
        return 0;
    if (c == 0xe0)
        lo = 0xa0;
    else if (c == 0xed)
        hi = 0x9f;
    else if (c == 0xf0)
        lo = 0x90;
    else if (c == 0xf4)
        hi = 0x8f;
    if (n < len || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return len;
}

} // namespace

size_t module_line(const char *src, size_t srclen, char *dst, size_t dstsize)
{
    if (dst == nullptr || dstsize == 0)
        return 0;
    const size_t room = dstsize - 1;
    size_t written = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    for (size_t at = 0; s != nullptr && at < srclen && s[at] != '\r' && s[at] != '\n';) {
        size_t len = utf8Length(s + at, srclen - at);
        const char *put = src + at;
        size_t putLength = len;
        if (len == 0) {
            put = "?";
            putLength = len = 1;
        } else if (s[at] == '\t') {
            put = " ";
        } else if (s[at] < 0x20 || s[at] == 0x7f || (s[at] == 0xc2 && s[at + 1] < 0xa0)) {
            putLength = 0; // C0, DEL, C1
        }
        if (putLength > room - written)
            break;
        std::memcpy(dst + written, put, putLength);
        written += putLength;
        at += len;
    }
    dst[written] = '\0';
    return written;
}

/* ---- status files and other files ---- */

char *readfile(const char *path)
{
    static char buf[1024];
    buf[0] = '\0';
    if (path == nullptr)
        return buf;
    ssize_t len = vgint::readUpTo(path, buf, 1022);
    if (len < 0)
        return buf;
    buf[len] = '\0';
    return stripwhite(buf);
}

int open_regular(const char *path, int flags, mode_t mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return vgint::openRegularAt(AT_FDCWD, path, flags, mode);
}

FILE *fopen_regular(const char *path, const char *mode)
{
    char fdMode[3];
    const int flags = mode == nullptr ? -1 : fopenFlags(mode, fdMode);
    if (path == nullptr || flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    return vgint::streamOf(vgint::openRegularAt(AT_FDCWD, path, flags, 0666), fdMode);
}

namespace {

vg_file_id idOf(const struct stat &st)
{
    vg_file_id id;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
    id.ctime_nsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return id;
}

bool sameFile(const vg_file_id &a, const vg_file_id &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

} // namespace

int file_id_of(int fd, struct vg_file_id *id)
{
    struct stat st;
    if (id == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (::fstat(fd, &st) != 0)
        return -1;
    *id = idOf(st);
    return 0;
}

int reopen_recorded(const char *path, int flags, const struct vg_file_id *id)
{
    if (path == nullptr || id == nullptr || (flags & (O_CREAT | O_EXCL | O_TRUNC | O_PATH)) != 0) {
        errno = EINVAL;
        return -1;
    }
    // What stands at the name is held without being opened for reading or writing and
    // without following a link; then that very file is opened, never the name again,
    // which another user may have changed in between.
    const int held = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        return -1;
    struct stat st;
    int error = 0;
    if (::fstat(held, &st) != 0)
        error = errno;
    else if (!sameFile(idOf(st), *id) || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        error = EPERM;
    int fd = -1;
    if (error == 0) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", held);
        fd = ::open(self, (flags & ~O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            error = errno;
    }
    ::close(held);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}

int create_anew(const char *path, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (::unlink(path) != 0 && errno != ENOENT && errno != EINTR)
            return -1;
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return -1;
    }
    return fd;
}

int dropfile(const char *path)
{
    if (path == nullptr || ::access(path, R_OK) != 0)
        return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

namespace {

// The errors with which a directory refuses every new name by its nature, not for the
// moment: a kernel interface (/proc gives ENOENT, /sys EACCES), a read-only file system, a
// directory this process may not write. Its files are written in place.
bool takesNoNewName(int error)
{
    return error == ENOENT || error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

int writefile(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr)
        return -1;
    if (*text == '\0') {
        dropfile(path);
        return 0;
    }
    // Only a regular file is replaced, or a link standing at the path (the link itself,
    // never what it names): a FIFO there would hold the writer up, and anything else is
    // no status file.
    struct stat st;
    const bool exists = ::lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        syslog(LOG_ERR, "unable to open %s for writing", path);
        errno = EINVAL;
        return -1;
    }
    // The value goes into a new file renamed over the path, so that a reader at any moment
    // finds the old value or the new one whole, never a file just truncated or half written
    // (an empty status file reads as an absent value), and a hard link to the old file
    // keeps the old value. The new file keeps the permissions of a regular file it
    // replaces, and no more: set-user-ID, set-group-ID and sticky bits planted on the old
    // file do not pass to a file of this process.
    const std::string data = std::string(text) + "\n";
    const mode_t oldMode = st.st_mode & 0777;
    const vgint::Replaced replaced = vgint::replaceFile(path, data.data(), data.size(),
                                                        exists && S_ISREG(st.st_mode) ? &oldMode : nullptr);
    if (replaced == vgint::Replaced::Done)
        return 0;
    // A name that is taken, a full file system or a write that fails leave the old file as
    // it was; only a directory that takes no new name has its file written in place.
    if (replaced != vgint::Replaced::NoNewFile || !takesNoNewName(errno)) {
        if (replaced != vgint::Replaced::WriteFailed) {
            const int saved = errno;
            syslog(LOG_ERR, "unable to open %s for writing", path);
            errno = saved;
        }
        return -1;
    }
    FILE *f = vgint::streamOf(vgint::openForWriting(AT_FDCWD, path), "w");
    if (f == nullptr) {
        syslog(LOG_ERR, "unable to open %s for writing", path);
        return -1;
    }
    bool ok = std::fputs(text, f) >= 0 && std::fputc('\n', f) != EOF;
    // A full file system may show only when the buffered text is flushed.
    if (std::fclose(f) != 0)
        ok = false;
    return ok ? 0 : -1;
}

int replace_file(const char *path, const char *data, size_t length, mode_t mode)
{
    if (path == nullptr || *path == '\0' || (data == nullptr && length > 0)) {
        errno = EINVAL;
        return -1;
    }
    return vgint::replaceFile(path, data, length, &mode) == vgint::Replaced::Done ? 0 : -1;
}

mode_t creation_mode(void)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int readaddress(const char *path, struct sockaddr *addr)
{
    if (path == nullptr || addr == nullptr)
        return -1;
    std::memset(addr, 0, sizeof(struct sockaddr));
    const char *text = readfile(path);
    if (*text == '\0')
        return -1;
    return str2addr(text, addr);
}

int create_directory(const char *path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    // The path and at most nine of its parents, stopping before "." or "/".
    std::vector<std::string> chain;
    chain.emplace_back(path);
    for (int i = 0; i < 9; ++i) {
        std::string parent = parentOf(chain.back());
        if (parent == "." || parent == "/")
            break;
        chain.push_back(parent);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const char *p = it->c_str();
        struct stat st;
        if (::lstat(p, &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            ::unlink(p);
        }
        if (::mkdir(p, 0555) != 0)
            return -1;
        ::chmod(p, 0555);
    }
    return 0;
}

int delete_file(const char *path)
{
    if (path == nullptr)
        return -1;
    struct stat st;
    if (::lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode))
        return -1;
    return ::unlink(path);
}

int delete_directory(const char *path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a directory (a symbolic link included): removed as a file.
        ::unlink(path);
        return 0;
    }
    if (removeContents(fd) != 0)
        return -1;
    if (::rmdir(path) != 0 && errno != ENOENT)
        return -1;
    return 0;
}

int delete_directory_contents(const char *path)
{
    if (path == nullptr)
        return 0;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    return removeContents(fd);
}

int empty_directory(const char *path)
{
    if (path == nullptr || *path == '\0')
        return -1;
    DIR *dir = ::opendir(path);
    if (dir == nullptr)
        return 1;
    int result = 1;
    struct dirent *de;
    while ((de = ::readdir(dir)) != nullptr) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) {
            result = 0;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

int copy_file(const char *source, const char *target)
{
    if (source == nullptr || *source == '\0' || target == nullptr || *target == '\0')
        return -1;
    std::string parent = parentOf(target);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::unlink(parent.c_str());
        create_directory(parent.c_str());
    }
    int in = ::open(source, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // Copying a file onto itself would truncate it before it is read. A link at the target
    // is replaced rather than followed, so only the target's own name counts.
    struct stat sst, tst;
    if (::fstat(in, &sst) == 0 && ::lstat(target, &tst) == 0 && sst.st_dev == tst.st_dev &&
        sst.st_ino == tst.st_ino) {
        ::close(in);
        return -1;
    }
    int out = vgint::openForWriting(AT_FDCWD, target);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    return copyContent(in, out);
}

int copy_directory(const char *source, const char *target)
{
    if (source == nullptr || target == nullptr)
        return -1;
    // The target is never followed: a link standing at its name is refused.
    struct stat st;
    if (::lstat(target, &st) != 0) {
        if (::mkdir(target, 0755) != 0 || ::chmod(target, 0755) != 0)
            return -1;
    } else if (!S_ISDIR(st.st_mode)) {
        return -1;
    }
    int src = ::open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (src < 0)
        return -1;
    int dst = ::open(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dst < 0) {
        ::close(src);
        return -1;
    }
    return copyTree(src, dst, source);
}

char *create_tmpfile(const char *tmpl)
{
    static char buf[1024];
    if (tmpl == nullptr || *tmpl == '\0')
        return nullptr;
    std::snprintf(buf, sizeof buf, "%s", tmpl);
    int fd = ::mkostemp(buf, O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    return buf;
}

char *xml_readattr(const char *document, const char *tag)
{
    static char buf[1024];
    if (document == nullptr || *document == '\0' || tag == nullptr || *tag == '\0')
        return nullptr;
    std::snprintf(buf, sizeof buf, "%s", document);
    std::string open = std::string("<") + tag + ">";
    std::string close = std::string("</") + tag + ">";
    char *start = std::strstr(buf, open.c_str());
    if (start == nullptr)
        return nullptr;
    start += open.size();
    if (*start == '\0')
        return nullptr;
    char *end = std::strstr(start, close.c_str());
    if (end == nullptr)
        return nullptr;
    *end = '\0';
    return start;
}

int acquire_lock(const char *path, int tries)
{
    if (path == nullptr || tries <= 0)
        return -1;
    while (::mkdir(path, 0755) != 0) {
        if (tries <= 0)
            return -1;
        ::sleep(1);
        --tries;
    }
    return 0;
}

int release_lock(const char *path)
{
    if (path != nullptr && ::access(path, R_OK) == 0)
        ::rmdir(path);
    return 0;
}

/* ---- socket addresses ---- */

int addr_differs(const struct sockaddr *a, const struct sockaddr *b)
{
    return addrDiffersWithin(a, b, sizeof(struct sockaddr_in6));
}

int route_differs(const vg_route *a, const vg_route *b)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr || b == nullptr)
        return 1;
    // A route holds plain sockaddr records: compare only what lies inside them.
    const size_t room = sizeof(struct sockaddr);
    return addrDiffersWithin(&a->destination, &b->destination, room) ||
                   addrDiffersWithin(&a->gateway, &b->gateway, room) ||
                   addrDiffersWithin(&a->netmask, &b->netmask, room)
               ? 1
               : 0;
}

char *addr2str(char *buf, const struct sockaddr *addr)
{
    if (buf == nullptr || addr == nullptr)
        return nullptr;
    buf[0] = '\0';
    const char *raw = reinterpret_cast<const char *>(addr);
    sa_family_t f = familyOf(addr);
    if (f == AF_INET) {
        struct in_addr a;
        std::memcpy(&a, raw + kIn4Offset, sizeof a);
        if (::inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN) == nullptr)
            buf[0] = '\0';
    } else if (f == AF_INET6) {
        struct in6_addr a;
        std::memcpy(&a, raw + kIn6Offset, sizeof a);
        if (::inet_ntop(AF_INET6, &a, buf, INET6_ADDRSTRLEN) == nullptr)
            buf[0] = '\0';
    }
    return buf;
}

char *net2str(char *buf, const struct sockaddr *addr, const struct sockaddr *netmask)
{
    if (buf == nullptr || addr == nullptr || netmask == nullptr)
        return nullptr;
    char a[INET6_ADDRSTRLEN], m[INET6_ADDRSTRLEN];
    addr2str(a, addr);
    addr2str(m, netmask);
    std::snprintf(buf, 2 * INET6_ADDRSTRLEN + 1, "%s/%s", a, m);
    return buf;
}

int str2addr(const char *text, struct sockaddr *addr)
{
    if (text == nullptr || addr == nullptr)
        return -1;
    char *raw = reinterpret_cast<char *>(addr);
    sa_family_t f = std::strchr(text, ':') != nullptr ? AF_INET6 : AF_INET;
    std::memcpy(raw + offsetof(struct sockaddr, sa_family), &f, sizeof f);
    if (f == AF_INET6) {
        struct in6_addr a;
        if (::inet_pton(AF_INET6, text, &a) != 1)
            return -1;
        std::memcpy(raw + kIn6Offset, &a, sizeof a);
    } else {
        struct in_addr a;
        if (::inet_pton(AF_INET, text, &a) != 1)
            return -1;
        std::memcpy(raw + kIn4Offset, &a, sizeof a);
    }
    return 0;
}

} // extern "C"
