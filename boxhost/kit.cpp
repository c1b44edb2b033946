/*
 * Implements the handler building blocks declared in kit.h. FixedTable answers getattr and
 * listings from constant rows, and requestId and commandOffset check request paths and command
 * writes. SlotTable hands out request slots and takes back those older than its time-out, reading
 * the time through the replaceable clock. FileQuota charges boxhost's own files against the
 * sandbox limit and keeps used_ equal to the sum of the charges in its map: every member that
 * changes a charge adjusts used_ in the same step. quotaWrite joins the two halves: it checks the
 * quota before the write and updates it afterwards, whether or not the write succeeded.
 */
#include "kit.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace box {

namespace {

time_t defaultClock()
{
    return jiffy();
}

} // namespace

// SlotTable::take reads the time only through this pointer, so assigning another function changes
// every slot's age without touching the tables.
Clock clock = defaultClock;

// A linear scan with exact comparison; with duplicate paths the first row wins.
const FixedEntry *FixedTable::find(const char *path) const
{
    for (size_t i = 0; i < count_; ++i) {
        if (std::strcmp(rows_[i].path, path) == 0)
            return &rows_[i];
    }
    return nullptr;
}

void FixedTable::attributes(const FixedEntry &row, struct stat *st)
{
    // Zeroing first leaves uid, gid, inode and every other unset field 0; the times are the wall
    // clock at each call, not the slot clock.
    std::memset(st, 0, sizeof *st);
    st->st_mode = row.mode;
    st->st_nlink = row.nlink;
    st->st_size = row.size;
    st->st_atime = st->st_mtime = st->st_ctime = ::time(nullptr);
}

int FixedTable::getattr(const char *path, struct stat *st) const
{
    const FixedEntry *row = find(path);
    if (row == nullptr)
        return -ENOENT;
    attributes(*row, st);
    return 0;
}

int FixedTable::listDirectory(void *buf, fuse_fill_dir_t filler) const
{
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    // Starting at 1 keeps the handler's own directory (row 0) out of its listing; the watchdog's
    // two rows list as ".", "..", "control".
    for (size_t i = 1; i < count_; ++i) {
        struct stat st;
        attributes(rows_[i], &st);
        filler(buf, lastComponent(rows_[i].path), &st, 0);
    }
    return 0;
}

const char *lastComponent(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    // "/host/watchdog/control" gives "control", a path without a slash is returned whole, and a
    // trailing slash gives "".
    return slash != nullptr ? slash + 1 : path;
}

std::vector<std::string> directoryNames(const std::string &dir)
{
    std::vector<std::string> names;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        // If fdopendir fails, the descriptor is still open and is closed here; on success closedir
        // below closes it.
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (struct dirent *de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
            names.emplace_back(de->d_name);
    }
    ::closedir(d);
    return names;
}

int commandOffset(off_t offset)
{
    if (offset != 0) {
        host_log(2, "offset is not zero");
        return -EINVAL;
    }
    return 0;
}

bool requestId(const char *path, const char *dir, uint32_t *id)
{
    size_t n = std::strlen(dir);
    // With dir "/host/req": "/host/req/42" gives 42 and "/host/req/007" gives 7, while
    // "/host/req42", "/host/req/" and "/host/req/4x" are refused.
    if (std::strncmp(path, dir, n) != 0 || path[n] != '/')
        return false;
    const char *p = path + n + 1;
    if (*p == '\0')
        return false;
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checking after each digit keeps v at or below UINT32_MAX, so v * 10 + 9 never overflows
        // 64 bits; "4294967296" fails on its last digit. "0" is accepted and yields id 0.
        if (v > UINT32_MAX)
            return false;
    }
    *id = static_cast<uint32_t>(v);
    return true;
}

SlotTable::SlotTable(size_t count, uint32_t timeoutSeconds, Handle handle)
    : slots_(count), timeout_(timeoutSeconds), handleKind_(handle)
{
}

// With a time-out of 30 and created 100, the slot is busy at now 130 (30 is not above 30) and free
// at 131; the signed subtraction keeps a clock below created from wrapping.
bool SlotTable::busy(const Slot &s, time_t now) const
{
    // Id-handled slots are free with id 0; sequence-handled ones (whose files may carry no
    // number) while they have no handle.
    if (handleKind_ == Handle::Id ? s.id == 0 : s.handle == 0)
        return false;
    // Older than the time-out: may be taken over.
    return !(static_cast<int64_t>(now) - static_cast<int64_t>(s.created) > timeout_);
}

Slot *SlotTable::findId(uint32_t id)
{
    if (id == 0)
        return nullptr;
    for (Slot &s : slots_) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

Slot *SlotTable::findHandle(uint64_t handle)
{
    if (handle == 0)
        return nullptr;
    for (Slot &s : slots_) {
        // In an id-handled table only slots with a nonzero id match; in a sequence table any slot
        // holding the handle does.
        if (s.handle == handle && (s.id != 0 || handleKind_ == Handle::Sequence))
            return &s;
    }
    return nullptr;
}

void SlotTable::release(Slot *slot)
{
    if (slot == nullptr)
        return;
    // The hook runs before the reset so it still sees the slot's file and data; the reset then
    // zeroes every field.
    if (hook_ != nullptr)
        hook_(slot);
    *slot = Slot();
}

Slot *SlotTable::take(uint32_t id, uint32_t kind)
{
    const time_t now = clock();
    // Slots are tried in vector order. take does not look for the id elsewhere, so two slots can
    // end up holding the same id.
    for (Slot &s : slots_) {
        if (busy(s, now))
            continue;
        // An expired slot that still holds something is released first, so its hook runs before it
        // is reused.
        if (s.id != 0 || s.handle != 0)
            release(&s);
        s.id = id;
        s.kind = kind;
        s.created = static_cast<uint32_t>(now);
        if (handleKind_ == Handle::Id) {
            s.handle = id;
        } else {
            // On wrap-around the counter skips 0, because handle 0 marks a free sequence slot.
            if (++sequence_ == 0)
                ++sequence_;
            s.handle = sequence_;
        }
        return &s;
    }
    host_log(2, "max. requests reached");
    return nullptr;
}

uint64_t FileQuota::limit()
{
    return acct_limit();
}

uint64_t FileQuota::others(const std::string &path) const
{
    auto it = files_.find(path);
    return it == files_.end() ? used_ : used_ - it->second;
}

void FileQuota::set(const std::string &path, uint64_t charge)
{
    auto it = files_.find(path);
    if (it != files_.end()) {
        used_ -= it->second;
        it->second = charge;
    } else {
        files_.emplace(path, charge);
    }
    used_ += charge;
}

bool FileQuota::own(const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return false;
    return (S_ISREG(st.st_mode) && st.st_nlink == 1) || S_ISDIR(st.st_mode);
}

void FileQuota::refresh()
{
    for (auto it = files_.begin(); it != files_.end();) {
        struct stat st;
        // lstat does not follow links, so a symlink now standing at the name fails own() and its
        // entry is dropped.
        if (::lstat(it->first.c_str(), &st) != 0 || !own(st)) {
            used_ -= it->second;
            it = files_.erase(it);
            continue;
        }
        const uint64_t charge = static_cast<uint64_t>(st.st_size) + BOX_NODE_COST;
        used_ = used_ - it->second + charge;
        it->second = charge;
        ++it;
    }
}

int FileQuota::check(const std::string &path, uint64_t size)
{
    const uint64_t lim = limit();
    auto fits = [&] {
        const uint64_t o = others(path);
        // Written as subtractions to avoid unsigned overflow: with lim 1000, o 900 and a name cost
        // of 100, size 0 fits and size 1 does not.
        return o <= lim && BOX_NODE_COST <= lim - o && size <= lim - o - BOX_NODE_COST;
    };
    if (fits())
        return 0;
    // Files that their readers took (sent SMS, mails handed on) free their room.
    refresh();
    if (fits())
        return 0;
    host_log(2, "no room for %llu bytes in %s (%llu of %llu kB used)",
             static_cast<unsigned long long>(size), path.c_str(),
             static_cast<unsigned long long>(used_ >> 10), static_cast<unsigned long long>(lim >> 10));
    return -ENOSPC;
}

uint64_t FileQuota::room(const std::string &path)
{
    refresh();
    const uint64_t lim = limit(), o = others(path);
    // The second test also returns 0 when exactly the name cost is left, which equals lim - o -
    // cost anyway.
    if (o >= lim || lim - o <= BOX_NODE_COST)
        return 0;
    return lim - o - BOX_NODE_COST;
}

void FileQuota::update(const std::string &path, int fd)
{
    struct stat st;
    // The fd form checks the open file itself, so what happens to the name meanwhile does not
    // matter; without fd, the name is checked with lstat.
    if ((fd >= 0 ? ::fstat(fd, &st) : ::lstat(path.c_str(), &st)) != 0 || !own(st))
        drop(path);
    else
        set(path, static_cast<uint64_t>(st.st_size) + BOX_NODE_COST);
}

void FileQuota::drop(const std::string &path)
{
    auto it = files_.find(path);
    if (it == files_.end())
        return;
    used_ -= it->second;
    files_.erase(it);
}

void FileQuota::dropBelow(const std::string &dir)
{
    // The added slash makes "/a/b" drop "/a/b" and "/a/b/c" but not "/a/bc".
    const std::string below = dir + "/";
    for (auto it = files_.begin(); it != files_.end();) {
        if (it->first == dir || it->first.compare(0, below.size(), below) == 0) {
            used_ -= it->second;
            it = files_.erase(it);
        } else {
            ++it;
        }
    }
}

void FileQuota::clear()
{
    files_.clear();
    used_ = 0;
}

FileQuota &fileQuota()
{
    // Built on first call and shared by every caller in the process.
    static FileQuota q;
    return q;
}

int quotaWrite(const std::string &path, int fd, const char *buf, size_t size, off_t offset,
               bool append)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -errno;
    if (offset < 0)
        return -EINVAL;
    const uint64_t have = static_cast<uint64_t>(st.st_size);
    // The size checked is never below the current size: a 100-byte file written 10 bytes at offset
    // 20 checks 100, and appending 10 bytes checks 110.
    const uint64_t end = append ? have + size : static_cast<uint64_t>(offset) + size;
    int rc = fileQuota().check(path, end > have ? end : have);
    if (rc != 0)
        return rc;
    ssize_t n = append ? ::write(fd, buf, size) : ::pwrite(fd, buf, size, offset);
    // errno is saved before update's fstat or lstat can change it; update runs even after a failed
    // write, since part of the data may already be on disk.
    const int e = errno;
    fileQuota().update(path, fd);
    return n < 0 ? -e : static_cast<int>(n);
}

} // namespace box
