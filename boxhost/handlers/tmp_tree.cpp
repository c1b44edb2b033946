/*
 * Keeps a directory tree in memory. nodes_ holds every file and directory node, index_ maps a full
 * path to its place in nodes_, and each node points at its parent directory. used_ charges each
 * node kNodeCost plus its path length plus its data size. Operations that add nodes, lengthen
 * paths or grow data check that total against kLimit before changing anything. Children are found
 * by scanning nodes_ for a matching parent pointer, and consistent() checks these links and the
 * total.
 */
#include "tmp_tree.h"
#include "boxhost.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace box {

namespace {

// "/tmp/a/b" gives "/tmp/a". A path with no slash gives "", which has no node, so make finds no
// parent for it.
std::string parentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True only for a real descendant: "/tmp/a/x" is below "/tmp/a", but "/tmp/ab" and "/tmp/a" are
// not.
bool below(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

} // namespace

TmpTree::TmpTree(const char *root)
{
    make(root, S_IFDIR, true);
}

uint64_t TmpTree::cost(const Node &n) const
{
    return kNodeCost + n.path.size() + n.data.size();
}

// A type of 0 accepts either kind; S_IFDIR or S_IFREG also requires that kind.
TmpTree::Node *TmpTree::find(const std::string &path, mode_t type)
{
    auto it = index_.find(path);
    if (it == index_.end())
        return nullptr;
    Node *n = &*it->second;
    if (type != 0 && (n->attr.st_mode & S_IFMT) != type)
        return nullptr;
    return n;
}

// Only the root is made without a parent; any other path needs its parent to exist as a directory.
// The cost is charged after path is set, so it includes the path length.
TmpTree::Node *TmpTree::make(const std::string &path, mode_t type, bool root)
{
    Node *parent = nullptr;
    if (!root) {
        parent = find(parentOf(path), S_IFDIR);
        if (parent == nullptr)
            return nullptr;
    }
    if (type != S_IFREG && type != S_IFDIR) {
        host_log(2, "this type is not supported");
        return nullptr;
    }
    nodes_.emplace_back();
    auto it = std::prev(nodes_.end());
    Node &n = *it;
    n.path = path;
    std::memset(&n.attr, 0, sizeof n.attr);
    n.attr.st_mode = type | (type == S_IFDIR ? 0755 : 0644);
    n.attr.st_nlink = type == S_IFDIR ? 2 : 1;
    n.attr.st_atime = n.attr.st_mtime = n.attr.st_ctime = ::time(nullptr);
    n.parent = parent;
    index_[path] = it;
    used_ += cost(n);
    return &n;
}

// Removes exactly one node, and callers make sure a directory has no children first. The charge is
// lowered without going below zero.
void TmpTree::drop(Node *n)
{
    uint64_t c = cost(*n);
    used_ = c > used_ ? 0 : used_ - c;
    auto it = index_.find(n->path);
    if (it != index_.end()) {
        nodes_.erase(it->second);
        index_.erase(it);
    }
}

int TmpTree::mkdir(const std::string &path, mode_t mode)
{
    // Room is checked before existence, so a full tree answers -ENOSPC even for an existing path.
    if (used_ + std::max<uint64_t>(kMkdirRoom, kNodeCost + path.size()) > kLimit) {
        host_log(2, "/tmp has been exhausted");
        return -ENOSPC;
    }
    if (find(path) != nullptr)
        return -EEXIST;
    Node *n = make(path, S_IFDIR, false);
    if (n == nullptr)
        return -ENOENT;
    // The requested bits are ORed into 0755, so they can be added but not removed: 0700 stays
    // 0755.
    n->attr.st_mode |= mode & 0777;
    return 0;
}

int TmpTree::create(const std::string &path)
{
    // An existing node of either kind counts as success and is left unchanged.
    if (find(path) != nullptr)
        return 0;
    if (used_ + kNodeCost + path.size() > kLimit) {
        host_log(2, "/tmp has been exhausted");
        return -ENOSPC;
    }
    return make(path, S_IFREG, false) != nullptr ? 0 : -ENOMEM;
}

int TmpTree::unlink(const std::string &path)
{
    Node *n = find(path, S_IFREG);
    if (n == nullptr)
        return -ENOENT;
    drop(n);
    return 0;
}

int TmpTree::rmdir(const std::string &path)
{
    Node *n = find(path, S_IFDIR);
    // The root has no parent and answers -EBUSY. A directory that still has a child is refused the
    // same way.
    if (n == nullptr || n->parent == nullptr)
        return n == nullptr ? -ENOENT : -EBUSY;
    for (const Node &c : nodes_) {
        if (c.parent == n)
            return -EBUSY;
    }
    drop(n);
    return 0;
}

int TmpTree::rename(const std::string &from, const std::string &to)
{
    Node *n = find(from);
    // The root is reported as missing and cannot be moved.
    if (n == nullptr || n->parent == nullptr)
        return -ENOENT;
    if (from == to)
        return 0;
    Node *parent = find(parentOf(to), S_IFDIR);
    if (parent == nullptr)
        return -ENOENT;
    const bool isDir = S_ISDIR(n->attr.st_mode);
    // A directory cannot move into its own subtree: "/tmp/a" to "/tmp/a/b" gives -EINVAL.
    if (isDir && below(to, from))
        return -EINVAL;
    Node *target = find(to);
    if (target != nullptr) {
        // As rename(2): a directory replaces only an empty directory, a file only a file.
        if (isDir && !S_ISDIR(target->attr.st_mode))
            return -ENOTDIR;
        if (!isDir && S_ISDIR(target->attr.st_mode))
            return -EISDIR;
        if (isDir) {
            for (const Node &c : nodes_) {
                if (c.parent == target)
                    return -ENOTEMPTY;
            }
        }
        if (target->parent == nullptr)
            return -EBUSY;
    }
    // The new paths are charged before anything changes.
    std::vector<Node *> moved;
    uint64_t grow = 0, shrink = 0;
    // Collects the node and, for a directory, every descendant; each path changes length by
    // to.size() - from.size(). Moving "/tmp/a" with two descendants to "/tmp/long" adds 3 per
    // node, so grow is 9.
    for (Node &c : nodes_) {
        if (&c == n || (isDir && below(c.path, from))) {
            moved.push_back(&c);
            size_t newLen = to.size() + (c.path.size() - from.size());
            if (newLen > c.path.size())
                grow += newLen - c.path.size();
            else
                shrink += c.path.size() - newLen;
        }
    }
    uint64_t freed = target != nullptr ? cost(*target) : 0;
    // Kept as a sum on each side so that no unsigned subtraction can wrap; the replaced target's
    // cost counts as freed.
    if (used_ + grow > kLimit + shrink + freed) {
        host_log(2, "/tmp has been exhausted");
        return -ENOSPC;
    }
    if (target != nullptr)
        drop(target);
    // Only the index key and path change. Each node keeps its place in nodes_, and descendants
    // keep their parent pointers because those parents moved with them. used_ follows the change
    // in path length.
    for (Node *c : moved) {
        std::string newPath = to + c->path.substr(from.size());
        auto it = index_.find(c->path);
        auto listIt = it->second;
        index_.erase(it);
        used_ -= c->path.size();
        c->path = newPath;
        used_ += c->path.size();
        index_[newPath] = listIt;
    }
    n->parent = parent;
    return 0;
}

int TmpTree::chmod(const std::string &path, mode_t mode)
{
    Node *n = find(path);
    if (n == nullptr)
        return -ENOENT;
    n->attr.st_mode = (n->attr.st_mode & S_IFMT) | (mode & 0777);
    return 0;
}

int TmpTree::utimens(const std::string &path, time_t atime, time_t mtime)
{
    Node *n = find(path);
    if (n == nullptr)
        return -ENOENT;
    n->attr.st_atime = atime;
    n->attr.st_mtime = mtime;
    return 0;
}

int TmpTree::truncate(const std::string &path, uint64_t length)
{
    Node *n = find(path, S_IFREG);
    if (n == nullptr)
        return -ENOENT;
    uint64_t old = n->data.size();
    if (length >= old)
        return 0; // never enlarges
    // used_ drops by exactly the removed bytes. Length 0 also swaps in an empty vector to give
    // back the buffer's capacity.
    used_ -= old - length;
    n->data.resize(length);
    if (length == 0)
        std::vector<char>().swap(n->data);
    n->attr.st_size = static_cast<off_t>(length);
    return 0;
}

int TmpTree::read(const std::string &path, char *buf, size_t size, uint64_t offset)
{
    Node *n = find(path);
    if (n == nullptr)
        return -ENOENT;
    // A directory, an empty file, or an offset at or past the end answers -EINVAL rather than 0
    // bytes.
    if (!S_ISREG(n->attr.st_mode) || n->data.empty() || offset >= n->data.size())
        return -EINVAL;
    size_t count = std::min<uint64_t>(size, n->data.size() - offset);
    std::memcpy(buf, n->data.data() + offset, count);
    return static_cast<int>(count);
}

int TmpTree::write(const std::string &path, const char *buf, size_t size, uint64_t offset)
{
    Node *n = find(path);
    if (n == nullptr)
        return -ENOENT;
    if (!S_ISREG(n->attr.st_mode))
        return -EISDIR;
    if (size == 0)
        return 0; // nothing moves (and an empty file has no buffer to copy into)
    const uint64_t old = n->data.size();
    // 64-bit end; the file keeps what lies after the written bytes.
    if (offset > kLimit || size > kLimit)
        return (host_log(2, "/tmp has been exhausted"), -ENOSPC);
    // If old is 10, offset 20 and size 5, end is 25: 15 bytes are charged and bytes 10..19 become
    // zeros. Offset 2 with size 3 in the same file keeps end at 10 and charges nothing.
    const uint64_t end = std::max<uint64_t>(old, offset + size);
    if (end > old && used_ + (end - old) > kLimit) {
        host_log(2, "/tmp has been exhausted");
        return -ENOSPC;
    }
    try {
        n->data.resize(end); // the gap between the old end and the offset is zeros
    } catch (const std::bad_alloc &) {
        host_log(2, "no mem");
        return -ENOMEM;
    }
    std::memcpy(n->data.data() + offset, buf, size);
    used_ += end - old;
    n->attr.st_size = static_cast<off_t>(end);
    return static_cast<int>(size);
}

std::vector<TmpTree::Node *> TmpTree::children(const std::string &path, bool *isDir)
{
    std::vector<Node *> out;
    Node *dir = find(path, S_IFDIR);
    *isDir = dir != nullptr;
    if (dir == nullptr)
        return out;
    for (Node &c : nodes_) {
        if (c.parent == dir)
            out.push_back(&c);
    }
    return out;
}

// Checks that every file's st_size matches its data and that every non-root node's parent is a
// directory. That parent's path must be the node's parentOf, and index_ must map it back to that
// same node. The summed costs must equal used_ and stay within kLimit.
bool TmpTree::consistent() const
{
    uint64_t sum = 0;
    if (index_.size() != nodes_.size())
        return false;
    for (const Node &n : nodes_) {
        sum += cost(n);
        if (static_cast<uint64_t>(n.attr.st_size) != n.data.size() && S_ISREG(n.attr.st_mode))
            return false;
        if (n.parent == nullptr)
            continue;
        if (!S_ISDIR(n.parent->attr.st_mode) || parentOf(n.path) != n.parent->path)
            return false;
        auto it = index_.find(n.parent->path);
        if (it == index_.end() || &*it->second != n.parent)
            return false;
    }
    return sum == used_ && used_ <= kLimit;
}

} // namespace box
