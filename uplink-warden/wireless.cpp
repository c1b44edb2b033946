// The real wireless requests: libiw opens the socket, the requests are plain ioctls on it.
#include "wireless.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef UW_HAVE_LIBIW
#include <iwlib.h>
#endif

namespace {

int openSocket()
{
#ifdef UW_HAVE_LIBIW
    return iw_sockets_open();
#else
    // Builds without libiw (the cross build for the unit tests): the first socket family
    // that libiw would try.
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#endif
}

int request(int fd, unsigned long req, struct iwreq *wrq)
{
    return ::ioctl(fd, req, wrq) < 0 ? -1 : 0;
}

void closeSocket(int fd)
{
    ::close(fd);
}

} // namespace

uplink_wireless uw_wireless = {openSocket, request, closeSocket};

void wireless_default_seam()
{
    uw_wireless = {openSocket, request, closeSocket};
}
