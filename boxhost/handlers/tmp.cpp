// The tmp handler: "/tmp" inside the mount, served from memory (tmp_tree.h).
#include "boxhost.h"
#include "handlers.h"
#include "tmp_tree.h"

#include <cerrno>
#include <cstring>

namespace {

box::TmpTree &tree()
{
    // One tree per process, built on the first call; tmp_setup calls it before registering, so it
    // exists before the first request.
    static box::TmpTree t("/tmp");
    return t;
}

int tmp_getattr(const char *path, struct stat *st)
{
    box::TmpTree::Node *n = tree().find(path);
    if (n == nullptr)
        return -ENOENT;
    *st = n->attr;
    return 0;
}

int tmp_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return tmp_getattr(path, st);
}

int tmp_access(const char *path, int)
{
    return tree().find(path) != nullptr ? 0 : -ENOENT;
}

int tmp_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    bool isDir = false;
    std::vector<box::TmpTree::Node *> kids = tree().children(path, &isDir);
    if (!isDir)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (box::TmpTree::Node *n : kids) {
        // Each entry is named by the last component of its path: "/tmp/a/b" lists as "b". A
        // nonzero return from filler means the buffer is full, so the listing stops there.
        const char *name = std::strrchr(n->path.c_str(), '/');
        if (filler(buf, name != nullptr ? name + 1 : n->path.c_str(), &n->attr, 0) != 0)
            break;
    }
    return 0;
}

int tmp_mkdir(const char *path, mode_t mode)
{
    return tree().mkdir(path, mode);
}

int tmp_create(const char *path, mode_t, struct fuse_file_info *)
{
    // The requested mode is not passed on; new files get the tree's default permissions.
    return tree().create(path);
}

int tmp_open(const char *path, struct fuse_file_info *)
{
    return tree().find(path) != nullptr ? 0 : -ENOENT;
}

int tmp_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    // Negative offsets are refused before the cast, where they would turn into huge unsigned
    // offsets.
    if (offset < 0)
        return -EINVAL;
    return tree().read(path, buf, size, static_cast<uint64_t>(offset));
}

int tmp_write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (offset < 0)
        return -EINVAL;
    return tree().write(path, buf, size, static_cast<uint64_t>(offset));
}

int tmp_truncate(const char *path, off_t length)
{
    // A negative length is refused for the same reason before the cast.
    if (length < 0)
        return -EINVAL;
    return tree().truncate(path, static_cast<uint64_t>(length));
}

int tmp_unlink(const char *path)
{
    return tree().unlink(path);
}

int tmp_rmdir(const char *path)
{
    return tree().rmdir(path);
}

int tmp_rename(const char *from, const char *to)
{
    // Both ends lie in the tree: "/tmp" itself or below it.
    if (std::strncmp(to, "/tmp/", 5) != 0)
        return -EXDEV;
    return tree().rename(from, to);
}

int tmp_chmod(const char *path, mode_t mode)
{
    return tree().chmod(path, mode);
}

int tmp_utimens(const char *path, const struct timespec tv[2])
{
    // Only whole seconds are kept: tv[0] sets the access time and tv[1] the modification time.
    return tree().utimens(path, tv[0].tv_sec, tv[1].tv_sec);
}

// Used as release; nothing is held per open handle, so there is nothing to free.
int tmp_zero(const char *, struct fuse_file_info *)
{
    return 0;
}

int tmp_fsync(const char *, int, struct fuse_file_info *)
{
    return 0;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = tmp_getattr;
    o.fgetattr = tmp_fgetattr;
    o.access = tmp_access;
    o.readdir = tmp_readdir;
    o.mkdir = tmp_mkdir;
    o.create = tmp_create;
    o.open = tmp_open;
    o.read = tmp_read;
    o.write = tmp_write;
    o.truncate = tmp_truncate;
    o.unlink = tmp_unlink;
    o.rmdir = tmp_rmdir;
    o.rename = tmp_rename;
    o.chmod = tmp_chmod;
    o.utimens = tmp_utimens;
    o.release = tmp_zero;
    o.fsync = tmp_fsync;
    return o;
}

struct fuse_operations tmp_ops = makeOps();

} // namespace

void tmp_setup(void)
{
    tree();
    register_handler("/tmp", &tmp_ops, "tmp");
}
