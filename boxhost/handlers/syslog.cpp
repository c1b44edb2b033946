// The log handler: "/host/log/syslog" shows the system log file; what a script writes to
// it becomes one line of the system log (as text).
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// The file shown as "/host/log/syslog"; every access reaches it through vg_path.
const char kMessages[] = "/home/www-data/admin/messages";

bool served(const char *path)
{
    return std::strcmp(path, "/host/log") == 0 || std::strcmp(path, "/host/log/syslog") == 0;
}

int log_getattr(const char *path, struct stat *st)
{
    if (std::strcmp(path, "/host/log") == 0) {
        box::FixedTable::attributes(box::dirEntry(path), st);
        return 0;
    }
    if (std::strcmp(path, "/host/log/syslog") != 0)
        return -ENOENT;
    struct stat real;
    // The size is the file's size at this moment; if stat fails the entry still exists, with size
    // 0.
    uint32_t size = ::stat(vg_path(kMessages), &real) == 0 ? static_cast<uint32_t>(real.st_size) : 0;
    box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, size}, st);
    return 0;
}

int log_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return log_getattr(path, st);
}

int log_access(const char *path, int)
{
    return served(path) ? 0 : -ENOENT;
}

int log_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/log") != 0)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    struct stat st;
    // Reuses getattr so the listing shows the same size as a stat would.
    log_getattr("/host/log/syslog", &st);
    filler(buf, "syslog", &st, 0);
    return 0;
}

int log_open(const char *path, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    return 0;
}

int log_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/log/syslog") != 0)
        return -ENOENT;
    // The file is opened on every read and read with pread at the caller's offset, so no
    // descriptor is kept between calls. A missing file, an error or the end of the file all read
    // as 0 bytes.
    int fd = ::open(vg_path(kMessages), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = ::pread(fd, buf, size, offset);
    ::close(fd);
    return n > 0 ? static_cast<int>(n) : 0;
}

int log_write(const char *path, const char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (size == 0)
        return 0;
    // At most 1023 bytes form one log line, and the line stops at the first NUL. Passing the text
    // through "%s" keeps a '%' in it from acting as a directive. Returning the full size tells the
    // writer everything was taken.
    std::string text(buf, size > 1023 ? 1023 : size);
    ::syslog(LOG_INFO, "%s", text.c_str());
    return static_cast<int>(size);
}

int log_truncate(const char *path, off_t)
{
    // Accepted without change, so opening for writing with truncation succeeds while the log file
    // itself is never truncated.
    return served(path) ? 0 : -ENOENT;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = log_getattr;
    o.fgetattr = log_fgetattr;
    o.access = log_access;
    o.readdir = log_readdir;
    o.open = log_open;
    o.read = log_read;
    o.write = log_write;
    o.truncate = log_truncate;
    return o;
}

struct fuse_operations syslog_ops = makeOps();

} // namespace

void syslog_setup(void)
{
    register_handler("/host/log", &syslog_ops, "syslog");
}
