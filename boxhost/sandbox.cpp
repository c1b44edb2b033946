// The scripts' own files: every path that no handler serves is carried out on the same
// path below the sandbox directory. Calls on sandbox paths never follow a symbolic link
// in the last component, and growth is checked against the limit before the disk is
// touched.
//
// A file removed while a script holds it open is hidden by the FUSE library: it renames
// the file to ".fuse_hidden" and 16 hexadecimal digits in the same directory, goes on
// using that name while the file is open, and unlinks it when the file is closed. A new
// name may grow the directory, which a full sandbox has no room for, and removing a name
// must always work; so the name goes from the disk at once, as unlink does, and the file
// lives on through boxhost's descriptors. The record keeps it under the hidden name
// ("held"), charged until its last descriptor closes, and the operations on that name are
// served through the descriptor.
//
// The library renames over an open file by hiding the file first and then renaming onto its
// name, both in the one request. That rename may still be refused; the hidden file must then
// take its name again. So hiding moves the name to a private directory beside the sandbox
// ("<sandbox>.held", on the same file system, out of every script's reach and of the
// record) rather than removing it, and the next operation decides: a rename onto the name
// that is refused puts the file back under it; anything else (the rename done, or any other
// operation, as the kernel's lookup that follows an unlink) removes the private name, which
// completes the removal. Where no such directory can be had (the sandbox is a mount point
// of its own), the name is removed at once.
#include "boxhost.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

struct FdRow {
    uint64_t handle;
    int fd;
    uint64_t dev, ino; // the node the descriptor holds
};

FdRow g_fds[BOX_FD_ROWS];
uint32_t g_handles = 0;
char g_sandbox[BOX_PATH_MAX] = "";
// The name that the latest hiding of an open file took from the disk, until the next
// operation that makes a name: the library renames over an open file by hiding it first.
std::string g_freedName;
// The name that the latest hiding took, until the next operation decides whether the file
// comes back to it ("" when none waits); kept: the file lies in the private directory.
struct Hidden {
    std::string name;
    bool kept = false;
};
Hidden g_hidden;
const char kHeldFile[] = "file";

unsigned long usedKb()
{
    return static_cast<unsigned long>(acct_used() >> 10);
}

FdRow *rowOf(uint64_t handle)
{
    if (handle == 0)
        return nullptr;
    for (FdRow &r : g_fds) {
        if (r.handle == handle && r.fd >= 0)
            return &r;
    }
    return nullptr;
}

// The row of a descriptor that holds the node, or NULL.
const FdRow *rowHolding(uint64_t dev, uint64_t ino)
{
    for (const FdRow &r : g_fds) {
        if (r.fd >= 0 && r.dev == dev && r.ino == ino)
            return &r;
    }
    return nullptr;
}

// The record's entry when path is a held name (its file removed from the disk while
// open), else NULL.
const struct acct_entry *heldEntry(const char *path)
{
    if (acct_held_count() == 0)
        return nullptr;
    const struct acct_entry *e = acct_find(path);
    return e != nullptr && e->held ? e : nullptr;
}

// A descriptor of the file a held name stands for (with forWriting one open for writing,
// when there is one), or -1 for every other path.
int heldFd(const char *path, bool forWriting = false)
{
    const struct acct_entry *e = heldEntry(path);
    if (e == nullptr)
        return -1;
    int fd = -1;
    for (const FdRow &r : g_fds) {
        if (r.fd < 0 || r.dev != e->dev || r.ino != e->ino)
            continue;
        if (!forWriting || (::fcntl(r.fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            return r.fd;
        fd = r.fd;
    }
    return fd;
}

// Whether path names the node fst describes: on disk, or as a held name of it.
bool namesNode(const char *path, const char *P, const struct stat &fst)
{
    struct stat pst;
    if (::lstat(P, &pst) == 0)
        return pst.st_dev == fst.st_dev && pst.st_ino == fst.st_ino;
    const struct acct_entry *e = heldEntry(path);
    return e != nullptr && e->dev == static_cast<uint64_t>(fst.st_dev) &&
           e->ino == static_cast<uint64_t>(fst.st_ino);
}

// Whether to is the name the library gives a file it hides, in from's directory.
bool libraryHiddenName(const char *from, const char *to)
{
    const char *fs = std::strrchr(from, '/'), *ts = std::strrchr(to, '/');
    if (fs == nullptr || ts == nullptr || fs - from != ts - to ||
        std::strncmp(from, to, static_cast<size_t>(fs - from)) != 0)
        return false;
    static const char prefix[] = ".fuse_hidden";
    const char *n = ts + 1;
    if (std::strncmp(n, prefix, sizeof prefix - 1) != 0)
        return false;
    n += sizeof prefix - 1;
    for (int i = 0; i < 16; ++i, ++n) {
        if (!((*n >= '0' && *n <= '9') || (*n >= 'a' && *n <= 'f')))
            return false;
    }
    return *n == '\0';
}

// The private directory beside the sandbox that keeps a hidden file's name until it is
// decided; "" when the sandbox has no such place (it is "/").
std::string heldDir()
{
    std::string dir(g_sandbox);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir.size() > 1 ? dir + ".held" : std::string();
}

// A descriptor of the private directory when it is boxhost's own (a directory, not reached
// through a link, of this user and closed to everyone else), else -1.
int openHeldDir(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 &&
        (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Removes the private directory and the name it keeps: the removal that name stood for is
// complete (also one that an earlier run left unfinished).
void dropHeldDir()
{
    const std::string dir = heldDir();
    const int fd = dir.empty() ? -1 : openHeldDir(dir);
    if (fd < 0)
        return;
    ::unlinkat(fd, kHeldFile, 0);
    ::close(fd);
    ::rmdir(dir.c_str());
}

// Moves the name F of a file being hidden into the private directory: true when it lies
// there now, false when it was left in place.
bool keepHidden(const char *F)
{
    const std::string dir = heldDir();
    if (dir.empty())
        return false;
    dropHeldDir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        host_log(4, "cannot make %s (%s)", dir.c_str(), std::strerror(errno));
        return false;
    }
    const int fd = openHeldDir(dir);
    if (fd < 0) {
        host_log(2, "%s is not boxhost's own", dir.c_str());
        return false;
    }
    const int rc = ::renameat(AT_FDCWD, F, fd, kHeldFile);
    const int e = errno;
    ::close(fd);
    if (rc == 0)
        return true;
    host_log(4, "cannot keep %s in %s (%s)", F, dir.c_str(), std::strerror(e));
    ::rmdir(dir.c_str());
    return false;
}

// Size check before an operation that adds an entry: refused once the record is already
// past the limit.
int checkRoom()
{
    g_freedName.clear();
    if (acct_used() > acct_limit()) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", usedKb());
        return -ENOSPC;
    }
    return 0;
}

// The directory that holds path (relative to the sandbox): its entry follows what the
// file system made of it after a name came or went, whatever the limit (the growth has
// happened).
void refreshParent(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return;
    std::string parent(path, static_cast<size_t>(slash - path));
    if (parent.empty())
        parent = "/";
    char P[BOX_PATH_MAX];
    if (sandbox_path(parent.c_str(), P, sizeof P) == 0)
        acct_refresh(parent.c_str(), P);
}

// After a new name was made on disk: account it and its directory's growth, or undo it
// when that passes the limit.
int accountNew(const char *path, const char *p, bool isDir)
{
    if (acct_update(path, p) >= 0) {
        refreshParent(path);
        if (acct_used() <= acct_limit())
            return 0;
        host_log(2, "max. filesystem size exceeded (%lu kb used)", usedKb());
        acct_remove(path);
    }
    if (isDir)
        ::rmdir(p);
    else
        ::unlink(p);
    refreshParent(path);
    return -ENOSPC;
}

// The check before an operation makes a name at path: a held name is there already.
int mayMakeName(const char *path)
{
    if (heldEntry(path) != nullptr)
        return -EEXIST;
    return checkRoom();
}

// The handler row that a name made at path (relative to the sandbox) would lie under, or
// NULL: the path itself, or, when the node at node is a directory, a name below it (a row
// below path, as "/host/mail" below "/host", matched as a byte prefix by the names the
// directory holds). Dispatch goes by the path, so no later stat, open or unlink through the
// mount would reach such a name: its bytes would stay charged for good.
const char *handlerRowAt(const char *path, const char *node)
{
    if (const struct box_handler *h = find_handler(path))
        return h->path;
    // The rows below path, each as the directories below node that must all be there and
    // the prefix of a name in the last of them; each directory is read once.
    struct Below {
        std::string dirs, prefix;
        const char *row;
    };
    std::vector<Below> below;
    const size_t n = std::strlen(path);
    for (int i = 0; i < box_handler_count(); ++i) {
        const char *r = box_handler_at(i)->path;
        if (std::strncmp(r, path, n) != 0 || r[n] != '/')
            continue;
        const std::string rest(r + n + 1);
        const size_t cut = rest.rfind('/');
        if (cut == std::string::npos)
            below.push_back({".", rest, r});
        else
            below.push_back({rest.substr(0, cut), rest.substr(cut + 1), r});
    }
    if (below.empty())
        return nullptr;
    int top = ::open(node, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return nullptr;
    const char *found = nullptr;
    std::vector<bool> read(below.size(), false);
    for (size_t i = 0; i < below.size() && found == nullptr; ++i) {
        if (read[i])
            continue;
        int fd = ::openat(top, below[i].dirs.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        while (struct dirent *de = ::readdir(d)) {
            if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
                continue;
            for (size_t j = i; j < below.size() && found == nullptr; ++j) {
                if (below[j].dirs == below[i].dirs &&
                    std::strncmp(de->d_name, below[j].prefix.c_str(), below[j].prefix.size()) == 0)
                    found = below[j].row;
            }
            if (found != nullptr)
                break;
        }
        ::closedir(d);
        for (size_t j = i; j < below.size(); ++j)
            read[j] = read[j] || below[j].dirs == below[i].dirs;
    }
    ::close(top);
    return found;
}

// Refuses (logged) an operation that would make the name to where a handler serves.
bool refusedAtAHandler(const char *op, const char *to, const char *node)
{
    const char *row = handlerRowAt(to, node);
    if (row == nullptr)
        return false;
    host_log(2, "%s to '%s' refused: a handler serves %s", op, to, row);
    return true;
}

// The latest hiding is decided as a removal: the private name goes.
void settleHidden()
{
    if (g_hidden.name.empty())
        return;
    if (g_hidden.kept)
        dropHeldDir();
    g_hidden = Hidden();
}

// The rename onto the name that the latest hiding took was refused: the file takes that name
// again (no other name took it meanwhile: the name is linked back, never replacing anything).
// The record keeps its hidden name too, as the held name of the same file: the library
// still reaches the open file by that name until it is closed.
void restoreHidden()
{
    const Hidden h = g_hidden;
    g_hidden = Hidden();
    if (!h.kept)
        return;
    const std::string dir = heldDir();
    const int fd = openHeldDir(dir);
    char T[BOX_PATH_MAX];
    if (fd < 0 || sandbox_path(h.name.c_str(), T, sizeof T) != 0 ||
        ::linkat(fd, kHeldFile, AT_FDCWD, T, 0) != 0) {
        host_log(2, "cannot put '%s' back (%s)", h.name.c_str(), std::strerror(errno));
    } else {
        acct_refresh(h.name.c_str(), T);
        refreshParent(h.name.c_str());
        if (g_freedName == h.name)
            g_freedName.clear();
    }
    if (fd >= 0)
        ::close(fd);
    dropHeldDir();
}

} // namespace

void sb_settle(void)
{
    settleHidden();
}

int box_normalise(const char *path, char *out, size_t size)
{
    if (path[0] != '/' || size < 2)
        return -1;
    size_t len = 0;
    out[len++] = '/';
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break;
        const char *end = p;
        while (*end != '\0' && *end != '/')
            ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n == 1 && p[0] == '.') {
            // stays
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 1 && out[len - 1] != '/')
                --len;
            if (len > 1)
                --len; // the separator before the dropped component
        } else {
            if (len > 1) {
                if (len + 1 >= size)
                    return -1;
                out[len++] = '/';
            }
            if (len + n >= size)
                return -1;
            std::memcpy(out + len, p, n);
            len += n;
        }
        p = end;
    }
    out[len] = '\0';
    return 0;
}

int box_below(const char *path, const char *dir)
{
    size_t n = std::strlen(dir);
    while (n > 1 && dir[n - 1] == '/')
        --n;
    if (std::strncmp(path, dir, n) != 0)
        return 0;
    return path[n] == '\0' || path[n] == '/' || (n == 1 && dir[0] == '/');
}

void sandbox_init(const char *sandbox, uint32_t limit)
{
    settleHidden();
    for (FdRow &r : g_fds) {
        if (r.handle != 0 && r.fd >= 0)
            ::close(r.fd);
        r.handle = 0;
        r.fd = -1;
        r.dev = r.ino = 0;
    }
    g_freedName.clear();
    std::snprintf(g_sandbox, sizeof g_sandbox, "%s", sandbox);
    // A removal that an earlier run left undecided is complete.
    dropHeldDir();
    acct_init(sandbox, limit);
    acct_scan(sandbox);
    // Larger than its limit (a smaller -s, files put there from outside): it comes up
    // full, and nothing grows until enough is removed.
    if (acct_used() > limit)
        host_log(2, "the sandbox %s is %lu kB over its limit (%lu kB used, max %lu kB)", sandbox,
                 static_cast<unsigned long>((acct_used() - limit) >> 10), usedKb(),
                 static_cast<unsigned long>(limit >> 10));
    host_log(4, "operating on %s (%lu kB used, max %lu kB)", sandbox, usedKb(),
             static_cast<unsigned long>(limit >> 10));
}

int sandbox_path(const char *path, char *buf, size_t size)
{
    int n = std::snprintf(buf, size, "%s%s%s", g_sandbox, path[0] == '/' ? "" : "/", path);
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= 1024)
        return -ENAMETOOLONG;
    return 0;
}

#define SB_PATH(path, P)                                                                   \
    char P[BOX_PATH_MAX];                                                                  \
    do {                                                                                   \
        int rc_ = sandbox_path(path, P, sizeof P);                                         \
        if (rc_ != 0)                                                                      \
            return rc_;                                                                    \
    } while (0)

int sb_getattr(const char *path, struct stat *st)
{
    settleHidden();
    SB_PATH(path, P);
    std::memset(st, 0, sizeof *st);
    const int held = heldFd(path);
    if (held >= 0)
        return ::fstat(held, st) == 0 ? 0 : -errno;
    return ::lstat(P, st) == 0 ? 0 : -errno;
}

int sb_access(const char *path, int mask)
{
    settleHidden();
    SB_PATH(path, P);
    const int held = heldFd(path);
    if (held >= 0) {
        // As faccessat answers boxhost (root): execution needs an execute bit.
        struct stat st;
        if (::fstat(held, &st) != 0)
            return -errno;
        return (mask & X_OK) != 0 && (st.st_mode & 0111) == 0 ? -EACCES : 0;
    }
    return ::faccessat(AT_FDCWD, P, mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int sb_readlink(const char *path, char *buf, size_t size)
{
    settleHidden();
    SB_PATH(path, P);
    if (size == 0)
        return -EINVAL;
    ssize_t n = ::readlink(P, buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int sb_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    settleHidden();
    SB_PATH(path, P);
    int fd = ::open(P, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        ::close(fd);
        return -e;
    }
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        st.st_mode = static_cast<mode_t>(de->d_type) << 12;
        if (filler(buf, de->d_name, &st, 0) != 0)
            break;
    }
    ::closedir(d);
    return 0;
}

int sb_mknod(const char *path, mode_t mode, dev_t dev)
{
    settleHidden();
    SB_PATH(path, P);
    // Scripts make files and FIFOs only: a device node in the sandbox would open the
    // router's devices to them.
    if (!S_ISREG(mode) && !S_ISFIFO(mode))
        return -EPERM;
    int rc = mayMakeName(path);
    if (rc != 0)
        return rc;
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (S_ISREG(mode)) {
        int fd = ::open(P, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
        if (fd < 0)
            return -errno;
        ::close(fd);
        return accountNew(path, P, false);
    }
    if (::mkfifo(P, mode & 07777) != 0)
        return -errno;
    (void)dev;
    return accountNew(path, P, false);
}

int sb_mkdir(const char *path, mode_t mode)
{
    settleHidden();
    SB_PATH(path, P);
    int rc = mayMakeName(path);
    if (rc != 0)
        return rc;
    if (::mkdir(P, (mode | 0555) & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0)
        return -errno;
    return accountNew(path, P, true);
}

int sb_unlink(const char *path)
{
    settleHidden();
    SB_PATH(path, P);
    // A held name goes when its file is closed.
    if (heldEntry(path) != nullptr)
        return 0;
    if (::faccessat(AT_FDCWD, P, R_OK, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (::unlink(P) != 0)
        return -errno;
    acct_remove(path);
    refreshParent(path);
    return 0;
}

int sb_rmdir(const char *path)
{
    settleHidden();
    SB_PATH(path, P);
    struct stat st;
    if (::lstat(P, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Empty on disk, but it still holds a file that is open (as the library's hidden
        // name would).
        if (acct_holds_held(path))
            return -ENOTEMPTY;
        if (::rmdir(P) != 0)
            return -errno;
        acct_remove(path);
        refreshParent(path);
    }
    return 0;
}

// Whether a ".." of the link text (a path below the sandbox) follows a component that is a
// link: there the file system climbs from the link's target, not from its name, so the
// lexical reading of the text says nothing about where it leads.
static bool climbsOutOfALink(const char *target)
{
    std::string prefix;
    bool link = false;
    const char *p = target;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char *end = p;
        while (*end != '\0' && *end != '/')
            ++end;
        const std::string name(p, static_cast<size_t>(end - p));
        p = end;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (link)
                return true;
            prefix.erase(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/'));
            continue;
        }
        prefix += "/" + name;
        char P[BOX_PATH_MAX];
        struct stat st;
        if (!link && sandbox_path(prefix.c_str(), P, sizeof P) == 0 && ::lstat(P, &st) == 0)
            link = S_ISLNK(st.st_mode);
    }
    return false;
}

int sb_symlink(const char *target, const char *link)
{
    settleHidden();
    char T[BOX_PATH_MAX], L[BOX_PATH_MAX];
    int rc = sandbox_path(target, T, sizeof T);
    if (rc == 0)
        rc = sandbox_path(link, L, sizeof L);
    if (rc != 0)
        return rc;
    // The link text is a path on the router: it must stay inside the sandbox when the
    // router resolves it. The normalised text is stored (no ".." left to climb with), and
    // a text whose ".." would climb out of another link is refused.
    char norm[BOX_PATH_MAX];
    if (box_normalise(T, norm, sizeof norm) != 0 || !box_below(norm, g_sandbox) ||
        climbsOutOfALink(target)) {
        host_log(2, "link target '%s' leaves the sandbox", target);
        return -EPERM;
    }
    if (refusedAtAHandler("symlink", link, L))
        return -EPERM;
    rc = mayMakeName(link);
    if (rc != 0)
        return rc;
    if (::symlink(norm, L) != 0)
        return -errno;
    return accountNew(link, L, false);
}

// The library hides the open file at from under to: its name goes from the disk (no new
// name is made, so nothing grows and nothing is refused), and the record holds it under
// to until its last descriptor closes. 1 when no descriptor of boxhost holds the file
// there: then it is an ordinary rename.
static int hideOpenFile(const char *from, const char *to, const char *F, const char *T)
{
    struct stat st, tst;
    if (::lstat(F, &st) != 0 || !S_ISREG(st.st_mode) ||
        rowHolding(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)) ==
            nullptr ||
        ::lstat(T, &tst) == 0)
        return 1;
    // Charged as the disk has it, whatever the limit (it is there).
    acct_refresh(from, F);
    const bool kept = keepHidden(F);
    if (!kept && ::unlink(F) != 0)
        return -errno;
    acct_hide(from, to);
    refreshParent(from);
    g_freedName = from;
    g_hidden.name = from;
    g_hidden.kept = kept;
    return 0;
}

static int renameEntry(const char *from, const char *to);

int sb_rename(const char *from, const char *to)
{
    // The library's rename over an open file: the hiding of the file just before is decided
    // by the rename's outcome.
    const bool ontoHidden = !g_hidden.name.empty() && g_hidden.name == to;
    if (!ontoHidden)
        settleHidden();
    const int rc = renameEntry(from, to);
    if (ontoHidden && g_hidden.name == to) {
        if (rc != 0)
            restoreHidden();
        else
            settleHidden();
    }
    return rc;
}

static int renameEntry(const char *from, const char *to)
{
    char F[BOX_PATH_MAX], T[BOX_PATH_MAX];
    int rc = sandbox_path(from, F, sizeof F);
    if (rc == 0)
        rc = sandbox_path(to, T, sizeof T);
    if (rc != 0)
        return rc;
    // A held name is hidden again when it is removed again; it cannot come back under
    // another name (the disk has none left for it), nor be replaced.
    if (heldEntry(from) != nullptr) {
        struct stat tst;
        if (!libraryHiddenName(from, to) || heldEntry(to) != nullptr || ::lstat(T, &tst) == 0)
            return -ENOENT;
        acct_rename(from, to);
        return 0;
    }
    if (heldEntry(to) != nullptr)
        return -EBUSY;
    if (libraryHiddenName(from, to)) {
        rc = hideOpenFile(from, to, F, T);
        if (rc <= 0)
            return rc;
    }
    // The moved node, and everything below it, must stay reachable.
    if (refusedAtAHandler("rename", to, F))
        return -EXDEV;
    // A directory that holds an open file only the record knows is not empty.
    if (acct_holds_held(to))
        return -ENOTEMPTY;
    // A new name may grow its directory: the same check as a create. A rename onto the
    // name that hiding an open file has just taken from the disk (the library's rename over
    // an open file) takes that name's place in its directory instead; should the directory
    // grow all the same, the rename is taken back below.
    const bool intoFreed = !g_freedName.empty() && g_freedName == to;
    if (intoFreed)
        g_freedName.clear();
    else if ((rc = checkRoom()) != 0)
        return rc;
    const uint64_t usedBefore = acct_used();
    // Two names of one node: rename leaves both in place.
    struct stat fst, tst;
    const bool replaces = ::lstat(T, &tst) == 0;
    bool same = replaces && ::lstat(F, &fst) == 0 && fst.st_dev == tst.st_dev &&
                fst.st_ino == tst.st_ino;
    if (::rename(F, T) != 0)
        return -errno;
    if (same)
        return 0;
    acct_rename(from, to);
    refreshParent(from);
    refreshParent(to);
    // A name that replaced another takes its place in the directory, and the replaced
    // name cannot be brought back: that rename stands. A new name that grew its directory
    // past the limit is taken back, as a create is; the directory keeps its blocks (they
    // stay charged, so nothing grows until names are removed).
    if (acct_used() <= acct_limit() || acct_used() <= usedBefore || replaces)
        return 0;
    host_log(2, "max. filesystem size exceeded (%lu kb used)", usedKb());
    if (::rename(T, F) != 0) {
        host_log(2, "cannot move '%s' back to '%s' (%s)", to, from, std::strerror(errno));
        return 0;
    }
    acct_rename(to, from);
    refreshParent(to);
    refreshParent(from);
    return -ENOSPC;
}

int sb_link(const char *from, const char *to)
{
    settleHidden();
    char F[BOX_PATH_MAX], T[BOX_PATH_MAX];
    int rc = sandbox_path(from, F, sizeof F);
    if (rc == 0)
        rc = sandbox_path(to, T, sizeof T);
    if (rc != 0)
        return rc;
    if (refusedAtAHandler("link", to, F))
        return -EXDEV;
    rc = mayMakeName(to);
    if (rc != 0)
        return rc;
    if (::linkat(AT_FDCWD, F, AT_FDCWD, T, 0) != 0)
        return -errno;
    return accountNew(to, T, false);
}

int sb_chmod(const char *path, mode_t mode)
{
    settleHidden();
    SB_PATH(path, P);
    // Set-id bits would let a script's file run with root's rights on the router.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    const int held = heldFd(path);
    if (held >= 0)
        return ::fchmod(held, mode) == 0 ? 0 : -errno;
    return ::fchmodat(AT_FDCWD, P, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int sb_chown(const char *path, uid_t uid, gid_t gid)
{
    settleHidden();
    SB_PATH(path, P);
    const int held = heldFd(path);
    if (held >= 0)
        return ::fchown(held, uid, gid) == 0 ? 0 : -errno;
    return ::lchown(P, uid, gid) == 0 ? 0 : -errno;
}

int sb_truncate(const char *path, off_t length)
{
    settleHidden();
    SB_PATH(path, P);
    if (length < 0)
        return -EINVAL;
    const int held = heldFd(path, true);
    const int fd = held >= 0 ? held : ::open(P, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // Checked against the file as the disk has it now (the record follows it first), so
    // a truncate refused leaves the file as it was and one let through fits.
    struct stat st;
    int rc = ::fstat(fd, &st) == 0 ? 0 : -errno;
    if (rc == 0) {
        acct_refresh_node(path, &st);
        rc = acct_check_size(path, static_cast<uint64_t>(length));
    }
    if (rc == 0 && ::ftruncate(fd, length) != 0)
        rc = -errno;
    if (rc == 0 && ::fstat(fd, &st) == 0)
        acct_refresh_node(path, &st);
    if (fd != held)
        ::close(fd);
    return rc;
}

int sb_utimens(const char *path, const struct timespec tv[2])
{
    settleHidden();
    SB_PATH(path, P);
    // Microseconds, as utimes() would keep them.
    struct timespec t[2] = {tv[0], tv[1]};
    for (struct timespec &x : t) {
        if (x.tv_nsec != UTIME_NOW && x.tv_nsec != UTIME_OMIT)
            x.tv_nsec = x.tv_nsec / 1000 * 1000;
    }
    const int held = heldFd(path);
    if (held >= 0)
        return ::futimens(held, t) == 0 ? 0 : -errno;
    return ::utimensat(AT_FDCWD, P, t, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int sandboxOpen(const char *path, struct fuse_file_info *fi, int extra)
{
    settleHidden();
    SB_PATH(path, P);
    if (rowOf(fi->fh) != nullptr)
        return 0;
    // The disk has no name left to open it by.
    if (heldEntry(path) != nullptr)
        return -ENOENT;
    FdRow *row = nullptr;
    for (FdRow &r : g_fds) {
        if (r.fd < 0) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) {
        host_log(2, "max. file descriptors exceeded");
        return -ENOENT;
    }
    int flags = fi->flags;
    int acc = flags & O_ACCMODE;
    struct stat st;
    const bool existed = ::lstat(P, &st) == 0;
    if (acc == O_WRONLY || acc == O_RDWR) {
        if (existed)
            flags &= ~O_CREAT;
        else
            flags |= O_CREAT;
        if (extra & O_TRUNC)
            flags |= O_TRUNC;
    }
    if (!existed && (flags & O_CREAT) != 0) {
        // A new name: the same check as mknod, before the disk is touched.
        int rc = mayMakeName(path);
        if (rc != 0)
            return rc;
    }
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(P, flags, 0644);
    if (fd < 0) {
        host_log(2, "cannot open %s (%s)", P, std::strerror(errno));
        return -EINVAL;
    }
    // Regular files only: a FIFO or device reached here would block or open hardware.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        host_log(2, "cannot open %s (%s)", P, "not a regular file");
        return -EINVAL;
    }
    // A new file is charged (or undone when it does not fit); a truncating open may have
    // freed bytes.
    if (!existed) {
        int rc = accountNew(path, P, false);
        if (rc != 0) {
            ::close(fd);
            return rc;
        }
    } else if ((flags & O_TRUNC) && acct_find(path) != nullptr) {
        acct_update(path, P);
    }
    ::fchmod(fd, 0644);
    ++g_handles;
    if (g_handles == 0)
        ++g_handles;
    row->handle = g_handles;
    row->fd = fd;
    row->dev = static_cast<uint64_t>(st.st_dev);
    row->ino = static_cast<uint64_t>(st.st_ino);
    fi->fh = g_handles;
    fi->direct_io = 1;
    return 0;
}

int sb_open(const char *path, struct fuse_file_info *fi)
{
    return sandboxOpen(path, fi, 0);
}

int sb_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return sandboxOpen(path, fi, O_TRUNC);
}

int sb_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return sb_getattr(path, st);
}

int sb_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    settleHidden();
    if (size == 0)
        return 0;
    FdRow *row = rowOf(fi->fh);
    if (row == nullptr) {
        host_log(2, "index not found");
        return -ENOENT;
    }
    ssize_t n = ::pread(row->fd, buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : -errno;
}

int sb_write(const char *path, const char *buf, size_t size, off_t offset,
             struct fuse_file_info *fi)
{
    settleHidden();
    FdRow *row = rowOf(fi->fh);
    if (row == nullptr) {
        host_log(2, "fd index not found for %lu", static_cast<unsigned long>(fi->fh));
        return -ENOENT;
    }
    SB_PATH(path, P);
    if (offset < 0)
        return -EINVAL;
    struct stat fst;
    if (::fstat(row->fd, &fst) != 0)
        return -errno;
    // Where the bytes land: the descriptor keeps the script's O_APPEND, so an append goes
    // to the file's real end, whatever offset the kernel hands over (its idea of the size
    // is stale when the file grew through another of its names).
    const uint64_t cur = static_cast<uint64_t>(fst.st_size);
    const int flags = ::fcntl(row->fd, F_GETFL);
    const uint64_t at = flags >= 0 && (flags & O_APPEND) != 0 ? cur : static_cast<uint64_t>(offset);
    const uint64_t end = at + size;
    const uint64_t newSize = end > cur ? end : cur;
    // The descriptor's file must still be the one at the path, else its growth would be
    // charged to no entry.
    const bool samePath = namesNode(path, P, fst);
    if (samePath) {
        // Checked before anything reaches the disk, against the record brought in line
        // with the file as it is now: what is refused leaves the file as it was, and what
        // is let through fits.
        acct_refresh_node(path, &fst);
        int rc = acct_check_size(path, newSize);
        if (rc != 0)
            return rc;
    } else if (newSize > cur) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", usedKb());
        return -ENOSPC;
    }
    ssize_t n = ::pwrite(row->fd, buf, size, offset);
    if (n < 0)
        return -errno;
    ::fsync(row->fd);
    if (samePath && ::fstat(row->fd, &fst) == 0)
        acct_refresh_node(path, &fst);
    return static_cast<int>(n);
}

int sb_statfs(const char *path, struct statvfs *st)
{
    settleHidden();
    SB_PATH(path, P);
    const int held = heldFd(path);
    if ((held >= 0 ? ::fstatvfs(held, st) : ::statvfs(P, st)) != 0)
        return -errno;
    unsigned long bs = st->f_bsize != 0 ? st->f_bsize : 4096;
    uint64_t limit = acct_limit(), used = acct_used();
    st->f_blocks = limit / bs;
    st->f_bfree = st->f_bavail = used < limit ? (limit - used) / bs : 0;
    return 0;
}

int sb_release(const char *, struct fuse_file_info *fi)
{
    settleHidden();
    FdRow *row = rowOf(fi->fh);
    if (row != nullptr) {
        ::close(row->fd);
        row->fd = -1;
        row->handle = 0;
        // The last descriptor of a file removed while open: its held names go, and its
        // charge with them.
        if (acct_held_count() != 0 && rowHolding(row->dev, row->ino) == nullptr)
            acct_drop_held(row->dev, row->ino);
    }
    fi->fh = 0;
    return 0;
}

int sb_fsync(const char *, int, struct fuse_file_info *)
{
    settleHidden();
    return 0;
}

int sb_ioctl(const char *, int, void *, struct fuse_file_info *, unsigned int, void *)
{
    settleHidden();
    return -EPERM;
}

int sb_open_rows(void)
{
    int n = 0;
    for (const FdRow &r : g_fds)
        n += r.fd >= 0;
    return n;
}
