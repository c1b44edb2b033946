// IPv4 socket wrapper and the transparent-proxy helpers.
#include "kx_socket.h"

#include "kx_addr.h"
#include "kx_context.h"
#include "kx_cursor.h"
#include "kx_log.h"
#include "kx_packet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Socket-area and application-area verbosities, read from the shared context on every log call.
int vs() { return kxCtx().verbSock; }
int va() { return kxCtx().verbApp; }

// Log helpers that keep errno as the failed call left it.
#define SOCK_LOG(level, ...)                                                                                      \
    do {                                                                                                          \
        int savedErrno_ = errno;                                                                                  \
        kxLogArea(vs(), level, __VA_ARGS__);                                                                      \
        errno = savedErrno_;                                                                                      \
    } while (0)
// The same as SOCK_LOG, but for the application area. Callers test errno after logging, for
// example for EAGAIN, so the log call must not overwrite it.
#define APP_LOG(level, ...)                                                                                       \
    do {                                                                                                          \
        int savedErrno_ = errno;                                                                                  \
        kxLogArea(va(), level, __VA_ARGS__);                                                                      \
        errno = savedErrno_;                                                                                      \
    } while (0)

// The socket calls take sSAin through these casts, with sizeof(sSAin) given as the length.
sockaddr *sa_of(sSAin *s) { return reinterpret_cast<sockaddr *>(s); }
const sockaddr *sa_of(const sSAin *s) { return reinterpret_cast<const sockaddr *>(s); }

int setNonBlocking(int fd)
{
    // The existing flags are read first so that O_NONBLOCK is added to them without clearing the
    // others.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    return fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0 ? -1 : 0;
}

struct Dotted {
    char text[16];
    explicit Dotted(uint32_t a) { IpToStr(a, text); }
};

} // namespace

// ---- Addresses ----

int Init_sSAin(sSAin *sa, uint32_t address, uint16_t port, const char *)
{
    // Zeroing clears any padding before the fields are set. The address and port are stored in
    // network order, and the string argument is not used.
    std::memset(sa, 0, sizeof *sa);
    sa->family = AF_INET;
    sa->port = Hton_u16(port);
    sa->address = Hton_u32(address);
    return 0;
}

// Converts the stored network-order fields back to host order.
uint32_t sSAin_addr(const sSAin &sa) { return Ntoh_u32(sa.address); }
uint16_t sSAin_port(const sSAin &sa) { return Ntoh_u16(sa.port); }

void IpToStr(uint32_t a, char *text)
{
    // Takes a host-order address and prints its highest byte first. text must hold 16 bytes.
    snprintf(text, 16, "%hu.%hu.%hu.%hu", static_cast<unsigned short>((a >> 24) & 0xFF),
             static_cast<unsigned short>((a >> 16) & 0xFF), static_cast<unsigned short>((a >> 8) & 0xFF),
             static_cast<unsigned short>(a & 0xFF));
}

// ---- Records ----

int IoBase_C::Init(uint8_t nb)
{
    text[0] = '\0';
    address = 0;
    // -1 marks a record with no descriptor. Close restores this value after a successful close.
    fd = -1;
    nonBlocking = nb;
    return 0;
}

void IoBase_C::SetIp(uint32_t addr)
{
    address = addr;
    IpToStr(addr, text);
}

void Socket_C::Init(uint16_t fam, uint8_t nb)
{
    IoBase_C::Init(nb);
    family = fam;
    port = 0;
    type = 0;
    protocol = 0;
    // sa starts zeroed with only the family set. SetAddr fills in the address and port that Bind
    // and Connect use.
    std::memset(&sa, 0, sizeof sa);
    sa.family = fam;
}

// Keeps host-order copies (address and text through SetIp, plus port) for the log messages, and
// network-order copies in sa for the system calls.
int Socket_C::SetAddr(uint32_t addr, uint16_t prt, uint16_t typ, uint16_t proto)
{
    SetIp(addr);
    port = prt;
    type = typ;
    protocol = proto;
    sa.address = Hton_u32(addr);
    sa.port = Hton_u16(prt);
    return 0;
}

// ---- Socket life ----

int Socket_C::Socket()
{
    SOCK_LOG(5, "KX_SOCK_TRACE: Socket:Open socket (%d,%d,%d)", family, type, protocol);
    int r = ::socket(family, type, protocol);
    if (r < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Socket:Error: %s", strerror(errno));
        return r;
    }
    fd = r;
    // If the descriptor cannot be made non-blocking, it is closed and fd is reset. The record is
    // then never left holding a blocking socket it believes non-blocking.
    if (nonBlocking && setNonBlocking(fd) != 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Socket:Error-NB: %s", strerror(errno));
        ::close(fd);
        fd = -1;
        return -1;
    }
    return 0;
}

int Socket_C::Bind()
{
    SOCK_LOG(5, "KX_SOCK_TRACE: Bind (%d) A:%08X P:%d", family, address, port);
    int r = ::bind(fd, sa_of(&sa), sizeof sa);
    if (r < 0)
        SOCK_LOG(0, "KX_SOCK_ERROR: Bind:Error: %s", strerror(errno));
    return r;
}

int Socket_C::Listen(int backlog)
{
    SOCK_LOG(5, "KX_SOCK_TRACE: Listen (%d) A:%08X P:%d L:%d", family, address, port, backlog);
    int r = ::listen(fd, backlog);
    if (r < 0)
        SOCK_LOG(0, "KX_SOCK_ERROR: Listen:Error: %s", strerror(errno));
    return r;
}

int Socket_C::Accept(sSAin *from, socklen_t *length)
{
    // accept reads *length as the buffer size and writes back the size it used. The length is
    // passed only when from is set.
    if (length != nullptr)
        *length = sizeof(sSAin);
    SOCK_LOG(5, "KX_SOCK_TRACE: Accept on listen socket (%d) A:%08X P:%d", family, address, port);
    int r;
    // An accept interrupted by a signal is retried. The result is the new connection's descriptor.
    do {
        r = ::accept(fd, sa_of(from), from != nullptr ? length : nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Accept:Error: %s", strerror(errno));
        return r;
    }
    if (from != nullptr)
        SOCK_LOG(5, "KX_SOCK_TRACE: Accept:OK incoming TCP (%d) from A:%08X P:%d", r, sSAin_addr(*from),
                 sSAin_port(*from));
    else
        SOCK_LOG(5, "KX_SOCK_TRACE: Accept:OK incoming TCP (%d)", r);
    return r;
}

// Copies the listener's record, including its addresses, type and non-blocking flag, into this
// one. fd is then reset at once so that a failed accept leaves no copy of the listener's
// descriptor here for Close to shut.
int Socket_C::AcceptSock(const Socket_C &listener, sSAin *from, socklen_t *length)
{
    *this = listener;
    fd = -1;
    int r = const_cast<Socket_C &>(listener).Accept(from, length);
    if (r < 0)
        return -1;
    fd = r;
    if (nonBlocking && setNonBlocking(fd) != 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Accept:Error-NB: %s", strerror(errno));
        Close();
        return -1;
    }
    return 0;
}

// Takes the next pending connection and closes it at once. As in Close, EINTR from close counts as
// closed.
int Socket_C::RejectTcp()
{
    int r;
    do {
        r = ::accept(fd, nullptr, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: RejectTcp:Error-Accept: %s", strerror(errno));
        return -1;
    }
    if (::close(r) < 0 && errno != EINTR) {
        SOCK_LOG(0, "KX_SOCK_ERROR: RejectTcp:Error-Close: %s", strerror(errno));
        return -1;
    }
    return 0;
}

namespace {
// connect() repeated while interrupted. An interrupted connect goes on in the kernel: a
// repeat then reports it as already under way or done, which is waited for here (a
// blocking record) or left to the caller (a non-blocking one).
int connectRetry(int fd, const sockaddr *to, bool nonBlocking)
{
    int r = ::connect(fd, to, sizeof(sSAin));
    bool interrupted = false;
    while (r < 0 && errno == EINTR) {
        interrupted = true;
        r = ::connect(fd, to, sizeof(sSAin));
    }
    if (r == 0)
        return 0;
    // On a non-blocking socket, EINPROGRESS from the first attempt means the connect has started.
    // The caller waits for it.
    if (nonBlocking && errno == EINPROGRESS)
        return 0;
    // EISCONN after an interruption means the first attempt already finished.
    if (interrupted && errno == EISCONN)
        return 0;
    if (interrupted && (errno == EALREADY || errno == EINPROGRESS)) {
        if (nonBlocking)
            return 0;
        // A blocking record waits with no timeout until the socket is writable. It then reads
        // SO_ERROR, which holds the connect's result, into errno so that the caller's log shows
        // it.
        pollfd p{fd, POLLOUT, 0};
        int pr;
        do {
            pr = ::poll(&p, 1, -1);
        } while (pr < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        if (pr < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    return -1;
}
} // namespace

int Socket_C::Connect(const sSAin *to)
{
    // The address is turned into dotted text only for the trace message.
    Dotted d(sSAin_addr(*to));
    SOCK_LOG(5, "KX_SOCK_TRACE: Connect to %s:%d", d.text, sSAin_port(*to));
    if (connectRetry(fd, sa_of(to), nonBlocking != 0) != 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Connect:Error: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int Socket_C::Connect(const Socket_C &peer)
{
    // A peer with family 0 names no address, so the call dissolves the current association
    // instead.
    if (peer.family == 0)
        return Disconnect();
    SOCK_LOG(5, "KX_SOCK_TRACE: Connect %s:%d to %s:%d", text, port, peer.text, peer.port);
    if (connectRetry(fd, sa_of(&peer.sa), nonBlocking != 0) != 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Connect:Error: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int Socket_C::Disconnect()
{
    SOCK_LOG(5, "KX_SOCK_TRACE: Disconnect %s:%d", text, port);
    sSAin none;
    std::memset(&none, 0, sizeof none);
    none.family = AF_UNSPEC;
    // A connect to an AF_UNSPEC address removes the association of a connected datagram socket.
    if (::connect(fd, sa_of(&none), sizeof none) < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Disconnect:Error: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int Socket_C::GetSockOpt(int level, int name, void *value, socklen_t *length)
{
    if (::getsockopt(fd, level, name, value, length) < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: GetSockOpt: fd:%d %s", fd, strerror(errno));
        return -1;
    }
    return 0;
}

int Socket_C::SetSockOpt(int level, int name, const void *value, socklen_t length)
{
    if (::setsockopt(fd, level, name, value, length) < 0) {
        SOCK_LOG(0, "KX_SOCK_ERROR: SetSockOpt: fd:%d %s", fd, strerror(errno));
        return -1;
    }
    return 0;
}

int Socket_C::SetMtuDiscoverOff()
{
    // With IP_PMTUDISC_DONT the kernel does not set the don't-fragment flag on outgoing datagrams.
    // The raw setsockopt result is returned, with no log.
    int v = IP_PMTUDISC_DONT;
    return ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v, sizeof v);
}

int Socket_C::Close()
{
    int r = ::close(fd);
    // Linux releases the descriptor even when close is interrupted; repeating it could
    // only close a descriptor opened meanwhile, so EINTR counts as closed.
    if (r < 0 && errno == EINTR)
        r = 0;
    // fd is reset only on success, so a failed close leaves the descriptor recorded.
    if (r == 0)
        fd = -1;
    return r;
}

// ---- Data ----

int Socket_C::ReadData(void *buffer, size_t n)
{
    // A zero size is only logged; the read still happens.
    if (n == 0)
        SOCK_LOG(0, "KX_SOCK_ERROR: DEBUG: %s:%i - invalid size (%d) - minimum can be %d",
                 "int Socket_C::ReadData(void*, size_t)", __LINE__, 0, 1);
    ssize_t r;
    do {
        r = ::read(fd, buffer, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // EAGAIN is the normal answer of a non-blocking socket with no data, so it is traced
        // rather than logged as an error.
        if (errno == EAGAIN)
            SOCK_LOG(5, "KX_SOCK_TRACE: Reading from Socket: no data to read");
        else
            SOCK_LOG(0, "KX_SOCK_ERROR: Reading from Socket:%s:%d", text, port);
        return -1;
    }
    SOCK_LOG(5, "KX_SOCK_TRACE: Reading from Socket:%s:%d (%d bytes)", text, port, static_cast<int>(r));
    return static_cast<int>(r);
}

int Socket_C::RecvFromData(void *buffer, size_t n, sSAin *from, socklen_t *fromLength)
{
    if (n == 0)
        SOCK_LOG(0, "KX_SOCK_ERROR: DEBUG: %s:%i - invalid size (%d) - minimum can be %d",
                 "int Socket_C::RecvFromData(void*, size_t, sSAin*, socklen_t*)", __LINE__, 0, 1);
    // Preset for recvfrom's in/out length, the same way as in Accept.
    if (fromLength != nullptr)
        *fromLength = sizeof(sSAin);
    ssize_t r;
    do {
        r = ::recvfrom(fd, buffer, n, 0, sa_of(from), from != nullptr ? fromLength : nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == EAGAIN)
            SOCK_LOG(5, "KX_SOCK_TRACE: Recv from Socket: no data to read");
        else
            SOCK_LOG(0, "KX_SOCK_ERROR: Reading from Socket:%s:%d", text, port);
        return -1;
    }
    // The verbosity is checked first so that the source address is formatted only when the trace
    // will be written.
    if (vs() >= 5) {
        Dotted d(from != nullptr ? sSAin_addr(*from) : 0);
        SOCK_LOG(5, "KX_SOCK_TRACE: Recv from Socket:%s:%d (source:%s:%d) (%d bytes)", text, port, d.text,
                 from != nullptr ? sSAin_port(*from) : 0, static_cast<int>(r));
    }
    return static_cast<int>(r);
}

// Receives into [frameStart, block end). On success frameEnd is not set, so the byte count must be
// given to a later analysis. A packet with no block passes a null buffer of size 0.
int Socket_C::RecvFromData(Packet_C &p, sSAin *from, socklen_t *fromLength)
{
    int32_t room = p.data != nullptr && p.frameStart != nullptr ? p.Room() : 0;
    if (room < 0)
        room = 0;
    int r = RecvFromData(room > 0 ? p.frameStart : nullptr, static_cast<size_t>(room), from, fromLength);
    if (r < 0)
        p.Invalidate();
    return r;
}

int Socket_C::RecvMsg(struct msghdr *message, int flags)
{
    ssize_t r;
    do {
        r = ::recvmsg(fd, message, flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == EAGAIN)
            SOCK_LOG(5, "KX_SOCK_TRACE: RecvMsg from Socket: no data to read");
        else
            SOCK_LOG(0, "KX_SOCK_ERROR: Reading from Socket:%s:%d", text, port);
        return -1;
    }
    SOCK_LOG(5, "KX_SOCK_TRACE: RecvMsg Socket:%s:%d (%d bytes)", text, port, static_cast<int>(r));
    return static_cast<int>(r);
}

// With MSG_PEEK | MSG_TRUNC the result is the full length of the next datagram, which stays
// queued. With MSG_TRUNC alone the datagram is removed.
int Socket_C::RecvNoData(int flags)
{
    // A one-byte scratch buffer instead of none: with MSG_TRUNC the result is the
    // datagram's full length either way, and user-mode emulators answer an empty vector
    // with 0.
    uint8_t scratch;
    iovec iov;
    iov.iov_base = &scratch;
    iov.iov_len = 1;
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ssize_t r;
    do {
        r = ::recvmsg(fd, &m, flags);
    } while (r < 0 && errno == EINTR);
    // Nothing is logged here, so errno reaches the caller as recvmsg left it.
    return static_cast<int>(r);
}

int Socket_C::WriteData(const void *buffer, size_t n)
{
    ssize_t r;
    // send() rather than write(): a peer that has gone away gives EPIPE, not a SIGPIPE
    // that would end the program.
    do {
        r = ::send(fd, buffer, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    // A descriptor that is not a socket falls back to write().
    if (r < 0 && errno == ENOTSOCK) {
        do {
            r = ::write(fd, buffer, n);
        } while (r < 0 && errno == EINTR);
    }
    if (r < 0) {
        if (errno == EAGAIN)
            SOCK_LOG(5, "KX_SOCK_TRACE: Writing to Socket: socket not ready");
        else
            SOCK_LOG(0, "KX_SOCK_ERROR: Write to Socket:%s:%d", text, port);
        return -1;
    }
    // A partial write counts as a failure, and the rest is not sent. On success the requested n is
    // returned.
    if (static_cast<size_t>(r) < n) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Write to Socket - short frame.");
        return -1;
    }
    SOCK_LOG(5, "KX_SOCK_TRACE: Writing to Socket:%s:%d (%d bytes)", text, port, static_cast<int>(r));
    return static_cast<int>(n);
}

int Socket_C::SendToData(const void *buffer, size_t n, const sSAin *to)
{
    SOCK_LOG(4, "KX_SOCK_DBG: SendToData a:%08lX p:%hu", static_cast<unsigned long>(sSAin_addr(*to)),
             sSAin_port(*to));
    ssize_t r;
    do {
        r = ::sendto(fd, buffer, n, MSG_NOSIGNAL, sa_of(to), sizeof(sSAin));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == EAGAIN) {
            SOCK_LOG(5, "KX_SOCK_TRACE: Send to Socket: socket not ready");
        } else {
            int e = errno;
            SOCK_LOG(0, "KX_SOCK_ERROR: Write to Socket.(e:%d/%s)", e, strerror(e));
        }
        return -1;
    }
    // As in WriteData, a short send is a failure rather than a partial success.
    if (static_cast<size_t>(r) < n) {
        SOCK_LOG(0, "KX_SOCK_ERROR: Write to Socket - short frame.");
        return -1;
    }
    if (vs() >= 5) {
        Dotted d(sSAin_addr(*to));
        SOCK_LOG(5, "KX_SOCK_TRACE: Send to Socket:%s:%d (destination:%s:%d) (%d bytes)", text, port, d.text,
                 sSAin_port(*to), static_cast<int>(r));
    }
    return static_cast<int>(n);
}

int Socket_C::SendToData(const Packet_C &p, const sSAin *to)
{
    // Sends exactly [frameStart, frameEnd). The analysis or Setup must have set frameEnd first.
    int32_t len = p.FrameLen();
    if (len < 0) {
        // A packet without a frame end has nothing defined to send.
        errno = EINVAL;
        SOCK_LOG(0, "KX_SOCK_ERROR: Write to Socket.(e:%d/%s)", EINVAL, strerror(EINVAL));
        return -1;
    }
    return SendToData(p.frameStart, static_cast<size_t>(len), to);
}

// ---- Transparent-proxy socket ----

int SetupTSock(TproxySock *s, uint32_t address, uint16_t port, uint16_t type)
{
    s->foreignAddress = 0;
    s->foreignPort = 0;
    // The record is always IPv4 and non-blocking, with protocol 0. A failure at any step returns
    // that step's result at once.
    s->Init(AF_INET, 1);
    s->SetAddr(address, port, type, 0);
    int r = s->Socket();
    if (r != 0)
        return r;
    APP_LOG(4, "DBG: SetupTSock %d %s", s->fd, Addr_port_to_text(address, port));
    // The option only works when it is set before the bind.
    int one = 1;
    r = s->SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (r != 0)
        return r;
    r = s->Bind();
    if (r != 0)
        return r;
    // When IsUdp holds, the don't-fragment flag is turned off for outgoing datagrams.
    if (s->IsUdp()) {
        r = s->SetMtuDiscoverOff();
        if (r != 0)
            return r;
    }
    return 0;
}

int TproxySock_Recv(TproxySock *s, Upak *u)
{
    // Data is cleared first, so every return except a successful receive leaves it empty. The
    // result is the byte count, 0 when there is nothing to take, or -1.
    u->Data.Clear();
    if (s->type == SOCK_STREAM) {
        APP_LOG(0, "ERR: Terrible. Read UDP from TCP TproxySock sock type.");
        return -1;
    }
    if (s->type != SOCK_DGRAM) {
        APP_LOG(0, "ERR: Read from TproxySock within unknown sock type.");
        return -1;
    }
    // Peeks at the next datagram's full length without removing it, so the buffer below can be
    // sized exactly.
    int n = s->RecvNoData(MSG_PEEK | MSG_TRUNC);
    if (n < 0) {
        if (errno == EAGAIN)
            return 0;
        APP_LOG(0, "ERR: Socket receive problem.");
        return -1;
    }
    APP_LOG(4, "DBG: Estimated frame size:%d", n);
    if (n > KX_TPROXY_MAX_FRAME) {
        APP_LOG(0, "ERR: UDP Socket: frame %d too long. Allowed max:%d", n, KX_TPROXY_MAX_FRAME);
        // The oversize datagram is removed without PEEK, so the next call does not meet it again.
        s->RecvNoData(MSG_TRUNC);
        return -1;
    }
    DBuf b;
    b.Clear();
    // A zero-length datagram takes no block. The receive below removes it and returns 0.
    if (n > 0 && b.Alloc(static_cast<uint16_t>(n)) == nullptr) {
        // No block for it: the datagram is dropped, and the caller hears of the loss.
        s->RecvNoData(MSG_TRUNC);
        APP_LOG(0, "ERR: UDP Socket: no buffer for frame %d. Dropped.", n);
        errno = ENOBUFS;
        return -1;
    }
    iovec iov;
    iov.iov_base = b.data;
    iov.iov_len = b.size;
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    int r = s->RecvMsg(&m, 0);
    if (r < 0) {
        // errno is saved across Free so that the EAGAIN test and the caller see recvmsg's error.
        int e = errno;
        b.Free();
        errno = e;
        if (e == EAGAIN)
            return 0;
        APP_LOG(0, "ERR: Socket receive problem.");
        return -1;
    }
    if (r == 0) {
        b.Free();
        return 0;
    }
    // The buffer is resized to the r bytes actually received before it is assigned to u->Data.
    b.Resize(static_cast<uint16_t>(r));
    u->Data = b;
    return r;
}

int TproxySock_Connect(TproxySock *s, const Upak *u)
{
    // The same destination as last time needs no new connect.
    if (u->DstIp == s->foreignAddress && u->DstPort == s->foreignPort)
        return 0;
    // Only a stream socket connects. A datagram record just remembers the destination, since each
    // send names it again.
    if (s->type == SOCK_STREAM) {
        sSAin to;
        Init_sSAin(&to, u->DstIp, u->DstPort);
        if (s->Connect(&to) != 0) {
            APP_LOG(0, "ERR: PC Connect for foreign UDP/TCP - TPROXY");
            return -1;
        }
    }
    s->foreignAddress = u->DstIp;
    s->foreignPort = u->DstPort;
    return 0;
}

int Send_prot_data_TP(TproxySock *s, const Upak *u)
{
    if (s->type == SOCK_STREAM) {
        APP_LOG(0, "ERR: Terrible. Write UDP data to TCP TproxySock sock type.");
        return -1;
    }
    if (s->type != SOCK_DGRAM) {
        APP_LOG(0, "ERR: write to TproxySock within unknown sock type.");
        return -1;
    }
    // The destination is recorded before the send, so it stays recorded even if the send fails.
    s->foreignAddress = u->DstIp;
    s->foreignPort = u->DstPort;
    sSAin to;
    Init_sSAin(&to, u->DstIp, u->DstPort);
    if (s->SendToData(u->Data, &to) < 0) {
        APP_LOG(0, "ERR: Can't write to foreign bind socket:%s", strerror(errno));
        return -1;
    }
    return 0;
}

int TproxySock_OrigDst(TproxySock *s, uint32_t *address, uint16_t *port)
{
    sSAin local;
    socklen_t len = sizeof local;
    std::memset(&local, 0, sizeof local);
    // Reports the socket's local address, in host order, as the destination. If the address cannot
    // be read or is not IPv4, both outputs are 0 and the result is -1.
    if (::getsockname(s->fd, sa_of(&local), &len) < 0 || local.family != AF_INET) {
        *address = 0;
        *port = 0;
        return -1;
    }
    *address = sSAin_addr(local);
    *port = sSAin_port(local);
    return 0;
}

// Holds nothing to release and always returns 0.
int TproxySock_Release(TproxySock *) { return 0; }
