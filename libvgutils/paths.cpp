// The daemons' path seam. Every fixed board path goes through vg_path so that a test (or a
// development machine) can run a daemon inside a private tree named by $ROUTER_ROOT.
#include "vgutils.h"

#include <cstdlib>
#include <cstring>

namespace {

// Paths the kernel (or a network namespace) gives for real: never redirected.
bool staysReal(const char *p)
{
    static const char *const kReal[] = {
        "/proc/self", "/proc/thread-self", "/proc/net", "/proc/sys/net", "/sys/class/net",
        "/bin/sh", "/dev/null",
    };
    for (const char *r : kReal) {
        size_t n = std::strlen(r);
        if (std::strncmp(p, r, n) == 0 && (p[n] == '\0' || p[n] == '/'))
            return true;
    }
    // /proc/<pid>/...
    if (std::strncmp(p, "/proc/", 6) == 0 && p[6] >= '0' && p[6] <= '9') {
        const char *q = p + 6;
        while (*q >= '0' && *q <= '9')
            ++q;
        return *q == '\0' || *q == '/';
    }
    return false;
}

constexpr int kRing = 8;
constexpr size_t kBufLen = 4096 + 256;

} // namespace

extern "C" const char *vg_path(const char *board_path)
{
    if (board_path == nullptr)
        return nullptr;
    if (board_path[0] != '/' || staysReal(board_path))
        return board_path;
    const char *root = std::getenv("ROUTER_ROOT");
    if (root == nullptr || *root == '\0')
        return board_path;
    size_t rootLen = std::strlen(root);
    while (rootLen > 0 && root[rootLen - 1] == '/')
        --rootLen;
    size_t pathLen = std::strlen(board_path);
    // Already below the root: a path that went through the seam once stays as it is.
    if (rootLen > 0 && pathLen > rootLen && std::strncmp(board_path, root, rootLen) == 0 &&
        board_path[rootLen] == '/')
        return board_path;

    // Each thread has its own ring so that concurrent callers never share a buffer.
    static thread_local char ring[kRing][kBufLen];
    static thread_local int next;
    char *buf = ring[next];
    next = (next + 1) % kRing;
    if (rootLen + pathLen + 1 > kBufLen) {
        // Too long to prefix: an empty path makes every use fail rather than touch the
        // real board path.
        buf[0] = '\0';
        return buf;
    }
    std::memcpy(buf, root, rootLen);
    std::memcpy(buf + rootLen, board_path, pathLen + 1);
    return buf;
}
