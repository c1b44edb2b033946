/*
 * Opens a Linux TUN device and configures an interface by name. tunOpen opens the given device
 * path, binds the descriptor to a TUN interface with TUNSETIFF, makes it non-blocking and writes
 * the kernel's chosen name back into name. tunSetAddress, tunSetMtu and tunSetUp take that name.
 * Each builds a zeroed ifreq and issues its ioctl on a fresh datagram socket. tunSetUp reads the
 * current flags first, so adding UP and RUNNING leaves the other flags as they were.
 */
#include "tun_interface.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace mip {

namespace {

ifreq requestFor(const std::string &name)
{
    ifreq req;
    std::memset(&req, 0, sizeof req);
    // The memset leaves the last byte zero, so a name of IFNAMSIZ or more characters is cut short
    // but stays terminated.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return req;
}

// One interface ioctl on a throw-away socket; errno is kept for the caller.
bool interfaceIoctl(unsigned long request, ifreq &req)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool ok = ::ioctl(s, request, &req) == 0;
    // close can overwrite errno, so it is saved and restored. That way tunSetUp's strerror reports
    // the ioctl's failure.
    int e = errno;
    ::close(s);
    errno = e;
    return ok;
}

} // namespace

bool setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL fails, the short-circuit skips F_SETFL and returns false.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Only mapped is opened. shown is used just in the log message. On any failure name is left
// unchanged and -1 is returned.
int tunOpen(const char *mapped, const char *shown, std::string &name)
{
    int fd = ::open(mapped, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_DEBUG, "Could not open %s!", shown);
        return -1;
    }
    ifreq ifr = requestFor(name);
    ifr.ifr_flags = IFF_TUN;
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0 || !setNonBlocking(fd)) {
        ::close(fd);
        return -1;
    }
    // Forces termination before copying the name the kernel filled in, which may differ from the
    // one requested.
    ifr.ifr_name[IFNAMSIZ - 1] = '\0';
    name = ifr.ifr_name;
    return fd;
}

bool tunSetAddress(const std::string &name, uint32_t hostOrderAddress)
{
    ifreq req = requestFor(name);
    sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&req.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(hostOrderAddress);
    return interfaceIoctl(SIOCSIFADDR, req);
}

bool tunSetMtu(const std::string &name, int mtu)
{
    ifreq req = requestFor(name);
    req.ifr_mtu = mtu;
    return interfaceIoctl(SIOCSIFMTU, req);
}

bool tunSetUp(const std::string &name)
{
    ifreq req = requestFor(name);
    if (!interfaceIoctl(SIOCGIFFLAGS, req)) {
        syslog(LOG_DEBUG, "Activating tunnel interface failed! (%s)", std::strerror(errno));
        return false;
    }
    // ifr_flags is a short and the OR promotes to int, so the result is narrowed back.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (!interfaceIoctl(SIOCSIFFLAGS, req)) {
        syslog(LOG_DEBUG, "Activating tunnel interface failed! (%s)", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace mip
