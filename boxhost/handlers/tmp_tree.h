// The scripts' RAM "/tmp": files and directories held in memory, limited to 1 MiB
// together. Every node is charged (its record and path) as well as its bytes, so that
// empty files cannot use up boxhost's memory.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace box {

class TmpTree {
public:
    static constexpr uint64_t kLimit = 1048576;
    static constexpr uint64_t kNodeCost = 128; // plus the path's length
    static constexpr uint64_t kMkdirRoom = 2048;

    struct Node {
        std::string path;
        struct stat attr;
        std::vector<char> data;
        Node *parent = nullptr;
    };

    explicit TmpTree(const char *root = "/tmp");

    // The node of exactly this path (of the type when type is S_IFREG or S_IFDIR).
    Node *find(const std::string &path, mode_t type = 0);
    // Operations: 0 (or a count) or a negative error number.
    int mkdir(const std::string &path, mode_t mode);
    int create(const std::string &path);
    int unlink(const std::string &path);
    int rmdir(const std::string &path);
    int rename(const std::string &from, const std::string &to);
    int chmod(const std::string &path, mode_t mode);
    int utimens(const std::string &path, time_t atime, time_t mtime);
    int truncate(const std::string &path, uint64_t length);
    int read(const std::string &path, char *buf, size_t size, uint64_t offset);
    int write(const std::string &path, const char *buf, size_t size, uint64_t offset);
    // The children of a directory in creation order (nullptr list when no directory).
    std::vector<Node *> children(const std::string &path, bool *isDir);

    uint64_t used() const { return used_; }
    size_t count() const { return nodes_.size(); }
    // Checks the tree's invariants (tests and fuzzing): used equals the charges, every
    // parent exists and is a directory, paths are unique and match their parents.
    bool consistent() const;

private:
    uint64_t cost(const Node &n) const;
    Node *make(const std::string &path, mode_t type, bool root);
    void drop(Node *n);
    std::list<Node> nodes_;
    std::unordered_map<std::string, std::list<Node>::iterator> index_;
    uint64_t used_ = 0;
};

} // namespace box
