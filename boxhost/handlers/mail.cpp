// The mail handler "/host/mail": list, fetch, delete and send mails through numbered
// request files, and "/host/mail/outgoing", which hands a simple mail to the router's
// mail sender.
#include "boxhost.h"
#include "handlers.h"
#include "request_files.h"
#include "runner.h"
#include "simple_mail.h"
#include "url_client.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The request kinds, also used in writeRequest as indexes into kInvalid, where 0 is no kind.
enum Kind : uint32_t { kFetch = 1, kList = 2, kDelete = 3, kSend = 4 };

const char kOutgoing[] = "/host/mail/outgoing";
const char kSender[] = "/usr/local/sbin/send-email";
// Simple mails wait for the sender in "/tmp" under this prefix and the six characters of
// mkstemp.
const char kMailPrefix[] = "sdk-mail";

// The fixed rows: the four request directories and the write-only outgoing file.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/mail"),
    box::dirEntry("/host/mail/fetch"),
    box::dirEntry("/host/mail/list"),
    box::dirEntry("/host/mail/delete"),
    box::dirEntry("/host/mail/send"),
    {kOutgoing, 1, S_IFREG | 0222, 0},
};

// Gives the slots of each request directory their kind.
const box::RequestDir kDirs[] = {
    {"/host/mail/fetch", kFetch},
    {"/host/mail/list", kList},
    {"/host/mail/delete", kDelete},
    {"/host/mail/send", kSend},
};

box::RequestFiles &files()
{
    // A function-local static, built on first call and shared by every operation below.
    static box::RequestFiles f("mail", kRows, sizeof kRows / sizeof kRows[0], kDirs,
                               sizeof kDirs / sizeof kDirs[0]);
    return f;
}

int invalidPath()
{
    host_log(2, "invalid path");
    return -ENOENT;
}

int mail_getattr(const char *path, struct stat *st)
{
    if (!files().serves(path))
        return invalidPath();
    return files().getattr(path, st);
}

int mail_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return mail_getattr(path, st);
}

int mail_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                 struct fuse_file_info *)
{
    if (!files().serves(path))
        return invalidPath();
    return files().readdir(path, buf, filler);
}

int mail_open(const char *path, struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    fi->nonseekable = 1;
    fi->direct_io = 1;
    if (std::strcmp(path, kOutgoing) == 0)
        return 0;
    // openRequest's result 1 becomes -EINVAL with a log line; other results pass through.
    int rc = files().openRequest(path, fi);
    if (rc == 1) {
        host_log(2, "invalid operation");
        return -EINVAL;
    }
    return rc;
}

int mail_unlink(const char *path)
{
    if (!files().serves(path))
        return invalidPath();
    int rc = files().unlinkRequest(path);
    // Here a result of 1 becomes -ENOENT.
    return rc == 1 ? -ENOENT : rc;
}

int mail_truncate(const char *path, off_t)
{
    return files().serves(path) ? 0 : invalidPath();
}

// Request files keep their slot's id in the open-file record: closing one must never
// reach the sandbox's table, where the number could name a script's own file.
int mail_release(const char *, struct fuse_file_info *)
{
    return 0;
}

int mail_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    box::Slot *s = files().slotOf(fi);
    if (s == nullptr)
        return -ENOENT;
    // A read past the size recorded for the slot returns 0 bytes, the end of the file. For a
    // fetch, that size is the count of received bytes.
    if (offset < 0 || static_cast<uint64_t>(offset) > s->size)
        return 0;
    return files().readSlotFile(s, buf, size, offset);
}

// The number of mails in a listing: IMAP "* n EXISTS", POP3 the largest first number of
// the "n size" lines.
int countMails(const char *file, bool imap, bool *ok)
{
    *ok = false;
    int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    // When the open fails, *ok stays false and the count is 0; writeRequest turns that into
    // -EINVAL.
    if (f == nullptr) {
        if (fd >= 0)
            ::close(fd);
        host_log(2, "unable to open %s", file);
        return 0;
    }
    *ok = true;
    int count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        int a = 0, b = 0;
        char word[16] = "";
        if (imap) {
            // IMAP stops at the first "* n EXISTS" line.
            if (std::sscanf(line, "* %d %15s", &a, word) == 2 && std::strcmp(word, "EXISTS") == 0) {
                count = a;
                break;
            }
        } else if (std::sscanf(line, "%d %d", &a, &b) == 2 && a > count) {
            count = a;
        }
    }
    std::fclose(f);
    return count;
}

int writeRequest(box::Slot *s, const char *buf, size_t size, off_t offset)
{
    // A send slot takes the mail as plain data: each write is appended, unless the slot was
    // reopened and the write starts at offset 0. Only that write is parsed as the send command.
    if (s->kind == kSend && (!s->reopened || offset != 0))
        return files().appendData(s, buf, size, offset);

    // Indexed by s->kind from 1 to 4; entry 0 is never a kind.
    static const char *const kInvalid[] = {"", "invalid fetch command", "invalid list command",
                                           "invalid delete command", "invalid send command"};
    // url_request_parse splits the command at '|'. A text it cannot parse fails before any
    // operation starts.
    url_request *r = url_request_parse(buf, size, '|');
    if (r == nullptr) {
        host_log(2, "%s", kInvalid[s->kind]);
        return -EINVAL;
    }
    int result = static_cast<int>(size);
    switch (s->kind) {
    case kFetch: {
        r->operation = URL_OP_MAIL_FETCH;
        std::snprintf(r->path, sizeof r->path, "%s", s->file.c_str());
        r->flags |= URL_FLAG_KEEP;
        // The fetched mail goes to the slot file, kept after the operation, and may grow only as
        // far as the quota leaves room for that file.
        r->max_size = box::fileQuota().room(s->file);
        if (url_request_perform(r) != 0) {
            host_log(4, "fetch operation failed");
            result = -EINVAL;
        } else if (r->count == 0) {
            host_log(2, "no mail content");
            result = -EINVAL;
        } else {
            // mail_read then stops at the bytes received.
            s->size = r->count;
        }
        break;
    }
    case kList: {
        r->operation = URL_OP_MAIL_LIST;
        // The listing goes to a file of its own for the time of this request.
        r->max_size = box::fileQuota().room(std::string());
        if (url_request_perform(r) != 0) {
            host_log(2, "list operation failed");
            result = -EINVAL;
        } else if (r->count == 0) {
            host_log(2, "nothing received for list command");
            result = -EINVAL;
        } else {
            bool ok = false;
            // The URL prefix picks the listing format: "imap" counts the EXISTS line, anything
            // else the POP3 way.
            int n = countMails(r->path, std::strncmp(r->url, "imap", 4) == 0, &ok);
            // The slot then holds only the count as text, e.g. "3".
            if (!ok || files().storeText(s, std::to_string(n)) != 0)
                result = -EINVAL;
        }
        break;
    }
    case kDelete:
        r->operation = URL_OP_MAIL_DELETE;
        if (url_request_perform(r) != 0) {
            host_log(4, "delete operation failed");
            result = -EINVAL;
        }
        break;
    case kSend:
        // The slot file is the mail; it goes after the attempt (no keep flag).
        r->operation = URL_OP_MAIL_SEND;
        std::snprintf(r->path, sizeof r->path, "%s", s->file.c_str());
        if (url_request_perform(r) != 0) {
            host_log(2, "send operation failed");
            result = -EINVAL;
        }
        // Whether the send worked or not, the slot reads as empty afterwards.
        s->size = 0;
        break;
    default:
        result = -EINVAL;
    }
    url_request_free(r);
    // Each command, failed or not, has the slot file re-counted against the quota.
    box::fileQuota().update(s->file);
    return result;
}

int simpleMail(const char *buf, size_t size)
{
    box::SimpleMail m;
    if (!box::parseSimpleMail(buf, size, &m)) {
        host_log(2, "invalid params for sending a mail");
        return -EINVAL;
    }
    if (::access(vg_path(kSender), X_OK) != 0) {
        host_log(2, "unable to send mail");
        return -EINVAL;
    }
    std::string name = std::string(vg_path("/tmp")) + "/" + kMailPrefix + "XXXXXX";
    // mkstemp replaces the trailing "XXXXXX" in place, giving the name pattern that
    // mail_count_earlier looks for.
    int fd = ::mkstemp(&name[0]);
    if (fd < 0) {
        host_log(2, "cannot create temporary file");
        return -EINVAL;
    }
    // The To and Subject headers, a blank line, then the body.
    std::string mail = "To: " + m.to + "\nSubject: " + m.subject + "\n\n" + m.body + "\n";
    // The mail counts against the file quota until the sender has taken it away.
    int rc = box::quotaWrite(name, fd, mail.data(), mail.size(), 0, false);
    ::close(fd);
    if (rc != static_cast<int>(mail.size())) {
        ::unlink(name.c_str());
        // A failed write removes the file and its quota charge. A full quota returns -ENOSPC
        // unchanged; other failures return -EINVAL.
        box::fileQuota().drop(name);
        if (rc == -ENOSPC)
            return rc;
        host_log(2, "cannot create temporary file");
        return -EINVAL;
    }
    // The sender owns the file from here on.
    if (box::runDetached(kSender, {"send-email", name}) != 0) {
        host_log(2, "unable to send mail");
        return -EINVAL;
    }
    // The whole write counts as taken once the sender has started; its outcome is not waited for.
    return static_cast<int>(size);
}

int mail_write(const char *path, const char *buf, size_t size, off_t offset,
               struct fuse_file_info *fi)
{
    if (!files().serves(path))
        return invalidPath();
    // The outgoing file needs no slot: each write is one complete mail.
    if (std::strcmp(path, kOutgoing) == 0)
        return simpleMail(buf, size);
    box::Slot *s = files().slotOf(fi);
    if (s == nullptr)
        return -ENOENT;
    return writeRequest(s, buf, size, offset);
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = mail_getattr;
    o.fgetattr = mail_fgetattr;
    o.readdir = mail_readdir;
    o.open = mail_open;
    o.unlink = mail_unlink;
    o.truncate = mail_truncate;
    o.release = mail_release;
    o.read = mail_read;
    o.write = mail_write;
    return o;
}

struct fuse_operations mail_ops = makeOps();

} // namespace

void mail_setup(void)
{
    register_handler("/host/mail", &mail_ops, "mail");
}

void mail_count_earlier(void)
{
    // Simple mails that the sender has not taken yet, also those of an earlier run.
    const std::string tmp = vg_path("/tmp");
    // The prefix length without the NUL: 8 for "sdk-mail". Names of 14 characters whose last six
    // are letters or digits get charged.
    const size_t n = sizeof kMailPrefix - 1;
    for (const std::string &name : box::directoryNames(tmp)) {
        if (name.size() != n + 6 || name.compare(0, n, kMailPrefix) != 0)
            continue;
        bool ours = true;
        for (size_t i = n; i < name.size(); ++i)
            ours = ours && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        if (ours)
            box::fileQuota().update(tmp + "/" + name);
    }
}
