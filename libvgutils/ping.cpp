// Ping over a WAN interface: link-layer echo to the next hop, IP-level echo bound to the
// device, and the plain ICMP echo. See vgutils_ping.h for the contract.
#include "vgutils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

// Byte counts of an Ethernet header (two 6-byte addresses and a 2-byte type), an IPv4 header
// without options, and an ICMP echo header. The frame and packet offsets below are sums of these
// three.
const int kEthHeader = 14;
const int kIpHeader = 20;
const int kIcmpHeader = 8;
const int kRawMin = kEthHeader + kIpHeader + kIcmpHeader;  // 42
// Smallest IP-level packet: the IP header plus 28 ICMP bytes. Those 28 bytes are also the span the
// IP-level echo checksum covers, and shorter replies are skipped in the IP wait.
const int kIpMin = 48;
// Size of the plain ICMP echo request. Its checksum covers all of it, and the kernel puts the IP
// header in front.
const int kIcmpRequest = 64;
// Replies on the plain ICMP socket arrive with their IP header. Anything shorter than this is
// logged and skipped before the ICMP header is examined.
const int kIcmpReplyMin = 76;
// Bytes of each matching frame that the packet filter passes up. This covers the Ethernet, IP and
// ICMP headers the raw wait inspects.
const int kFilterSnap = 96;
// Caps the packets read in one wait, so unrelated traffic ends the loop after this many reads even
// while the deadline has not passed.
const int kMaxExamined = 1024;
// Added to the caller's time-out in the wait: a 1000 ms time-out waits up to 1.3 s in all.
const long kExtraWaitUs = 300000;
// Longest single poll sleep. The deadline is checked again after each sleep.
const int kPollPeriodMs = 300;

// State of one call; lives on the stack of the calling function.
struct ping_context {
    // Used for the ioctls, the device binding, the ARP device match and every log tag.
    const char *ifname;
    const char *target;
    // Optional. It may be a host name or address text, and is resolved into gwaddr only when
    // given.
    const char *gateway;
    // When given, these must be dotted addresses, and they replace the interface's own address and
    // mask.
    const char *source;
    const char *netmask;
    // From SIOCGIFINDEX. The packet socket is bound to it and sends through it.
    int ifindex;
    uint32_t srcaddr;   // host byte order
    // Host byte order like srcaddr, so the same-network test can xor and mask the values directly.
    uint32_t gwaddr;
    uint32_t maskaddr;
    uint32_t destaddr;  // the target, resolved
    // Own Ethernet address: the source of raw frames and the required destination of raw replies.
    uint8_t hwaddr[6];
    // Next hop's address from the ARP table: the destination of the raw frame and the required
    // source of its reply.
    uint8_t nexthop_hw[6];
    // Milliseconds, clamped to PING_TIMEOUT_MIN_MS..PING_TIMEOUT_MAX_MS.
    int timeout;
    // Bytes sent: the whole frame in raw mode, the whole IP packet in IP mode. It is clamped to
    // PING_FRAME_MIN..PING_FRAME_MAX in __rawping.
    int size;
    // Packet socket of the raw echo; -1 while closed.
    int psock;
    // Raw IP socket, shared by the priming echo and the IP-level echo; -1 while closed.
    int isock;
    // Incremented before each request, so the first request carries 1. A wait accepts only a reply
    // with the current value, so a late reply to the priming echo cannot satisfy the raw echo that
    // follows it.
    uint16_t seq;
    uint16_t id;
    // The raw echo stamps both times from the monotonic clock, the IP-level and ICMP echoes from
    // the real-time clock, so each difference is taken within one clock. Both stay zero when
    // nothing was sent or read.
    struct timespec tsend;
    struct timespec trecv;
};

// The format attribute lets the compiler check each plog call's arguments against its format.
void plog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The text goes to the system log as text, never as a format.
void plog(int prio, const char *fmt, ...)
{
    // vsnprintf cuts messages longer than 511 characters.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    syslog(prio, "%s", buf);
}

void put16(uint8_t *p, uint16_t v)
{
    // Big-endian (network order) store: 0x1234 becomes the bytes 0x12, 0x34.
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void put32(uint8_t *p, uint32_t v)
{
    // Big-endian store of 32 bits: 0x0A000001 becomes 0A 00 00 01.
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint16_t get16(const uint8_t *p)
{
    // Big-endian read, the inverse of put16.
    return (uint16_t)((p[0] << 8) | p[1]);
}

// Internet checksum: one's-complement sum of big-endian 16-bit words, an odd last byte
// padded with zero, complemented.
uint16_t inet_cksum(const uint8_t *p, int len)
{
    // Worked example: the words 0xFFFF and 0x0002 sum to 0x10001. Folding gives 0x0002, and the
    // complement is 0xFFFD.
    uint32_t sum = 0;
    while (len > 1) {
        sum += get16(p);
        p += 2;
        len -= 2;
    }
    if (len == 1)
        sum += (uint32_t)p[0] << 8;
    // The fold repeats, since adding the carry back can carry again.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

void close_fd(int *fd)
{
    // Setting -1 after closing makes a second call a no-op, as when icmpping closes a socket that
    // wait_reply already closed.
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

bool empty(const char *s)
{
    // NULL and the empty string both count as not given.
    return s == NULL || s[0] == '\0';
}

// Host lookup of a name or address text; the first IPv4 address, host byte order.
bool lookup(const char *name, uint32_t *out)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Only IPv4 results are asked for, yet the loop still checks family and length before the
    // cast.
    hints.ai_family = AF_INET;
    struct addrinfo *res = NULL;
    if (getaddrinfo(name, NULL, &hints, &res) != 0 || res == NULL)
        return false;
    bool ok = false;
    for (struct addrinfo *ai = res; ai != NULL; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
            *out = ntohl(((const struct sockaddr_in *)ai->ai_addr)->sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    freeaddrinfo(res);
    return ok;
}

bool dotted(const char *text, uint32_t *out)
{
    struct in_addr a;
    // inet_pton takes only the dotted form, so host names are refused here, unlike in lookup.
    if (inet_pton(AF_INET, text, &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

const char *ip_text(uint32_t addr, char *buf, size_t size)
{
    struct in_addr a;
    a.s_addr = htonl(addr);
    // Falls back to "?" so the log always gets some text.
    if (inet_ntop(AF_INET, &a, buf, (socklen_t)size) == NULL)
        snprintf(buf, size, "?");
    return buf;
}

const char *hw_text(const uint8_t *hw, char *buf, size_t size)
{
    // Needs 18 bytes including the terminator; callers pass 32.
    snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3], hw[4],
             hw[5]);
    return buf;
}

// Copies an interface name into an ifreq; names that do not fit are refused rather than
// cut, since a cut name could address another interface.
bool set_ifname(struct ifreq *ifr, const char *ifname)
{
    // The memset terminates the name, and the length check keeps a zero byte at the end. For
    // example, with a 16-byte name field, 15 characters fit and 16 are refused.
    memset(ifr, 0, sizeof *ifr);
    size_t n = strlen(ifname);
    if (n >= sizeof ifr->ifr_name)
        return false;
    memcpy(ifr->ifr_name, ifname, n);
    return true;
}

long long ts_us(const struct timespec &t)
{
    // Microseconds; the nanosecond remainder is dropped.
    return (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

long long mono_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ts_us(t);
}

struct timespec ts_diff(const struct timespec &earlier, const struct timespec &later)
{
    struct timespec r;
    // Borrow case: from 5.900000000 to 6.100000000 gives 0 s and 200000000 ns.
    if (later.tv_nsec < earlier.tv_nsec) {
        r.tv_sec = later.tv_sec - earlier.tv_sec - 1;
        r.tv_nsec = later.tv_nsec + 1000000000L - earlier.tv_nsec;
    } else {
        r.tv_sec = later.tv_sec - earlier.tv_sec;
        r.tv_nsec = later.tv_nsec - earlier.tv_nsec;
    }
    return r;
}

int clamp_timeout(int ms)
{
    if (ms < PING_TIMEOUT_MIN_MS)
        return PING_TIMEOUT_MIN_MS;
    if (ms > PING_TIMEOUT_MAX_MS)
        return PING_TIMEOUT_MAX_MS;
    return ms;
}

// 1 for point-to-point or no-ARP interfaces, else 0 (also when the flags cannot be read);
// -1 without a name.
int is_ptp(const char *ifname)
{
    if (empty(ifname)) {
        plog(LOG_ERR, "no interface provided");
        return -1;
    }
    // The datagram socket serves only as a handle for the flags ioctl.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        plog(LOG_ERR, "unable to create socket");
        return 0;
    }
    struct ifreq ifr;
    int res = 0;
    // A name that does not fit and a failed ioctl both give 0 and are logged alike.
    if (!set_ifname(&ifr, ifname) || ioctl(fd, SIOCGIFFLAGS, &ifr) < 0)
        plog(LOG_ERR, "unable to get flags for %s", ifname);
    else if (ifr.ifr_flags & (IFF_POINTOPOINT | IFF_NOARP))
        res = 1;
    close(fd);
    return res;
}

// Index, source address, netmask, gateway and hardware address of the interface.
int learn_interface(ping_context *ctx)
{
    const char *ifn = ctx->ifname;
    // One socket serves every ioctl and is closed at out on each path.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        plog(LOG_ERR, "rawping[%s]: unable to create socket (%s)", ifn, strerror(errno));
        return -1;
    }
    struct ifreq ifr;
    int res = -1;
    char a[32], m[32], h[32];

    if (!set_ifname(&ifr, ifn)) {
        plog(LOG_ERR, "rawping[%s]: can't get interface index (%s)", ifn, strerror(ENAMETOOLONG));
        goto out;
    }
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        plog(LOG_ERR, "rawping[%s]: can't get interface index (%s)", ifn, strerror(errno));
        goto out;
    }
    ctx->ifindex = ifr.ifr_ifindex;

    // A given source must be dotted; otherwise the interface's own address is read.
    if (!empty(ctx->source)) {
        if (!dotted(ctx->source, &ctx->srcaddr)) {
            plog(LOG_ERR, "rawping[%s]: invalid source '%s'", ifn, ctx->source);
            goto out;
        }
    } else {
        // Each ioctl overwrites the union inside ifr, so the name is set again and the rest
        // zeroed. The name's length was checked at the index step, so the result is not tested.
        set_ifname(&ifr, ifn);
        if (ioctl(fd, SIOCGIFADDR, &ifr) < 0) {
            plog(LOG_ERR, "rawping[%s]: can't get interface address (%s)", ifn, strerror(errno));
            goto out;
        }
        ctx->srcaddr = ntohl(((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr.s_addr);
    }

    if (!empty(ctx->netmask)) {
        if (!dotted(ctx->netmask, &ctx->maskaddr)) {
            plog(LOG_ERR, "rawping[%s]: invalid netmask '%s'", ifn, ctx->netmask);
            goto out;
        }
    } else {
        set_ifname(&ifr, ifn);
        if (ioctl(fd, SIOCGIFNETMASK, &ifr) < 0) {
            plog(LOG_ERR, "rawping[%s]: can't get interface netmask (%s)", ifn, strerror(errno));
            goto out;
        }
        ctx->maskaddr = ntohl(((struct sockaddr_in *)&ifr.ifr_netmask)->sin_addr.s_addr);
    }

    // Unlike source and netmask, the gateway may be a host name. Without one, gwaddr stays zero
    // from init_context.
    if (!empty(ctx->gateway) && !lookup(ctx->gateway, &ctx->gwaddr)) {
        plog(LOG_ERR, "rawping[%s]: invalid gateway '%s'", ifn, ctx->gateway);
        goto out;
    }

    set_ifname(&ifr, ifn);
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        plog(LOG_ERR, "rawping[%s]: can't get interface hwaddr (%s)", ifn, strerror(errno));
        goto out;
    }
    // The first six bytes of sa_data are taken as the Ethernet address.
    memcpy(ctx->hwaddr, ifr.ifr_hwaddr.sa_data, 6);

    plog(LOG_DEBUG, "rawping[%s]: interface runs %s/%s (%s)", ifn, ip_text(ctx->srcaddr, a, sizeof a),
         ip_text(ctx->maskaddr, m, sizeof m), hw_text(ctx->hwaddr, h, sizeof h));
    res = 0;
out:
    close(fd);
    return res;
}

// Looks the address up in the kernel's ARP table for this interface; only complete
// entries count. An address can be known on several interfaces (two links with the same
// gateway address), so the device column must name ours.
bool arp_lookup(const ping_context *ctx, uint32_t addr, uint8_t *hw)
{
    // "e" opens the file close-on-exec. The table's header line fails the dotted test below and is
    // skipped.
    FILE *f = fopen("/proc/net/arp", "re");
    if (f == NULL)
        return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != NULL) {
        char ip[64], type[64], flags[64], mac[64], mask[64], dev[64];
        // Columns: address, hardware type, flags, hardware address, mask, device. Lines with fewer
        // than four fields are skipped.
        int n = sscanf(line, "%63s %63s %63s %63s %63s %63s", ip, type, flags, mac, mask, dev);
        if (n < 4)
            continue;
        uint32_t a;
        if (!dotted(ip, &a) || a != addr)
            continue;
        // With fewer than six fields the device is not compared.
        if (n == 6 && strcmp(dev, ctx->ifname) != 0)
            continue;
        // Base 0 reads text such as "0x2" as hex; bit 0x2 marks an entry as complete.
        unsigned long fl = strtoul(flags, NULL, 0);
        if (!(fl & 0x2))
            continue;
        unsigned int b[6];
        // A malformed hardware address skips the line rather than filling hw in part.
        if (sscanf(mac, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            continue;
        for (int i = 0; i < 6; i++)
            hw[i] = (uint8_t)b[i];
        found = true;
    }
    fclose(f);
    return found;
}

int ip_echo(ping_context *ctx, uint32_t dest, const char *dest_text);

// Finds the hardware address of the next hop (the target in the own network, otherwise
// the gateway); primes the ARP table with one IP-level echo when it is not there yet.
int find_nexthop(ping_context *ctx)
{
    const char *ifn = ctx->ifname;
    const char *hop_text;
    uint32_t hop;
    char h[32];

    if (((ctx->srcaddr ^ ctx->destaddr) & ctx->maskaddr) == 0) {
        plog(LOG_DEBUG, "rawping[%s]: can directly ping the target", ifn);
        hop_text = ctx->target;
        hop = ctx->destaddr;
    } else if (empty(ctx->gateway)) {
        plog(LOG_ERR, "rawping[%s]: need a valid gateway for target %s", ifn, ctx->target);
        return -1;
    } else {
        plog(LOG_DEBUG, "rawping[%s]: cannot ping %s directly, must use gateway %s", ifn, ctx->target,
             ctx->gateway);
        hop_text = ctx->gateway;
        hop = ctx->gwaddr;
    }

    if (arp_lookup(ctx, hop, ctx->nexthop_hw)) {
        plog(LOG_DEBUG, "rawping[%s]: discovered %s for %s", ifn, hw_text(ctx->nexthop_hw, h, sizeof h),
             hop_text);
        return 0;
    }

    plog(LOG_DEBUG, "rawping[%s]: can't resolve HW address for %s -> send query", ifn, hop_text);
    uint32_t resolved;
    // The hop text is resolved again, since it may be a name, and the ARP lookup after the echo
    // uses that result.
    if (!lookup(hop_text, &resolved)) {
        plog(LOG_ERR, "rawping[%s]: hostbyname for %s failed", ifn, hop_text);
        return -1;
    }
    plog(LOG_DEBUG, "rawping[%s]: pinging %s", ifn, hop_text);
    (void)ip_echo(ctx, resolved, hop_text);  // only makes the kernel learn the address

    // Only the kernel's address resolution during the send matters here, not the echo's outcome.
    // The echo uses up a sequence number, and its wait closes isock.
    if (arp_lookup(ctx, resolved, ctx->nexthop_hw)) {
        plog(LOG_DEBUG, "rawping[%s]: discovered %s for %s", ifn, hw_text(ctx->nexthop_hw, h, sizeof h),
             hop_text);
        return 0;
    }
    plog(LOG_ERR, "rawping[%s]: can't resolve HW address for %s", ifn, hop_text);
    return -1;
}

// Which kind of socket a wait reads.
enum WaitKind { WAIT_RAW, WAIT_IP, WAIT_ICMP };

// Offset of the ICMP header behind an IPv4 header at ip, or -1 when it does not fit into
// len bytes counted from ip.
int icmp_offset(const uint8_t *ip, int len)
{
    if (len < kIpHeader)
        return -1;
    // The low nibble counts 32-bit words: 0x45 gives 20, 0x46 gives 24. With len 27 and a length
    // of 20, 20 + 8 > 27 gives -1.
    int ihl = (ip[0] & 0x0F) * 4;
    if (ihl < kIpHeader || ihl + kIcmpHeader > len)
        return -1;
    return ihl;
}

// An echo reply at icmp: logs it as "<tag>[<interface>]: RECEIVED <what> reply (...)" and
// tells whether it answers the last request (sequence number and identifier match).
bool reply_matches(const ping_context *ctx, const uint8_t *icmp, const char *tag, const char *what)
{
    // The identifier sits at ICMP offset 4, the sequence number at 6.
    const uint16_t seq = get16(icmp + 6), id = get16(icmp + 4);
    plog(LOG_DEBUG, "%s[%s]: RECEIVED %s reply (seq %d, id %d, need seq %d, id %d)", tag, ctx->ifname, what, seq,
         id, ctx->seq, ctx->id);
    return seq == ctx->seq && id == ctx->id;
}

// Waits for the reply to the last request: the time-out plus 300 ms in all, at most 1024
// packets examined. Stale replies (older sequence numbers) and replies to other pingers
// (other identifiers) are skipped. Closes the socket either way; 0 on the matching reply.
int wait_reply(ping_context *ctx, int *sock, WaitKind kind, const char *dest_text, uint8_t *buf, int cap)
{
    const char *ifn = ctx->ifname;
    if (*sock < 0) {
        plog(LOG_DEBUG, "rawping[%s]: socket is not connected", ifn);
        return -1;
    }
    // Same clock as the matching send stamp: raw_echo uses the monotonic clock, send_ip the
    // real-time clock.
    const clockid_t clk = kind == WAIT_RAW ? CLOCK_MONOTONIC : CLOCK_REALTIME;
    // The deadline itself is always kept on the monotonic clock, whichever clock stamps the
    // packets.
    const long long deadline = mono_us() + (long long)ctx->timeout * 1000 + kExtraWaitUs;
    int result = -1;
    bool failed = false;
    char h1[32], h2[32];

    // The loop ends on the matching reply, a hard receive error, 1024 packets read, or the
    // deadline.
    for (int examined = 0; examined < kMaxExamined && result != 0 && !failed;) {
        // Non-blocking read: poll only sleeps until the next retry, and the deadline is checked
        // only when nothing is queued.
        ssize_t n = recv(*sock, buf, (size_t)cap, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                long long left = deadline - mono_us();
                if (left <= 0)
                    break;
                // Rounds up, so 1500 µs left becomes 2 ms rather than a zero-length poll; then it
                // is capped at 300 ms.
                int ms = (int)((left + 999) / 1000);
                if (ms > kPollPeriodMs)
                    ms = kPollPeriodMs;
                struct pollfd p = {*sock, POLLIN, 0};
                // poll's result is not used; the next recv decides.
                poll(&p, 1, ms);
                continue;
            }
            if (kind == WAIT_ICMP)
                plog(LOG_ERR, "ping[%s]: unable to receive reply (%s)", ifn, strerror(errno));
            else
                plog(LOG_ERR, "rawping[%s]: unable to receive reply (%s)", ifn, strerror(errno));
            failed = true;
            break;
        }
        // Stamped for every packet read, so after a wait without a match, trecv holds the last
        // unrelated packet's time.
        clock_gettime(clk, &ctx->trecv);
        examined++;
        const int len = (int)n;

        if (kind == WAIT_RAW) {
            if (len < kRawMin) {
                plog(LOG_DEBUG, "rawping[%s]: packet is too short (%d bytes, need %d bytes)", ifn, len, kRawMin);
                continue;
            }
            // Ethertype from frame bytes 12-13; the protocol is byte 9 of the IP header.
            const bool ipv4 = get16(buf + 12) == ETHERTYPE_IP;
            const uint8_t proto = buf[kEthHeader + 9];
            const int off = icmp_offset(buf + kEthHeader, len - kEthHeader);
            const uint8_t *icmp = off < 0 ? NULL : buf + kEthHeader + off;
            if (ipv4 && proto == IPPROTO_ICMP && icmp != NULL)
                plog(LOG_DEBUG, "rawping[%s]: received packet (seq %d, id %d, need seq %d, id %d)", ifn,
                     get16(icmp + 6), get16(icmp + 4), ctx->seq, ctx->id);
            // Destination must be our address and the source the next hop. These checks come after
            // the packet has been logged.
            if (memcmp(buf, ctx->hwaddr, 6) != 0) {
                plog(LOG_DEBUG, "rawping[%s]: not for us (%s != %s)", ifn, hw_text(buf, h1, sizeof h1),
                     hw_text(ctx->hwaddr, h2, sizeof h2));
                continue;
            }
            if (memcmp(buf + 6, ctx->nexthop_hw, 6) != 0) {
                plog(LOG_DEBUG, "rawping[%s]: not from target (%s != %s)", ifn, hw_text(buf + 6, h1, sizeof h1),
                     hw_text(ctx->nexthop_hw, h2, sizeof h2));
                continue;
            }
            if (!ipv4 || proto != IPPROTO_ICMP || icmp == NULL) {
                plog(LOG_DEBUG, "rawping[%s]: not an ICMP message (proto %d)", ifn, proto);
                continue;
            }
            // Type 0 is an echo reply.
            if (icmp[0] != 0) {
                plog(LOG_DEBUG, "rawping[%s]: not an ICMP REPLY message", ifn);
                continue;
            }
            if (reply_matches(ctx, icmp, "rawping", "raw"))
                result = 0;
        } else if (kind == WAIT_IP) {
            plog(LOG_DEBUG, "rawping[%s]: received ip packet (%d bytes)\n", ifn, len);
            // At least 20 IP bytes plus the 28 ICMP bytes the request was built with.
            if (len < kIpMin) {
                plog(LOG_DEBUG, "rawping[%s]: packet is too short (%d bytes, need %d bytes)", ifn, len, kIpMin);
                continue;
            }
            const int off = icmp_offset(buf, len);
            if (buf[9] != IPPROTO_ICMP || off < 0) {
                plog(LOG_DEBUG, "rawping[%s]: not an ICMP message", ifn);
                continue;
            }
            const uint8_t *icmp = buf + off;
            if (icmp[0] != 0) {
                plog(LOG_DEBUG, "rawping[%s]: not an ICMP REPLY message", ifn);
                continue;
            }
            if (reply_matches(ctx, icmp, "rawping", "ip"))
                result = 0;
        } else {
            // The length test comes first, so icmp_offset only sees packets of at least 76 bytes.
            const int off = len < kIcmpReplyMin ? -1 : icmp_offset(buf, len);
            if (off < 0) {
                plog(LOG_ERR, "ping[%s]: packet is too short", ifn);
                continue;
            }
            const uint8_t *icmp = buf + off;
            if (icmp[0] != 0) {
                plog(LOG_ERR, "ping[%s]: packet is not a reply", ifn);
                continue;
            }
            if (reply_matches(ctx, icmp, "ping", "icmp"))
                result = 0;
        }
    }

    // Failed reads were already logged. A missing reply is logged at error level for the raw wait,
    // at debug level for the IP wait, and not at all for the ICMP wait.
    if (result != 0 && !failed) {
        if (kind == WAIT_RAW)
            plog(LOG_ERR, "rawping[%s]: received no valid raw reply from %s", ifn, dest_text);
        else if (kind == WAIT_IP)
            plog(LOG_DEBUG, "rawping[%s]: received no valid ip reply from %s", ifn, dest_text);
    }
    // Closed on success and failure alike, and the caller's variable is set to -1.
    close_fd(sock);
    return result;
}

// An IPv4 header without options for an ICMP packet of total bytes, checksum included.
void fill_ip_header(uint8_t *ip, uint16_t total, uint16_t frag, uint32_t src, uint32_t dst)
{
    // 0x45: version 4 with a five-word header and no options. The identifier is zero and the TTL
    // 64.
    ip[0] = 0x45;
    ip[1] = 0;
    put16(ip + 2, total);
    put16(ip + 4, 0);
    put16(ip + 6, frag);
    ip[8] = 64;
    ip[9] = IPPROTO_ICMP;
    put32(ip + 12, src);
    put32(ip + 16, dst);
    // The checksum is computed last, over a checksum field still zero from the caller's memset;
    // both callers zero the buffer first.
    put16(ip + 10, inet_cksum(ip, kIpHeader));
}

// An ICMP echo request with the context's identifier and sequence number; the checksum
// covers cksum_len bytes from icmp.
void fill_echo_request(uint8_t *icmp, const ping_context *ctx, int cksum_len)
{
    // Type 8, code 0: echo request.
    icmp[0] = 8;
    icmp[1] = 0;
    put16(icmp + 4, ctx->id);
    put16(icmp + 6, ctx->seq);
    // The checksum field is zero from the caller's memset while summing. The payload is all zero
    // bytes, which add nothing, so summing 8 bytes in raw mode equals summing the whole zeroed
    // payload.
    put16(icmp + 2, inet_cksum(icmp, cksum_len));
}

// Binds the socket to the interface by name; false when the name does not fit or the
// kernel refuses.
bool bind_to_device(int fd, const char *ifname)
{
    struct ifreq ifr;
    // The length passed includes the terminating zero.
    return set_ifname(&ifr, ifname) &&
           setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifr.ifr_name, (socklen_t)strlen(ifr.ifr_name) + 1) == 0;
}

// Sends the packet to dest on the IP socket, the send time taken from the system clock.
ssize_t send_ip(ping_context *ctx, int fd, uint32_t dest, const uint8_t *pkt, size_t len)
{
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(dest);
    // Stamped just before sendto, on the clock the IP and ICMP waits use.
    clock_gettime(CLOCK_REALTIME, &ctx->tsend);
    return sendto(fd, pkt, len, 0, (struct sockaddr *)&to, sizeof to);
}

// Socket filter of the packet socket: IPv4, ICMP, first fragment, echo reply, our
// identifier; passes the first 96 bytes of such a frame and drops everything else.
void build_filter(struct sock_filter *f, uint16_t id)
{
    // Offsets count from the start of the Ethernet frame: 23 = 14 + 9 is the IP protocol, and 20 =
    // 14 + 6 holds the fragment offset. Every false branch lands on 12 (drop): from 1, 1+1+10;
    // from 3, 3+1+8; from 8, 8+1+3; from 10, 10+1+1. Instruction 5 jumps 5+1+6 to drop when any
    // fragment-offset bit is set.
    const struct sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),                 // 0: ethertype
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETHERTYPE_IP, 0, 10), // 1
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 23),                 // 2: IP protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 0, 8), // 3
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20),                 // 4: flags and fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 6, 0),     // 5
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 14),                // 6: X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 14),                 // 7: ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),           // 8: echo reply
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 18),                 // 9: ICMP identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),          // 10
        BPF_STMT(BPF_RET | BPF_K, kFilterSnap),                 // 11: accept
        BPF_STMT(BPF_RET | BPF_K, 0),                           // 12: drop
    };
    // f must hold kFilterLen entries.
    memcpy(f, prog, sizeof prog);
}
// Must equal the instruction count in build_filter; the caller's array and prog.len both use it.
const int kFilterLen = 13;

// Link-layer echo: a whole Ethernet frame to the next hop on a packet socket.
int raw_echo(ping_context *ctx)
{
    const char *ifn = ctx->ifname;
    uint8_t frame[PING_FRAME_MAX];
    memset(frame, 0, sizeof frame);
    // In raw mode, size includes the 14-byte Ethernet header.
    if (ctx->size < kRawMin) {
        plog(LOG_ERR, "rawping[%s]: raw buffer too short (%d < %d)", ifn, ctx->size, kRawMin);
        return -1;
    }
    ctx->seq++;
    uint8_t *f = frame;
    memcpy(f, ctx->nexthop_hw, 6);
    memcpy(f + 6, ctx->hwaddr, 6);
    put16(f + 12, ETHERTYPE_IP);
    uint8_t *ip = f + kEthHeader;
    // The IP total length leaves out the Ethernet bytes: a 64-byte frame gives 50. 0x4000 sets
    // don't-fragment.
    fill_ip_header(ip, (uint16_t)(ctx->size - kEthHeader), 0x4000, ctx->srcaddr, ctx->destaddr);  // don't fragment
    // Zero payload, so checksumming the 8-byte header alone covers the whole message.
    fill_echo_request(ip + kIpHeader, ctx, kIcmpHeader);
    plog(LOG_DEBUG, "rawping[%s]: generated raw echo packet for %s (id %d, seq %d)", ifn, ctx->target, ctx->id,
         ctx->seq);

    // Opened for all protocols, then bound below to IPv4 on the one interface. The filter keeps
    // only echo replies with our identifier.
    ctx->psock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (ctx->psock < 0) {
        plog(LOG_ERR, "rawping[%s]: unable to open socket (%s)", ifn, strerror(errno));
        return -1;
    }
    struct sock_filter code[kFilterLen];
    build_filter(code, ctx->id);
    struct sock_fprog prog;
    prog.len = kFilterLen;
    prog.filter = code;
    if (setsockopt(ctx->psock, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0) {
        plog(LOG_ERR, "rawping[%s]: unable to set filter (%s)", ifn, strerror(errno));
        close_fd(&ctx->psock);
        return -1;
    }
    struct sockaddr_ll sll;
    memset(&sll, 0, sizeof sll);
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = ctx->ifindex;
    if (bind(ctx->psock, (struct sockaddr *)&sll, sizeof sll) < 0) {
        plog(LOG_ERR, "rawping[%s]: unable to bind socket (%s)", ifn, strerror(errno));
        close_fd(&ctx->psock);
        return -1;
    }

    // The same address structure is refilled as the destination: the next hop's address on our
    // interface.
    memset(&sll, 0, sizeof sll);
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = ctx->ifindex;
    sll.sll_hatype = ARPHRD_ETHER;
    sll.sll_pkttype = PACKET_OTHERHOST;
    sll.sll_halen = 6;
    memcpy(sll.sll_addr, ctx->nexthop_hw, 6);
    // Monotonic, to match the clock the raw wait stamps replies with.
    clock_gettime(CLOCK_MONOTONIC, &ctx->tsend);
    ssize_t sent = sendto(ctx->psock, frame, (size_t)ctx->size, 0, (struct sockaddr *)&sll, sizeof sll);
    if (sent != ctx->size) {
        plog(LOG_ERR, "rawping[%s]: cannot send %d bytes to %s (%s)", ifn, ctx->size, ctx->target,
             sent < 0 ? strerror(errno) : "short send");
        close_fd(&ctx->psock);
        return -1;
    }
    plog(LOG_DEBUG, "rawping[%s]: raw packet transmitted for %s (%d bytes)", ifn, ctx->target, ctx->size);

    // The frame buffer is reused to receive the reply.
    if (wait_reply(ctx, &ctx->psock, WAIT_RAW, ctx->target, frame, (int)sizeof frame) != 0)
        return -1;
    plog(LOG_DEBUG, "rawping[%s]: raw ping to %s succeeded", ifn, ctx->target);
    return 0;
}

// IP-level echo: a whole IP packet on a raw socket bound to the interface.
int ip_echo(ping_context *ctx, uint32_t dest, const char *dest_text)
{
    const char *ifn = ctx->ifname;
    uint8_t pkt[PING_FRAME_MAX];
    memset(pkt, 0, sizeof pkt);
    // IP mode needs room for the 20-byte header and the 28 checksummed ICMP bytes.
    if (ctx->size < kIpMin) {
        plog(LOG_ERR, "rawping[%s]: ip buffer too short (%d < %d)", ifn, ctx->size, kIpMin);
        return -1;
    }
    ctx->seq++;
    fill_ip_header(pkt, (uint16_t)ctx->size, 0, ctx->srcaddr, dest);
    // The checksum covers 28 bytes; the rest of the payload is zero and adds nothing.
    fill_echo_request(pkt + kIpHeader, ctx, kIpMin - kIpHeader);
    plog(LOG_DEBUG, "rawping[%s]: generated ip echo packet for %s", ifn, dest_text);

    // An open socket is reused, but wait_reply closes it, so each call normally opens a new one.
    if (ctx->isock < 0) {
        ctx->isock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (ctx->isock < 0) {
            plog(LOG_ERR, "rawping[%s]: unable to open socket (%s)", ifn, strerror(errno));
            return -1;
        }
        // Packets carry their own IP header; the option is set again after the binding.
        auto header_included = [ctx, ifn]() {
            int on = 1;
            if (setsockopt(ctx->isock, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) == 0)
                return true;
            plog(LOG_ERR, "rawping[%s]: can't configure socket (%s)", ifn, strerror(errno));
            close_fd(&ctx->isock);
            return false;
        };
        if (!header_included())
            return -1;
        // Binding to the device makes the packet leave through this interface, whatever the
        // routing table says.
        if (!bind_to_device(ctx->isock, ifn)) {
            plog(LOG_ERR, "rawping[%s]: can't bind to device (%s)", ifn, strerror(errno));
            close_fd(&ctx->isock);
            return -1;
        }
        if (!header_included())
            return -1;
    }

    ssize_t sent = send_ip(ctx, ctx->isock, dest, pkt, (size_t)ctx->size);
    if (sent != ctx->size) {
        plog(LOG_ERR, "rawping[%s]: unable to send %d bytes to %s (%s)", ifn, ctx->size, dest_text,
             sent < 0 ? strerror(errno) : "short send");
        close_fd(&ctx->isock);
        return -1;
    }
    plog(LOG_DEBUG, "rawping[%s]: ip packet transmitted for %s (%d bytes)", ifn, dest_text, ctx->size);

    // The send buffer is reused to receive the reply.
    if (wait_reply(ctx, &ctx->isock, WAIT_IP, dest_text, pkt, (int)sizeof pkt) != 0)
        return -1;
    plog(LOG_DEBUG, "rawping[%s]: ip ping to %s succeeded", ifn, dest_text);
    return 0;
}

uint16_t make_id()
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    // Low 16 bits of seconds times microseconds; a microsecond value of zero gives identifier 0.
    return (uint16_t)(((uint32_t)tv.tv_sec * (uint32_t)tv.tv_usec) & 0xFFFF);
}

bool check_args(const char *ifname, const char *target)
{
    if (empty(ifname)) {
        plog(LOG_ERR, "rawping: no interface given");
        return false;
    }
    if (empty(target)) {
        plog(LOG_ERR, "rawping: no target given");
        return false;
    }
    return true;
}

// A zeroed context for one call to the target through the interface, with no socket open
// and the clamped time-out. Each call carries its own identifier so that concurrent
// pingers on the same interface cannot take each other's replies.
void init_context(ping_context *ctx, const char *ifname, const char *target, int timeout_ms)
{
    // Zeroing sets seq to 0, so the first request carries 1, and leaves tsend and trecv zero until
    // a send.
    memset(ctx, 0, sizeof *ctx);
    ctx->psock = -1;
    ctx->isock = -1;
    ctx->ifname = ifname;
    ctx->target = target;
    ctx->timeout = clamp_timeout(timeout_ms);
    ctx->id = make_id();
}

// Looks the target up into destaddr; false, logged, when it cannot be resolved.
bool resolve_target(ping_context *ctx)
{
    if (lookup(ctx->target, &ctx->destaddr))
        return true;
    plog(LOG_ERR, "rawping[%s]: invalid target '%s'", ctx->ifname, ctx->target);
    return false;
}

}  // namespace

extern "C" int __rawping(const char *ifname, const char *target, const char *gateway, const char *source,
                         const char *netmask, int timeout_ms, int size, struct timespec *elapsed)
{
    if (!check_args(ifname, target))
        return -1;

    ping_context ctx;
    init_context(&ctx, ifname, target, timeout_ms);
    ctx.gateway = gateway;
    ctx.source = source;
    ctx.netmask = netmask;

    // Source and netmask go together: if either is non-NULL, both must be non-empty.
    if (source != NULL || netmask != NULL) {
        if (empty(source)) {
            plog(LOG_ERR, "rawping: no source given");
            return -1;
        }
        if (empty(netmask)) {
            plog(LOG_ERR, "rawping: no netmask given");
            return -1;
        }
    }

    // Examples: 10 becomes PING_FRAME_MIN, and anything above PING_FRAME_MAX becomes
    // PING_FRAME_MAX.
    ctx.size = size < PING_FRAME_MIN ? PING_FRAME_MIN : size > PING_FRAME_MAX ? PING_FRAME_MAX : size;

    if (!resolve_target(&ctx))
        return -1;
    if (learn_interface(&ctx) != 0)
        return -1;

    // The name was checked already, so only 0 or 1 come back; 0 also results when the flags cannot
    // be read.
    const int ptp = is_ptp(ifname);
    plog(LOG_DEBUG, "gateway %s (source %08X, mask %08X, dest %08X, is_ptp %d)", empty(gateway) ? "none" : gateway,
         ctx.srcaddr, ctx.maskaddr, ctx.destaddr, ptp);

    int res;
    // Only a broadcast-type link with a gateway can use the raw path; point-to-point links and
    // calls without a gateway always use the IP-level echo.
    if (ptp == 0 && !empty(gateway)) {
        if (((ctx.srcaddr ^ ctx.destaddr) & ctx.maskaddr) == 0) {
            plog(LOG_DEBUG, "rawping[%s] => sending ip ping to %s", ifname, target);
            res = ip_echo(&ctx, ctx.destaddr, target);
        } else if (find_nexthop(&ctx) == 0) {
            plog(LOG_DEBUG, "rawping[%s] => sending raw ping to %s", ifname, target);
            res = raw_echo(&ctx);
        } else {
            plog(LOG_DEBUG, "rawping[%s] => ARP lookup failed, sending ip ping to %s", ifname, target);
            res = ip_echo(&ctx, ctx.destaddr, target);
        }
    } else {
        plog(LOG_DEBUG, "rawping[%s] => sending ip ping to %s", ifname, target);
        res = ip_echo(&ctx, ctx.destaddr, target);
    }

    // Both stamps stay zero when the call failed before sending, giving an elapsed time of zero.
    if (elapsed != NULL)
        *elapsed = ts_diff(ctx.tsend, ctx.trecv);
    // Closed again here, a no-op when the wait has already closed them.
    close_fd(&ctx.psock);
    close_fd(&ctx.isock);
    return res;
}

extern "C" int rawping(const char *ifname, const char *target, const char *gateway, int timeout_ms)
{
    // Uses the minimum frame size, the interface's own address and mask, and no elapsed time.
    return __rawping(ifname, target, gateway, NULL, NULL, timeout_ms, PING_FRAME_MIN, NULL);
}

extern "C" int icmpping(const char *ifname, const char *target, int timeout_ms)
{
    if (!check_args(ifname, target))
        return -1;

    ping_context ctx;
    init_context(&ctx, ifname, target, timeout_ms);
    if (!resolve_target(&ctx))
        return -1;

    // Without IP_HDRINCL the kernel builds the IP header, but replies are still read with their
    // header in front.
    ctx.isock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (ctx.isock < 0) {
        plog(LOG_ERR, "ping[%s]: unable to open socket (%s)", ifname, strerror(errno));
        return -1;
    }
    if (!bind_to_device(ctx.isock, ifname)) {
        plog(LOG_ERR, "ping[%s]: can't bind to device (%s)", ifname, strerror(errno));
        close_fd(&ctx.isock);
        return -1;
    }

    uint8_t req[kIcmpRequest];
    memset(req, 0, sizeof req);
    ctx.seq++;
    // The checksum covers all 64 bytes of the request.
    fill_echo_request(req, &ctx, kIcmpRequest);

    ssize_t sent = send_ip(&ctx, ctx.isock, ctx.destaddr, req, sizeof req);
    // A short send counts as a failure just like an error.
    if (sent < kIcmpRequest) {
        plog(LOG_ERR, "ping[%s]: icmp packet transmission failed (%s)", ifname,
             sent < 0 ? strerror(errno) : "short send");
        close_fd(&ctx.isock);
        return -1;
    }
    plog(LOG_DEBUG, "rawping[%s]: icmp packet transmitted for %s (%d bytes, id %d, seq %d)", ifname, target,
         (int)sent, ctx.id, ctx.seq);

    uint8_t buf[PING_FRAME_MAX];
    // wait_reply closes the socket, so the close_fd that follows only meets -1.
    int res = wait_reply(&ctx, &ctx.isock, WAIT_ICMP, target, buf, (int)sizeof buf);
    close_fd(&ctx.isock);
    return res;
}
