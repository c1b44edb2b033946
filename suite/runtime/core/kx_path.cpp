/*
 * Prefixes an absolute path with $ROUTER_ROOT stripped of trailing slashes, e.g. "/tmp/r/" and
 * "/dev/x" give "/tmp/r/dev/x".
 */
#include "kx_path.h"

#include <cstdlib>

std::string kxPath(const std::string &boardPath)
{
    const char *root = std::getenv("ROUTER_ROOT");
    if (root == nullptr || *root == '\0' || boardPath.empty() || boardPath[0] != '/')
        return boardPath;
    std::string r(root);
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r + boardPath;
}
