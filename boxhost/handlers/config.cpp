// The configuration handler, "/host/config": keys read and written through the
// configuration daemon, and the summary of the user configuration. Every open holds a
// slot (sequence handle) with its own daemon connection; a numbered get file keeps its
// value until it is read once.
#include "boxhost.h"
#include "config_set.h"
#include "handlers.h"
#include "kit.h"
#include "vgutils_configd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using box::Slot;

// The summary's path, passed through vg_path before each stat and open.
constexpr const char *kSummary = "/etc/config/user-config.cfg";
// The directory of numbered get files: isGetFile accepts only one name level below it, and
// config_readdir lists its active slots.
constexpr const char *kGetDir = "/host/config/get";

// The state of one slot: a daemon connection held for the slot's life, and the two-entry buffer
// that configd_get fills and config_read hands out.
struct Request {
    configd_connection *conn = nullptr;
    configd_query query[2] = {}; // the key and value of a get, then the empty end entry
};

// The release hook of the slot table. It closes the connection, frees the Request and clears data,
// so slotOfOpen and slotOfId reject the slot from then on.
void dropRequest(Slot *s)
{
    Request *r = static_cast<Request *>(s->data);
    if (r != nullptr)
        configd_close(r->conn);
    delete r;
    s->data = nullptr;
}

box::SlotTable &slots()
{
    // Never destroyed: slots may hold connections and buffers until the process ends.
    static box::SlotTable &t = *[] {
        // onRelease ties dropRequest to every release, so each path that frees a slot also closes
        // its connection.
        auto *table = new box::SlotTable(10, 10, box::SlotTable::Handle::Sequence);
        table->onRelease(dropRequest);
        return table;
    }();
    return t;
}

Request *requestOf(Slot *s)
{
    return static_cast<Request *>(s->data);
}

// Gives getattr a live size for the summary. A failing stat gives 0, so the summary still lists as
// an empty file.
uint32_t summarySize()
{
    struct stat st;
    if (::stat(vg_path(kSummary), &st) != 0)
        return 0;
    return static_cast<uint32_t>(st.st_size);
}

// Example: "/host/config/get/7" passes with the id box::requestId yields. "/host/config/get/"
// (empty name), "/host/config/getx/1" and "/host/config/get/1/2" fail. A name that requestId
// rejects still counts as a get file, with id 0.
bool isGetFile(const char *path, uint32_t *id)
{
    size_t n = std::strlen(kGetDir);
    if (std::strncmp(path, kGetDir, n) != 0 || path[n] != '/' || path[n + 1] == '\0' ||
        std::strchr(path + n + 1, '/') != nullptr)
        return false;
    if (!box::requestId(path, kGetDir, id))
        *id = 0;
    return true;
}

// The size that getattr and readdir report: the stored value's length, or 0 with no slot and again
// 0 once config_read has cleared the query.
uint32_t valueSize(Slot *s)
{
    if (s == nullptr || requestOf(s) == nullptr)
        return 0;
    return static_cast<uint32_t>(std::strlen(requestOf(s)->query[0].value));
}

Slot *slotOfOpen(struct fuse_file_info *fi)
{
    Slot *s = slots().findHandle(fi->fh);
    if (s == nullptr || requestOf(s) == nullptr) {
        host_log(2, "request not found");
        return nullptr;
    }
    return s;
}

Slot *slotOfId(uint32_t id)
{
    Slot *s = slots().findId(id);
    if (s == nullptr || requestOf(s) == nullptr) {
        host_log(2, "request with getid %lu not found", static_cast<unsigned long>(id));
        return nullptr;
    }
    return s;
}

// Trims only space, tab, CR and LF at both ends. All-blank input gives the empty string.
std::string stripped(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int setKeys(Slot *s, const char *buf, size_t size)
{
    box::ConfigPairs pairs;
    const char *error = nullptr;
    int rc = box::parseConfigSet(buf, size, &pairs, &error);
    if (rc != 0) {
        host_log(2, "%s", error);
        return rc;
    }
    // One entry more than the pairs: the zeroed last entry ends the list that configd_set reads.
    std::vector<configd_query> queries(pairs.size() + 1);
    std::memset(queries.data(), 0, queries.size() * sizeof(configd_query));
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::snprintf(queries[i].key, sizeof queries[i].key, "%s", pairs[i].first.c_str());
        std::snprintf(queries[i].value, sizeof queries[i].value, "%s", pairs[i].second.c_str());
        // Values may be passwords or PINs, and scripts read the log back: the key only.
        host_log(0, "setting config: %s=%s", pairs[i].first.c_str(), "********");
    }
    if (configd_set(requestOf(s)->conn, queries.data()) != 0) {
        host_log(2, "unable to tell configd");
        return -ENOENT;
    }
    // The whole write counts as taken, although the parser read only up to the first line feed.
    return static_cast<int>(size);
}

int queryKey(uint32_t id, const char *buf, size_t size)
{
    Slot *s = slotOfId(id);
    if (s == nullptr)
        return -ENOENT;
    Request *r = requestOf(s);
    std::memset(r->query, 0, sizeof r->query);
    // At most 255 bytes of the write form the key. Passing c_str() to stripped cuts it at the
    // first NUL, then white space is trimmed, so "name\n" asks for "name".
    std::string key(buf, size < 255 ? size : 255);
    key = stripped(key.c_str());
    std::snprintf(r->query[0].key, sizeof r->query[0].key, "%s", key.c_str());
    // A blank key fails before the daemon is asked. On either failure the query is zeroed, so the
    // get file reads and stats as empty.
    if (key.empty() || configd_get(r->conn, r->query) != 0) {
        std::memset(r->query, 0, sizeof r->query);
        host_log(2, "unable to query configd");
        return -ENOENT;
    }
    // The value is trimmed in place, so " on\n" is stored, sized and read as "on".
    std::string value = stripped(r->query[0].value);
    std::snprintf(r->query[0].value, sizeof r->query[0].value, "%s", value.c_str());
    return static_cast<int>(size);
}

int readSummary(char *buf, size_t size)
{
    // The router's settings file, read as every settings file is (see open_regular): a
    // regular file only, and nothing waited on. A read that fails or would wait makes it a
    // file that cannot be opened, whatever came before that read.
    FILE *f = fopen_regular(vg_path(kSummary), "r");
    if (f == nullptr) {
        host_log(2, "cannot open summary");
        return -ENOENT;
    }
    // config_read zeroed buf, and copying stops at size-1 bytes, so the text stays NUL-terminated.
    // Example: size 10 with lines "a=1\n" and "bb=22\n": 4 bytes, then 5 of the 6, used 9, the
    // loop ends and 9 is returned.
    size_t used = 0;
    char line[256];
    while (size > 0 && used < size - 1 && std::fgets(line, sizeof line, f) != nullptr &&
           !std::ferror(f)) {
        size_t n = std::strlen(line);
        if (n > size - 1 - used)
            n = size - 1 - used;
        std::memcpy(buf + used, line, n);
        used += n;
    }
    // Checked again after the loop because fgets returns nullptr on both end of file and error.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        // Clears the bytes already copied, so a failed read hands back nothing.
        std::memset(buf, 0, used);
        host_log(2, "cannot open summary");
        return -ENOENT;
    }
    return static_cast<int>(used);
}

extern "C" {

int config_getattr(const char *path, struct stat *st)
{
    static const box::FixedEntry rows[] = {
        box::dirEntry("/host/config"),
        box::dirEntry("/host/config/get"),
        {"/host/config/set", 1, S_IFREG | 0222, 0},
        {"/host/config/summary", 1, S_IFREG | 0444, 0},
    };
    static const box::FixedTable fixed(rows, 4);
    // The fixed rows answer first; of them only the summary gets a live size.
    if (fixed.getattr(path, st) == 0) {
        if (std::strcmp(path, "/host/config/summary") == 0)
            st->st_size = summarySize();
        return 0;
    }
    uint32_t id;
    // Every well-formed get name exists, whether or not a slot holds it, so a script can open
    // "get/<n>" before any request has that id.
    if (!isGetFile(path, &id))
        return -ENOENT;
    Slot *s = slots().findId(id);
    uint32_t size = valueSize(s);
    if (s != nullptr)
        host_log(4, "found get request with getid %lu (size %d)", static_cast<unsigned long>(id),
                 static_cast<int>(size));
    box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, size}, st);
    return 0;
}

int config_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return config_getattr(path, st);
}

int config_access(const char *path, int)
{
    struct stat st;
    return config_getattr(path, &st) == 0 ? 0 : -ENOENT;
}

int config_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                   struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/config") == 0) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        static const char *const names[] = {"get", "set", "summary"};
        for (const char *n : names) {
            struct stat st;
            // Each entry carries the attributes getattr gives, so the summary lists with its
            // current size.
            config_getattr((std::string("/host/config/") + n).c_str(), &st);
            filler(buf, n, &st, 0);
        }
        return 0;
    }
    if (std::strcmp(path, kGetDir) != 0)
        return -ENOENT;
    // The active numbered get requests, by id.
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (Slot &s : slots().slots()) {
        // Handle 0 marks a free slot. Id 0 slots belong to unnumbered opens of set and summary,
        // which are not get files.
        if (s.handle == 0 || s.id == 0)
            continue;
        struct stat st;
        box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, valueSize(&s)}, &st);
        filler(buf, std::to_string(s.id).c_str(), &st, 0);
    }
    return 0;
}

int config_open(const char *path, struct fuse_file_info *fi)
{
    uint32_t id = 0;
    struct stat st;
    // Only what getattr knows can be opened, and never a directory.
    if (config_getattr(path, &st) != 0 || S_ISDIR(st.st_mode))
        return -ENOENT;
    fi->nonseekable = 1;
    // set, summary and a get name without a usable number all share id 0.
    if (!isGetFile(path, &id))
        id = 0;
    // An open of a numbered get file joins the slot that already has its id. The open that writes
    // the key and a later one that reads the value then reach the same Request.
    Slot *s = slots().findId(id);
    if (s == nullptr) {
        s = slots().take(id, 0);
        if (s == nullptr)
            return -ENOENT;
        Request *r = new Request;
        r->conn = configd_open();
        // data is set before the connection is checked, so release runs dropRequest on this
        // Request too.
        s->data = r;
        if (r->conn == nullptr) {
            host_log(2, "unable to open configd");
            slots().release(s);
            return -ENOENT;
        }
    }
    // config_write, config_read and config_release find the slot again by this handle.
    fi->fh = s->handle;
    return 0;
}

int config_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return config_open(path, fi);
}

int config_write(const char *path, const char *buf, size_t size, off_t offset,
                 struct fuse_file_info *fi)
{
    // A nonzero result from commandOffset ends the write with that result.
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    Slot *s = slotOfOpen(fi);
    if (s == nullptr)
        return -ENOENT;
    if (std::strcmp(path, "/host/config/set") == 0)
        return setKeys(s, buf, size);
    uint32_t id;
    // An id 0 slot holds no value to read back, so only numbered get files take a key.
    if (isGetFile(path, &id) && id != 0)
        return queryKey(id, buf, size);
    host_log(2, "unknown file %s", path);
    return -ENOENT;
}

int config_read(const char *path, char *buf, size_t size, off_t offset,
                struct fuse_file_info *fi)
{
    if (offset != 0) {
        host_log(2, "offset > 0 not handled");
        return -EINVAL;
    }
    if (slotOfOpen(fi) == nullptr)
        return -ENOENT;
    // Zeroed first: readSummary relies on it for the final NUL.
    std::memset(buf, 0, size);
    if (std::strcmp(path, "/host/config/summary") == 0)
        return readSummary(buf, size);
    uint32_t id;
    if (!isGetFile(path, &id) || id == 0)
        return -ENOENT;
    // The value is found by the path's id, not by the open's handle, so any open of that get file
    // can read it.
    Slot *s = slotOfId(id);
    if (s == nullptr)
        return -ENOENT;
    Request *r = requestOf(s);
    size_t n = std::strlen(r->query[0].value);
    // A value longer than the buffer is cut to its size.
    if (n > size)
        n = size;
    std::memcpy(buf, r->query[0].value, n);
    // Read once: the next read finds nothing.
    std::memset(r->query, 0, sizeof r->query);
    return static_cast<int>(n);
}

int config_release(const char *, struct fuse_file_info *fi)
{
    Slot *s = slots().findHandle(fi->fh);
    // Only id 0 slots end with their open. Numbered get slots stay until config_unlink, so the
    // value outlives the open that asked for it.
    if (s != nullptr && s->id == 0)
        slots().release(s);
    return 0;
}

int config_unlink(const char *path)
{
    uint32_t id;
    if (!isGetFile(path, &id))
        return -ENOENT;
    // Releasing the slot closes its connection through dropRequest.
    slots().release(slots().findId(id));
    return 0;
}

// Accepted and does nothing, so truncating opens of these files do not fail.
int config_truncate(const char *, off_t)
{
    return 0;
}

int config_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

// Operations not set stay null after the memset, and FUSE treats them as not provided.
struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = config_getattr;
    o.fgetattr = config_fgetattr;
    o.access = config_access;
    o.readdir = config_readdir;
    o.open = config_open;
    o.create = config_create;
    o.read = config_read;
    o.write = config_write;
    o.unlink = config_unlink;
    o.release = config_release;
    o.truncate = config_truncate;
    o.utimens = config_utimens;
    return o;
}

struct fuse_operations config_ops = makeOps();

} // namespace

void config_setup(void)
{
    // Every path under "/host/config" is routed to config_ops.
    register_handler("/host/config", &config_ops, "config");
}
