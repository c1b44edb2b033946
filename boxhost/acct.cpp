// Size accounting of the sandbox: one entry per file, directory, link and name with its
// size, filled by a scan at start-up and kept current by the sandbox operations. The
// record, not the file system, decides whether a change may grow the sandbox. Each entry
// costs a node charge; the data of a node on disk is charged once, with its first name
// in the record, and given back with its last.
#include "boxhost.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using NodeKey = std::pair<uint64_t, uint64_t>; // device, inode

list_node g_list = LIST_NODE_INIT(g_list);
uint64_t g_used = 0;
uint32_t g_limit = 0;
char g_prefix[BOX_PATH_MAX] = "";
size_t g_prefixLen = 0;
size_t g_count = 0;
// Names in the record of every node on disk.
std::map<NodeKey, unsigned> g_names;

unsigned long kb(uint64_t bytes)
{
    return static_cast<unsigned long>(bytes >> 10);
}

struct acct_entry *entryOf(list_node *n)
{
    return reinterpret_cast<struct acct_entry *>(n);
}

NodeKey keyOf(const struct acct_entry *e)
{
    return NodeKey(e->dev, e->ino);
}

// Data bytes of a node as the record counts them: a directory by the blocks the file
// system gave it (it grows with its names), anything else by its size.
uint64_t dataSize(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return static_cast<uint64_t>(st.st_blocks) * 512u;
    return static_cast<uint64_t>(st.st_size);
}

// Whether the node of e has another name in the record.
bool shared(const struct acct_entry *e)
{
    auto it = g_names.find(keyOf(e));
    return it != g_names.end() && it->second > 1;
}

void dropEntry(struct acct_entry *e)
{
    auto it = g_names.find(keyOf(e));
    g_used -= BOX_NODE_COST;
    if (it == g_names.end() || --it->second == 0) {
        g_used -= e->size;
        if (it != g_names.end())
            g_names.erase(it);
    }
    host_log(5, "removing '%s' with size %lu (%lu kB used)", e->path,
             static_cast<unsigned long>(e->size), kb(g_used));
    list_del(&e->link);
    std::free(e->path);
    std::free(e);
    --g_count;
}

void logResize(const struct acct_entry *e, uint64_t old, uint64_t size)
{
    if (size >= old)
        host_log(5, "increased '%s' by %lu (%lu kB used)", e->path,
                 static_cast<unsigned long>(size - old), kb(g_used));
    else
        host_log(5, "decreased '%s' by %lu (%lu kB used)", e->path,
                 static_cast<unsigned long>(old - size), kb(g_used));
}

// The node's data changed to size: charged once, every name of it learns the new size.
void resize(struct acct_entry *e, uint64_t size)
{
    const uint64_t old = e->size;
    g_used = g_used - old + size;
    e->size = size;
    logResize(e, old, size);
    if (!shared(e))
        return;
    for (list_node *n = g_list.next; n != &g_list; n = n->next) {
        struct acct_entry *o = entryOf(n);
        if (o != e && o->dev == e->dev && o->ino == e->ino) {
            o->size = size;
            logResize(o, old, size);
        }
    }
}

// Another name of the node in the record, or none.
const struct acct_entry *siblingOf(const struct stat &st)
{
    const NodeKey key(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    if (g_names.count(key) == 0)
        return nullptr;
    for (list_node *n = g_list.next; n != &g_list; n = n->next) {
        if (keyOf(entryOf(n)) == key)
            return entryOf(n);
    }
    return nullptr;
}

struct acct_entry *addRelative(const char *rel, const struct stat &st)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        return e;
    // A further name of a node costs its node charge only; it shares the node's size
    // as the record has it (an update brings all names in line with the disk).
    const struct acct_entry *sibling = siblingOf(st);
    const uint64_t size = sibling != nullptr ? sibling->size : dataSize(st);
    const uint64_t charge = BOX_NODE_COST + (sibling != nullptr ? 0 : size);
    if (g_used + charge > g_limit) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
        return nullptr;
    }
    e = static_cast<struct acct_entry *>(zalloc(sizeof *e));
    char *copy = e != nullptr ? ::strdup(rel) : nullptr;
    if (copy == nullptr) {
        std::free(e);
        host_log(2, "no mem");
        return nullptr;
    }
    e->path = copy;
    e->size = size;
    e->mode = st.st_mode;
    e->dev = static_cast<uint64_t>(st.st_dev);
    e->ino = static_cast<uint64_t>(st.st_ino);
    list_add_tail(&e->link, &g_list);
    ++g_names[keyOf(e)];
    g_used += charge;
    ++g_count;
    host_log(5, "added '%s' with size %lu (total %lu kB)", e->path,
             static_cast<unsigned long>(e->size), kb(g_used));
    return e;
}

int updateEntry(const char *rel, const char *sbpath, bool force)
{
    struct stat st;
    if (::lstat(sbpath, &st) != 0) {
        host_log(2, "lstat on '%s' failed", sbpath);
        return -EINVAL;
    }
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr && (e->dev != static_cast<uint64_t>(st.st_dev) ||
                         e->ino != static_cast<uint64_t>(st.st_ino))) {
        // Another node took the name: the old one's charge goes with its name.
        dropEntry(e);
        e = nullptr;
    }
    if (e == nullptr) {
        if (force)
            return 0;
        e = addRelative(rel, st);
        if (e == nullptr) {
            host_log(2, "unable to add '%s'", rel);
            return -ENOSPC;
        }
        // A further name of a node changed behind the record's back: all its names follow.
        if (e->size != dataSize(st))
            resize(e, dataSize(st));
        return 0;
    }
    const uint64_t size = dataSize(st);
    if (!force && size > e->size && g_used + (size - e->size) > g_limit) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
        return -ENOSPC;
    }
    resize(e, size);
    e->mode = st.st_mode;
    return 0;
}

std::string childOf(const std::string &dir, const char *name)
{
    return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

// One directory on the way down: what is left to enter below it, and its identity (so
// that climbing back up through ".." is checked to land where it came from).
struct ScanLevel {
    std::string rel;
    std::vector<std::string> subdirs;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Moves the scan from the open directory fd to name in it (a subdirectory, or ".."): the
// level's identity is taken from it or, with check, must be what it is. false (logged,
// fd unchanged) when that fails.
bool enterDir(int &fd, const char *name, ScanLevel &level, bool check)
{
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 || ::fstat(next, &st) != 0 ||
        (check && (st.st_dev != level.dev || st.st_ino != level.ino))) {
        host_log(2, "unable to open '%s'", level.rel.c_str());
        if (next >= 0)
            ::close(next);
        return false;
    }
    ::close(fd);
    fd = next;
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    return true;
}

// Accounts the entries of the open directory fd (relative path rel) and notes its
// subdirectories in level. 0, -EINVAL or -ENOSPC.
int scanEntries(int fd, ScanLevel &level)
{
    int dupFd = ::dup(fd);
    DIR *d = dupFd >= 0 ? ::fdopendir(dupFd) : nullptr;
    if (d == nullptr) {
        if (dupFd >= 0)
            ::close(dupFd);
        host_log(2, "unable to open '%s'", level.rel.c_str());
        return -EINVAL;
    }
    int rc = 0;
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        const std::string child = childOf(level.rel, de->d_name);
        struct stat cst;
        if (::fstatat(fd, de->d_name, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
            host_log(2, "lstat on '%s' failed (%d)", child.c_str(), errno);
            continue;
        }
        if (addRelative(child.c_str(), cst) == nullptr) {
            host_log(2, "unable to add '%s'", child.c_str());
            rc = -ENOSPC;
            break;
        }
        if (S_ISDIR(cst.st_mode))
            level.subdirs.push_back(de->d_name);
    }
    ::closedir(d);
    return rc;
}

} // namespace

void acct_init(const char *sandbox, uint32_t limit)
{
    acct_clear();
    g_used = 0;
    g_limit = limit;
    std::snprintf(g_prefix, sizeof g_prefix, "%s", sandbox);
    g_prefixLen = std::strlen(g_prefix);
}

const char *acct_relative(const char *path)
{
    if (g_prefixLen > 0 && std::strncmp(path, g_prefix, g_prefixLen) == 0) {
        const char *rest = path + g_prefixLen;
        return *rest == '\0' ? "/" : rest;
    }
    return path;
}

struct acct_entry *acct_find(const char *rel)
{
    for (list_node *n = g_list.next; n != &g_list; n = n->next) {
        if (std::strcmp(entryOf(n)->path, rel) == 0)
            return entryOf(n);
    }
    return nullptr;
}

struct acct_entry *acct_add(const char *path, const struct stat *st)
{
    return addRelative(acct_relative(path), *st);
}

void acct_remove(const char *rel)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        dropEntry(e);
}

int acct_check_size(const char *rel, uint64_t newsize)
{
    struct acct_entry *e = acct_find(rel);
    // A name the record does not know yet comes with its node charge.
    uint64_t old = e != nullptr ? e->size : 0;
    uint64_t grow = newsize > old ? newsize - old : 0;
    if (e == nullptr)
        grow += BOX_NODE_COST;
    if (grow > 0 && g_used + grow > g_limit) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
        return -ENOSPC;
    }
    return 0;
}

int acct_update(const char *rel, const char *sbpath)
{
    return updateEntry(rel, sbpath, false);
}

void acct_refresh(const char *rel, const char *sbpath)
{
    updateEntry(rel, sbpath, true);
}

int acct_scan(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0) {
        host_log(2, "lstat on '%s' failed (%d)", path, errno);
        return -ENOENT;
    }
    if (acct_add(path, &st) == nullptr) {
        host_log(2, "unable to add '%s'", path);
        return -ENOSPC;
    }
    if (!S_ISDIR(st.st_mode))
        return 0;
    // Depth first, with one directory open at a time: every entry is looked at relative
    // to its directory's descriptor, so neither the length of a path nor the depth of the
    // tree limits the scan. The way back up is "..", checked against the directory left.
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        host_log(2, "unable to open '%s'", path);
        return -EINVAL;
    }
    std::vector<ScanLevel> stack(1);
    stack[0].rel = acct_relative(path);
    stack[0].dev = st.st_dev;
    stack[0].ino = st.st_ino;
    int rc = scanEntries(fd, stack[0]);
    while (rc == 0 && !stack.empty()) {
        ScanLevel &top = stack.back();
        if (top.next < top.subdirs.size()) {
            const std::string name = top.subdirs[top.next++];
            ScanLevel below;
            below.rel = childOf(top.rel, name.c_str());
            if (!enterDir(fd, name.c_str(), below, false)) {
                rc = -EINVAL;
                break;
            }
            rc = scanEntries(fd, below);
            stack.push_back(std::move(below));
            continue;
        }
        stack.pop_back();
        if (stack.empty())
            break;
        if (!enterDir(fd, "..", stack.back(), true)) {
            rc = -EINVAL;
            break;
        }
    }
    ::close(fd);
    return rc;
}

void acct_rename(const char *from, const char *to)
{
    if (std::strcmp(from, to) == 0)
        return;
    // What stood at the target is gone from the disk (rename replaced it).
    for (list_node *n = g_list.next, *next; n != &g_list; n = next) {
        next = n->next;
        if (box_below(entryOf(n)->path, to) && !box_below(entryOf(n)->path, from))
            dropEntry(entryOf(n));
    }
    const size_t fromLen = std::strlen(from);
    for (list_node *n = g_list.next; n != &g_list; n = n->next) {
        struct acct_entry *e = entryOf(n);
        if (!box_below(e->path, from))
            continue;
        std::string moved = std::string(to) + (e->path + fromLen);
        char *copy = ::strdup(moved.c_str());
        if (copy == nullptr) {
            host_log(2, "no mem");
            continue;
        }
        host_log(5, "moved '%s' to '%s'", e->path, copy);
        std::free(e->path);
        e->path = copy;
    }
}

void acct_clear(void)
{
    while (g_list.next != &g_list)
        dropEntry(entryOf(g_list.next));
    g_names.clear();
    g_used = 0;
}

uint64_t acct_used(void)
{
    return g_used;
}

uint32_t acct_limit(void)
{
    return g_limit;
}

size_t acct_count(void)
{
    return g_count;
}

struct acct_entry *acct_first(void)
{
    return g_list.next == &g_list ? nullptr : entryOf(g_list.next);
}

struct acct_entry *acct_next(struct acct_entry *e)
{
    return e->link.next == &g_list ? nullptr : entryOf(e->link.next);
}
