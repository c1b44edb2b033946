/*
 * Wraps Linux interface ioctls to read and change an interface's flags, IPv4 address, netmask, MTU
 * and name, and to test carrier and bridge membership. Each call opens its own IfSocket, which
 * closes at scope exit. prepare checks the name and socket and fills the request's name before any
 * ioctl. The address getters and setters share getAddr and setAddr and accept only AF_INET.
 * if_configure, if_deconfigure and if_rename chain the single steps, and errors are logged through
 * uw_log.
 */
#include "netif.h"
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_bridge.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A throw-away socket that closes itself.
struct IfSocket {
    int fd;
    // fd is negative when socket creation fails; callers test it, and the destructor closes only a
    // valid descriptor.
    IfSocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~IfSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Copying is removed so two objects never close the same descriptor.
    IfSocket(const IfSocket &) = delete;
    IfSocket &operator=(const IfSocket &) = delete;
};

// Zeroes the whole request so no stale union bytes reach the kernel, then copies at most
// IFNAMSIZ-1 bytes. A 20-character name is cut to 15 characters plus a NUL.
void setName(struct ifreq &ifr, const char *name)
{
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
}

bool noName(const char *name)
{
    return name == nullptr || *name == '\0';
}

// Whether a request on the interface name can be made through s: it logs why not, else
// fills in the request's name.
enum class Ready { Ok, NoName, NoSocket };

// The name is checked before the socket, so if_state can tell the two failures apart and map them
// to -1 and 0.
Ready prepare(const char *name, const IfSocket &s, struct ifreq &ifr)
{
    if (noName(name)) {
        uw_log(0, LOG_ERR, "no interface provided");
        return Ready::NoName;
    }
    if (s.fd < 0) {
        uw_log(0, LOG_ERR, "unable to create socket (%s)", std::strerror(errno));
        return Ready::NoSocket;
    }
    setName(ifr, name);
    return Ready::Ok;
}

// Fills out with the first sizeof(sockaddr) bytes of the kernel's answer. It returns -1 for a
// missing buffer, a failed ioctl, or an answer that is not AF_INET.
int getAddr(const char *name, struct sockaddr *out, unsigned long request, const char *what)
{
    if (out == nullptr) {
        uw_log(0, LOG_ERR, "no interface provided");
        return -1;
    }
    IfSocket s;
    struct ifreq ifr;
    if (prepare(name, s, ifr) != Ready::Ok)
        return -1;
    // The family is set in the request before the get, and the answer's family is checked after
    // it.
    ifr.ifr_addr.sa_family = AF_INET;
    if (::ioctl(s.fd, request, &ifr) != 0) {
        uw_log(0, LOG_ERR, "unable to get %s on %s (%s)", what, name, std::strerror(errno));
        return -1;
    }
    if (ifr.ifr_addr.sa_family != AF_INET) {
        uw_log(0, LOG_ERR, "family %d is not supported", ifr.ifr_addr.sa_family);
        return -1;
    }
    std::memcpy(out, &ifr.ifr_addr, sizeof(struct sockaddr));
    return 0;
}

// Rejects a missing name or address and any non-IPv4 family before a socket is opened.
int setAddr(const char *name, const struct sockaddr *in, unsigned long request, const char *what)
{
    if (noName(name) || in == nullptr) {
        uw_log(0, LOG_ERR, "no interface provided");
        return -1;
    }
    if (in->sa_family != AF_INET) {
        uw_log(0, LOG_ERR, "family %d is not supported", in->sa_family);
        return -1;
    }
    IfSocket s;
    struct ifreq ifr;
    if (prepare(name, s, ifr) != Ready::Ok)
        return -1;
    std::memcpy(&ifr.ifr_addr, in, sizeof(struct sockaddr));
    if (::ioctl(s.fd, request, &ifr) != 0) {
        uw_log(0, LOG_ERR, "unable to set %s on %s (%s)", what, name, std::strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

int if_exists(const char *name)
{
    if (noName(name))
        return 0;
    IfSocket s;
    if (s.fd < 0)
        return -1;
    struct ifreq ifr;
    setName(ifr, name);
    // Any ioctl failure, including no such device, counts as absent (0); only a missing socket
    // gives -1.
    return ::ioctl(s.fd, SIOCGIFFLAGS, &ifr) == 0 ? 1 : 0;
}

int if_index(const char *name)
{
    if (noName(name))
        return 0;
    IfSocket s;
    if (s.fd < 0)
        return 0;
    struct ifreq ifr;
    setName(ifr, name);
    // Any failure, including a missing name or socket, gives 0, which is never a real interface
    // index.
    return ::ioctl(s.fd, SIOCGIFINDEX, &ifr) == 0 ? ifr.ifr_ifindex : 0;
}

int if_state(const char *name)
{
    IfSocket s;
    struct ifreq ifr;
    switch (prepare(name, s, ifr)) {
    case Ready::NoName:
        return -1;
    case Ready::NoSocket:
        return 0;
    case Ready::Ok:
        break;
    }
    if (::ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) {
        uw_log(0, LOG_ERR, "unable to get flags for %s (%s)", name, std::strerror(errno));
        return 0;
    }
    const int both = IFF_UP | IFF_RUNNING;
    // Both flags must be set. An interface that is UP but not RUNNING gives 0.
    return (ifr.ifr_flags & both) == both ? 2 : 0;
}

int if_set_state(const char *name, int state)
{
    IfSocket s;
    struct ifreq ifr;
    if (prepare(name, s, ifr) != Ready::Ok)
        return -1;
    if (::ioctl(s.fd, SIOCGIFFLAGS, &ifr) != 0) {
        uw_log(0, LOG_ERR, "unable to get flags for %s (%s)", name, std::strerror(errno));
        return -1;
    }
    // The current flags are read first so all other flags survive. State 2 sets UP and RUNNING;
    // any other value clears only UP.
    if (state == 2)
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    else
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    if (::ioctl(s.fd, SIOCSIFFLAGS, &ifr) != 0) {
        uw_log(0, LOG_ERR, "unable to set flags for %s (%s)", name, std::strerror(errno));
        return -1;
    }
    return 0;
}

int if_get_address(const char *name, struct sockaddr *address)
{
    return getAddr(name, address, SIOCGIFADDR, "address");
}

int if_get_netmask(const char *name, struct sockaddr *netmask)
{
    return getAddr(name, netmask, SIOCGIFNETMASK, "netmask");
}

int if_set_address(const char *name, const struct sockaddr *address)
{
    return setAddr(name, address, SIOCSIFADDR, "address");
}

int if_set_netmask(const char *name, const struct sockaddr *netmask)
{
    return setAddr(name, netmask, SIOCSIFNETMASK, "netmask");
}

int if_set_mtu(const char *name, uint16_t mtu)
{
    IfSocket s;
    struct ifreq ifr;
    if (prepare(name, s, ifr) != Ready::Ok)
        return -1;
    ifr.ifr_mtu = mtu;
    // A failed MTU change is only logged; the result is 0 once the request was prepared.
    if (::ioctl(s.fd, SIOCSIFMTU, &ifr) != 0)
        uw_log(0, LOG_ERR, "unable to set MTU for %s (%s)", name, std::strerror(errno));
    return 0;
}

int if_configure(const char *name, const struct sockaddr *address, const struct sockaddr *netmask)
{
    if (noName(name)) {
        uw_log(0, LOG_ERR, "no interface provided");
        return -1;
    }
    // All three steps run even when an earlier one fails; the result is -1 if any of them failed.
    int a = if_set_state(name, 2);
    int b = if_set_address(name, address);
    int c = if_set_netmask(name, netmask);
    return a == 0 && b == 0 && c == 0 ? 0 : -1;
}

int if_deconfigure(const char *name)
{
    if (noName(name)) {
        uw_log(0, LOG_ERR, "no interface provided");
        return -1;
    }
    if (if_exists(name) == 1) {
        struct sockaddr_in any;
        std::memset(&any, 0, sizeof any);
        any.sin_family = AF_INET;
        if_set_address(name, reinterpret_cast<struct sockaddr *>(&any));
        if_set_state(name, 0);
    }
    return 0;
}

int if_rename(const char *old_name, const char *new_name)
{
    if (noName(old_name) || noName(new_name)) {
        uw_log(0, LOG_ERR, "no interface provided");
        return -1;
    }
    IfSocket s;
    if (s.fd < 0) {
        uw_log(0, LOG_ERR, "unable to create socket (%s)", std::strerror(errno));
        return -1;
    }
    // Linux refuses to rename an interface that is up, so it is brought down first. It is then
    // brought up under the new name whether or not the rename succeeded.
    if_set_state(old_name, 0);
    struct ifreq ifr;
    setName(ifr, old_name);
    std::strncpy(ifr.ifr_newname, new_name, IFNAMSIZ - 1);
    ifr.ifr_newname[IFNAMSIZ - 1] = '\0';
    if (::ioctl(s.fd, SIOCSIFNAME, &ifr) != 0)
        uw_log(0, LOG_ERR, "unable to rename %s to %s (%s)", old_name, new_name,
               std::strerror(errno));
    if_set_state(new_name, 2);
    return 0;
}

int if_has_carrier(const char *name)
{
    // Carrier is read only for an interface that is up and running.
    if (if_state(name) != 2)
        return 0;
    // The namespace's own sysfs: a name that could leave the directory is no interface.
    if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0 ||
        std::strcmp(name, ".") == 0)
        return 0;
    char path[64 + IFNAMSIZ];
    // %.*s keeps at most 15 name characters in the path, the same cut setName makes.
    std::snprintf(path, sizeof path, "/sys/class/net/%.*s/carrier", IFNAMSIZ - 1, name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    // Only a first byte of '1' counts. '0', an empty read or a read error all give 0.
    return n == 1 && c == '1' ? 1 : 0;
}

// Lists up to 16 bridges through the legacy SIOCGIFBR call. The name counts as bridged when its
// index is one of the bridges, or appears in the first 8 port slots of any bridge.
int if_is_bridged(const char *name)
{
    if (noName(name))
        return 0;
    unsigned int index = ::if_nametoindex(name);
    if (index == 0)
        return 0;
    IfSocket s;
    if (s.fd < 0)
        return 0;
    int bridges[16];
    std::memset(bridges, 0, sizeof bridges);
    unsigned long args[4] = {BRCTL_GET_BRIDGES, reinterpret_cast<unsigned long>(bridges), 16, 0};
    int n = ::ioctl(s.fd, SIOCGIFBR, args);
    if (n < 0)
        return 0;
    // The call returns the bridge count, which may exceed the 16 slots, so only filled slots are
    // read.
    if (n > 16)
        n = 16;
    for (int i = 0; i < n; ++i) {
        if (static_cast<unsigned int>(bridges[i]) == index)
            return 1;
        char bridge[IF_NAMESIZE];
        if (::if_indextoname(static_cast<unsigned int>(bridges[i]), bridge) == nullptr)
            continue;
        int ports[8];
        std::memset(ports, 0, sizeof ports);
        unsigned long pargs[4] = {BRCTL_GET_PORT_LIST, reinterpret_cast<unsigned long>(ports), 8, 0};
        struct ifreq ifr;
        setName(ifr, bridge);
        ifr.ifr_data = reinterpret_cast<char *>(pargs);
        // Each bridge is asked for its port list by name. A bridge whose name or list cannot be
        // obtained is skipped.
        if (::ioctl(s.fd, SIOCDEVPRIVATE, &ifr) < 0)
            continue;
        for (int p = 0; p < 8; ++p) {
            // Zero marks an empty port slot.
            if (ports[p] != 0 && static_cast<unsigned int>(ports[p]) == index)
                return 1;
        }
    }
    return 0;
}
