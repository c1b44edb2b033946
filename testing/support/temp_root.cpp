/*
 * Creates a fresh directory under $TMPDIR (or /tmp) with mkdtemp, or adopts an existing one, and
 * points $ROUTER_ROOT at it while the object lives; the destructor puts back the earlier value or
 * unsets it. A root it created is removed depth-first without following symbolic links, while an
 * adopted one is left alone. Board paths are appended to the root by at(), so write, read, mkdirs
 * and exists all act inside that tree.
 */
#include "temp_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <ftw.h>
#include <unistd.h>
#include <vector>

// Builds the path one component at a time and ignores mkdir's result, so directories that already
// exist pass silently. Empty components are skipped, and every path is built from "/": "a//b"
// creates "/a", then "/a/b".
void mkdirsAbs(const std::string &path)
{
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty())
            continue;
        cur += "/" + part;
        ::mkdir(cur.c_str(), 0755);
    }
}

TempRoot::TempRoot()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxroot.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template goes into a writable, NUL-terminated
    // buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    const char *old = std::getenv("ROUTER_ROOT");
    if (old) {
        hadOld_ = true;
        oldRoot_ = old;
    }
    ::setenv("ROUTER_ROOT", root_.c_str(), 1);
}

// With FTW_DEPTH a directory is visited after its contents, so remove finds it already empty; a
// nonzero return stops the walk.
static int rmEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return ::remove(p);
}

TempRoot::TempRoot(const std::string &existing) : root_(existing), adopted_(true)
{
    // Trailing slashes are dropped so that at("/x") does not produce "//x"; a bare "/" is kept.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    const char *old = std::getenv("ROUTER_ROOT");
    if (old) {
        hadOld_ = true;
        oldRoot_ = old;
    }
    ::setenv("ROUTER_ROOT", root_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    // FTW_PHYS removes symbolic links inside the tree rather than following them out of it.
    if (!adopted_)
        ::nftw(root_.c_str(), rmEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (hadOld_)
        ::setenv("ROUTER_ROOT", oldRoot_.c_str(), 1);
    else
        ::unsetenv("ROUTER_ROOT");
}

void TempRoot::mkdirs(const std::string &boardPath) const { mkdirsAbs(at(boardPath)); }

void TempRoot::write(const std::string &boardPath, const std::string &content, int mode) const
{
    std::string full = at(boardPath);
    auto slash = full.rfind('/');
    mkdirsAbs(full.substr(0, slash));
    // The chmod runs after writing, so mode also replaces the permissions of a file that already
    // existed.
    std::ofstream f(full, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    ::chmod(full.c_str(), static_cast<mode_t>(mode));
}

std::string TempRoot::read(const std::string &boardPath) const
{
    std::ifstream f(at(boardPath), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempRoot::exists(const std::string &boardPath) const
{
    struct stat st;
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(at(boardPath).c_str(), &st) == 0;
}
