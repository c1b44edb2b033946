// AnchorHost: the registration socket, the IP-in-IP socket, the tunnel device, packet
// forwarding between them and kernel routes.
#include "anchorhost.h"
#include "tun_interface.h"

#include "vgobject/ipaddress.h"
#include "vgutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

// All three read loops fill the buffer returned here, up to BUFFER_SIZE bytes at a time.
uint8_t *anchorHostReceiveBuffer();
void anchorHostLogMessage(const MobileIpMessage &m);

using mip::setNonBlocking;

namespace {

// Registrations arrive at this UDP port and replies leave from it; it also carries IP-in-UDP
// tunnel data.
const uint16_t REGISTRATION_PORT = 434;
const uint32_t BUFFER_SIZE = 65536;
const int TUNNEL_MTU = 1468;

// The 4-byte packet information header of the tunnel device: flags 0, protocol IPv4.
void putPacketInfo(uint8_t *p)
{
    p[0] = 0;
    p[1] = 0;
    p[2] = 0x08;
    p[3] = 0x00;
}

String addressText(const sockaddr_in &a) { return IpAddress::toDotted(ntohl(a.sin_addr.s_addr)); }

} // namespace

// Any open socket is closed first, so setup can run again. The socket listens on port 434 on every
// address and is nonblocking, because udpPacketReceived reads until no datagram is left.
// udpEventAdded_ tells closeUdpSocket whether the event must be deleted.
bool AnchorHost::openUdpSocket()
{
    closeUdpSocket();
    udpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in any;
    std::memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(REGISTRATION_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (udpSocket_ < 0 || ::bind(udpSocket_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        !setNonBlocking(udpSocket_)) {
        syslog(LOG_ERR, "AnchorHost::openUdpSocket() failed!");
        closeUdpSocket();
        return false;
    }
    event_set(&udpEvent_, udpSocket_, EV_READ | EV_PERSIST, udpReadable, this);
    if (event_add(&udpEvent_, nullptr) != 0) {
        syslog(LOG_ERR, "AnchorHost::openUdpSocket() failed!");
        closeUdpSocket();
        return false;
    }
    udpEventAdded_ = true;
    return true;
}

bool AnchorHost::openRawSocket()
{
    closeRawSocket();
    // An IPv4 raw socket for protocol 4 receives whole IP-in-IP packets including their outer
    // header; on send, the kernel adds the outer header around the inner packet.
    rawSocket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_IPIP);
    if (rawSocket_ < 0 || !setNonBlocking(rawSocket_)) {
        syslog(LOG_ERR, "AnchorHost::openRawSocket() failed!");
        closeRawSocket();
        return false;
    }
    event_set(&rawEvent_, rawSocket_, EV_READ | EV_PERSIST, rawReadable, this);
    if (event_add(&rawEvent_, nullptr) != 0) {
        syslog(LOG_ERR, "AnchorHost::openRawSocket() failed!");
        closeRawSocket();
        return false;
    }
    rawEventAdded_ = true;
    return true;
}

bool AnchorHost::openTunnel()
{
    closeTunnel();
    // tunOpen may choose or change the interface name, and the name it returns is kept for the
    // routes.
    std::string name(interfaceName_.buffer());
    tunDescriptor_ = mip::tunOpen(vg_path("/dev/net/tun"), "/dev/net/tun", name);
    if (tunDescriptor_ < 0)
        return false;
    interfaceName_ = name.c_str();

    bool ok = true;
    if (!mip::tunSetAddress(name, tunnelAddress_)) {
        syslog(LOG_DEBUG, "Setting tunnel IP address failed! (%s)", std::strerror(errno));
        ok = false;
    }
    if (ok && !mip::tunSetMtu(name, TUNNEL_MTU)) {
        syslog(LOG_DEBUG, "Setting MTU on tunnel interface failed! (%s)", std::strerror(errno));
        ok = false;
    }
    // Address, MTU and link state are set in this order; the first failure skips the rest and
    // closes the device.
    if (ok)
        ok = mip::tunSetUp(name);
    if (ok) {
        // Read directly, one packet per read, so that packet boundaries are kept.
        event_set(&tunEvent_, tunDescriptor_, EV_READ | EV_PERSIST, tunnelReadable, this);
        ok = event_add(&tunEvent_, nullptr) == 0;
        tunEventAdded_ = ok;
    }
    if (!ok)
        closeTunnel();
    return ok;
}

// Can be called again after closing: the event is deleted only if it was added, and the descriptor
// is reset to -1.
void AnchorHost::closeUdpSocket()
{
    if (udpEventAdded_)
        event_del(&udpEvent_);
    udpEventAdded_ = false;
    if (udpSocket_ >= 0)
        ::close(udpSocket_);
    udpSocket_ = -1;
}

void AnchorHost::closeRawSocket()
{
    if (rawEventAdded_)
        event_del(&rawEvent_);
    rawEventAdded_ = false;
    if (rawSocket_ >= 0)
        ::close(rawSocket_);
    rawSocket_ = -1;
}

void AnchorHost::closeTunnel()
{
    if (tunEventAdded_)
        event_del(&tunEvent_);
    tunEventAdded_ = false;
    if (tunDescriptor_ >= 0)
        ::close(tunDescriptor_);
    tunDescriptor_ = -1;
}

static bool routeRequest(unsigned long request, const char *device, uint32_t network, uint32_t mask, uint32_t gateway)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        syslog(LOG_DEBUG, "Could not add IP route!(%s)", std::strerror(errno));
        return false;
    }
    rtentry rt;
    std::memset(&rt, 0, sizeof rt);
    sockaddr_in *dst = reinterpret_cast<sockaddr_in *>(&rt.rt_dst);
    dst->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(network & mask);
    sockaddr_in *genmask = reinterpret_cast<sockaddr_in *>(&rt.rt_genmask);
    genmask->sin_family = AF_INET;
    genmask->sin_addr.s_addr = htonl(mask);
    rt.rt_flags = RTF_UP;
    if (gateway) {
        sockaddr_in *gw = reinterpret_cast<sockaddr_in *>(&rt.rt_gateway);
        gw->sin_family = AF_INET;
        gw->sin_addr.s_addr = htonl(gateway);
        rt.rt_flags |= RTF_GATEWAY;
    }
    rt.rt_metric = 6;
    // The device name is copied into a local array, cut to 19 characters, because rt_dev is not
    // const.
    char dev[20];
    std::strncpy(dev, device, sizeof dev - 1);
    dev[sizeof dev - 1] = '\0';
    rt.rt_dev = dev;
    bool ok = ::ioctl(s, request, &rt) == 0;
    if (!ok)
        syslog(LOG_DEBUG, "Could not add IP route!(%s)", std::strerror(errno));
    ::close(s);
    return ok;
}

// Routes always go through the tunnel interface, with the metric set in routeRequest.
bool AnchorHost::addRoute(uint32_t network, uint32_t mask, uint32_t gateway)
{
    return routeRequest(SIOCADDRT, interfaceName_.buffer(), network, mask, gateway);
}

bool AnchorHost::deleteRoute(uint32_t network, uint32_t mask, uint32_t gateway)
{
    return routeRequest(SIOCDELRT, interfaceName_.buffer(), network, mask, gateway);
}

// A decapsulated packet may enter the home network only when it is a well-formed IPv4
// packet whose source leads back to the binding it came through.
bool AnchorHost::innerSourceMatches(const uint8_t *packet, uint32_t length, MobilityBinding *binding)
{
    // The version nibble must be 4 and the header length must fit in the data. IHL counts 32-bit
    // words, so a first byte of 0x45 gives 20 bytes.
    if (length < 20 || (packet[0] >> 4) != 4)
        return false;
    uint32_t ihl = static_cast<uint32_t>(packet[0] & 15) * 4;
    if (ihl < 20 || ihl > length)
        return false;
    uint32_t source = (static_cast<uint32_t>(packet[12]) << 24) | (static_cast<uint32_t>(packet[13]) << 16) |
                      (static_cast<uint32_t>(packet[14]) << 8) | packet[15];
    // The source resolves the way a destination would, so a node may send from its home address or
    // from inside its registered mobile network, but not from another binding's addresses.
    if (findBindingByHomeAddress(source) != binding) {
        syslog(LOG_DEBUG, "Dropping tunnelled packet with foreign source %s!", IpAddress::toDotted(source).buffer());
        return false;
    }
    return true;
}

void AnchorHost::tunnelReadable(int, short, void *arg) { static_cast<AnchorHost *>(arg)->tunnelPacketReceived(); }
void AnchorHost::udpReadable(int, short, void *arg) { static_cast<AnchorHost *>(arg)->udpPacketReceived(); }
void AnchorHost::rawReadable(int, short, void *arg) { static_cast<AnchorHost *>(arg)->rawPacketReceived(); }

// Reads until the nonblocking device has no more packets, retrying after EINTR. Each read returns
// one packet behind the 4-byte packet information, so the IPv4 destination sits at bytes 20 to 23
// (4 + 16). Shorter packets and non-IPv4 protocols are skipped.
void AnchorHost::tunnelPacketReceived()
{
    uint8_t *buf = anchorHostReceiveBuffer();
    for (;;) {
        ssize_t n = ::read(tunDescriptor_, buf, BUFFER_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        if (length <= 23 || buf[2] != 0x08 || buf[3] != 0x00)
            continue;
        uint32_t destination = (static_cast<uint32_t>(buf[20]) << 24) | (static_cast<uint32_t>(buf[21]) << 16) |
                               (static_cast<uint32_t>(buf[22]) << 8) | buf[23];
        MobilityBinding *b = findBindingByHomeAddress(destination);
        if (!b) {
            syslog(LOG_DEBUG, "Could not find mobility binding for received tunnel packet!");
            continue;
        }
        // For UDP tunnelling, the packet information is overwritten in place by the 4-byte tunnel
        // data header, so the datagram has the same length as what was read.
        if (b->udpTunnel) {
            buf[0] = 4; // tunnel data message
            buf[1] = 4; // next header IPv4
            buf[2] = 0;
            buf[3] = 0;
            ssize_t sent = ::sendto(udpSocket_, buf, length, 0, reinterpret_cast<const sockaddr *>(&b->nodeAddress),
                                    sizeof b->nodeAddress);
            if (sent != static_cast<ssize_t>(length))
                syslog(LOG_DEBUG, "Sending IP-in-UDP data failed!(%s)", std::strerror(errno));
        } else {
            sockaddr_in to;
            std::memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            // Only the address is used; the raw socket wraps the IP packet that follows the packet
            // information in an outer IPv4 header.
            to.sin_addr = b->nodeAddress.sin_addr;
            if (::sendto(rawSocket_, buf + 4, length - 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
                syslog(LOG_DEBUG, "Sending IP-in-IP packet failed!(%s)", std::strerror(errno));
        }
    }
}

// Drains the registration socket. A first byte of 4 marks tunnel data; anything else is decoded as
// a registration message. Data is taken only from a binding at that address and port that asked
// for UDP tunnelling, and only if its inner source checks out.
void AnchorHost::udpPacketReceived()
{
    uint8_t *buf = anchorHostReceiveBuffer();
    for (;;) {
        sockaddr_in from;
        socklen_t fromLength = sizeof from;
        std::memset(&from, 0, sizeof from);
        ssize_t n = ::recvfrom(udpSocket_, buf, BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        if (length == 0)
            continue;
        String address = addressText(from);
        int port = ntohs(from.sin_port);
        if (buf[0] == 4) {
            MobilityBinding *b = findBindingByNodeAddress(from);
            if (!b) {
                syslog(LOG_DEBUG, "Could not find mobility binding for received IP-UDP-IP packet from %s:%d!",
                       address.buffer(), port);
                continue;
            }
            if (!b->udpTunnel)
                continue;
            if (length < 4 || !innerSourceMatches(buf + 4, length - 4, b))
                continue;
            // The 4-byte tunnel data header becomes the packet information, so the inner IPv4
            // packet reaches the tunnel device without copying.
            putPacketInfo(buf);
            if (::write(tunDescriptor_, buf, length) != static_cast<ssize_t>(length))
                syslog(LOG_DEBUG, "Writing to tunnel interface failed! (%s)", std::strerror(errno));
            continue;
        }
        MobileIpMessage message;
        uint32_t used = 0;
        if (!message.decode(buf, length, used)) {
            syslog(LOG_ERR, "Decoding received message from %s:%d failed!", address.buffer(), port);
            continue;
        }
        syslog(LOG_DEBUG, "Received message from %s:%d", address.buffer(), port);
        anchorHostLogMessage(message);
        // Any reply goes back to this source address and port; the result is not used here.
        parseRegistrationRequest(message, from);
    }
}

void AnchorHost::rawPacketReceived()
{
    uint8_t *buf = anchorHostReceiveBuffer();
    for (;;) {
        sockaddr_in from;
        socklen_t fromLength = sizeof from;
        std::memset(&from, 0, sizeof from);
        ssize_t n = ::recvfrom(rawSocket_, buf, BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        from.sin_port = 0; // matches any port of a binding
        MobilityBinding *b = findBindingByNodeAddress(from);
        if (!b) {
            syslog(LOG_DEBUG, "Could not find mobility binding for received IP-IP packet from %s!",
                   addressText(from).buffer());
            continue;
        }
        // Bindings that use UDP tunnelling do not take IP-in-IP packets.
        if (b->udpTunnel || length < 20 || (buf[0] >> 4) != 4)
            continue;
        // Outer header length in bytes; the inner packet starts right after it.
        uint32_t h = static_cast<uint32_t>(buf[0] & 15) * 4;
        if (h < 20 || h > length)
            continue;
        if (!innerSourceMatches(buf + h, length - h, b))
            continue;
        // The last four bytes of the outer header become the packet information, so a single write
        // carries it and the inner packet. Example: h = 20 puts it at bytes 16 to 19 and writes
        // length - 16 bytes.
        putPacketInfo(buf + h - 4);
        if (::write(tunDescriptor_, buf + h - 4, length - h + 4) != static_cast<ssize_t>(length - h + 4))
            syslog(LOG_DEBUG, "Writing to tunnel interface failed!(%s)", std::strerror(errno));
    }
}
