// Size accounting of the sandbox: one entry per file, directory, link and name with its
// size, filled by a scan at start-up and kept current by the sandbox operations. The
// record, not the file system, decides whether a change may grow the sandbox. Each entry
// costs a node charge; the data of a node on disk is charged once, with its first name
// in the record, and given back with its last. A name whose file was removed from the
// disk while boxhost holds it open stays in the record, held, until the file is closed.
//
// The record is a tree of names like the sandbox itself: a lookup walks the components of
// a path through each directory's index, a rename moves one entry, and neither the number
// of entries nor the length of the paths above an entry makes adding it dearer.
#include "boxhost.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

// The names below a directory, keyed by the entries' own name texts.
struct acct_children {
    std::unordered_map<std::string_view, struct acct_entry *> names;
};

namespace {

using NodeKey = std::pair<uint64_t, uint64_t>; // device, inode

struct NodeKeyHash {
    size_t operator()(const NodeKey &k) const
    {
        return std::hash<uint64_t>()(k.second * 0x9e3779b97f4a7c15ull ^ k.first);
    }
};

struct acct_entry *g_root = nullptr;
uint64_t g_used = 0;
uint32_t g_limit = 0;
char g_prefix[BOX_PATH_MAX] = "";
size_t g_prefixLen = 0;
size_t g_count = 0;
size_t g_held = 0; // entries whose name is gone from the disk while the file is open
// One name in the record of every node on disk (the others are on its ring).
std::unordered_map<NodeKey, struct acct_entry *, NodeKeyHash> g_nodes;

unsigned long kb(uint64_t bytes)
{
    return static_cast<unsigned long>(bytes >> 10);
}

// The accounting trace (level 5) names paths; they are built only when it is written.
bool tracing()
{
    return host_log_on(5) != 0;
}

// The entry's path relative to the sandbox, for log lines: cut where a line ends, so that
// naming an entry deep down costs no more than naming one at the top.
std::string pathOf(const struct acct_entry *e)
{
    if (e->parent == nullptr)
        return "/";
    std::vector<const struct acct_entry *> chain;
    for (; e->parent != nullptr; e = e->parent)
        chain.push_back(e);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend() && path.size() < BOX_PATH_MAX; ++it) {
        path += '/';
        path.append((*it)->name, std::min(std::strlen((*it)->name), size_t{BOX_PATH_MAX}));
    }
    return path;
}

NodeKey keyOf(const struct acct_entry *e)
{
    return NodeKey(e->dev, e->ino);
}

NodeKey keyOf(const struct stat &st)
{
    return NodeKey(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// Data bytes of a node as the record counts them: a directory by the blocks the file
// system gave it (it grows with its names), anything else by its size.
uint64_t dataSize(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return static_cast<uint64_t>(st.st_blocks) * 512u;
    return static_cast<uint64_t>(st.st_size);
}

struct acct_entry *childOf(const struct acct_entry *dir, std::string_view name)
{
    if (dir->children == nullptr)
        return nullptr;
    auto it = dir->children->names.find(name);
    return it != dir->children->names.end() ? it->second : nullptr;
}

void attach(struct acct_entry *dir, struct acct_entry *e)
{
    if (dir->children == nullptr)
        dir->children = new acct_children;
    dir->children->names.emplace(std::string_view(e->name), e);
    e->parent = dir;
}

void detach(struct acct_entry *e)
{
    struct acct_entry *dir = e->parent;
    if (dir == nullptr)
        return;
    dir->children->names.erase(std::string_view(e->name));
    if (dir->children->names.empty()) {
        delete dir->children;
        dir->children = nullptr;
    }
    e->parent = nullptr;
}

// Puts e on the ring of its node's names.
void joinNode(struct acct_entry *e)
{
    auto placed = g_nodes.emplace(keyOf(e), e);
    if (placed.second) {
        e->twin = e;
        return;
    }
    struct acct_entry *other = placed.first->second;
    e->twin = other->twin;
    other->twin = e;
}

// Takes e off its node's ring; true when it was the node's last name in the record.
bool leaveNode(struct acct_entry *e)
{
    auto it = g_nodes.find(keyOf(e));
    if (e->twin == e) {
        if (it != g_nodes.end() && it->second == e)
            g_nodes.erase(it);
        return true;
    }
    struct acct_entry *prev = e;
    while (prev->twin != e)
        prev = prev->twin;
    prev->twin = e->twin;
    if (it != g_nodes.end() && it->second == e)
        it->second = e->twin;
    e->twin = e;
    return false;
}

// Removes one entry that has no names below it.
void dropOne(struct acct_entry *e)
{
    g_used -= BOX_NODE_COST;
    if (leaveNode(e))
        g_used -= e->size;
    if (e->held)
        --g_held;
    if (tracing())
        host_log(5, "removing '%s' with size %lu (%lu kB used)", pathOf(e).c_str(),
                 static_cast<unsigned long>(e->size), kb(g_used));
    detach(e);
    if (e == g_root)
        g_root = nullptr;
    std::free(e->name);
    std::free(e);
    --g_count;
}

// Removes e and everything the record holds below it, the deepest names first.
void dropTree(struct acct_entry *e)
{
    std::vector<struct acct_entry *> stack(1, e);
    while (!stack.empty()) {
        struct acct_entry *top = stack.back();
        if (top->children != nullptr) {
            stack.push_back(top->children->names.begin()->second);
            continue;
        }
        stack.pop_back();
        dropOne(top);
    }
}

void logResize(const struct acct_entry *e, uint64_t old, uint64_t size)
{
    if (!tracing())
        return;
    if (size >= old)
        host_log(5, "increased '%s' by %lu (%lu kB used)", pathOf(e).c_str(),
                 static_cast<unsigned long>(size - old), kb(g_used));
    else
        host_log(5, "decreased '%s' by %lu (%lu kB used)", pathOf(e).c_str(),
                 static_cast<unsigned long>(old - size), kb(g_used));
}

// The node's data changed to size: charged once, every name of it learns the new size.
void resize(struct acct_entry *e, uint64_t size)
{
    const uint64_t old = e->size;
    g_used = g_used - old + size;
    struct acct_entry *o = e;
    do {
        o->size = size;
        logResize(o, old, size);
        o = o->twin;
    } while (o != e);
}

// A new entry named name for the node st describes, below dir (NULL: the sandbox itself).
// The limit is not checked with force (the node is on disk already and is counted).
struct acct_entry *addNode(struct acct_entry *dir, std::string_view name, const struct stat &st,
                           bool force)
{
    // A further name of a node costs its node charge only; it shares the node's size
    // as the record has it (an update brings all names in line with the disk).
    auto sibling = g_nodes.find(keyOf(st));
    const bool known = sibling != g_nodes.end();
    const uint64_t size = known ? sibling->second->size : dataSize(st);
    const uint64_t charge = BOX_NODE_COST + (known ? 0 : size);
    if (!force && g_used + charge > g_limit) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
        return nullptr;
    }
    auto *e = static_cast<struct acct_entry *>(zalloc(sizeof(struct acct_entry)));
    char *copy = e != nullptr ? ::strndup(name.data(), name.size()) : nullptr;
    if (copy == nullptr) {
        std::free(e);
        host_log(2, "no mem");
        return nullptr;
    }
    e->name = copy;
    e->size = size;
    e->mode = st.st_mode;
    e->dev = static_cast<uint64_t>(st.st_dev);
    e->ino = static_cast<uint64_t>(st.st_ino);
    if (dir != nullptr)
        attach(dir, e);
    else
        g_root = e;
    joinNode(e);
    g_used += charge;
    ++g_count;
    if (tracing())
        host_log(5, "added '%s' with size %lu (total %lu kB)", pathOf(e).c_str(),
                 static_cast<unsigned long>(e->size), kb(g_used));
    return e;
}

// The next component of a path at *p ("" at the end); *p moves past it.
std::string_view nextComponent(const char *&p)
{
    while (*p == '/')
        ++p;
    const char *start = p;
    while (*p != '\0' && *p != '/')
        ++p;
    return std::string_view(start, static_cast<size_t>(p - start));
}

// The entry of the directory at the first len bytes of rel; with make, directories the
// record lacks are added as the disk has them.
struct acct_entry *dirOf(const char *rel, size_t len, bool make)
{
    const std::string path(rel, len);
    if (g_root == nullptr) {
        struct stat st;
        if (!make || ::lstat(g_prefix, &st) != 0 || !S_ISDIR(st.st_mode) ||
            addNode(nullptr, "/", st, true) == nullptr)
            return nullptr;
    }
    struct acct_entry *e = g_root;
    const char *p = path.c_str();
    for (std::string_view name = nextComponent(p); !name.empty(); name = nextComponent(p)) {
        struct acct_entry *next = childOf(e, name);
        if (next == nullptr) {
            struct stat st;
            const std::string disk =
                std::string(g_prefix) + path.substr(0, static_cast<size_t>(p - path.c_str()));
            if (!make || ::lstat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return nullptr;
            next = addNode(e, name, st, true);
            if (next == nullptr)
                return nullptr;
        }
        e = next;
    }
    return e;
}

// Adds the entry of rel (its directories as the disk has them when the record lacks them);
// the existing entry when there is one.
struct acct_entry *addRelative(const char *rel, const struct stat &st, bool force)
{
    const char *slash = std::strrchr(rel, '/');
    const std::string_view name = slash != nullptr ? std::string_view(slash + 1) : rel;
    if (name.empty()) { // the sandbox itself
        if (g_root != nullptr)
            return g_root;
        return addNode(nullptr, "/", st, force);
    }
    const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - rel) : 0;
    struct acct_entry *dir = dirOf(rel, dirLen, true);
    if (dir == nullptr)
        return nullptr;
    struct acct_entry *e = childOf(dir, name);
    return e != nullptr ? e : addNode(dir, name, st, force);
}

int updateNode(const char *rel, const struct stat &st, bool force)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr && keyOf(e) != keyOf(st)) {
        // Another node took the name: the old one's charge goes with its name.
        dropTree(e);
        e = nullptr;
    }
    if (e == nullptr) {
        e = addRelative(rel, st, force);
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

int updateEntry(const char *rel, const char *sbpath, bool force)
{
    struct stat st;
    if (::lstat(sbpath, &st) != 0) {
        host_log(2, "lstat on '%s' failed", sbpath);
        return -EINVAL;
    }
    return updateNode(rel, st, force);
}

// One directory on the way down: its entry, the directories below it still to enter, and
// its identity (so that climbing back up through ".." is checked to land where it came
// from).
struct ScanLevel {
    struct acct_entry *dir = nullptr;
    std::vector<struct acct_entry *> subdirs;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::string childPath(const struct acct_entry *dir, const char *name)
{
    const std::string p = pathOf(dir);
    return p == "/" ? "/" + std::string(name) : p + "/" + name;
}

// Moves the scan from the open directory fd to name in it (a subdirectory, or ".."): the
// level's identity is taken from it or, with check, must be what it is. false (logged,
// fd unchanged) when that fails.
bool enterDir(int &fd, const char *name, ScanLevel &level, bool check)
{
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (next < 0 || ::fstat(next, &st) != 0 ||
        (check && (st.st_dev != level.dev || st.st_ino != level.ino))) {
        host_log(2, "unable to open '%s'", pathOf(level.dir).c_str());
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

// Accounts every entry of the open directory fd, whatever the limit, and notes its
// subdirectories in level. 0 or -EINVAL.
int scanEntries(int fd, ScanLevel &level)
{
    int dupFd = ::dup(fd);
    DIR *d = dupFd >= 0 ? ::fdopendir(dupFd) : nullptr;
    if (d == nullptr) {
        if (dupFd >= 0)
            ::close(dupFd);
        host_log(2, "unable to open '%s'", pathOf(level.dir).c_str());
        return -EINVAL;
    }
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        struct stat cst;
        if (::fstatat(fd, de->d_name, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
            host_log(2, "lstat on '%s' failed (%d)", childPath(level.dir, de->d_name).c_str(),
                     errno);
            continue;
        }
        struct acct_entry *e = childOf(level.dir, de->d_name);
        if (e == nullptr)
            e = addNode(level.dir, de->d_name, cst, true);
        if (e == nullptr) {
            host_log(2, "unable to add '%s'", childPath(level.dir, de->d_name).c_str());
            continue;
        }
        if (S_ISDIR(cst.st_mode))
            level.subdirs.push_back(e);
    }
    ::closedir(d);
    return 0;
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
    struct acct_entry *e = g_root;
    const char *p = rel;
    for (std::string_view name = nextComponent(p); e != nullptr && !name.empty();
         name = nextComponent(p))
        e = childOf(e, name);
    return e;
}

struct acct_entry *acct_add(const char *path, const struct stat *st)
{
    return addRelative(acct_relative(path), *st, false);
}

void acct_remove(const char *rel)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        dropTree(e);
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

void acct_refresh_node(const char *rel, const struct stat *st)
{
    // Nothing to bring in line: no trace line either.
    const struct acct_entry *e = acct_find(rel);
    if (e != nullptr && keyOf(e) == keyOf(*st) && e->size == dataSize(*st) &&
        e->mode == st->st_mode)
        return;
    updateNode(rel, *st, true);
}

int acct_scan(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0) {
        host_log(2, "lstat on '%s' failed (%d)", path, errno);
        return -ENOENT;
    }
    struct acct_entry *top = addRelative(acct_relative(path), st, true);
    if (top == nullptr) {
        host_log(2, "unable to add '%s'", path);
        return -EINVAL;
    }
    if (S_ISDIR(st.st_mode)) {
        // Depth first, with one directory open at a time: every entry is looked at relative
        // to its directory's descriptor, so neither the length of a path nor the depth of
        // the tree limits the scan. The way back up is "..", checked against the directory
        // left. Every entry is counted, also past the limit: what is on disk is charged.
        int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            host_log(2, "unable to open '%s'", path);
            return -EINVAL;
        }
        std::vector<ScanLevel> stack(1);
        stack[0].dir = top;
        stack[0].dev = st.st_dev;
        stack[0].ino = st.st_ino;
        int rc = scanEntries(fd, stack[0]);
        while (rc == 0 && !stack.empty()) {
            ScanLevel &level = stack.back();
            if (level.next < level.subdirs.size()) {
                ScanLevel below;
                below.dir = level.subdirs[level.next++];
                // A directory that cannot be entered stays counted by itself.
                if (enterDir(fd, below.dir->name, below, false)) {
                    rc = scanEntries(fd, below);
                    stack.push_back(std::move(below));
                }
                continue;
            }
            stack.pop_back();
            if (!stack.empty() && !enterDir(fd, "..", stack.back(), true))
                rc = -EINVAL;
        }
        ::close(fd);
        if (rc != 0)
            return rc;
    }
    return g_used > g_limit ? -ENOSPC : 0;
}

void acct_rename(const char *from, const char *to)
{
    if (std::strcmp(from, to) == 0)
        return;
    struct acct_entry *moved = acct_find(from);
    // What stood at the target is gone from the disk (rename replaced it).
    struct acct_entry *old = acct_find(to);
    if (old != nullptr && old != moved) {
        bool holdsMoved = false;
        for (const struct acct_entry *a = moved; a != nullptr && !holdsMoved; a = a->parent)
            holdsMoved = a == old;
        if (!holdsMoved)
            dropTree(old);
    }
    if (moved == nullptr || moved == g_root)
        return;
    const char *slash = std::strrchr(to, '/');
    struct acct_entry *dir =
        slash != nullptr ? dirOf(to, static_cast<size_t>(slash - to), true) : nullptr;
    char *name = slash != nullptr ? ::strdup(slash + 1) : nullptr;
    for (const struct acct_entry *a = dir; a != nullptr && name != nullptr; a = a->parent) {
        if (a == moved) { // into itself: rename(2) refuses that, so the disk was not changed
            std::free(name);
            return;
        }
    }
    if (dir == nullptr || name == nullptr) {
        // Nowhere to put it: the entries go, the caller's refresh counts the disk again.
        host_log(2, "no mem");
        std::free(name);
        dropTree(moved);
        return;
    }
    detach(moved);
    std::free(moved->name);
    moved->name = name;
    attach(dir, moved);
    if (!tracing())
        return;
    // The trace names every moved path, as if each had moved by itself.
    std::vector<std::pair<const struct acct_entry *, std::string>> stack{{moved, ""}};
    while (!stack.empty()) {
        auto [e, suffix] = stack.back();
        stack.pop_back();
        host_log(5, "moved '%s%s' to '%s%s'", from, suffix.c_str(), to, suffix.c_str());
        if (e->children == nullptr)
            continue;
        // (A line shows no more than its first BOX_PATH_MAX characters.)
        for (const auto &c : e->children->names)
            stack.emplace_back(c.second, suffix.size() < BOX_PATH_MAX
                                             ? suffix + "/" + c.second->name
                                             : suffix);
    }
}

void acct_hide(const char *from, const char *to)
{
    acct_rename(from, to);
    struct acct_entry *e = acct_find(to);
    if (e != nullptr && !e->held) {
        e->held = 1;
        ++g_held;
    }
}

void acct_drop_held(uint64_t dev, uint64_t ino)
{
    auto it = g_nodes.find(NodeKey(dev, ino));
    if (it == g_nodes.end())
        return;
    std::vector<struct acct_entry *> held;
    struct acct_entry *e = it->second;
    do {
        if (e->held)
            held.push_back(e);
        e = e->twin;
    } while (e != it->second);
    for (struct acct_entry *h : held)
        dropTree(h);
}

size_t acct_held_count(void)
{
    return g_held;
}

int acct_holds_held(const char *rel)
{
    const struct acct_entry *dir = g_held != 0 ? acct_find(rel) : nullptr;
    if (dir == nullptr || dir->children == nullptr)
        return 0;
    for (const auto &c : dir->children->names) {
        if (c.second->held)
            return 1;
    }
    return 0;
}

void acct_clear(void)
{
    if (g_root != nullptr)
        dropTree(g_root);
    g_nodes.clear();
    g_used = 0;
    g_count = 0;
    g_held = 0;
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
