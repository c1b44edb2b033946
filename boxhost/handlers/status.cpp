// The status handler, "/host/status": status queries and network scans through the
// router's command-line tool, and the conversion of a time value into local calendar time.
// Request files are command files (offset 0 only); each open holds a slot through a
// sequence handle, the slot's result is found by the number in the file's name.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using box::Slot;

// collect checks this path through vg_path for execute permission, but runLines is given kCli
// itself.
constexpr const char *kCli = "/usr/local/sbin/cli";
constexpr size_t kRecordSize = 44; // eleven 32-bit words

enum Kind : uint32_t { None = 0, Get = 1, Scan = 2, Localtime = 3 };

// Only the directories are fixed rows; request files are recognised by requestOf instead.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/status"),
    box::dirEntry("/host/status/get"),
    box::dirEntry("/host/status/scan"),
    box::dirEntry("/host/status/localtime"),
};
const box::FixedTable kFixed(kRows, sizeof kRows / sizeof kRows[0]);

// One slot's answer. output holds the tool's text for get and scan, and localtime holds the packed
// record. A nonzero localtimeLength makes resultSize report the record instead of the text.
struct Result {
    std::string output;
    unsigned char localtime[kRecordSize] = {};
    uint32_t localtimeLength = 0;
};

// Registered as the table's release hook, so a slot's Result is deleted whenever the slot is
// released.
void dropResult(Slot *s)
{
    delete static_cast<Result *>(s->data);
    s->data = nullptr;
}

box::SlotTable &slots()
{
    // Never destroyed: slots may hold connections and buffers until the process ends.
    static box::SlotTable &t = *[] {
        auto *table = new box::SlotTable(10, 30, box::SlotTable::Handle::Sequence);
        table->onRelease(dropResult);
        return table;
    }();
    return t;
}

// Creates the Result on first use. resultSize checks data first, so a stat never creates one.
Result &resultOf(Slot *s)
{
    if (s->data == nullptr)
        s->data = new Result;
    return *static_cast<Result *>(s->data);
}

// The kind of a request file: a path below one of the three request directories. The
// id is the file's number, 0 for a name without one.
Kind requestOf(const char *path, uint32_t *id)
{
    static const struct {
        const char *dir;
        Kind kind;
    } dirs[] = {{"/host/status/get", Get}, {"/host/status/scan", Scan},
                {"/host/status/localtime", Localtime}};
    for (const auto &d : dirs) {
        size_t n = std::strlen(d.dir);
        // A path counts only when it is exactly one name below the directory. "/host/status/get/5"
        // counts. "/host/status/get", "/host/status/get/" and "/host/status/get/5/x" do not, and
        // "/host/status/getx/5" fails the '/' test.
        if (std::strncmp(path, d.dir, n) != 0 || path[n] != '/' || path[n + 1] == '\0' ||
            std::strchr(path + n + 1, '/') != nullptr)
            continue;
        if (!box::requestId(path, d.dir, id))
            *id = 0;
        return d.kind;
    }
    return None;
}

// Accepts a null slot, so getattr can pass findId's result straight in and get size 0 for an id
// with no slot.
uint32_t resultSize(Slot *s)
{
    if (s == nullptr || s->data == nullptr)
        return 0;
    Result &r = resultOf(s);
    return r.localtimeLength != 0 ? r.localtimeLength : static_cast<uint32_t>(r.output.size());
}

// fh holds the handle set by status_open. If the table no longer knows that handle, the slot has
// been released since the open.
Slot *slotOfOpen(struct fuse_file_info *fi)
{
    Slot *s = slots().findHandle(fi->fh);
    if (s == nullptr)
        host_log(2, "request not found");
    return s;
}

Slot *slotOfId(uint32_t id)
{
    Slot *s = slots().findId(id);
    if (s == nullptr)
        host_log(2, "request with getid %lu not found", static_cast<unsigned long>(id));
    return s;
}

// Takes at most 31 bytes, cuts at the first NUL and trims surrounding blanks. "  eth0\n" becomes
// "eth0", and an all-blank write gives "".
std::string argumentOf(const char *buf, size_t size)
{
    std::string text(buf, size < 31 ? size : 31);
    text = text.c_str(); // up to the first NUL
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// Runs the tool and keeps its non-empty output lines, each ended by a line feed.
int collect(Slot *s, const box::Argv &argv, const char *what)
{
    // The output is cleared only after the tool is found. A run that fails midway keeps whatever
    // lines arrived before the failure.
    const std::string program = vg_path(kCli);
    if (::access(program.c_str(), X_OK) != 0) {
        host_log(2, "%s command failed", what);
        return -ENOENT;
    }
    Result &r = resultOf(s);
    r.output.clear();
    int rc = box::runLines(kCli, argv, [&r](const std::string &line) {
        if (!line.empty()) {
            r.output += line;
            r.output += '\n';
        }
        return true;
    });
    if (rc < 0) {
        host_log(2, "%s command failed", what);
        return -ENOENT;
    }
    return 0;
}

void putWord(unsigned char *p, uint32_t v)
{
    // A record between programs on one machine: the machine's own byte order.
    std::memcpy(p, &v, sizeof v);
}

// The request must be exactly 4 bytes: a signed 32-bit seconds count in machine byte order,
// widened to time_t. tzset makes each conversion use the current TZ. The record holds tm_sec,
// tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst and tm_gmtoff in that
// order, then a zero word. Month and year are kept as localtime_r gives them (from 0 and from
// 1900).
int convertLocaltime(Slot *s, uint32_t id, const char *buf, size_t size)
{
    if (size != 4) {
        host_log(2, "invalid localtime request from %lu", static_cast<unsigned long>(id));
        return -EINVAL;
    }
    int32_t value;
    std::memcpy(&value, buf, sizeof value);
    time_t t = value;
    struct tm tm;
    ::tzset();
    if (::localtime_r(&t, &tm) == nullptr) {
        host_log(2, "unable to get localtime");
        return -EINVAL;
    }
    Result &r = resultOf(s);
    const uint32_t words[11] = {
        static_cast<uint32_t>(tm.tm_sec),  static_cast<uint32_t>(tm.tm_min),
        static_cast<uint32_t>(tm.tm_hour), static_cast<uint32_t>(tm.tm_mday),
        static_cast<uint32_t>(tm.tm_mon),  static_cast<uint32_t>(tm.tm_year),
        static_cast<uint32_t>(tm.tm_wday), static_cast<uint32_t>(tm.tm_yday),
        static_cast<uint32_t>(tm.tm_isdst), static_cast<uint32_t>(tm.tm_gmtoff), 0};
    for (size_t i = 0; i < 11; ++i)
        putWord(r.localtime + 4 * i, words[i]);
    r.localtimeLength = kRecordSize;
    return 0;
}

bool served(const char *path)
{
    uint32_t id;
    return kFixed.find(path) != nullptr || requestOf(path, &id) != None;
}

extern "C" {

int status_getattr(const char *path, struct stat *st)
{
    if (kFixed.getattr(path, st) == 0)
        return 0;
    uint32_t id;
    if (requestOf(path, &id) == None)
        return -ENOENT;
    // A request file is a regular file whose size is the current result of the slot with that id.
    box::FixedEntry row{path, 1, S_IFREG | 0666, resultSize(slots().findId(id))};
    box::FixedTable::attributes(row, st);
    return 0;
}

int status_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return status_getattr(path, st);
}

int status_access(const char *path, int)
{
    return served(path) ? 0 : -ENOENT;
}

int status_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                   struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/status") == 0)
        return kFixed.listDirectory(buf, filler);
    // A request directory lists its active numbered requests by id.
    std::string probe = std::string(path) + "/0";
    uint32_t id;
    // Appending "/0" turns the directory into a request path, so requestOf yields the kind it
    // holds; "/host/status/get" gives Get.
    Kind kind = requestOf(probe.c_str(), &id);
    if (kind == None || kFixed.find(path) == nullptr)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (Slot &s : slots().slots()) {
        // Skips free slots (handle 0), unnumbered requests (id 0) and slots of another kind, so
        // each directory lists only its own numbered requests.
        if (s.handle == 0 || s.id == 0 || s.kind != kind)
            continue;
        struct stat st;
        box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, resultSize(&s)}, &st);
        filler(buf, std::to_string(s.id).c_str(), &st, 0);
    }
    return 0;
}

int status_open(const char *path, struct fuse_file_info *fi)
{
    uint32_t id;
    Kind kind = requestOf(path, &id);
    if (kind == None)
        return -ENOENT;
    // Marked non-seekable because read and write accept only offset 0.
    fi->nonseekable = 1;
    // Reopening an id joins the existing slot, so a later open can read what an earlier write
    // produced. Only a new id takes a slot, and -ENOENT follows when take yields none.
    Slot *s = slots().findId(id);
    if (s == nullptr) {
        s = slots().take(id, kind);
        if (s == nullptr)
            return -ENOENT;
    }
    fi->fh = s->handle;
    return 0;
}

int status_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return status_open(path, fi);
}

int status_write(const char *path, const char *buf, size_t size, off_t offset,
                 struct fuse_file_info *fi)
{
    // The checks run in order: command offset, the open handle, the path's kind, then the slot by
    // id. Returning size reports the whole write as taken, although only its first 31 bytes form
    // the argument.
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    if (slotOfOpen(fi) == nullptr)
        return -ENOENT;
    uint32_t id = 0;
    Kind kind = requestOf(path, &id);
    if (kind == None) {
        host_log(2, "invalid path");
        return -ENOENT;
    }
    Slot *s = slotOfId(id);
    if (s == nullptr)
        return -ENOENT;
    if (kind == Localtime) {
        rc = convertLocaltime(s, id, buf, size);
        return rc != 0 ? rc : static_cast<int>(size);
    }
    // The argument reaches the tool as one word, whatever it holds.
    const std::string arg = argumentOf(buf, size);
    if (kind == Get) {
        // "summary" selects the summary form; any other word is passed after "-s".
        box::Argv argv = arg == "summary" ? box::Argv{"cli", "status", "summary"}
                                          : box::Argv{"cli", "status", "-s", arg};
        rc = collect(s, argv, "status");
    } else {
        host_log(4, "going to run network scan on '%s'", arg.c_str());
        rc = collect(s, box::Argv{"cli", "scan", "-s", arg}, "scan");
    }
    return rc != 0 ? rc : static_cast<int>(size);
}

int status_read(const char *path, char *buf, size_t size, off_t offset,
                struct fuse_file_info *fi)
{
    // The whole result must come in one read; a buffer smaller than the result gets only its head.
    if (offset != 0) {
        host_log(2, "offset > 0 not handled");
        return -EINVAL;
    }
    if (slotOfOpen(fi) == nullptr)
        return -ENOENT;
    // The entire buffer is zeroed, so every byte past the result reads as zero.
    std::memset(buf, 0, size);
    uint32_t id = 0;
    Kind kind = requestOf(path, &id);
    if (kind == None)
        return -ENOENT;
    Slot *s = slotOfId(id);
    if (s == nullptr)
        return -ENOENT;
    Result &r = resultOf(s);
    if (kind == Localtime) {
        size_t n = r.localtimeLength < size ? r.localtimeLength : size;
        std::memcpy(buf, r.localtime, n);
        return static_cast<int>(n);
    }
    size_t n = r.output.size() < size ? r.output.size() : size;
    std::memcpy(buf, r.output.data(), n);
    return static_cast<int>(n);
}

int status_unlink(const char *path)
{
    uint32_t id;
    if (requestOf(path, &id) == None)
        return -ENOENT;
    // Releasing the slot also deletes its Result through dropResult.
    slots().release(slots().findId(id));
    return 0;
}

// Closing keeps the slot and its result; here only unlink gives the slot back.
int status_release(const char *, struct fuse_file_info *)
{
    return 0;
}

// Accepted and ignored, because each write replaces the result anyway.
int status_truncate(const char *, off_t)
{
    return 0;
}

int status_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    // Zeroing leaves every unset operation null, which FUSE treats as not supported.
    std::memset(&o, 0, sizeof o);
    o.getattr = status_getattr;
    o.fgetattr = status_fgetattr;
    o.access = status_access;
    o.readdir = status_readdir;
    o.open = status_open;
    o.create = status_create;
    o.read = status_read;
    o.write = status_write;
    o.unlink = status_unlink;
    o.release = status_release;
    o.truncate = status_truncate;
    o.utimens = status_utimens;
    return o;
}

struct fuse_operations status_ops = makeOps();

} // namespace

void status_setup(void)
{
    register_handler("/host/status", &status_ops, "status");
}
