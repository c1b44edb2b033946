// Fuzz target: random operations on the RAM /tmp tree against a small model of what the
// files hold and which directories exist.
#include "tmp_tree.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace {

// The six paths nest up to three levels under /tmp, so operations meet missing parents, nonempty
// directories and renames onto a path's own descendant.
const char *const kPaths[] = {"/tmp/a", "/tmp/b", "/tmp/a/c", "/tmp/a/d", "/tmp/b/c", "/tmp/a/c/e"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    box::TmpTree t;
    // The model maps each regular file's path to its bytes; dirs holds every directory, starting
    // with /tmp.
    std::map<std::string, std::string> files;
    std::set<std::string> dirs = {"/tmp"};
    auto parentOk = [&](const std::string &p) { return dirs.count(p.substr(0, p.rfind('/'))) != 0; };
    // Each 4-byte record is one operation, and trailing bytes short of 4 are ignored. Byte 0 picks
    // the operation (mod 8) and fill letter (mod 26), bytes 1 and 2 the paths, byte 3 the offset
    // (times 37) and length (mod 50); byte 3 = 60 gives offset 2220 and 10 bytes.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const std::string a = kPaths[data[i + 1] % 6], b = kPaths[data[i + 2] % 6];
        const uint64_t off = static_cast<uint64_t>(data[i + 3]) * 37;
        std::string bytes(data[i + 3] % 50, static_cast<char>('A' + data[i] % 26));
        switch (data[i] % 8) {
        case 0:
            // The model gains an empty file only where nothing stood, so a repeated create keeps
            // the content the model already holds.
            if (t.create(a) == 0 && !files.count(a) && !dirs.count(a))
                files[a] = "";
            break;
        case 1:
            if (t.mkdir(a, 0755) == 0)
                dirs.insert(a);
            break;
        case 2: {
            int rc = t.write(a, bytes.data(), bytes.size(), off);
            // The model fills a gap before the offset with NULs; an empty write adds no model
            // entry.
            if (rc >= 0 && !bytes.empty()) {
                std::string &f = files[a];
                if (f.size() < off + bytes.size())
                    f.resize(off + bytes.size(), '\0');
                f.replace(off, bytes.size(), bytes);
            }
            break;
        }
        case 3:
            if (t.unlink(a) == 0)
                files.erase(a);
            break;
        case 4:
            if (t.rmdir(a) == 0)
                dirs.erase(a);
            break;
        case 5:
            // The model only shortens; a truncate at or past the end leaves its content as it is.
            if (t.truncate(a, off) == 0 && files.count(a) && files[a].size() > off)
                files[a].resize(off);
            break;
        case 6:
            // After a rename of distinct paths, the entry at b is dropped, then every path equal
            // to a or under "a/" moves under b; the '/' test keeps "/tmp/ab" from matching
            // "/tmp/a".
            if (t.rename(a, b) == 0 && a != b) {
                std::map<std::string, std::string> nf;
                std::set<std::string> nd;
                files.erase(b);
                dirs.erase(b);
                for (auto &kv : files)
                    nf[kv.first.compare(0, a.size(), a) == 0 && (kv.first.size() == a.size() || kv.first[a.size()] == '/') ? b + kv.first.substr(a.size()) : kv.first] = kv.second;
                for (auto &d : dirs)
                    nd.insert(d.compare(0, a.size(), a) == 0 && (d.size() == a.size() || d[a.size()] == '/') ? b + d.substr(a.size()) : d);
                files.swap(nf);
                dirs.swap(nd);
            }
            break;
        default: {
            char buf[64];
            int rc = t.read(a, buf, sizeof buf, off);
            auto it = files.find(a);
            // Bytes read must match the model at the same offset, and data read from a path the
            // model lacks aborts.
            if (rc > 0 && (it == files.end() || it->second.compare(off, rc, buf, rc) != 0))
                std::abort();
            break;
        }
        }
        // The tree's own invariants must hold after every operation.
        if (!t.consistent())
            std::abort();
        (void)parentOk;
    }
    // At the end every model file must exist as a regular file with the same bytes, and every
    // model directory as a directory.
    for (auto &kv : files) {
        box::TmpTree::Node *n = t.find(kv.first, S_IFREG);
        if (n == nullptr || std::string(n->data.begin(), n->data.end()) != kv.second)
            std::abort();
    }
    for (auto &d : dirs) {
        if (t.find(d, S_IFDIR) == nullptr)
            std::abort();
    }
    return 0;
}
