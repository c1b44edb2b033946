// Network namespaces for tests that change interfaces: a namespace of its own for each test
// (interfaces, routes and sysctls vanish with it, also when the test fails), veth pairs with
// one end in a peer namespace, bridges, and programs run inside a namespace with its own
// /sys, as "ip netns exec" does. Needs root.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vgfix {

class NetNs {
public:
    // A new network namespace with its loopback interface up, held by a child process that
    // dies with the object (and with the test process).
    NetNs();
    ~NetNs();
    NetNs(const NetNs &) = delete;
    NetNs &operator=(const NetNs &) = delete;

    pid_t pid() const { return pid_; }
    int fd() const { return fd_; }

    // Runs a program (looked up in PATH) inside the namespace with the namespace's own /sys;
    // its exit status (-1 when it did not exit). Standard output goes to *output when given,
    // else to /dev/null.
    int run(const std::vector<std::string> &argv, std::string *output = nullptr) const;
    // Like run, throwing std::runtime_error when the program fails.
    void must(const std::vector<std::string> &argv) const;
    // Starts a program inside the namespace (own /sys) with extra environment entries
    // ("NAME=value") and returns at once; wait for it with waitpid. Its standard output and
    // error go to the given descriptors (-1: keep the caller's).
    pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                int outFd = -1, int errFd = -1) const;

    // Makes a veth pair: `name` here, `peerName` in the peer namespace (or here too).
    void veth(const std::string &name, const std::string &peerName,
              const NetNs *peer = nullptr) const;
    // A bridge, and a port added to it.
    void bridge(const std::string &name) const;
    void bridgePort(const std::string &bridgeName, const std::string &port) const;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// While it lives, the calling thread works inside the namespace, with the namespace's own
// sysfs on /sys (in a mount namespace of the process's own, see privateMounts()); the
// destructor goes back to the previous network namespace and /sys.
class InNetNs {
public:
    explicit InNetNs(const NetNs &ns);
    ~InNetNs();
    InNetNs(const InNetNs &) = delete;
    InNetNs &operator=(const InNetNs &) = delete;

private:
    int saved_ = -1;
};

} // namespace vgfix
