/*
 * Creates a network namespace kept alive by a paused child process and runs programs inside it.
 * NetNs forks that holder, which unshares its network namespace and reports back through a pipe.
 * The parent then opens the namespace through /proc. spawn, run and must fork children that join
 * the namespace through that descriptor, and the link helpers are ip commands run this way.
 * InNetNs instead switches the calling thread into the namespace for its lifetime and back on
 * destruction.
 */
#include "netns.h"
#include "namespaces.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vgfix {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void loopbackUp()
{
    // A new namespace starts with lo down; failures here are ignored.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ::ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    ::close(s);
}

// In a child process: joins the namespace and gives it a mount namespace with its own /sys.
bool enterForExec(int nsfd)
{
    if (::setns(nsfd, CLONE_NEWNET) != 0)
        return false;
    // Own mounts (sysfs of this network namespace), still receiving the mounts made later
    // below a shared mount point of the starter (sharedMounts()).
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return false;
    ::umount2("/sys", MNT_DETACH);
    return ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0;
}

std::vector<char *> cargv(const std::vector<std::string> &v)
{
    // The pointers refer into v's strings and stay valid only while v lives; execvp needs the
    // final null.
    std::vector<char *> out;
    for (const auto &s : v)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string joined(const std::vector<std::string> &argv)
{
    std::string s;
    for (const auto &a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

} // namespace

NetNs::NetNs()
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        fail("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        if (ok == '1')
            loopbackUp();
        if (::write(p[1], &ok, 1) != 1)
            _exit(1);
        for (;;)
            ::pause();
    }
    ::close(p[1]);
    char ok = 0;
    // If the child exits before writing, read returns 0 and the check below throws.
    ssize_t n = ::read(p[0], &ok, 1);
    ::close(p[0]);
    if (n != 1 || ok != '1') {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("cannot make a network namespace (root needed)");
    }
    fd_ = ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        fail("open namespace");
}

NetNs::~NetNs()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

pid_t NetNs::spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   int outFd, int errFd) const
{
    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Exit 126 means the namespace could not be entered; 127 means exec failed.
        if (!enterForExec(fd_))
            _exit(126);
        // dup2 gives descriptors without close-on-exec, so output redirected to an O_CLOEXEC pipe
        // still survives exec.
        if (outFd >= 0)
            ::dup2(outFd, 1);
        if (errFd >= 0)
            ::dup2(errFd, 2);
        for (const auto &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        auto v = cargv(argv);
        ::execvp(v[0], v.data());
        _exit(127);
    }
    return pid;
}

int NetNs::run(const std::vector<std::string> &argv, std::string *output) const
{
    int p[2] = {-1, -1};
    if (output != nullptr && ::pipe2(p, O_CLOEXEC) != 0)
        fail("pipe");
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Without output, stdout goes to /dev/null and stderr is inherited; a child ended by a signal
    // gives -1.
    pid_t pid = spawn(argv, {}, output != nullptr ? p[1] : devnull, -1);
    if (devnull >= 0)
        ::close(devnull);
    if (output != nullptr) {
        ::close(p[1]);
        output->clear();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0)
                output->append(buf, static_cast<size_t>(n));
        }
        ::close(p[0]);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void NetNs::must(const std::vector<std::string> &argv) const
{
    int rc = run(argv);
    if (rc != 0)
        throw std::runtime_error("'" + joined(argv) + "' failed with " + std::to_string(rc));
}

void NetNs::veth(const std::string &name, const std::string &peerName, const NetNs *peer) const
{
    std::vector<std::string> argv = {"ip", "link", "add", name, "type", "veth", "peer", "name",
                                     peerName};
    if (peer != nullptr) {
        argv.push_back("netns");
        // The peer end is created directly in the other namespace, named by its holder's pid.
        argv.push_back(std::to_string(peer->pid()));
    }
    must(argv);
}

void NetNs::bridge(const std::string &name) const
{
    must({"ip", "link", "add", name, "type", "bridge"});
}

void NetNs::bridgePort(const std::string &bridgeName, const std::string &port) const
{
    must({"ip", "link", "set", port, "master", bridgeName});
}

InNetNs::InNetNs(const NetNs &ns)
{
    // privateMounts comes first so that the sysfs mounted below stays out of the machine's mount
    // table. The calling thread's own namespace is saved so it can return to it.
    privateMounts();
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0)
        fail("open own namespace");
    if (::setns(ns.fd(), CLONE_NEWNET) != 0)
        fail("setns");
    // The namespace's own sysfs on top of the previous one.
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        fail("mount sysfs");
}

// Undoes the constructor in reverse: the namespace's sysfs is detached before switching back.
InNetNs::~InNetNs()
{
    ::umount2("/sys", MNT_DETACH);
    ::setns(saved_, CLONE_NEWNET);
    ::close(saved_);
}

} // namespace vgfix
