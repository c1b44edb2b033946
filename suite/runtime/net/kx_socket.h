// The suite's IPv4 socket wrapper. Records hold their address and port in host order; only
// the socket address (sSAin) holds them in network order. Data calls repeat while they are
// interrupted (EINTR); a non-blocking socket with nothing to do gives -1 with errno left as
// EAGAIN, so that callers tell it apart from real errors.
//
// Log lines: "KX_SOCK_ERROR:" always, "KX_SOCK_DBG:" from socket verbosity 4,
// "KX_SOCK_TRACE:" at 5; the transparent-proxy helpers use the application's "ERR:" and
// "DBG:" (application verbosity 4) lines.
#pragma once
#include "kx_dbuf.h"
#include "upak.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

struct Packet_C;

// IPv4 socket address, laid out as the system's sockaddr_in (16 bytes).
struct sSAin {
    uint16_t family;       // AF_INET
    uint16_t port;         // network order
    uint32_t address;      // network order
    uint8_t zero[8];
};
static_assert(sizeof(sSAin) == 16, "sSAin is 16 bytes");

// Zeroes sa and fills family AF_INET, address and port (host order in, network order in
// the record). who is the caller's name and is not used. 0.
int Init_sSAin(sSAin *sa, uint32_t address, uint16_t port, const char *who = nullptr);
// Host-order address and port of a socket address.
uint32_t sSAin_addr(const sSAin &sa);
uint16_t sSAin_port(const sSAin &sa);
// "%hu.%hu.%hu.%hu" of the four bytes of address, most significant first (16 bytes room).
void IpToStr(uint32_t address, char *text);

// Common head of sockets and the TUN device.
struct IoBase_C {
    char text[16];         // address as dotted text, empty until an address is set
    uint32_t address;      // host order
    int32_t fd;            // -1 when there is none
    uint8_t nonBlocking;   // 1: descriptors are switched to non-blocking mode

    int Init(uint8_t nb);
    void SetIp(uint32_t addr);
    const char *AddrText() const { return text; }
    bool IsNonBlocking() const { return nonBlocking != 0; }
};

struct Socket_C : IoBase_C {
    uint16_t family;       // AF_INET; 0 only in the scratch record used to disconnect
    uint16_t port;         // host order
    uint16_t type;         // 1 stream (TCP), 2 datagram (UDP)
    uint16_t protocol;     // 0
    sSAin sa;              // address for bind

    // Record set-up.
    void Init(uint16_t fam, uint8_t nb);
    int SetAddr(uint32_t addr, uint16_t prt, uint16_t typ, uint16_t proto);
    uint16_t Fd() const { return static_cast<uint16_t>(fd); }   // 65535 without descriptor
    uint16_t Port() const { return port; }
    bool IsTcp() const { return type == SOCK_STREAM; }
    bool IsUdp() const { return type == SOCK_DGRAM; }

    // Socket life.
    int Socket();
    int Bind();
    int Listen(int backlog);
    int Accept(sSAin *from, socklen_t *length);
    int AcceptSock(const Socket_C &listener, sSAin *from, socklen_t *length);
    int RejectTcp();
    int Connect(const sSAin *to);
    int Connect(const Socket_C &peer);
    int Disconnect();
    int GetSockOpt(int level, int name, void *value, socklen_t *length);
    int SetSockOpt(int level, int name, const void *value, socklen_t length);
    int SetMtuDiscoverOff();
    int Close();

    // Data.
    int ReadData(void *buffer, size_t n);
    int ReadData(DBuf &b) { return ReadData(b.data, b.size); }
    int RecvFromData(void *buffer, size_t n, sSAin *from, socklen_t *fromLength);
    int RecvFromData(DBuf &b, sSAin *from, socklen_t *fromLength)
    {
        return RecvFromData(b.data, b.size, from, fromLength);
    }
    // Receives at the packet's frame start into its Room; on failure the packet is
    // invalidated. The caller analyses the packet with the byte count.
    int RecvFromData(Packet_C &p, sSAin *from, socklen_t *fromLength);
    int RecvMsg(struct msghdr *message, int flags);
    // recvmsg without buffer: with MSG_PEEK | MSG_TRUNC the size of the next datagram (it
    // stays queued); with MSG_TRUNC the next datagram is dropped.
    int RecvNoData(int flags);
    int WriteData(const void *buffer, size_t n);
    int WriteData(const DBuf &b) { return WriteData(b.data, b.size); }
    int SendToData(const void *buffer, size_t n, const sSAin *to);
    int SendToData(const DBuf &b, const sSAin *to) { return SendToData(b.data, b.size, to); }
    // Sends FrameLen bytes from the frame start (a packet without frame end is refused).
    int SendToData(const Packet_C &p, const sSAin *to);
};

// A socket that remembers the last foreign address it sent to or connected to.
struct TproxySock : Socket_C {
    uint32_t foreignAddress;   // host order
    uint16_t foreignPort;      // host order
};

// Opens a non-blocking socket of type on address:port, with SO_REUSEADDR set before the
// bind, and path-MTU discovery off for datagram sockets. 0 or the first negative result
// (the descriptor stays open on a failure after it was created).
int SetupTSock(TproxySock *s, uint32_t address, uint16_t port, uint16_t type);
// Receives one datagram (at most 8192 bytes) into a new pool block that becomes u->Data.
// Bytes received; 0 when nothing was there (u->Data empty); -1 on an error or a dropped
// datagram (too long, or no pool block for it).
int TproxySock_Recv(TproxySock *s, Upak *u);
int TproxySock_Connect(TproxySock *s, const Upak *u);
int Send_prot_data_TP(TproxySock *s, const Upak *u);
// The local address and port (host order) of an accepted proxied connection. 0 or -1.
int TproxySock_OrigDst(TproxySock *s, uint32_t *address, uint16_t *port);
int TproxySock_Release(TproxySock *s);

constexpr int KX_TPROXY_MAX_FRAME = 8192;
