// The map handler: a fixed list of the router's system files (libraries, the script
// interpreter, name-service files), read-only, so that the interpreter starts inside the
// mount; everything else below these directories stays invisible.
#include "boxhost.h"
#include "handlers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct MapEntry {
    const char *path;
    uint32_t nlink;
    uint32_t mode;
    uint32_t unused;
};

// Every path the handler answers for. A path must equal one of these strings exactly, so a file
// below the listed directories that is not itself listed gets ENOENT from every operation. The
// mode and link count here feed only the directory listing; a served path's attributes come from
// the router's real file.
const MapEntry kMap[] = {
    {"/lib", 2, S_IFDIR | 0755, 0},
    {"/bin", 2, S_IFDIR | 0755, 0},
    {"/etc", 2, S_IFDIR | 0755, 0},
    {"/usr", 2, S_IFDIR | 0755, 0},
    {"/usr/lib", 2, S_IFDIR | 0755, 0},
    {"/lib/libc.so.0", 1, S_IFREG | 0444, 0},
    {"/lib/libuClibc-0.9.31.so", 1, S_IFREG | 0444, 0},
    {"/lib/ld-uClibc.so.0", 1, S_IFREG | 0444, 0},
    {"/lib/ld-uClibc-0.9.31.so", 1, S_IFREG | 0444, 0},
    {"/lib/libgcc_s.so.1", 1, S_IFREG | 0444, 0},
    {"/lib/libm-0.9.31.so", 1, S_IFREG | 0444, 0},
    {"/lib/libm.so.0", 1, S_IFREG | 0444, 0},
    {"/lib/libdl-0.9.31.so", 1, S_IFREG | 0444, 0},
    {"/lib/libdl.so.0", 1, S_IFREG | 0444, 0},
    {"/usr/lib/libpcre.so.0", 1, S_IFREG | 0444, 0},
    {"/usr/lib/libpcre.so.0.0.1", 1, S_IFREG | 0444, 0},
    {"/bin/tiller", 1, S_IFREG | 0444, 0},
    {"/etc/ld.so.cache", 1, S_IFREG | 0444, 0},
    {"/etc/TZ", 1, S_IFREG | 0444, 0},
    {"/etc/resolv.conf", 1, S_IFREG | 0444, 0},
    {"/etc/hosts", 1, S_IFREG | 0444, 0},
};
constexpr int kRows = sizeof kMap / sizeof kMap[0];

// Linear exact-string search over kMap with no normalisation, so spellings such as "/lib/" or
// "/lib//libc.so.0" are not served.
bool served(const char *path)
{
    for (const MapEntry &e : kMap) {
        if (std::strcmp(e.path, path) == 0)
            return true;
    }
    return false;
}

int map_getattr(const char *path, struct stat *st)
{
    if (!served(path))
        return -ENOENT;
    // Attributes come from the router's own file through vg_path. lstat is used, so a listed path
    // that is a link on the router is reported as a link rather than as its target.
    return ::lstat(vg_path(path), st) == 0 ? 0 : -errno;
}

int map_access(const char *path, int mask)
{
    if (!served(path))
        return -ENOENT;
    return ::access(vg_path(path), mask) == 0 ? 0 : -errno;
}

int map_readlink(const char *path, char *buf, size_t size)
{
    // Size 0 is refused because size - 1 below would wrap around.
    if (!served(path) || size == 0)
        return -ENOENT;
    // One byte is kept back for the terminating NUL, which readlink does not write; the link text
    // is passed on as the router has it.
    ssize_t n = ::readlink(vg_path(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int map_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    size_t len = std::strlen(path);
    // Row 0 is "/lib" itself, so the loop starts at 1. Any row whose path begins with the
    // requested path and is longer is listed under its last component: for "/etc", the row
    // "/etc/hosts" is listed as "hosts".
    for (int row = 1; row < kRows; ++row) {
        const char *p = kMap[row].path;
        if (std::strncmp(p, path, len) != 0 || std::strlen(p) <= len)
            continue;
        struct stat st;
        std::memset(&st, 0, sizeof st);
        // Inode numbers are the row index plus a fixed base, so each row gets its own; row 5 gets
        // 0x30005.
        st.st_ino = 0x30000 + row;
        st.st_mode = kMap[row].mode;
        st.st_nlink = kMap[row].nlink;
        filler(buf, std::strrchr(p, '/') + 1, &st, 0);
    }
    return 0;
}

int map_open(const char *path, struct fuse_file_info *)
{
    // Opening only checks the list and keeps no descriptor; map_read opens the real file again on
    // every call.
    return served(path) ? 0 : -ENOENT;
}

int map_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    // Each read uses a fresh read-only descriptor and pread at the requested offset, so there is
    // no shared file position. errno is saved before close can change it.
    int fd = ::open(vg_path(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    ssize_t n = ::pread(fd, buf, size, offset);
    int e = errno;
    ::close(fd);
    return n >= 0 ? static_cast<int>(n) : -e;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    // The memset leaves every operation not assigned below null, so this handler offers only these
    // six read-side operations.
    std::memset(&o, 0, sizeof o);
    o.getattr = map_getattr;
    o.access = map_access;
    o.readlink = map_readlink;
    o.readdir = map_readdir;
    o.open = map_open;
    o.read = map_read;
    return o;
}

struct fuse_operations map_ops = makeOps();

} // namespace

void map_setup(void)
{
    // Each directory prefix is routed to the same table, and served() then answers only for exact
    // kMap rows.
    register_handler("/lib", &map_ops, "map");
    register_handler("/bin", &map_ops, "map");
    register_handler("/usr/bin", &map_ops, "map");
    register_handler("/usr/lib", &map_ops, "map");
    register_handler("/etc", &map_ops, "map");
}
