// Handler table and the dispatch of every file operation: the handler with the longest
// matching path prefix serves a path; paths no handler serves go to the sandbox.
#include "boxhost.h"
#include "loglevel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Rows are filled in registration order, and each row's index is its position here.
struct box_handler g_rows[BOX_HANDLER_ROOM];
int g_count = 0;

void listOperations(const struct box_handler &h)
{
    const struct fuse_operations *o = h.ops;
    struct Name {
        bool present;
        const char *text;
    };
    const Name names[] = {
        {o->getattr != nullptr, "getattr "}, {o->access != nullptr, "access "},
        {o->readlink != nullptr, "readlink "}, {o->readdir != nullptr, "readdir "},
        {o->mknod != nullptr, "mknod "}, {o->mkdir != nullptr, "mkdir "},
        {o->symlink != nullptr, "symlink "}, {o->unlink != nullptr, "unlink "},
        {o->rmdir != nullptr, "rmdir "}, {o->rename != nullptr, "rename "},
        {o->link != nullptr, "link "}, {o->chmod != nullptr, "chmod "},
        {o->chown != nullptr, "chown "}, {o->truncate != nullptr, "truncate "},
        {o->utimens != nullptr, "utimens "}, {o->open != nullptr, "open "},
        {o->create != nullptr, "create "}, {o->fgetattr != nullptr, "fgetattr "},
        {o->read != nullptr, "read "}, {o->write != nullptr, "write "},
        {o->statfs != nullptr, "statfs "}, {o->release != nullptr, "release "},
        {o->fsync != nullptr, "fsync "}, {o->ioctl != nullptr, "ioctl "},
        {o->init != nullptr, "init "}, {o->destroy != nullptr, "destroy "},
    };
    // One byte past the 1024-character bound, so stopping before an overflow always leaves the
    // text terminated.
    char text[1025] = "";
    size_t len = 0;
    for (const Name &n : names) {
        if (!n.present)
            continue;
        size_t add = std::strlen(n.text);
        if (len + add > 1024)
            break;
        std::memcpy(text + len, n.text, add + 1);
        len += add;
    }
    host_log(4, "%s has %s", h.path, text);
}

} // namespace

int register_handler(const char *path, const struct fuse_operations *ops, const char *name)
{
    if (g_count >= BOX_HANDLER_MAX) {
        // Running out of handler rows is fatal: the program cannot serve its tree without them.
        host_log(2, "max. handlers reached\n");
        std::exit(1);
    }
    struct box_handler &h = g_rows[g_count];
    // The name, path and operation table are stored as pointers, not copied, so they must live as
    // long as the registry; the watchdog passes literals and a namespace-scope table.
    h.name = name;
    h.path = path;
    h.ops = ops;
    h.index = g_count;
    ++g_count;
    if (g_box.debug >= 3) {
        host_log(4, "registered handler %s (%d) serving %s", name, h.index, path);
        listOperations(h);
    }
    return h.index;
}

const struct box_handler *find_handler(const char *path)
{
    const struct box_handler *best = nullptr;
    size_t bestLen = 0;
    // The longest prefix wins: "/host/watchdog/control" matches both "/host" and "/host/watchdog",
    // and the longer one serves it. With two prefixes of equal length, the strict comparison keeps
    // the earlier row. A path that matches no row gives nullptr and goes to the sandbox.
    for (int i = 0; i < g_count; ++i) {
        size_t n = std::strlen(g_rows[i].path);
        if (std::strncmp(path, g_rows[i].path, n) != 0)
            continue;
        if (best == nullptr || n > bestLen) {
            best = &g_rows[i];
            bestLen = n;
        }
    }
    return best;
}

int box_handler_count(void)
{
    return g_count;
}

const struct box_handler *box_handler_at(int index)
{
    // An out-of-range index gives nullptr instead of reading past the used rows.
    return index >= 0 && index < g_count ? &g_rows[index] : nullptr;
}

void box_registry_reset(void)
{
    // Zeroing drops every stored pointer; registration starts again from index 0.
    std::memset(g_rows, 0, sizeof g_rows);
    g_count = 0;
}

namespace {

// Every operation starts here: a due log-level re-read (SIGUSR1 only marks it) and the
// per-operation trace.
void enter(const char *op, const char *path)
{
    loglevel_poll();
    // These traces only appear at debug 3.
    host_log(6, "%s on '%s'", op, path);
}

void enter2(const char *op, const char *a, const char *b)
{
    loglevel_poll();
    host_log(6, "%s on '%s' -> '%s'", op, a, b);
}

const struct fuse_operations *opsOf(const char *path)
{
    const struct box_handler *h = find_handler(path);
    // nullptr means no handler serves the path, which the callers treat as a sandbox path.
    return h != nullptr ? h->ops : nullptr;
}

// The listing of "/host": one directory per row below "/host", in index order.
int hostListing(void *buf, fuse_fill_dir_t filler)
{
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (int i = 0; i < g_count; ++i) {
        const char *p = g_rows[i].path;
        // Rows outside "/host" and the "/host" row itself are skipped; a row named
        // "/host/watchdog" appears as "watchdog" with the same attributes dirEntry gives.
        if (std::strncmp(p, "/host", 5) != 0 || std::strcmp(p, "/host") == 0)
            continue;
        const char *name = std::strrchr(p, '/');
        name = name != nullptr ? name + 1 : p;
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
        st.st_size = 2048;
        filler(buf, name, &st, 0);
    }
    return 0;
}

} // namespace

// The common rule: the handler's operation when it has one, -ENOENT when it lacks it,
// the sandbox when no handler serves the path.
#define BOX_DISPATCH(field, name, path, sandboxCall, ...)                                  \
    do {                                                                                   \
        enter(name, path);                                                                 \
        const struct fuse_operations *o = opsOf(path);                                     \
        if (o == nullptr)                                                                  \
            return sandboxCall;                                                            \
        if (o->field == nullptr)                                                           \
            return -ENOENT;                                                                \
        return o->field(__VA_ARGS__);                                                      \
    } while (0)

// The handler is chosen by the first path alone, so a rename from the sandbox to a path under
// "/host" goes to the sandbox.
#define BOX_DISPATCH2(field, name, a, b, sandboxCall, ...)                                 \
    do {                                                                                   \
        enter2(name, a, b);                                                                \
        const struct fuse_operations *o = opsOf(a);                                        \
        if (o == nullptr)                                                                  \
            return sandboxCall;                                                            \
        if (o->field == nullptr)                                                           \
            return -ENOENT;                                                                \
        return o->field(__VA_ARGS__);                                                      \
    } while (0)

extern "C" {

static int fs_getattr(const char *p, struct stat *st)
{
    // The sandbox call is evaluated only when no handler serves the path; the trailing arguments
    // are passed to the handler's getattr unchanged.
    BOX_DISPATCH(getattr, "fs_getattr", p, sb_getattr(p, st), p, st);
}

static int fs_access(const char *p, int mask)
{
    BOX_DISPATCH(access, "fs_access", p, sb_access(p, mask), p, mask);
}

static int fs_readlink(const char *p, char *buf, size_t size)
{
    BOX_DISPATCH(readlink, "fs_readlink", p, sb_readlink(p, buf, size), p, buf, size);
}

static int fs_readdir(const char *p, void *buf, fuse_fill_dir_t filler, off_t off,
                      struct fuse_file_info *fi)
{
    enter("fs_readdir", p);
    // The registry answers "/host" itself before the handler lookup, so even a handler registered
    // at "/host" never lists that directory.
    if (std::strcmp(p, "/host") == 0)
        return hostListing(buf, filler);
    const struct fuse_operations *o = opsOf(p);
    if (o == nullptr)
        return sb_readdir(p, buf, filler, off, fi);
    if (o->readdir == nullptr)
        return -ENOENT;
    return o->readdir(p, buf, filler, off, fi);
}

static int fs_mknod(const char *p, mode_t mode, dev_t dev)
{
    BOX_DISPATCH(mknod, "fs_mknod", p, sb_mknod(p, mode, dev), p, mode, dev);
}

static int fs_mkdir(const char *p, mode_t mode)
{
    BOX_DISPATCH(mkdir, "fs_mkdir", p, sb_mkdir(p, mode), p, mode);
}

static int fs_unlink(const char *p)
{
    BOX_DISPATCH(unlink, "fs_unlink", p, sb_unlink(p), p);
}

static int fs_rmdir(const char *p)
{
    BOX_DISPATCH(rmdir, "fs_rmdir", p, sb_rmdir(p), p);
}

static int fs_symlink(const char *target, const char *link)
{
    BOX_DISPATCH2(symlink, "fs_symlink", target, link, sb_symlink(target, link), target, link);
}

static int fs_rename(const char *from, const char *to)
{
    BOX_DISPATCH2(rename, "fs_rename", from, to, sb_rename(from, to), from, to);
}

static int fs_link(const char *from, const char *to)
{
    BOX_DISPATCH2(link, "fs_link", from, to, sb_link(from, to), from, to);
}

static int fs_chmod(const char *p, mode_t mode)
{
    BOX_DISPATCH(chmod, "fs_chmod", p, sb_chmod(p, mode), p, mode);
}

static int fs_chown(const char *p, uid_t uid, gid_t gid)
{
    BOX_DISPATCH(chown, "fs_chown", p, sb_chown(p, uid, gid), p, uid, gid);
}

static int fs_truncate(const char *p, off_t len)
{
    BOX_DISPATCH(truncate, "fs_truncate", p, sb_truncate(p, len), p, len);
}

static int fs_utimens(const char *p, const struct timespec tv[2])
{
    BOX_DISPATCH(utimens, "fs_utimens", p, sb_utimens(p, tv), p, tv);
}

static int fs_open(const char *p, struct fuse_file_info *fi)
{
    BOX_DISPATCH(open, "fs_open", p, sb_open(p, fi), p, fi);
}

static int fs_create(const char *p, mode_t mode, struct fuse_file_info *fi)
{
    BOX_DISPATCH(create, "fs_create", p, sb_create(p, mode, fi), p, mode, fi);
}

static int fs_fgetattr(const char *p, struct stat *st, struct fuse_file_info *fi)
{
    BOX_DISPATCH(fgetattr, "fs_fgetattr", p, sb_fgetattr(p, st, fi), p, st, fi);
}

static int fs_read(const char *p, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    BOX_DISPATCH(read, "fs_read", p, sb_read(p, buf, size, off, fi), p, buf, size, off, fi);
}

static int fs_write(const char *p, const char *buf, size_t size, off_t off,
                    struct fuse_file_info *fi)
{
    BOX_DISPATCH(write, "fs_write", p, sb_write(p, buf, size, off, fi), p, buf, size, off, fi);
}

static int fs_statfs(const char *p, struct statvfs *st)
{
    BOX_DISPATCH(statfs, "fs_statfs", p, sb_statfs(p, st), p, st);
}

static int fs_release(const char *p, struct fuse_file_info *fi)
{
    enter("fs_release", p);
    const struct fuse_operations *o = opsOf(p);
    // Unlike the other operations, a handler path with no release of its own falls back to the
    // sandbox: the watchdog's control file is released by sb_release.
    if (o == nullptr || o->release == nullptr)
        return sb_release(p, fi);
    return o->release(p, fi);
}

static int fs_fsync(const char *p, int datasync, struct fuse_file_info *fi)
{
    enter("fs_fsync", p);
    const struct fuse_operations *o = opsOf(p);
    // Sandbox paths and handlers without fsync simply succeed; nothing is synced here.
    if (o == nullptr || o->fsync == nullptr)
        return 0;
    return o->fsync(p, datasync, fi);
}

static int fs_ioctl(const char *p, int cmd, void *arg, struct fuse_file_info *fi,
                    unsigned int flags, void *data)
{
    enter("fs_ioctl", p);
    const struct fuse_operations *o = opsOf(p);
    // Sandbox paths cannot take ioctls at all, while handler paths without one give -ENOENT, as in
    // the other operations.
    if (o == nullptr)
        return -EPERM;
    if (o->ioctl == nullptr)
        return -ENOENT;
    return o->ioctl(p, cmd, arg, fi, flags, data);
}

// Defined with C linkage in lifecycle.cpp; the handlers' own init and destroy fields are never
// called through this table.
void *fs_init(struct fuse_conn_info *conn);
void fs_destroy(void *data);

} // extern "C"

const struct fuse_operations *box_top_operations(void)
{
    // Filled on the first call, with every later call returning the same table; the memset leaves
    // any field not set below null.
    static struct fuse_operations ops;
    static bool ready = false;
    if (!ready) {
        std::memset(&ops, 0, sizeof ops);
        ops.getattr = fs_getattr;
        ops.readlink = fs_readlink;
        ops.mknod = fs_mknod;
        ops.mkdir = fs_mkdir;
        ops.unlink = fs_unlink;
        ops.rmdir = fs_rmdir;
        ops.symlink = fs_symlink;
        ops.rename = fs_rename;
        ops.link = fs_link;
        ops.chmod = fs_chmod;
        ops.chown = fs_chown;
        ops.truncate = fs_truncate;
        ops.open = fs_open;
        ops.read = fs_read;
        ops.write = fs_write;
        ops.statfs = fs_statfs;
        ops.release = fs_release;
        ops.fsync = fs_fsync;
        ops.readdir = fs_readdir;
        ops.init = fs_init;
        ops.destroy = fs_destroy;
        ops.access = fs_access;
        ops.create = fs_create;
        ops.fgetattr = fs_fgetattr;
        ops.utimens = fs_utimens;
        ops.ioctl = fs_ioctl;
        ready = true;
    }
    return &ops;
}
