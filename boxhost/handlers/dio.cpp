// The DIO handler: "/host/dio/get" reads and "/host/dio/set" writes the digital I/O
// device; the bytes pass unchanged.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The device path, passed through vg_path on each open.
const char kDevice[] = "/dev/dio";

// These sizes are only what getattr reports. Reads take whatever the device gives, up to the
// caller's buffer.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/dio"),
    {"/host/dio/get", 1, S_IFREG | 0444, 2048},
    {"/host/dio/set", 1, S_IFREG | 0222, 2048},
};
const box::FixedTable kTable(kRows, 3);

int dio_getattr(const char *path, struct stat *st)
{
    return kTable.getattr(path, st);
}

int dio_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return kTable.getattr(path, st);
}

int dio_access(const char *path, int)
{
    return kTable.find(path) != nullptr ? 0 : -ENOENT;
}

int dio_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, kRows[0].path) != 0)
        return -ENOENT;
    return kTable.listDirectory(buf, filler);
}

// An open keeps no state: each read and write opens and closes the device itself.
int dio_open(const char *path, struct fuse_file_info *)
{
    if (kTable.find(path) == nullptr)
        return -ENOENT;
    return 0;
}

int dio_read(const char *path, char *buf, size_t size, off_t, struct fuse_file_info *)
{
    // Any path but get reads as empty.
    if (std::strcmp(path, "/host/dio/get") != 0)
        return 0;
    int fd = ::open(vg_path(kDevice), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The offset is ignored, so each read starts anew at the device. A failed open or read returns
    // 0, which the caller sees as end of file.
    ssize_t n = ::read(fd, buf, size);
    ::close(fd);
    return n > 0 ? static_cast<int>(n) : 0;
}

int dio_write(const char *path, const char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/dio/set") != 0)
        return 0;
    int fd = ::open(vg_path(kDevice), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A failed open or write reports 0 bytes written rather than an error.
    ssize_t n = ::write(fd, buf, size);
    ::close(fd);
    return n > 0 ? static_cast<int>(n) : 0;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = dio_getattr;
    o.fgetattr = dio_fgetattr;
    o.access = dio_access;
    o.readdir = dio_readdir;
    o.open = dio_open;
    o.read = dio_read;
    o.write = dio_write;
    return o;
}

struct fuse_operations dio_ops = makeOps();

} // namespace

void dio_setup(void)
{
    register_handler("/host/dio", &dio_ops, "dio");
}
