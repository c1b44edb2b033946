// The mnt handler: "/mnt" and "/mnt/media" with everything below it, passed through to
// the router's real "/mnt/media", where removable storage is mounted. The medium's
// contents come from outside: links in the last component are never followed, device
// nodes and set-id bits are refused, and link targets stay below "/mnt/media".
#include "boxhost.h"
#include "handlers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kMedia[] = "/mnt/media";

// "/mnt" itself, or "/mnt/media" and below it (whole path components).
bool served(const char *path)
{
    if (std::strcmp(path, "/mnt") == 0)
        return true;
    return box_below(path, kMedia) != 0;
}

// Every path outside the served area is logged and answered with EPERM rather than ENOENT.
int refuse(const char *path)
{
    host_log(2, "invalid path %s", path);
    return -EPERM;
}

// Placed first in every operation that takes a path. It returns from the enclosing function, so
// nothing after it runs for a refused path.
#define MNT_PATH(path)                                                                     \
    do {                                                                                   \
        if (!served(path))                                                                 \
            return refuse(path);                                                           \
    } while (0)

// Turns a system call's 0 / -1 result into FUSE's 0 or negative errno. It has to be applied
// straight after the call, before anything else can change errno.
int result(int rc)
{
    return rc == 0 ? 0 : -errno;
}

int mnt_getattr(const char *path, struct stat *st)
{
    MNT_PATH(path);
    return result(::lstat(vg_path(path), st));
}

int mnt_fgetattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    MNT_PATH(path);
    // Uses the descriptor openWith stored in fh, so the attributes are those of the file actually
    // opened.
    return result(::fstat(static_cast<int>(fi->fh), st));
}

int mnt_access(const char *path, int mask)
{
    MNT_PATH(path);
    // AT_SYMLINK_NOFOLLOW keeps a link in the last component from being followed.
    return result(::faccessat(AT_FDCWD, vg_path(path), mask, AT_SYMLINK_NOFOLLOW));
}

int mnt_readlink(const char *path, char *buf, size_t size)
{
    MNT_PATH(path);
    if (size == 0)
        return -EINVAL;
    // Size 0 was refused above because size - 1 would wrap; one byte is left for the NUL that
    // readlink does not add.
    ssize_t n = ::readlink(vg_path(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int mnt_mknod(const char *path, mode_t mode, dev_t)
{
    MNT_PATH(path);
    // Set-id bits are stripped. FIFOs are made with mkfifo, regular files with an exclusive create
    // so an existing file is never reused, and every other type, device nodes and sockets
    // included, gets EPERM.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (S_ISFIFO(mode))
        return result(::mkfifo(vg_path(path), mode & 07777));
    if (!S_ISREG(mode))
        return -EPERM;
    int fd = ::open(vg_path(path), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return -errno;
    ::close(fd);
    return 0;
}

int mnt_mkdir(const char *path, mode_t mode)
{
    MNT_PATH(path);
    const char *p = vg_path(path);
    if (::mkdir(p, mode & 0777) != 0)
        return -errno;
    // After creation the directory's permissions are set to 0777 whatever mode was requested.
    return result(::chmod(p, 0777));
}

int mnt_unlink(const char *path)
{
    MNT_PATH(path);
    return result(::unlink(vg_path(path)));
}

int mnt_rmdir(const char *path)
{
    MNT_PATH(path);
    return result(::rmdir(vg_path(path)));
}

int mnt_symlink(const char *target, const char *link)
{
    MNT_PATH(link);
    char norm[BOX_PATH_MAX];
    // A target must be absolute and, once box_normalise has accepted it, must lie below
    // "/mnt/media"; relative targets are refused outright.
    if (target[0] != '/' || box_normalise(target, norm, sizeof norm) != 0 ||
        !box_below(norm, kMedia))
        return refuse(target);
    // The link stores the router-side path produced by vg_path, not the text the caller gave.
    std::string realTarget = vg_path(norm);
    return result(::symlink(realTarget.c_str(), vg_path(link)));
}

int mnt_rename(const char *from, const char *to)
{
    MNT_PATH(from);
    MNT_PATH(to);
    // Both ends must be served paths, so nothing is moved or linked across the edge of the medium
    // area.
    std::string f = vg_path(from);
    return result(::rename(f.c_str(), vg_path(to)));
}

int mnt_link(const char *from, const char *to)
{
    MNT_PATH(from);
    MNT_PATH(to);
    std::string f = vg_path(from);
    return result(::linkat(AT_FDCWD, f.c_str(), AT_FDCWD, vg_path(to), 0));
}

int mnt_chmod(const char *path, mode_t mode)
{
    MNT_PATH(path);
    // chmod also drops set-id bits and does not follow a link in the last component.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return result(::fchmodat(AT_FDCWD, vg_path(path), mode, AT_SYMLINK_NOFOLLOW));
}

int mnt_chown(const char *path, uid_t uid, gid_t gid)
{
    MNT_PATH(path);
    return result(::lchown(vg_path(path), uid, gid));
}

int mnt_truncate(const char *path, off_t length)
{
    MNT_PATH(path);
    // Truncation goes through a descriptor opened with O_NOFOLLOW, so a link is not followed, and
    // with O_NONBLOCK, so opening a FIFO does not wait for a reader.
    int fd = ::open(vg_path(path), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int rc = result(::ftruncate(fd, length));
    ::close(fd);
    return rc;
}

int mnt_statfs(const char *path, struct statvfs *st)
{
    MNT_PATH(path);
    return result(::statvfs(vg_path(path), st));
}

int mnt_utimens(const char *path, const struct timespec tv[2])
{
    MNT_PATH(path);
    struct timespec t[2] = {tv[0], tv[1]};
    for (struct timespec &x : t) {
        // Nanoseconds are cut to whole microseconds, so 123456789 becomes 123456000. The UTIME_NOW
        // and UTIME_OMIT markers pass through untouched.
        if (x.tv_nsec != UTIME_NOW && x.tv_nsec != UTIME_OMIT)
            x.tv_nsec = x.tv_nsec / 1000 * 1000;
    }
    return result(::utimensat(AT_FDCWD, vg_path(path), t, AT_SYMLINK_NOFOLLOW));
}

// Shared by open and create. The path is opened without following a final link and without
// blocking, and any result that is not a regular file is closed and refused with EINVAL. On
// success the descriptor is kept in fh for read, write, fsync, fgetattr and release.
int openWith(const char *path, struct fuse_file_info *fi, int flags, mode_t mode)
{
    MNT_PATH(path);
    int fd = ::open(vg_path(path), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    mode & 0777);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int mnt_open(const char *path, struct fuse_file_info *fi)
{
    return openWith(path, fi, fi->flags, 0);
}

int mnt_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    // Set-id bits are cleared here, and openWith further masks the mode to 0777.
    return openWith(path, fi, fi->flags | O_CREAT, mode & ~static_cast<mode_t>(S_ISUID | S_ISGID));
}

int mnt_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    MNT_PATH(path);
    // The path check still runs, but the data always comes from the descriptor opened earlier,
    // read at the given offset.
    ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : -errno;
}

int mnt_write(const char *path, const char *buf, size_t size, off_t offset,
              struct fuse_file_info *fi)
{
    MNT_PATH(path);
    ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : -errno;
}

// There is no path check here, because the descriptor from openWith must be closed whatever the
// path is.
int mnt_release(const char *, struct fuse_file_info *fi)
{
    ::close(static_cast<int>(fi->fh));
    fi->fh = 0;
    return 0;
}

int mnt_fsync(const char *path, int datasync, struct fuse_file_info *fi)
{
    MNT_PATH(path);
    int fd = static_cast<int>(fi->fh);
    return result(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

int mnt_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    MNT_PATH(path);
    // O_DIRECTORY and O_NOFOLLOW refuse a link or a non-directory. After fdopendir the descriptor
    // belongs to the DIR and is closed by closedir.
    int fd = ::open(vg_path(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        int e = errno;
        if (fd >= 0)
            ::close(fd);
        host_log(2, "cannot open directory %s", path);
        return -e;
    }
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        // d_type shifted left by 12 gives the matching S_IF* type bits; DT_DIR (4) becomes 040000,
        // which is S_IFDIR. Permission bits stay 0.
        st.st_mode = static_cast<mode_t>(de->d_type) << 12;
        // A nonzero return from filler means its buffer is full, so listing stops there.
        if (filler(buf, de->d_name, &st, 0) != 0)
            break;
    }
    ::closedir(d);
    return 0;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = mnt_getattr;
    o.fgetattr = mnt_fgetattr;
    o.access = mnt_access;
    o.readlink = mnt_readlink;
    o.mknod = mnt_mknod;
    o.mkdir = mnt_mkdir;
    o.unlink = mnt_unlink;
    o.rmdir = mnt_rmdir;
    o.symlink = mnt_symlink;
    o.rename = mnt_rename;
    o.link = mnt_link;
    o.chmod = mnt_chmod;
    o.chown = mnt_chown;
    o.truncate = mnt_truncate;
    o.statfs = mnt_statfs;
    o.utimens = mnt_utimens;
    o.open = mnt_open;
    o.create = mnt_create;
    o.read = mnt_read;
    o.write = mnt_write;
    o.release = mnt_release;
    o.fsync = mnt_fsync;
    o.readdir = mnt_readdir;
    return o;
}

struct fuse_operations mnt_ops = makeOps();

} // namespace

void mnt_setup(void)
{
    register_handler("/mnt", &mnt_ops, "mnt");
}
