// The watchdog handler: what a script writes to "/host/watchdog/control" goes unchanged
// into the watchdog daemon's FIFO.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kFifo[] = "/tmp/status/watchdog/config";

const box::FixedEntry kRows[] = {
    box::dirEntry("/host/watchdog"),
    {"/host/watchdog/control", 1, S_IFREG | 0666, 2048},
};
const box::FixedTable kTable(kRows, 2);

bool served(const char *path)
{
    if (kTable.find(path) != nullptr)
        return true;
    host_log(2, "invalid path %s", path);
    return false;
}

int wd_getattr(const char *path, struct stat *st)
{
    return served(path) ? kTable.getattr(path, st) : -ENOENT;
}

int wd_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return wd_getattr(path, st);
}

int wd_access(const char *path, int)
{
    return served(path) ? 0 : -ENOENT;
}

int wd_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (std::strcmp(path, kRows[0].path) != 0)
        return -ENOENT;
    return kTable.listDirectory(buf, filler);
}

int wd_open(const char *path, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    return 0;
}

int wd_read(const char *path, char *, size_t, off_t, struct fuse_file_info *)
{
    return served(path) ? -EINVAL : -ENOENT;
}

int wd_write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (std::strcmp(path, "/host/watchdog/control") != 0) {
        host_log(2, "not a valid path");
        return -ENOENT;
    }
    if (box::commandOffset(offset) != 0)
        return -EINVAL;
    // The daemon's FIFO only: never a file made in its place (the supervisor would find
    // no FIFO), and never a wait for a reader with every script blocked.
    int fd = ::open(vg_path(kFifo), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        host_log(2, "cannot open watchdog control");
        return -EINVAL;
    }
    ssize_t n = ::write(fd, buf, size);
    ::close(fd);
    if (n < 0 || static_cast<size_t>(n) != size) {
        host_log(2, "cannot write to watchdog");
        return -EINVAL;
    }
    return static_cast<int>(size);
}

int wd_truncate(const char *path, off_t)
{
    return served(path) ? 0 : -ENOENT;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = wd_getattr;
    o.fgetattr = wd_fgetattr;
    o.access = wd_access;
    o.readdir = wd_readdir;
    o.open = wd_open;
    o.read = wd_read;
    o.write = wd_write;
    o.truncate = wd_truncate;
    return o;
}

struct fuse_operations watchdog_ops = makeOps();

} // namespace

void watchdog_setup(void)
{
    register_handler("/host/watchdog", &watchdog_ops, "watchdog");
}
