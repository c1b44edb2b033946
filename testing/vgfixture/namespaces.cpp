/*
 * Moves the calling process into private IPC and mount namespaces and manages tmpfs and bind
 * mounts inside them. Each setup function sets a static flag only after it succeeds, so a failed
 * call can be retried and a successful one is not repeated. privateDev and sharedMounts call
 * privateMounts first.
 */
#include "namespaces.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vgfix {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

void privateIpc()
{
    static bool done = false;
    if (done)
        return;
    if (::unshare(CLONE_NEWIPC) != 0)
        fail("unshare(CLONE_NEWIPC)");
    done = true;
}

void privateMounts()
{
    static bool done = false;
    if (done)
        return;
    if (::unshare(CLONE_NEWNS) != 0)
        fail("unshare(CLONE_NEWNS)");
    // Recursive private propagation keeps later mounts from spreading back to the machine's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making / private");
    done = true;
}

void privateDev()
{
    static bool done = false;
    if (done)
        return;
    privateMounts();
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vgfix-dev.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        fail("mkdtemp");
    const std::string saved = buf.data();
    // The real /dev is bound aside before the tmpfs hides it, so its entries can still be reached
    // and bound back one by one.
    if (::mount("/dev", saved.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("binding /dev");
    if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
        fail("mounting tmpfs on /dev");
    DIR *d = ::opendir(saved.c_str());
    if (d == nullptr)
        fail("opendir " + saved);
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        // The machine's system log stays outside, whatever it is there (a syslog daemon's
        // socket, a link into the journal, a dangling link): nothing logged inside reaches
        // it, and a capture binds a socket of its own at the free name (a daemon's socket
        // bound here could neither be removed nor bound again).
        if (name == "log")
            continue;
        std::string from = saved + "/" + name, to = "/dev/" + name;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0)
            continue;
        // Links are copied as links with the same target; readlink adds no NUL, so it is set here.
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(from.c_str(), target, sizeof target - 1);
            if (n >= 0) {
                target[n] = '\0';
                if (::symlink(target, to.c_str()) != 0) {
                    // Left out; nothing of the tests relies on it.
                }
            }
            continue;
        }
        // A bind needs a target of the matching type, so a directory or an empty file is made for
        // each entry. Failures on a single entry are ignored.
        if (S_ISDIR(st.st_mode)) {
            ::mkdir(to.c_str(), st.st_mode & 07777);
        } else {
            int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    ::closedir(d);
    ::umount2(saved.c_str(), MNT_DETACH);
    ::rmdir(saved.c_str());
    done = true;
}

void mountTmpfs(const std::string &dir, size_t bytes, size_t inodes)
{
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    // E.g. 1048576 bytes and 16 inodes give "size=1048576,mode=0755,nr_inodes=16"; 0 inodes leaves
    // the tmpfs default.
    if (inodes > 0)
        opts += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        fail("mounting tmpfs on " + dir);
}

void sharedMounts(const std::string &dir)
{
    privateMounts();
    // Binding the directory on itself makes it a mount point, which the shared flag below needs.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("binding " + dir + " on itself");
    if (::mount(nullptr, dir.c_str(), nullptr, MS_SHARED, nullptr) != 0)
        fail("making " + dir + " shared");
}

// Detaches lazily; failures are ignored.
void unmount(const std::string &dir)
{
    ::umount2(dir.c_str(), MNT_DETACH);
}

} // namespace vgfix
