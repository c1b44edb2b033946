/*
 * Moves the mobile node's traffic between a TUN device and the home agent, and carries its
 * registration messages. open creates the device, and connect opens a UDP socket to the agent's
 * port 434. setupTunnel then either arms the keepalive timer (UDP tunnelling) or opens a raw
 * IP-in-IP socket. Each descriptor gets a persistent libevent read event whose static callback
 * drains it into one shared buffer and forwards packets while tunnelActive_ is set; decoded
 * registration messages and keepalive silence go to the observer. Teardown runs in layers: close
 * calls disconnect, which calls teardownTunnel, and each level also releases its own resources.
 */
#include "tunnel_adapter.h"
#include "tun_interface.h"

#include "vgobject/ipaddress.h"
#include "vgutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

using mip::setNonBlocking;

namespace {

const uint16_t MIP_PORT = 434;
const uint32_t BUFFER_SIZE = 65536;
// Receive buffer shared by every adapter instance and allocated on the first successful open;
// 65536 bytes holds any IPv4 datagram, whose total length field is 16 bits.
uint8_t *g_buffer = nullptr;

uint32_t nowSeconds() { return static_cast<uint32_t>(MobileIpMessage::now()); }

// Internet checksum: sums big-endian 16-bit words, pads an odd last byte with a zero low byte,
// folds carries back in until the sum fits 16 bits and returns the complement. The checksum field
// inside the summed bytes must be zero when this runs.
uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += (static_cast<uint32_t>(p[i]) << 8) | p[i + 1];
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Writes the printed message to syslog as one entry per line; text ending in a newline ends the
// loop without an empty last entry.
void logText(const MobileIpMessage &m)
{
    String text;
    m.print(text);
    int start = 0;
    while (start < text.length()) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.length();
        syslog(LOG_DEBUG, "%s", text.substring(start, end).buffer());
        start = end + 1;
    }
}

} // namespace

// With interval k, checkKeepalive reports a timeout once nothing has been received for k plus 3k
// seconds, e.g. 120 s at k = 30.
uint32_t TunnelAdapter::maxConsecutiveKeepaliveFailures = 3;

TunnelAdapterObserver::~TunnelAdapterObserver() = default;
TunnelAdapter::~TunnelAdapter() = default;

// The base versions only record their arguments; the user-space overrides call them after tearing
// down the previous state.
bool TunnelAdapter::open(uint32_t localAddress, uint32_t mtu)
{
    localAddress_ = localAddress;
    mtu_ = mtu;
    return true;
}

bool TunnelAdapter::connect(uint32_t agentAddress)
{
    agentAddress_ = agentAddress;
    return true;
}

bool TunnelAdapter::setupTunnel(bool udp, uint32_t keepaliveInterval, bool minimalistic)
{
    udp_ = udp ? 1 : 0;
    keepaliveInterval_ = keepaliveInterval;
    minimalistic_ = minimalistic ? 1 : 0;
    return true;
}

TunnelAdapterUserSpace::TunnelAdapterUserSpace(uint32_t tunnelNumber, TunnelAdapterObserver *observer)
    : TunnelAdapter(tunnelNumber, observer)
{
    std::memset(&udpEvent_, 0, sizeof udpEvent_);
    std::memset(&rawEvent_, 0, sizeof rawEvent_);
    std::memset(&tunEvent_, 0, sizeof tunEvent_);
    // The keepalive timer is bound to this object once here; scheduleKeepaliveCheck only re-adds
    // it.
    evtimer_set(&keepaliveEvent_, keepaliveTimer, this);
    std::memset(&agentSocketAddress_, 0, sizeof agentSocketAddress_);
}

// close removes every added event and closes every descriptor before the object goes away.
TunnelAdapterUserSpace::~TunnelAdapterUserSpace() { close(); }

uint32_t TunnelAdapterUserSpace::deviceMtuFor(uint32_t request)
{
    // Requests outside 200..65535 fall back to 1468: 1500 stays 1500, 100 becomes 1468.
    return (request >= 200 && request <= 65535) ? request : 1468;
}

bool TunnelAdapterUserSpace::open(uint32_t localAddress, uint32_t mtu)
{
    // Closing first makes open callable on an already open adapter; each failure below also
    // closes, leaving the descriptor at -1.
    close();
    TunnelAdapter::open(localAddress, mtu);
    if (!g_buffer) {
        g_buffer = new (std::nothrow) uint8_t[BUFFER_SIZE];
        if (!g_buffer) {
            close();
            return false;
        }
    }
    // The requested device name; openDevice replaces it with the name the kernel actually gave.
    interfaceName_.format("mip%d", (int)tunnelNumber_);
    deviceMtu_ = mtu;
    if (!openDevice()) {
        syslog(LOG_ERR, "Opening tunnel interface failed!");
        close();
        return false;
    }
    unsigned seed = tunnelNumber_;
    // rand_r seeded with the tunnel number gives the same ICMP identifier each time this tunnel
    // number is opened.
    keepaliveIdentifier_ = static_cast<uint16_t>(rand_r(&seed));
    return true;
}

bool TunnelAdapterUserSpace::openDevice()
{
    std::string name(interfaceName_.buffer());
    // vg_path maps the device path; the plain path is only for the log line.
    tunDescriptor_ = mip::tunOpen(vg_path("/dev/tun"), "/dev/tun", name);
    if (tunDescriptor_ < 0)
        return false;
    interfaceName_ = name.c_str();
    bool ok = true;
    // The address is mandatory: without it the device is closed again.
    if (!mip::tunSetAddress(name, localAddress_)) {
        syslog(LOG_DEBUG, "Setting tunnel IP address failed! (%s)", std::strerror(errno));
        ok = false;
    }
    if (ok) {
        // The MTU is best effort: the interface comes up without it.
        uint32_t mtu = deviceMtuFor(deviceMtu_);
        if (!mip::tunSetMtu(name, static_cast<int>(mtu)))
            syslog(LOG_DEBUG, "Setting MTU %d on tunnel interface failed! (%s)", (int)mtu, std::strerror(errno));
        // Bringing the interface up comes last, after the address and MTU are in place.
        ok = mip::tunSetUp(name);
    }
    if (ok) {
        // One packet per read keeps packet boundaries.
        event_set(&tunEvent_, tunDescriptor_, EV_READ | EV_PERSIST, tunnelReadable, this);
        ok = event_add(&tunEvent_, nullptr) == 0;
        // Recorded so closeDevice deletes the event only when it was added.
        tunEventAdded_ = ok;
    }
    if (!ok)
        closeDevice();
    return ok;
}

void TunnelAdapterUserSpace::closeDevice()
{
    if (tunEventAdded_)
        event_del(&tunEvent_);
    tunEventAdded_ = false;
    if (tunDescriptor_ >= 0)
        ::close(tunDescriptor_);
    tunDescriptor_ = -1;
}

// Ordered from the top layer down: the tunnel and UDP socket go before the device.
void TunnelAdapterUserSpace::close()
{
    disconnect();
    closeDevice();
}

bool TunnelAdapterUserSpace::connect(uint32_t agentAddress)
{
    // Dropping the previous connection also tears down the tunnel, so setupTunnel has to follow
    // every connect.
    disconnect();
    TunnelAdapter::connect(agentAddress);
    agentSocketAddress_.sin_family = AF_INET;
    agentSocketAddress_.sin_port = htons(MIP_PORT);
    // The stored agent address is in host order; the socket address needs network order.
    agentSocketAddress_.sin_addr.s_addr = htonl(agentAddress);
    if (!openUdpSocket()) {
        syslog(LOG_ERR, "Opening UDP socket failed!");
        disconnect();
        return false;
    }
    return true;
}

bool TunnelAdapterUserSpace::openUdpSocket()
{
    if (udpSocket_ < 0) {
        udpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (udpSocket_ >= 0 && setNonBlocking(udpSocket_)) {
            event_set(&udpEvent_, udpSocket_, EV_READ | EV_PERSIST, udpReadable, this);
            if (event_add(&udpEvent_, nullptr) == 0) {
                udpEventAdded_ = true;
                return true;
            }
        }
    }
    // Every failure path undoes whatever part succeeded, so the socket ends at -1 and no event
    // stays registered.
    syslog(LOG_ERR, "TunnelAdapterUserSpace::openUdpSocket() failed!");
    if (udpEventAdded_)
        event_del(&udpEvent_);
    udpEventAdded_ = false;
    if (udpSocket_ >= 0)
        ::close(udpSocket_);
    udpSocket_ = -1;
    return false;
}

void TunnelAdapterUserSpace::disconnect()
{
    // The tunnel layer goes first: its keepalives and forwarding use the UDP socket closed below.
    teardownTunnel();
    if (udpEventAdded_)
        event_del(&udpEvent_);
    udpEventAdded_ = false;
    if (udpSocket_ >= 0)
        ::close(udpSocket_);
    udpSocket_ = -1;
    agentSocketAddress_.sin_addr.s_addr = 0;
}

bool TunnelAdapterUserSpace::setupTunnel(bool udp, uint32_t keepaliveInterval, bool minimalistic)
{
    // Replaces any earlier tunnel. In UDP mode data rides on the existing UDP socket and only the
    // keepalive timer is armed; otherwise a raw IPPROTO_IPIP socket carries it.
    teardownTunnel();
    TunnelAdapter::setupTunnel(udp, keepaliveInterval, minimalistic);
    if (udp) {
        scheduleKeepaliveCheck(keepaliveInterval);
    } else if (!openRawSocket()) {
        syslog(LOG_ERR, "Opening RAW socket failed!");
        teardownTunnel();
        return false;
    }
    // Set only after setup succeeds; the read handlers drop tunnel data while it is 0.
    tunnelActive_ = 1;
    return true;
}

bool TunnelAdapterUserSpace::openRawSocket()
{
    if (rawSocket_ < 0) {
        rawSocket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_IPIP);
        if (rawSocket_ >= 0 && setNonBlocking(rawSocket_)) {
            event_set(&rawEvent_, rawSocket_, EV_READ | EV_PERSIST, rawReadable, this);
            if (event_add(&rawEvent_, nullptr) == 0) {
                rawEventAdded_ = true;
                return true;
            }
        }
    }
    syslog(LOG_ERR, "TunnelAdapterUserSpace::openRawSocket() failed!");
    if (rawEventAdded_)
        event_del(&rawEvent_);
    rawEventAdded_ = false;
    if (rawSocket_ >= 0)
        ::close(rawSocket_);
    rawSocket_ = -1;
    return false;
}

void TunnelAdapterUserSpace::teardownTunnel()
{
    tunnelActive_ = 0;
    if (keepaliveAdded_)
        evtimer_del(&keepaliveEvent_);
    keepaliveAdded_ = false;
    if (rawEventAdded_)
        event_del(&rawEvent_);
    rawEventAdded_ = false;
    if (rawSocket_ >= 0)
        ::close(rawSocket_);
    rawSocket_ = -1;
}

bool TunnelAdapterUserSpace::sendMessage(MobileIpMessage &message)
{
    // The encoded registration message has to fit in 300 bytes.
    uint8_t buffer[300];
    uint32_t length = 0;
    if (!message.encode(buffer, sizeof buffer, length)) {
        syslog(LOG_ERR, "Encoding message failed!");
        return false;
    }
    String agent = IpAddress::toDotted(agentAddress_);
    ssize_t sent = udpSocket_ < 0 ? -1
                                  : ::sendto(udpSocket_, buffer, length, 0,
                                             reinterpret_cast<const sockaddr *>(&agentSocketAddress_),
                                             sizeof agentSocketAddress_);
    // A short or failed send counts as failure, as does having no UDP socket (sent is then -1).
    if (sent != static_cast<ssize_t>(length)) {
        syslog(LOG_ERR, "Sending message to %s:%d failed!", agent.buffer(), (int)MIP_PORT);
        return false;
    }
    // A sent registration message also counts as traffic for the minimalistic keepalive timing.
    lastSent_ = nowSeconds();
    syslog(LOG_DEBUG, "Sent message to %s:%d", agent.buffer(), (int)MIP_PORT);
    logText(message);
    return true;
}

void TunnelAdapterUserSpace::scheduleKeepaliveCheck(uint32_t seconds)
{
    if (keepaliveAdded_)
        evtimer_del(&keepaliveEvent_);
    struct timeval tv = {static_cast<time_t>(seconds), 0};
    // keepaliveAdded_ mirrors whether libevent accepted the timer, so teardownTunnel deletes it
    // only then; scheduledCheck_ keeps the delay for tests.
    keepaliveAdded_ = evtimer_add(&keepaliveEvent_, &tv) == 0;
    scheduledCheck_ = seconds;
    syslog(LOG_DEBUG, "Scheduled keep alive check in %ld seconds", (long)seconds);
}

void TunnelAdapterUserSpace::buildKeepalive(uint8_t *p, uint32_t localAddress, uint32_t agentAddress,
                                            uint16_t identifier, uint16_t sequence)
{
    // Layout: the 4-byte tunnel data header 4, 4, 0, 0 (the marker the UDP data path also writes),
    // a 20-byte IPv4 header with total length 28 = 20 + 8, TTL 128 and protocol 1 (ICMP), then an
    // 8-byte ICMP echo request; 4 + 20 + 8 = 32. The memset leaves both checksum fields zero,
    // which the checksums computed last depend on.
    std::memset(p, 0, 32);
    p[0] = 4;
    p[1] = 4;
    uint8_t *ip = p + 4;
    ip[0] = 0x45;
    mipwire::put16(ip + 2, 28);
    ip[8] = 128;
    ip[9] = 1;
    mipwire::put32(ip + 12, localAddress);
    mipwire::put32(ip + 16, agentAddress);
    mipwire::put16(ip + 10, checksum(ip, 20));
    uint8_t *icmp = ip + 20;
    icmp[0] = 8;
    mipwire::put16(icmp + 4, identifier);
    mipwire::put16(icmp + 6, sequence);
    mipwire::put16(icmp + 2, checksum(icmp, 8));
}

bool TunnelAdapterUserSpace::sendKeepalive()
{
    // Each keepalive carries the next sequence number; the identifier stays fixed per open.
    ++keepaliveSequence_;
    uint8_t packet[32];
    buildKeepalive(packet, localAddress_, agentAddress_, keepaliveIdentifier_, keepaliveSequence_);
    ssize_t sent = udpSocket_ < 0 ? -1
                                  : ::sendto(udpSocket_, packet, sizeof packet, 0,
                                             reinterpret_cast<const sockaddr *>(&agentSocketAddress_),
                                             sizeof agentSocketAddress_);
    if (sent != static_cast<ssize_t>(sizeof packet)) {
        syslog(LOG_DEBUG, "Sending keep alive packet failed!(%s)", std::strerror(errno));
        return false;
    }
    lastSent_ = nowSeconds();
    syslog(LOG_DEBUG, "Sent keep alive packet");
    return true;
}

void TunnelAdapterUserSpace::checkKeepalive()
{
    // Signed 64-bit arithmetic lets future or far-past times go negative instead of wrapping.
    // sendWait is the time left until k seconds have passed since the last send, recvWait the same
    // for the last receive, overdue how far past that receive deadline now is. Example, k = 30,
    // now = 110, lastSent = lastReceived = 100: sendWait = recvWait = 20, overdue = -20.
    int64_t k = keepaliveInterval_;
    int64_t now = nowSeconds();
    int64_t sendWait = k + static_cast<int64_t>(lastSent_) - now;
    // A send deadline under 3 s away, already passed, or further than k (a last send in the
    // future) means send now.
    if (sendWait < 3 || sendWait > k)
        sendWait = 0;
    int64_t recvWait = k + static_cast<int64_t>(lastReceived_) - now;
    int64_t overdue = now - static_cast<int64_t>(lastReceived_) - k;
    // A last receive in the future resets both values, so no timeout is reported.
    if (recvWait > k)
        recvWait = overdue = 0;
    // Timeout once now - lastReceived - k reaches k times the failure limit: with k = 30 and limit
    // 3, silence of 120 s. With nothing ever received (lastReceived 0) at now = 1000, overdue is
    // 970 and the timeout is reported at once.
    if (overdue >= k * static_cast<int64_t>(maxConsecutiveKeepaliveFailures)) {
        observer_->keepaliveTimeout(this);
        // The observer may have started a new registration, which tears the tunnel down:
        // then there is nothing left to keep alive.
        if (!tunnelActive_)
            return;
    }
    if (recvWait < 3)
        recvWait = 0;
    // Minimalistic mode sends only when either deadline is less than 3 s away or passed; in the
    // example above both waits are 20, so the check moves 20 s later and nothing is sent.
    if (minimalistic_) {
        int64_t wait = recvWait < sendWait ? recvWait : sendWait;
        if (wait != 0) {
            scheduleKeepaliveCheck(static_cast<uint32_t>(wait));
            return;
        }
    }
    // Otherwise a keepalive goes out on every check, and the next check comes a full interval
    // later.
    sendKeepalive();
    scheduleKeepaliveCheck(keepaliveInterval_);
}

void TunnelAdapterUserSpace::keepaliveTimer(int, short, void *arg)
{
    auto *self = static_cast<TunnelAdapterUserSpace *>(arg);
    // libevent has already removed the one-shot timer, so the flag is cleared before
    // checkKeepalive may re-add it.
    self->keepaliveAdded_ = false;
    self->checkKeepalive();
}

void TunnelAdapterUserSpace::tunnelReadable(int, short, void *arg)
{
    static_cast<TunnelAdapterUserSpace *>(arg)->tunnelPacketReceived();
}
void TunnelAdapterUserSpace::udpReadable(int, short, void *arg)
{
    static_cast<TunnelAdapterUserSpace *>(arg)->udpPacketReceived();
}
void TunnelAdapterUserSpace::rawReadable(int, short, void *arg)
{
    static_cast<TunnelAdapterUserSpace *>(arg)->rawPacketReceived();
}

void TunnelAdapterUserSpace::tunnelPacketReceived()
{
    for (;;) {
        // The descriptor is non-blocking: the loop drains every queued packet and stops on 0 or on
        // any error other than EINTR, would-block included.
        ssize_t n = ::read(tunDescriptor_, g_buffer, BUFFER_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        // The first four bytes are the TUN packet-information header from linux/if_tun.h; protocol
        // 0x0800 marks IPv4. Anything else, and any packet while no tunnel is set up, is dropped.
        if (!tunnelActive_ || length < 4 || g_buffer[2] != 0x08 || g_buffer[3] != 0x00)
            continue;
        if (udp_) {
            // In UDP mode the header is overwritten in place with the 4, 4, 0, 0 marker that
            // udpPacketReceived also treats as data, and the whole frame is sent.
            g_buffer[0] = 4;
            g_buffer[1] = 4;
            g_buffer[2] = 0;
            g_buffer[3] = 0;
            ssize_t sent = ::sendto(udpSocket_, g_buffer, length, 0,
                                    reinterpret_cast<const sockaddr *>(&agentSocketAddress_), sizeof agentSocketAddress_);
            if (sent == static_cast<ssize_t>(length))
                lastSent_ = nowSeconds();
            else
                syslog(LOG_DEBUG, "Sending IP-in-UDP data failed!(%s)", std::strerror(errno));
        } else {
            // For IP-in-IP only the inner IPv4 packet is sent; the raw socket adds the outer
            // header.
            if (::sendto(rawSocket_, g_buffer + 4, length - 4, 0,
                         reinterpret_cast<const sockaddr *>(&agentSocketAddress_), sizeof agentSocketAddress_) < 0)
                syslog(LOG_DEBUG, "Sending IP-in-IP packet failed!(%s)", std::strerror(errno));
        }
    }
}

void TunnelAdapterUserSpace::rawPacketReceived()
{
    for (;;) {
        sockaddr_in from;
        socklen_t fromLength = sizeof from;
        // A raw IPv4 socket delivers each datagram with its outer IPv4 header, which the code
        // below strips.
        ssize_t n = ::recvfrom(rawSocket_, g_buffer, BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        if (!tunnelActive_ || length < 20)
            continue;
        // Only packets whose outer source is the current home agent are accepted.
        if (ntohl(from.sin_addr.s_addr) != agentAddress_) {
            syslog(LOG_DEBUG, "Got IP-IP packet from invalid source!");
            continue;
        }
        if ((g_buffer[0] >> 4) != 4)
            continue;
        // Outer header length from the IHL nibble in 4-byte words; a value under 20 or beyond the
        // datagram drops the packet.
        uint32_t h = static_cast<uint32_t>(g_buffer[0] & 15) * 4;
        if (h < 20 || h > length)
            continue;
        // The 4-byte TUN header is written just before the inner packet, over the last bytes of
        // the outer header, so nothing is copied. Example: IHL 5 gives h = 20; for a 104-byte
        // datagram out starts at offset 16 and 88 bytes (4 + 84) are written.
        uint8_t *out = g_buffer + h - 4;
        out[0] = 0;
        out[1] = 0;
        out[2] = 0x08;
        out[3] = 0x00;
        if (::write(tunDescriptor_, out, length - h + 4) != static_cast<ssize_t>(length - h + 4))
            syslog(LOG_DEBUG, "Writing to tunnel interface failed!(%s)", std::strerror(errno));
    }
}

void TunnelAdapterUserSpace::udpPacketReceived()
{
    for (;;) {
        if (udpSocket_ < 0)
            return; // a handler below disconnected the adapter
        sockaddr_in from;
        socklen_t fromLength = sizeof from;
        std::memset(&from, 0, sizeof from);
        ssize_t n = ::recvfrom(udpSocket_, g_buffer, BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        uint32_t length = static_cast<uint32_t>(n);
        if (length == 0)
            continue;
        // Every non-empty datagram, before any source check, counts as a sign of life for
        // checkKeepalive.
        lastReceived_ = nowSeconds();
        // A first byte of 4 marks tunnelled data; anything else is decoded as a registration
        // message.
        if (g_buffer[0] == 4) {
            if (!tunnelActive_)
                continue;
            // Data must come from the agent's address and port 434; registration messages are not
            // filtered here.
            if (ntohl(from.sin_addr.s_addr) != agentAddress_ || ntohs(from.sin_port) != MIP_PORT) {
                syslog(LOG_DEBUG, "Got IP-UDP-IP packet from invalid source!");
                continue;
            }
            // The marker becomes a TUN header with protocol IPv4, and the frame is written
            // unchanged otherwise.
            g_buffer[0] = 0;
            g_buffer[1] = 0;
            g_buffer[2] = 0x08;
            g_buffer[3] = 0x00;
            if (::write(tunDescriptor_, g_buffer, length) != static_cast<ssize_t>(length))
                syslog(LOG_DEBUG, "Writing to tunnel interface failed! (%s)", std::strerror(errno));
            continue;
        }
        MobileIpMessage message;
        uint32_t used = 0;
        if (!message.decode(g_buffer, length, used)) {
            syslog(LOG_ERR, "Decoding received message failed!");
            continue;
        }
        syslog(LOG_DEBUG, "Received message:");
        logText(message);
        // The observer may reconfigure or disconnect this adapter; the check at the top of the
        // loop catches a closed socket.
        observer_->messageReceived(this, message);
    }
}
