/*
 * Serves a handler's fixed paths through a fixed table, and numbered request files
 * "<dir>/<number>" through a slot table keyed by id. openRequest takes a slot and creates an empty
 * file for it in the private directory, charged to the file quota. appendData writes to that file,
 * readSlotFile preads from it, and storeText replaces its contents. Callers find the slot again
 * from fi->fh with slotOf. Releasing a slot deletes its file and removes the charge, through
 * dropSlotFile.
 */
#include "request_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace box {

namespace {

void dropSlotFile(Slot *s)
{
    // A slot whose file name was never set has no file and no quota charge to drop.
    if (!s->file.empty()) {
        ::unlink(s->file.c_str());
        fileQuota().drop(s->file);
    }
}

} // namespace

RequestFiles::RequestFiles(const char *name, const FixedEntry *rows, size_t nrows,
                           const RequestDir *dirs, size_t ndirs)
    : name_(name), fixed_(rows, nrows), dirs_(dirs), ndirs_(ndirs),
      slots_(10, 30, SlotTable::Handle::Id)
{
    // Releases from unlinkRequest and from openRequest's quota failure go through dropSlotFile, so
    // the file and its charge leave with the slot.
    slots_.onRelease(dropSlotFile);
}

std::string RequestFiles::slotFile(uint32_t id) const
{
    // One name per handler and id: a name "mail" with id 7 gives "<private dir>/mail.7".
    return std::string(box_private_dir()) + "/" + name_ + "." + std::to_string(id);
}

uint32_t RequestFiles::requestOf(const char *path, uint32_t *id) const
{
    for (size_t i = 0; i < ndirs_; ++i) {
        // The first directory whose requestId matches wins, so the order of dirs decides a path
        // that two directories could claim.
        if (requestId(path, dirs_[i].path, id))
            return dirs_[i].kind;
    }
    return 0;
}

uint32_t RequestFiles::directoryKind(const char *path) const
{
    for (size_t i = 0; i < ndirs_; ++i) {
        if (std::strcmp(path, dirs_[i].path) == 0)
            return dirs_[i].kind;
    }
    return 0;
}

bool RequestFiles::serves(const char *path) const
{
    if (fixed_.find(path) != nullptr)
        return true;
    for (size_t i = 0; i < ndirs_; ++i) {
        // A prefix match, so the directory itself and any path below it count.
        if (std::strncmp(path, dirs_[i].path, std::strlen(dirs_[i].path)) == 0)
            return true;
    }
    return false;
}

int RequestFiles::getattr(const char *path, struct stat *st)
{
    if (fixed_.getattr(path, st) == 0)
        return 0;
    uint32_t id;
    if (requestOf(path, &id) == 0)
        return -ENOENT;
    // A request path without a slot is still reported, as an empty regular file.
    Slot *s = slots_.findId(id);
    FixedEntry row{path, 1, S_IFREG | 0666, s != nullptr ? static_cast<uint32_t>(s->size) : 0};
    FixedTable::attributes(row, st);
    return 0;
}

int RequestFiles::readdir(const char *path, void *buf, fuse_fill_dir_t filler)
{
    // The fixed root lists the fixed rows. Only exact request directory paths list slots.
    if (std::strcmp(path, fixed_.root().path) == 0)
        return fixed_.listDirectory(buf, filler);
    uint32_t kind = directoryKind(path);
    if (kind == 0)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (Slot &s : slots_.slots()) {
        // Slots with id 0 are skipped. The others of this directory's kind are listed by decimal
        // id.
        if (s.id == 0 || s.kind != kind)
            continue;
        struct stat st;
        FixedEntry row{path, 1, S_IFREG | 0666, static_cast<uint32_t>(s.size)};
        FixedTable::attributes(row, &st);
        filler(buf, std::to_string(s.id).c_str(), &st, 0);
    }
    return 0;
}

int RequestFiles::openRequest(const char *path, struct fuse_file_info *fi)
{
    uint32_t id;
    uint32_t kind = requestOf(path, &id);
    // 1 means "not a request file". It differs from 0 (success) and from negative errno values.
    if (kind == 0)
        return 1;
    fi->nonseekable = 1;
    fi->direct_io = 1;
    Slot *s = slots_.findId(id);
    if (s == nullptr) {
        s = slots_.take(id, kind);
        if (s == nullptr)
            return -ENOENT;
        // A fresh, empty slot file of this handler and id, when the quota has room for it.
        s->file = slotFile(id);
        ::unlink(s->file.c_str());
        fileQuota().drop(s->file);
        if (fileQuota().check(s->file, 0) != 0) {
            slots_.release(s);
            return -ENOSPC;
        }
        int fd = ::open(s->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A failed open here is not reported. The slot stays, and appendData's O_CREAT makes the
        // file later.
        if (fd >= 0)
            ::close(fd);
        fileQuota().update(s->file);
    } else if (s->size != 0) {
        // An existing slot that holds data is marked reopened. An empty one is reused as it is.
        s->reopened = 1;
    }
    // slotOf later finds the slot by this handle.
    fi->fh = s->handle;
    return 0;
}

int RequestFiles::unlinkRequest(const char *path)
{
    uint32_t id;
    if (requestOf(path, &id) == 0)
        return 1;
    slots_.release(slots_.findId(id));
    return 0;
}

Slot *RequestFiles::slotOf(struct fuse_file_info *fi)
{
    Slot *s = slots_.findHandle(fi->fh);
    if (s == nullptr)
        host_log(2, "request not found");
    return s;
}

int RequestFiles::appendData(Slot *s, const char *buf, size_t size, off_t offset)
{
    int fd = ::open(s->file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        host_log(2, "cannot open %s", s->file.c_str());
        return -EINVAL;
    }
    int n = quotaWrite(s->file, fd, buf, size, offset, false);
    ::close(fd);
    // An -EINVAL from quotaWrite is taken as a failed seek. -ENOSPC is passed on, and any other
    // failure or short write becomes -EINVAL.
    if (n == -EINVAL) {
        host_log(2, "cannot seek");
        return -EINVAL;
    }
    if (n < 0 || static_cast<size_t>(n) != size) {
        host_log(2, "cannot write to %s", s->file.c_str());
        return n == -ENOSPC ? n : -EINVAL;
    }
    // Each full write adds its length to the slot's size, which getattr and readdir report.
    s->size += size;
    return static_cast<int>(size);
}

int RequestFiles::readSlotFile(Slot *s, char *buf, size_t size, off_t offset)
{
    int fd = ::open(s->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        host_log(2, "cannot open %s", s->file.c_str());
        return -ENOENT;
    }
    // Zeroed first, so the bytes past a short read are zero.
    std::memset(buf, 0, size);
    ssize_t n = ::pread(fd, buf, size, offset);
    ::close(fd);
    if (n < 0) {
        host_log(2, "cannot seek");
        return -ENOENT;
    }
    return static_cast<int>(n);
}

int RequestFiles::storeText(Slot *s, const std::string &text)
{
    // The quota is checked for the new length before truncating, so a refusal leaves the old
    // contents in place.
    int rc = fileQuota().check(s->file, text.size());
    if (rc != 0)
        return rc;
    int fd = ::open(s->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        host_log(2, "cannot open %s", s->file.c_str());
        return -EINVAL;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    // The quota is updated even when the write came up short.
    fileQuota().update(s->file);
    if (n < 0 || static_cast<size_t>(n) != text.size())
        return -EINVAL;
    s->size = text.size();
    return 0;
}

} // namespace box
