// Size accounting of the sandbox: one entry per file, directory and link with its size,
// filled by a scan at start-up and kept current by the sandbox operations. The record,
// not the file system, decides whether a change may grow the sandbox.
#include "boxhost.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

list_node g_list = LIST_NODE_INIT(g_list);
uint64_t g_used = 0;
uint32_t g_limit = 0;
char g_prefix[BOX_PATH_MAX] = "";
size_t g_prefixLen = 0;
size_t g_count = 0;

unsigned long kb(uint64_t bytes)
{
    return static_cast<unsigned long>(bytes >> 10);
}

struct acct_entry *entryOf(list_node *n)
{
    return reinterpret_cast<struct acct_entry *>(n);
}

void dropEntry(struct acct_entry *e, bool keepCharge)
{
    if (!keepCharge)
        g_used -= e->size;
    host_log(5, "removing '%s' with size %lu (%lu kB used)", e->path,
             static_cast<unsigned long>(e->size), kb(g_used));
    list_del(&e->link);
    std::free(e->path);
    std::free(e);
    --g_count;
}

// rel is the path itself or lies below it.
bool within(const char *rel, const char *dir)
{
    size_t n = std::strlen(dir);
    if (std::strncmp(rel, dir, n) != 0)
        return false;
    if (rel[n] == '\0')
        return true;
    // "/" holds everything; otherwise a component boundary must follow.
    return (n == 1 && dir[0] == '/') || rel[n] == '/';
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

struct acct_entry *acct_add(const char *path, uint64_t size, uint32_t mode)
{
    const char *rel = acct_relative(path);
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        return e;
    if (g_used + size > g_limit) {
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
    e->mode = mode;
    list_add_tail(&e->link, &g_list);
    g_used += size;
    ++g_count;
    host_log(5, "added '%s' with size %lu (total %lu kB)", e->path,
             static_cast<unsigned long>(size), kb(g_used));
    return e;
}

void acct_remove(const char *rel)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        dropEntry(e, false);
}

void acct_remove_keep_charge(const char *rel)
{
    struct acct_entry *e = acct_find(rel);
    if (e != nullptr)
        dropEntry(e, true);
}

int acct_check_size(const char *rel, uint64_t newsize)
{
    struct acct_entry *e = acct_find(rel);
    uint64_t old = e != nullptr ? e->size : 0;
    if (newsize > old && g_used + (newsize - old) > g_limit) {
        host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
        return -ENOSPC;
    }
    return 0;
}

int acct_update(const char *rel, const char *sbpath)
{
    struct stat st;
    if (::lstat(sbpath, &st) != 0) {
        host_log(2, "lstat on '%s' failed", sbpath);
        return -EINVAL;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    struct acct_entry *e = acct_find(rel);
    if (e == nullptr) {
        if (acct_add(rel, size, st.st_mode) == nullptr) {
            host_log(2, "unable to add '%s'", rel);
            return -ENOSPC;
        }
        return 0;
    }
    if (size > e->size) {
        uint64_t growth = size - e->size;
        if (g_used + growth > g_limit) {
            host_log(2, "max. filesystem size exceeded (%lu kb used)", kb(g_used));
            return -ENOSPC;
        }
        g_used += growth;
        host_log(5, "increased '%s' by %lu (%lu kB used)", rel,
                 static_cast<unsigned long>(growth), kb(g_used));
    } else {
        uint64_t shrink = e->size - size;
        g_used -= shrink;
        host_log(5, "decreased '%s' by %lu (%lu kB used)", rel,
                 static_cast<unsigned long>(shrink), kb(g_used));
    }
    e->size = size;
    e->mode = st.st_mode;
    return 0;
}

int acct_scan(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0) {
        host_log(2, "lstat on '%s' failed (%d)", path, errno);
        return -ENOENT;
    }
    if (acct_add(path, static_cast<uint64_t>(st.st_size), st.st_mode) == nullptr) {
        host_log(2, "unable to add '%s'", path);
        return -ENOSPC;
    }
    if (!S_ISDIR(st.st_mode))
        return 0;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            ::close(fd);
        host_log(2, "unable to open '%s'", path);
        return -EINVAL;
    }
    int rc = 0;
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        char child[BOX_PATH_MAX];
        int n = std::snprintf(child, sizeof child, "%s/%s", path, de->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof child) {
            host_log(2, "lstat on '%s' failed (%d)", child, ENAMETOOLONG);
            continue;
        }
        struct stat cst;
        if (::lstat(child, &cst) != 0) {
            host_log(2, "lstat on '%s' failed (%d)", child, errno);
            continue;
        }
        if (S_ISDIR(cst.st_mode)) {
            rc = acct_scan(child);
            if (rc != 0)
                break;
        } else if (acct_add(child, static_cast<uint64_t>(cst.st_size), cst.st_mode) == nullptr) {
            host_log(2, "unable to add '%s'", path);
            rc = -ENOSPC;
            break;
        }
    }
    ::closedir(d);
    return rc;
}

void acct_rename(const char *from, const char *to, int keepChargeOfTarget)
{
    if (std::strcmp(from, to) == 0)
        return;
    // What stood at the target is gone from the disk (rename replaced it).
    for (list_node *n = g_list.next, *next; n != &g_list; n = next) {
        next = n->next;
        if (within(entryOf(n)->path, to) && !within(entryOf(n)->path, from))
            dropEntry(entryOf(n), keepChargeOfTarget != 0);
    }
    const size_t fromLen = std::strlen(from);
    for (list_node *n = g_list.next; n != &g_list; n = n->next) {
        struct acct_entry *e = entryOf(n);
        if (!within(e->path, from))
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
        dropEntry(entryOf(g_list.next), false);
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
