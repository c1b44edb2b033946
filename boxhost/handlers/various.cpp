// The maintenance handler, "/host/various": statistics and factory resets through the
// router's command-line tool, and the tech-support archive (made fresh unless one less
// than 30 seconds old exists).
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kCli = "/usr/local/sbin/cli";
constexpr const char *kArchive = "/home/www-data/generated/techsupport.zip";
constexpr const char *kTechFile = "/usr/local/sbin/www-scripts/maintenance/createTechFile";

// The techsupport row says size 0. getattr replaces that with the archive's own size and times
// when the archive exists.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/various"),
    {"/host/various/control", 1, S_IFREG | 0666, 2048},
    {"/host/various/techsupport", 1, S_IFREG | 0666, 0},
};
// The count must match the number of rows in kRows.
const box::FixedTable kFixed(kRows, 3);

// Every path not in the table is logged before being refused.
bool served(const char *path)
{
    if (kFixed.find(path) != nullptr)
        return true;
    host_log(2, "invalid path %s", path);
    return false;
}

// The archive is reused when its modification time is less than 30 seconds from now, in either
// direction. An age of 29 or -29 reuses it; 30 rebuilds it. If the file cannot be stat'ed, it is
// always rebuilt.
int freshArchive()
{
    struct stat st;
    if (::stat(vg_path(kArchive), &st) == 0) {
        long age = static_cast<long>(::time(nullptr) - st.st_mtime);
        if (age > -30 && age < 30) {
            host_log(4, "using latest techsupport (%lds old)", age);
            return 0;
        }
    }
    host_log(0, "creating fresh techsupport");
    if (box::runWait(kTechFile, box::Argv{"createTechFile"}) != 0) {
        host_log(2, "creating techsupport failed");
        return -1;
    }
    host_log(0, "techsupport has been created");
    return 0;
}

// The statistics command: "statistics" and, from the twelfth byte on, "wanlink<n>" (0 to
// 10) or "all...".
int resetStatistics(const std::string &text, box::Argv *argv)
{
    // Byte 11 is the first after "statistics" and one separator: "statistics wanlink3" leaves
    // "wanlink3".
    std::string rest = text.size() > 11 ? text.substr(11) : std::string();
    // Only the first three characters are checked and nothing is trimmed, so any text starting
    // with "all" resets every link.
    if (rest.compare(0, 3, "all") == 0) {
        host_log(4, "resetting statistics of all wanlinks");
        *argv = box::Argv{"cli", "reset", "statistics"};
        return 0;
    }
    size_t end = rest.find_last_not_of(" \t\r\n");
    rest = end == std::string::npos ? std::string() : rest.substr(0, end + 1);
    const std::string digits = rest.compare(0, 7, "wanlink") == 0 ? rest.substr(7) : std::string();
    // At most two characters, all digits, so stoi cannot throw. "wanlink05" resets wanlink5, while
    // "wanlink11", "wanlink" and "wanlink-1" are refused.
    if (!digits.empty() && digits.size() <= 2 &&
        digits.find_first_not_of("0123456789") == std::string::npos && std::stoi(digits) <= 10) {
        int link = std::stoi(digits);
        host_log(4, "resetting statistics of wanlink%d", link);
        *argv = box::Argv{"cli", "reset", "statistics", "wanlink" + std::to_string(link)};
        return 0;
    }
    host_log(2, "invalid wanlink specfied");
    return -EINVAL;
}

extern "C" {

int various_getattr(const char *path, struct stat *st)
{
    if (!served(path))
        return -ENOENT;
    // The table's result is not needed, since served() has already matched the path.
    kFixed.getattr(path, st);
    struct stat archive;
    if (std::strcmp(path, "/host/various/techsupport") == 0 &&
        ::stat(vg_path(kArchive), &archive) == 0) {
        st->st_size = archive.st_size;
        st->st_atime = archive.st_atime;
        st->st_mtime = archive.st_mtime;
        st->st_ctime = archive.st_ctime;
    }
    return 0;
}

int various_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return various_getattr(path, st);
}

int various_access(const char *path, int)
{
    return served(path) ? 0 : -ENOENT;
}

int various_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                    struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/various") != 0) {
        host_log(2, "invalid path %s", path);
        return -ENOENT;
    }
    // Each entry gets its attributes through getattr, so a listing shows the archive's current
    // size for techsupport.
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (const char *name : {"control", "techsupport"}) {
        struct stat st;
        various_getattr((std::string("/host/various/") + name).c_str(), &st);
        filler(buf, name, &st, 0);
    }
    return 0;
}

int various_open(const char *path, struct fuse_file_info *fi)
{
    if (!served(path))
        return -ENOENT;
    // Opening techsupport is what builds a stale archive. The open fails if the build does.
    if (std::strcmp(path, "/host/various/techsupport") == 0) {
        if (freshArchive() != 0) {
            host_log(2, "unable to create techsupport");
            return -EINVAL;
        }
        // The size the kernel saw before the archive was made may be stale: every read
        // goes to the archive itself.
        fi->direct_io = 1;
    }
    return 0;
}

int various_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return various_open(path, fi);
}

int various_read(const char *path, char *buf, size_t size, off_t offset,
                 struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    // Reads of the control file return no data.
    if (std::strcmp(path, "/host/various/techsupport") != 0)
        return 0;
    // The archive is opened for each read, so a read after a rebuild sees the new file.
    int fd = ::open(vg_path(kArchive), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    // The offset is taken modulo 2^32 before it reaches pread.
    ssize_t n = ::pread(fd, buf, size, static_cast<off_t>(static_cast<uint32_t>(offset)));
    // errno is saved first because close may change it.
    int e = errno;
    ::close(fd);
    return n < 0 ? -e : static_cast<int>(n);
}

int various_write(const char *path, const char *buf, size_t size, off_t,
                  struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (std::strcmp(path, "/host/various/control") != 0)
        return -EINVAL;
    std::string text(buf, size);
    // Keeps only the text before the first NUL byte.
    text = text.c_str();
    box::Argv argv;
    // The prefixes are compared over their own length only: "factoryX" also starts a factory
    // reset.
    if (text.compare(0, 10, "statistics") == 0) {
        int rc = resetStatistics(text, &argv);
        if (rc != 0)
            return rc;
    } else if (text.compare(0, 7, "factory") == 0) {
        host_log(4, "Running factory reset");
        argv = box::Argv{"cli", "reset", "factory"};
    } else {
        host_log(2, "invalid command");
        return -EINVAL;
    }
    // The tool's exit status decides: 0 gives the full size, anything else -EINVAL.
    return box::runWait(kCli, argv) == 0 ? static_cast<int>(size) : -EINVAL;
}

int various_release(const char *, struct fuse_file_info *)
{
    return 0;
}

// Truncation is accepted and ignored, so an open with truncation of the control file does not
// fail.
int various_truncate(const char *, off_t)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = various_getattr;
    o.fgetattr = various_fgetattr;
    o.access = various_access;
    o.readdir = various_readdir;
    o.open = various_open;
    o.create = various_create;
    o.read = various_read;
    o.write = various_write;
    o.release = various_release;
    o.truncate = various_truncate;
    return o;
}

struct fuse_operations various_ops = makeOps();

} // namespace

void various_setup(void)
{
    register_handler("/host/various", &various_ops, "various");
}
