// The SMS handler: "/host/sms/incoming" and "/host/sms/outgoing" show the SMS daemon's
// spool directories; a script sends a message by creating a file in outgoing and writing
// its text, and reads (and deletes) received ones in incoming. What scripts put in the
// outgoing spool counts against the file quota until the SMS daemon has taken it.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "vgutils_configd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRoot[] = "/host/sms";
const char kIncoming[] = "/host/sms/incoming";
const char kOutgoing[] = "/host/sms/outgoing";
const char kSpoolIn[] = "/var/spool/sms/incoming";
const char kSpoolOut[] = "/var/spool/sms/outgoing";

const box::FixedEntry kRows[] = {
    box::dirEntry(kRoot),
    box::dirEntry(kIncoming),
    box::dirEntry(kOutgoing),
};
const box::FixedTable kTable(kRows, 3);

enum class Kind { None, Root, InDir, OutDir, InFile, OutFile };

bool startsWith(const char *path, const char *prefix)
{
    return std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

Kind kindOf(const char *path)
{
    if (std::strcmp(path, kRoot) == 0)
        return Kind::Root;
    if (std::strcmp(path, kIncoming) == 0)
        return Kind::InDir;
    if (std::strcmp(path, kOutgoing) == 0)
        return Kind::OutDir;
    if (startsWith(path, kIncoming))
        return Kind::InFile;
    if (startsWith(path, kOutgoing))
        return Kind::OutFile;
    return Kind::None;
}

// The spool file of a path: the spool directory and the path's last component. Spool files
// are opened as regular files only, never through a link (see open_regular): every entry is
// shown to scripts as a regular file, and a FIFO among them would otherwise hold this, the
// only thread of every script's file system, in open() until its other end came. The
// spools are the SMS daemon's, which other users may write: a script's message is made as
// a new file (O_EXCL, never over what stands at the name) and written again only as that
// very file (see Made), so that no link planted there lets a script write a file of root's.
std::string spoolFile(const char *path, Kind k)
{
    std::string name = box::lastComponent(path);
    if (name.size() > 511)
        name.resize(511);
    return std::string(vg_path(k == Kind::InFile ? kSpoolIn : kSpoolOut)) + "/" + name;
}

bool smsdActive()
{
    configd_connection *c = configd_open();
    if (c == nullptr)
        return false;
    configd_query q[2];
    std::memset(q, 0, sizeof q);
    std::snprintf(q[0].key, sizeof q[0].key, "%s", "smsd.status");
    bool active = configd_get(c, q) == 0 && std::strcmp(q[0].value, "1") == 0;
    configd_close(c);
    return active;
}

int invalidType()
{
    host_log(2, "invalid type");
    return -EINVAL;
}

int sms_getattr(const char *path, struct stat *st)
{
    Kind k = kindOf(path);
    if (k == Kind::Root || k == Kind::InDir || k == Kind::OutDir)
        return kTable.getattr(path, st);
    if (k != Kind::InFile && k != Kind::OutFile)
        return invalidType();
    if (::lstat(spoolFile(path, k).c_str(), st) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    st->st_atime = st->st_mtime = st->st_ctime = ::time(nullptr);
    return 0;
}

int sms_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return sms_getattr(path, st);
}

int sms_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    Kind k = kindOf(path);
    if (k == Kind::Root)
        return kTable.listDirectory(buf, filler);
    if (k != Kind::InDir && k != Kind::OutDir)
        return invalidType();
    const char *dir = vg_path(k == Kind::InDir ? kSpoolIn : kSpoolOut);
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        int e = errno;
        if (fd >= 0)
            ::close(fd);
        host_log(2, "cannot open directory %s", dir);
        return -e;
    }
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        st.st_mode = static_cast<mode_t>(de->d_type) << 12;
        if (filler(buf, de->d_name, &st, 0) != 0)
            break;
    }
    ::closedir(d);
    return 0;
}

int sms_access(const char *path, int)
{
    return kindOf(path) != Kind::None ? 0 : -ENOENT;
}

int sms_open(const char *path, struct fuse_file_info *fi)
{
    if (!smsdActive()) {
        host_log(2, "smsd is not active");
        return -EPERM;
    }
    int acc = fi->flags & O_ACCMODE;
    if ((acc == O_WRONLY || acc == O_RDWR) && kindOf(path) != Kind::OutFile) {
        host_log(2, "invalid type");
        return -ENOENT;
    }
    fi->nonseekable = 1;
    return 0;
}

// The messages this run made in the outgoing spool, by spool file: only these are ever
// written, each only while the very file made stands at its name (reopen_recorded). A
// file of another program's, or of an earlier run, is never written.
class Made {
public:
    void add(const std::string &file, const vg_file_id &id)
    {
        // Messages the daemon has taken since are forgotten now and then, so the record
        // stays about as large as the spool's messages of this run.
        if (files_.size() >= pruneAt_) {
            forgetGone();
            pruneAt_ = std::max<size_t>(64, 2 * files_.size());
        }
        files_[file] = id;
    }
    // The message file for writing (appending), or -1 with errno: ENOENT when nothing
    // stands at its name (the SMS daemon took it), EPERM when it is no file of this run's.
    int reopen(const std::string &file)
    {
        auto it = files_.find(file);
        if (it == files_.end()) {
            struct stat st;
            errno = ::lstat(file.c_str(), &st) == 0 ? EPERM : ENOENT;
            return -1;
        }
        int fd = reopen_recorded(file.c_str(), O_WRONLY | O_APPEND, &it->second);
        if (fd < 0 && errno != EPERM && errno != ENOENT)
            return -1;
        if (fd < 0)
            files_.erase(it); // gone, or replaced: never this run's file again
        return fd;
    }

    // The file's identity after this process wrote it through fd (the write changed it).
    void wrote(const std::string &file, int fd)
    {
        auto it = files_.find(file);
        if (it != files_.end() && file_id_of(fd, &it->second) != 0)
            files_.erase(it);
    }

private:
    void forgetGone()
    {
        for (auto it = files_.begin(); it != files_.end();) {
            struct stat st;
            if (::lstat(it->first.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_ino) != it->second.ino ||
                static_cast<uint64_t>(st.st_dev) != it->second.dev)
                it = files_.erase(it);
            else
                ++it;
        }
    }
    std::map<std::string, vg_file_id> files_;
    size_t pruneAt_ = 64;
};

Made &made()
{
    static Made m;
    return m;
}

int sms_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    if (!smsdActive()) {
        host_log(2, "smsd is not active");
        return -EPERM;
    }
    if (kindOf(path) != Kind::OutFile) {
        host_log(2, "type is not outgoing");
        return -EPERM;
    }
    std::string file = spoolFile(path, Kind::OutFile);
    // A message of this run's that is still there keeps what it holds.
    int fd = made().reopen(file);
    if (fd < 0) {
        // A new message takes room for its name. Nothing that stands at the name is opened
        // (EEXIST): it is another program's, or a link someone planted.
        int rc = box::fileQuota().check(file, 0);
        if (rc != 0)
            return rc;
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0644);
        vg_file_id id;
        if (fd >= 0 && file_id_of(fd, &id) == 0) {
            made().add(file, id);
        } else if (fd >= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(file.c_str());
            fd = -1;
            errno = e;
        }
    }
    if (fd < 0) {
        int e = errno;
        host_log(2, "cannot open %s", file.c_str());
        return -e;
    }
    box::fileQuota().update(file, fd);
    ::close(fd);
    fi->nonseekable = 1;
    return 0;
}

int sms_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    Kind k = kindOf(path);
    if (k != Kind::InFile && k != Kind::OutFile)
        return 0;
    std::string file = spoolFile(path, k);
    int fd = open_regular(file.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
        int e = errno;
        host_log(2, "cannot open %s", file.c_str());
        return -e;
    }
    ssize_t n = ::pread(fd, buf, size, offset);
    int e = errno;
    ::close(fd);
    if (n < 0)
        return -e;
    if (n == 0)
        host_log(2, "cannot read %s", file.c_str());
    return static_cast<int>(n);
}

int sms_write(const char *path, const char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (kindOf(path) != Kind::OutFile)
        return 0;
    std::string file = spoolFile(path, Kind::OutFile);
    int fd = made().reopen(file);
    if (fd < 0) {
        int e = errno;
        host_log(2, "cannot open %s", file.c_str());
        return -e;
    }
    int n = box::quotaWrite(file, fd, buf, size, 0, true);
    made().wrote(file, fd);
    ::close(fd);
    if (n < 0) {
        host_log(2, "cannot write to %s", file.c_str());
        return n;
    }
    return static_cast<int>(size);
}

int sms_unlink(const char *path)
{
    if (kindOf(path) != Kind::InFile) {
        host_log(2, "type is not incoming");
        return -ENOENT;
    }
    std::string file = spoolFile(path, Kind::InFile);
    if (::unlink(file.c_str()) != 0) {
        int e = errno;
        host_log(2, "cannot unlink %s", file.c_str());
        return -e;
    }
    return 0;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = sms_getattr;
    o.fgetattr = sms_fgetattr;
    o.access = sms_access;
    o.readdir = sms_readdir;
    o.open = sms_open;
    o.create = sms_create;
    o.read = sms_read;
    o.write = sms_write;
    o.unlink = sms_unlink;
    return o;
}

struct fuse_operations sms_ops = makeOps();

} // namespace

void sms_setup(void)
{
    register_handler("/host/sms", &sms_ops, "sms");
}

void sms_count_earlier(void)
{
    // Messages stay in the outgoing spool until the SMS daemon takes them, whichever run of
    // boxhost put them there: every entry counts as the disk has it (links not followed).
    const std::string dir = vg_path(kSpoolOut);
    for (const std::string &name : box::directoryNames(dir))
        box::fileQuota().update(dir + "/" + name);
}
