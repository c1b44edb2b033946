// The page handler, "/host/page": scripts publish pages of the router's web interface.
// A registered page has a directory below "/var/run/sdk/pages" with its title and
// sub-menu; the web interface writes a visitor's request through the mount, the script
// answers, and a state per page orders the steps:
//   register (1) -> request written and closed (2) -> response written, "responded"
//   closed (3) -> "responded" unlinked (1).
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "page_fields.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Page directories live here on the router, under vg_path. They outlive this process; see
// page_count_earlier.
constexpr const char *kBase = "/var/run/sdk/pages";
// At most 32 pages can be registered at once; one more registration gets ENOMEM.
constexpr size_t kPages = 32;
// Directories of pages get this permission value (the web interface expects it).
constexpr mode_t kDirMode = 0x755;

// Free marks an unused slot, and changeState does the file cleanup that belongs to each state.
enum State : uint32_t { Free = 0, Idle = 1, Requested = 2, Answered = 3 };

// One slot per page, where id 0 means the slot is free. changed is the time of the last state
// change and serves as every timestamp of the page's entries. The two sizes hold each file's size
// as last seen after an append.
struct Page {
    uint32_t id = 0;
    uint32_t state = Free;
    time_t changed = 0;
    std::string requestFile;
    std::string responseFile;
    uint32_t requestSize = 0;
    uint32_t responseSize = 0;
};

Page g_pages[kPages];

std::string base()
{
    return vg_path(kBase);
}

// The directory is named by the id as eight upper-case hex digits, so id 42 gives ".../0000002A".
std::string pageDir(uint32_t id)
{
    char name[16];
    std::snprintf(name, sizeof name, "/%08X", id);
    return base() + name;
}

std::string hexName(uint32_t id)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08X", id);
    return name;
}

Page *findPage(uint32_t id)
{
    // Id 0 never matches, because it marks free slots.
    if (id == 0)
        return nullptr;
    for (Page &p : g_pages) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// "/host/page/<name>[/<file>]": the registered page whose "%08X" name is exactly <name>;
// file gets the rest ("" for the page directory itself).
Page *pageOfPath(const char *path, std::string *file)
{
    const char *prefix = "/host/page/";
    size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) != 0)
        return nullptr;
    std::string rest(path + n);
    size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    *file = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    uint32_t id;
    // The name must have exactly eight characters and read back identically through hexName, so
    // each id has one accepted spelling. A name that parses but formats differently is treated as
    // unknown.
    if (name.size() != 8 || !box::pageId(name, &id) || hexName(id) != name)
        return nullptr;
    return findPage(id);
}

void removeFile(const std::string &path)
{
    // The file is unlinked if it exists. The quota is updated for the path in either case, so its
    // record follows the file even when nothing was there.
    if (!path.empty() && ::access(path.c_str(), R_OK) == 0)
        ::unlink(path.c_str());
    if (!path.empty())
        box::fileQuota().update(path);
}

void changeState(Page *p, uint32_t state)
{
    // Entering the current state again does nothing, not even a timestamp change.
    if (p->state == state)
        return;
    host_log(4, "page %08X changed to state 0x%x", p->id, state);
    p->state = state;
    switch (state) {
    // Free drops both files and the id, which makes the slot reusable; callers then also reset the
    // slot's other fields.
    case Free:
        removeFile(p->requestFile);
        removeFile(p->responseFile);
        p->requestSize = p->responseSize = 0;
        p->id = 0;
        break;
    // Idle drops both files, so the next request starts empty.
    case Idle:
        removeFile(p->requestFile);
        removeFile(p->responseFile);
        p->requestSize = p->responseSize = 0;
        p->changed = ::time(nullptr);
        break;
    case Requested:
        p->changed = ::time(nullptr);
        break;
    // Answered drops only the request. The response stays until "responded" is unlinked, which
    // returns the page to Idle.
    case Answered:
        removeFile(p->requestFile);
        p->requestSize = 0;
        p->changed = ::time(nullptr);
        break;
    }
}

// Deletes a page directory with the files this handler puts there.
void removePageDir(uint32_t id)
{
    const std::string dir = pageDir(id);
    // Only the four names this handler uses are removed. rmdir fails if anything else is in the
    // directory, and the directory then stays in place.
    for (const char *f : {"title", "submenu", "request", "response"})
        ::unlink((dir + "/" + f).c_str());
    ::rmdir(dir.c_str());
    box::fileQuota().dropBelow(dir);
}

bool writeLine(const std::string &path, const std::string &text)
{
    // O_TRUNC replaces an earlier value and O_NOFOLLOW refuses a link in the file's place. A short
    // write counts as failure.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        host_log(2, "cannot open '%s'", path.c_str());
        return false;
    }
    const std::string line = text + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

int registerPage(uint32_t id, const std::string &title, const std::string &submenu)
{
    if (id == 0) {
        host_log(2, "invalid page ID");
        return -EINVAL;
    }
    const std::string b = base();
    // The base directory is created on the first registration if it cannot be read.
    if (::access(b.c_str(), R_OK) != 0 && ::mkdir(b.c_str(), kDirMode) != 0) {
        host_log(2, "unable to create '%s'", b.c_str());
        return -EINVAL;
    }
    const std::string dir = pageDir(id);
    struct stat st;
    // Any existing entry at the page's path, including a link, blocks the id.
    if (::lstat(dir.c_str(), &st) == 0) {
        host_log(2, "page with id %08X already exists", id);
        return -EINVAL;
    }
    if (::mkdir(dir.c_str(), kDirMode) != 0) {
        host_log(2, "unable to create '%s'", dir.c_str());
        return -EINVAL;
    }
    Page *p = nullptr;
    for (Page &q : g_pages) {
        if (q.id == 0) {
            p = &q;
            break;
        }
    }
    if (p == nullptr) {
        host_log(2, "max. pages reached");
        // No directory without a page: it would block this id until removed by hand.
        removePageDir(id);
        return -ENOMEM;
    }
    *p = Page();
    // The slot was reset just before, so no sizes or file names of an earlier page remain.
    p->id = id;
    p->requestFile = dir + "/request";
    p->responseFile = dir + "/response";
    // If the title or submenu cannot be written, the directory is removed and the slot released
    // again, so a failed registration leaves neither behind.
    if (!writeLine(dir + "/title", title) || !writeLine(dir + "/submenu", submenu)) {
        removePageDir(id);
        changeState(p, Free);
        *p = Page();
        return -EINVAL;
    }
    // Moving from Free to Idle also stamps the page's time.
    changeState(p, Idle);
    host_log(4, "registered page %08X (title '%s', submenu '%s')", id, title.c_str(),
             submenu.c_str());
    return 0;
}

int unregisterPage(uint32_t id)
{
    if (id == 0) {
        host_log(2, "invalid page ID");
        return -EINVAL;
    }
    Page *p = findPage(id);
    // An id with no slot is still accepted and its directory is removed anyway. This also clears a
    // directory left behind from an earlier run.
    if (p != nullptr) {
        changeState(p, Free);
        *p = Page();
    }
    removePageDir(id);
    ::rmdir(base().c_str()); // only when empty
    host_log(4, "unregistered page %08X", id);
    return 0;
}

std::string textOf(const char *buf, size_t size)
{
    // The text stops at the first NUL byte, so "abc\0def" becomes "abc".
    return std::string(buf, size).c_str();
}

bool idField(const std::string &text, std::string *value)
{
    // The id value is limited to 63 characters and trimmed of spaces, tabs and carriage returns at
    // both ends, so " 0000002A\r" becomes "0000002A". An all-blank value becomes empty.
    if (!box::pageField(text, "id", 63, value))
        return false;
    size_t b = value->find_first_not_of(" \t\r");
    size_t e = value->find_last_not_of(" \t\r");
    *value = b == std::string::npos ? std::string() : value->substr(b, e - b + 1);
    return true;
}

int doRegister(const char *buf, size_t size)
{
    const std::string text = textOf(buf, size);
    std::string id, title, submenu;
    // All three fields are required; title and submenu are each limited to 255 characters.
    if (!idField(text, &id) || !box::pageField(text, "title", 255, &title) ||
        !box::pageField(text, "submenu", 255, &submenu)) {
        host_log(2, "bogus registration");
        return -EINVAL;
    }
    uint32_t value;
    // A missing field gives EINVAL, an id that box::pageId rejects gives ENOENT, and success
    // reports the whole write as consumed.
    if (!box::pageId(id, &value))
        return -ENOENT;
    int rc = registerPage(value, title, submenu);
    return rc != 0 ? rc : static_cast<int>(size);
}

int doUnregister(const char *buf, size_t size)
{
    const std::string text = textOf(buf, size);
    std::string id;
    if (!idField(text, &id)) {
        host_log(2, "bogus unregistration");
        return -EINVAL;
    }
    uint32_t value;
    if (!box::pageId(id, &value))
        return -ENOENT;
    int rc = unregisterPage(value);
    return rc != 0 ? rc : static_cast<int>(size);
}

// Appends to a page's request or response file: what the write returned, or -ENOSPC when
// the file would pass the quota (nothing written); the size becomes the file's size.
int appendTo(const std::string &file, const char *buf, size_t size, uint32_t *fileSize)
{
    // Asked before the file is made, so that a refused first write leaves none.
    int rc = box::fileQuota().check(file, static_cast<uint64_t>(*fileSize) + size);
    // With 100 bytes recorded and a 50-byte write, the quota is checked for 150. Any nonzero
    // answer is passed back unchanged.
    if (rc != 0)
        return rc;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        host_log(2, "cannot open '%s'", file.c_str());
        return -ENOENT;
    }
    int n = box::quotaWrite(file, fd, buf, size, 0, true);
    struct stat st;
    // The size is taken from fstat after the write, even a partial one, so it matches the file
    // rather than the amount requested.
    if (::fstat(fd, &st) == 0)
        *fileSize = static_cast<uint32_t>(st.st_size);
    ::close(fd);
    return n;
}

int readFrom(const std::string &file, uint32_t have, char *buf, size_t size, off_t offset)
{
    // An offset at or past the recorded size is end of file, without opening anything. The
    // recorded size decides this, not the file on disk.
    if (offset >= static_cast<off_t>(have))
        return 0;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        host_log(2, "cannot open '%s'", file.c_str());
        return -ENOENT;
    }
    if (::lseek(fd, offset, SEEK_SET) < 0) {
        host_log(2, "cannot seek to offset %d in '%s'", static_cast<int>(offset), file.c_str());
        ::close(fd);
        return -EINVAL;
    }
    ssize_t n = ::read(fd, buf, size);
    int e = errno;
    ::close(fd);
    return n < 0 ? -e : static_cast<int>(n);
}

bool served(const char *path)
{
    // Only the path's length and its leading "/host/page" are checked here; which page or file the
    // path names is settled by pageOfPath.
    if (std::strlen(path) >= 512 || std::strncmp(path, "/host/page", 10) != 0) {
        host_log(2, "invalid path");
        return false;
    }
    return true;
}

void pageAttributes(const Page &p, uint32_t nlink, uint32_t mode, uint32_t size,
                    struct stat *st)
{
    // Attributes come from the fixed-table helper with an empty name; then all three times are set
    // to the page's last state change.
    box::FixedTable::attributes(box::FixedEntry{"", nlink, mode, size}, st);
    st->st_atime = st->st_mtime = st->st_ctime = p.changed;
}

extern "C" {

int page_getattr(const char *path, struct stat *st)
{
    // The root and the two command files have fixed attributes. Every other path must name a
    // registered page.
    static const box::FixedEntry rows[] = {
        box::dirEntry("/host/page"),
        {"/host/page/register", 1, S_IFREG | 0666, 4096},
        {"/host/page/unregister", 1, S_IFREG | 0666, 4096},
    };
    static const box::FixedTable fixed(rows, 3);
    if (!served(path))
        return -ENOENT;
    if (fixed.getattr(path, st) == 0)
        return 0;
    std::string file;
    Page *p = pageOfPath(path, &file);
    if (p == nullptr)
        return -ENOENT;
    // Sizes follow the state: the request shows its size only while Requested and the response
    // only while Answered, otherwise 0. "responded" has no file behind it, but it is reported so
    // the script can create, close and unlink it as a signal.
    if (file.empty())
        pageAttributes(*p, 2, S_IFDIR | 0755, 2048, st);
    else if (file == "request")
        pageAttributes(*p, 1, S_IFREG | 0444, p->state == Requested ? p->requestSize : 0, st);
    else if (file == "response")
        pageAttributes(*p, 1, S_IFREG | 0444, p->state == Answered ? p->responseSize : 0, st);
    else if (file == "responded")
        pageAttributes(*p, 1, S_IFREG | 0444, 0, st);
    else
        return -ENOENT;
    return 0;
}

int page_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return page_getattr(path, st);
}

int page_access(const char *path, int)
{
    struct stat st;
    // Access is granted for any path that exists; the mask is not consulted.
    return page_getattr(path, &st);
}

int page_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                 struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (std::strcmp(path, "/host/page") == 0) {
        filler(buf, ".", nullptr, 0);
        filler(buf, "..", nullptr, 0);
        for (const char *n : {"register", "unregister"}) {
            struct stat st;
            // Command-file attributes come from page_getattr, so the listing and stat agree.
            page_getattr((std::string("/host/page/") + n).c_str(), &st);
            filler(buf, n, &st, 0);
        }
        for (Page &p : g_pages) {
            if (p.id == 0)
                continue;
            struct stat st;
            pageAttributes(p, 2, S_IFDIR | 0755, 2048, &st);
            filler(buf, hexName(p.id).c_str(), &st, 0);
        }
        return 0;
    }
    std::string file;
    Page *p = pageOfPath(path, &file);
    if (p == nullptr || !file.empty())
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    struct stat st;
    // Inside a page directory the request and response are listed with their recorded sizes
    // whatever the state, and "responded" is not listed.
    pageAttributes(*p, 1, S_IFREG | 0666, p->requestSize, &st);
    filler(buf, "request", &st, 0);
    pageAttributes(*p, 1, S_IFREG | 0666, p->responseSize, &st);
    filler(buf, "response", &st, 0);
    return 0;
}

int page_open(const char *path, struct fuse_file_info *fi)
{
    if (!served(path))
        return -ENOENT;
    fi->nonseekable = 1;
    if (std::strcmp(path, "/host/page/register") == 0 ||
        std::strcmp(path, "/host/page/unregister") == 0)
        return 0;
    struct stat st;
    // Any other path must exist by page_getattr and must not be the root, so a page directory can
    // be opened but "/host/page" cannot.
    return page_getattr(path, &st) == 0 && std::strcmp(path, "/host/page") != 0 ? 0 : -ENOENT;
}

int page_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    // Creating is only opening. This lets the script create "responded", because page_getattr
    // already reports it for every registered page.
    return page_open(path, fi);
}

int page_write(const char *path, const char *buf, size_t size, off_t offset,
               struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    if (std::strcmp(path, "/host/page/register") == 0)
        return offset != 0 ? -EINVAL : doRegister(buf, size);
    if (std::strcmp(path, "/host/page/unregister") == 0)
        return offset != 0 ? -EINVAL : doUnregister(buf, size);
    std::string file;
    Page *p = pageOfPath(path, &file);
    if (p == nullptr) {
        host_log(2, "invalid page to write");
        return -ENOENT;
    }
    if (file == "request") {
        host_log(4, "writing request for %08X (offset %llu, size %ld, have %ld)", p->id,
                 static_cast<unsigned long long>(offset), static_cast<long>(size),
                 static_cast<long>(p->requestSize));
        // The request can be appended in any state. The offset is ignored, and data always goes to
        // the end of the file.
        return appendTo(p->requestFile, buf, size, &p->requestSize);
    }
    if (file == "response") {
        host_log(4, "writing response for %08X (offset %llu, size %ld, have %ld)", p->id,
                 static_cast<unsigned long long>(offset), static_cast<long>(size),
                 static_cast<long>(p->responseSize));
        // A response is taken only while a request is pending.
        if (p->state != Requested) {
            host_log(4, "page %08X has not been requested yet (state 0x%d)", p->id, p->state);
            return -EINVAL;
        }
        return appendTo(p->responseFile, buf, size, &p->responseSize);
    }
    host_log(2, "invalid page to write");
    return -ENOENT;
}

int page_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *)
{
    if (!served(path))
        return -ENOENT;
    std::string file;
    Page *p = pageOfPath(path, &file);
    if (p == nullptr) {
        host_log(2, "invalid page to read");
        return -ENOENT;
    }
    if (file == "request") {
        host_log(4, "reading request for %08X (offset %llu, size %ld, have %ld)", p->id,
                 static_cast<unsigned long long>(offset), static_cast<long>(size),
                 static_cast<long>(p->requestSize));
        int n = readFrom(p->requestFile, p->requestSize, buf, size, offset);
        if (n >= 0)
            host_log(4, "returning request (%d bytes)", n);
        return n;
    }
    if (file == "response") {
        host_log(4, "reading response for %08X (offset %llu, size %ld, have %ld)", p->id,
                 static_cast<unsigned long long>(offset), static_cast<long>(size),
                 static_cast<long>(p->responseSize));
        // Until the response is complete, reading it gives an empty result rather than an error.
        if (p->state != Answered) {
            host_log(2, "page %08X has not finished the response yet", p->id);
            return 0;
        }
        int n = readFrom(p->responseFile, p->responseSize, buf, size, offset);
        if (n >= 0)
            host_log(4, "returning response (%d bytes)", n);
        return n;
    }
    host_log(2, "invalid page to read");
    return -ENOENT;
}

int page_release(const char *path, struct fuse_file_info *)
{
    std::string file;
    // There is no served() check, but overlong paths are still kept from pageOfPath. Closing
    // anything that is not a page file does nothing.
    Page *p = std::strlen(path) < 512 ? pageOfPath(path, &file) : nullptr;
    if (p == nullptr)
        return 0;
    // Closing a non-empty request while Idle hands it to the script. Closing "responded" after a
    // non-empty response marks the answer ready. Any other close leaves the state as it is.
    if (file == "request" && p->state == Idle && p->requestSize != 0)
        changeState(p, Requested);
    else if (file == "responded" && p->state == Requested && p->responseSize != 0)
        changeState(p, Answered);
    return 0;
}

int page_unlink(const char *path)
{
    host_log(4, "running %s on %s", "page_unlink", path);
    if (!served(path))
        return -ENOENT;
    std::string file;
    Page *p = pageOfPath(path, &file);
    if (p == nullptr) {
        host_log(2, "invalid page to unlink");
        return -ENOENT;
    }
    // Unlinking "responded" after the answer is ready returns the page to Idle, which deletes both
    // files. Unlinking anything else under a page succeeds without effect.
    if (file == "responded" && p->state == Answered && p->responseSize != 0) {
        changeState(p, Idle);
        host_log(4, "response has been read");
    }
    return 0;
}

int page_truncate(const char *, off_t)
{
    // Truncation is accepted and ignored, so a writer that truncates before appending does not
    // fail.
    return 0;
}

int page_utimens(const char *, const struct timespec *)
{
    // Time changes are accepted and ignored as well.
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = page_getattr;
    o.fgetattr = page_fgetattr;
    o.access = page_access;
    o.readdir = page_readdir;
    o.open = page_open;
    o.create = page_create;
    o.read = page_read;
    o.write = page_write;
    o.unlink = page_unlink;
    o.release = page_release;
    o.truncate = page_truncate;
    o.utimens = page_utimens;
    return o;
}

struct fuse_operations page_ops = makeOps();

} // namespace

void page_setup(void)
{
    register_handler("/host/page", &page_ops, "page");
}

void page_count_earlier(void)
{
    // Page directories outlive boxhost: their requests and responses count until the
    // script unregisters the page.
    const std::string b = base();
    for (const std::string &name : box::directoryNames(b)) {
        uint32_t id;
        struct stat st;
        const std::string dir = b + "/" + name;
        // Only entries whose names are canonical eight-digit page ids and that are real
        // directories, not links, are counted; their request and response files are passed to the
        // quota.
        if (!box::pageId(name, &id) || hexName(id) != name || ::lstat(dir.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        for (const char *f : {"/request", "/response"})
            box::fileQuota().update(dir + f);
    }
}
