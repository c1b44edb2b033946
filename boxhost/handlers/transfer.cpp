// The transfer handler "/host/transfer": downloads, uploads, form posts and FTP deletions
// through numbered request files.
#include "boxhost.h"
#include "handlers.h"
#include "request_files.h"
#include "url_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The kind of request a slot was opened for, taken from the directory it lives in (kDirs). Write
// uses the value as an index into kName, so the numbers must stay 1 to 4.
enum Kind : uint32_t { kGet = 1, kPut = 2, kPost = 3, kDel = 4 };

// The fixed rows served as directories: the handler root and its four request directories. The
// numbered request files inside them come from files().
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/transfer"),
    box::dirEntry("/host/transfer/get"),
    box::dirEntry("/host/transfer/put"),
    box::dirEntry("/host/transfer/post"),
    box::dirEntry("/host/transfer/del"),
};

// Pairs each request directory with its Kind. Read and write compare s->kind against these values
// to decide what a slot may do.
const box::RequestDir kDirs[] = {
    {"/host/transfer/get", kGet},
    {"/host/transfer/put", kPut},
    {"/host/transfer/post", kPost},
    {"/host/transfer/del", kDel},
};

// Built on the first call and shared by every handler below. The row and directory counts are
// taken from the arrays, so adding an entry needs no other change.
box::RequestFiles &files()
{
    static box::RequestFiles f("transfer", kRows, sizeof kRows / sizeof kRows[0], kDirs,
                               sizeof kDirs / sizeof kDirs[0]);
    return f;
}

// The answer for any path that files() does not serve: logged, then reported to the kernel as a
// missing file.
int invalidPath()
{
    host_log(2, "invalid path");
    return -ENOENT;
}

int transfer_getattr(const char *path, struct stat *st)
{
    if (!files().serves(path))
        return invalidPath();
    return files().getattr(path, st);
}

int transfer_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return transfer_getattr(path, st);
}

int transfer_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                     struct fuse_file_info *)
{
    if (!files().serves(path))
        return invalidPath();
    return files().readdir(path, buf, filler);
}

int transfer_open(const char *path, struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    int rc = files().openRequest(path, fi);
    // openRequest gives 1 for a path it serves but cannot open as a request. That case becomes
    // -EINVAL; 0 and negative errors pass through unchanged.
    if (rc == 1) {
        host_log(2, "invalid type of path");
        return -EINVAL;
    }
    return rc;
}

int transfer_unlink(const char *path)
{
    if (!files().serves(path))
        return invalidPath();
    int rc = files().unlinkRequest(path);
    // As in open, a 1 from the request files means the path names no request; unlink reports it as
    // a missing file.
    return rc == 1 ? -ENOENT : rc;
}

// Truncate, create and utimens accept any served path and change nothing. Request files are made
// and sized through open and write instead.
int transfer_zero(const char *path)
{
    return files().serves(path) ? 0 : invalidPath();
}

int transfer_truncate(const char *path, off_t)
{
    return transfer_zero(path);
}

int transfer_create(const char *path, mode_t, struct fuse_file_info *)
{
    return transfer_zero(path);
}

// Nothing is freed when a file is closed. Put and post slots are released at the end of their
// command write, and del slots after a successful one.
int transfer_release(const char *, struct fuse_file_info *)
{
    return 0;
}

int transfer_utimens(const char *path, const struct timespec *)
{
    return transfer_zero(path);
}

int transfer_read(const char *path, char *buf, size_t size, off_t offset,
                  struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    box::Slot *s = files().slotOf(fi);
    if (s == nullptr)
        return -ENOENT;
    // The buffer is cleared before any check, so the caller gets zeros whatever the outcome.
    std::memset(buf, 0, size);
    if (s->kind != kGet)
        return -ENOENT;
    if (!s->reopened)
        host_log(2, "no file data yet");
    // s->size is the byte count of the last download (0 after a failed one). An offset past it is
    // refused; an offset equal to it passes and reads at the end. With size 1000, offset 1000 is
    // allowed and offset 1001 gets -ENOENT.
    if (offset < 0 || static_cast<uint64_t>(offset) > s->size)
        return -ENOENT;
    // The slot file may have been removed since the download, so it is checked before reading.
    if (::access(s->file.c_str(), R_OK) != 0) {
        host_log(2, "%s is missing", s->file.c_str());
        return -ENOENT;
    }
    return files().readSlotFile(s, buf, size, offset);
}

int transfer_write(const char *path, const char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    box::Slot *s = files().slotOf(fi);
    if (s == nullptr)
        return -ENOENT;
    // For put and post, writes before the slot is reopened, and any write at a nonzero offset, are
    // data appended to the slot file. Only a write at offset 0 after a reopen is parsed as the
    // command. Example: data written at 0 and 4096, then a reopen and "url|..." at 0 starts the
    // upload.
    if ((s->kind == kPut || s->kind == kPost) && (!s->reopened || offset != 0))
        return files().appendData(s, buf, size, offset);

    static const char *const kName[] = {"", "get", "put", "post", "del"};
    if (s->kind < kGet || s->kind > kDel)
        return -EINVAL;
    // The command is the written bytes, split into fields at '|'; which fields exist is up to
    // url_request_parse. A null result means the text did not parse.
    url_request *r = url_request_parse(buf, size, '|');
    if (r == nullptr) {
        host_log(2, "invalid %s command", kName[s->kind]);
        return -EINVAL;
    }
    r->flags |= URL_FLAG_VERIFY_HOST;
    // On success the whole write is reported as taken, so the writer does not retry part of the
    // command.
    int result = static_cast<int>(size);
    switch (s->kind) {
    case kGet:
        r->operation = URL_OP_GET;
        r->flags |= URL_FLAG_KEEP;
        std::snprintf(r->path, sizeof r->path, "%s", s->file.c_str());
        // The download replaces what the slot held, within the quota.
        r->max_size = box::fileQuota().room(s->file);
        if (url_request_perform(r) != 0) {
            host_log(4, "fetch operation failed");
            // After a failed fetch the size is 0, so later reads at any offset above 0 are
            // refused.
            s->size = 0;
            result = -EINVAL;
        } else {
            s->size = r->count;
        }
        url_request_free(r);
        // The quota is recounted after every fetch, successful or not, because the slot file may
        // have changed either way.
        box::fileQuota().update(s->file);
        return result;
    case kPut:
    case kPost:
        r->operation = s->kind == kPut ? URL_OP_PUT : URL_OP_POST;
        std::snprintf(r->path, sizeof r->path, "%s", s->file.c_str());
        if (url_request_perform(r) != 0) {
            host_log(4, "%s operation failed", kName[s->kind]);
            result = -EINVAL;
        }
        break;
    default:
        r->operation = URL_OP_FTP_DELETE;
        if (url_request_perform(r) != 0) {
            host_log(4, "del operation failed");
            result = -EINVAL;
        }
        break;
    }
    // put and post free their slot after every attempt, del after a success; the request
    // (without the keep flag) takes the slot file with it.
    url_request_free(r);
    if (s->kind != kDel || result > 0)
        files().slots().release(s);
    return result;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    // Zeroing leaves every operation not set below as null.
    std::memset(&o, 0, sizeof o);
    o.getattr = transfer_getattr;
    o.fgetattr = transfer_fgetattr;
    o.readdir = transfer_readdir;
    o.open = transfer_open;
    o.unlink = transfer_unlink;
    o.truncate = transfer_truncate;
    o.create = transfer_create;
    o.release = transfer_release;
    o.utimens = transfer_utimens;
    o.read = transfer_read;
    o.write = transfer_write;
    return o;
}

struct fuse_operations transfer_ops = makeOps();

} // namespace

// Registers the operation table under the handler's root path.
void transfer_setup(void)
{
    register_handler("/host/transfer", &transfer_ops, "transfer");
}
