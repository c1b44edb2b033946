// The Ethernet engine: the channel's Ethernet socket (a TCP listener or a UDP socket), the
// TCP connections with their inactivity timers, close counters and waiting queues, and the
// receive and send paths to the local peers. Everything is non-blocking and driven by the
// event loop.
//
// A TCP connection never loses part of a frame: what a non-blocking socket does not take at
// once is kept (the unsent tail, then whole frames behind it in the connection's queue) and
// written, in order, when the socket becomes writable; a connection that fails while doing so
// is closed.
#include "ip_engine.h"

#include "app_state.h"
#include "kx_addr.h"
#include "kx_loop.h"
#include "kx_monitor.h"
#include "prot_base.h"
#include "prot_io.h"
#include "routing_socket.h"
#include "srv_log.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The one Ethernet socket of the process, shared by every engine. IpEnSetup opens it and
// IpEnDeSetup closes it, and its IsTcp decides which path IpSend takes.
Socket_C g_ethSock;

bool dbg() { return App_verb() > 3; }

std::string addrText(uint32_t ip, uint16_t port) { return std::string(Addr_port_to_text(ip, port)); }

// Does nothing unless the COM monitor set is on, and dumps the bytes only when the buffer holds
// data.
void monitor(const char *label, uint32_t ip, uint16_t port, const DBuf &b)
{
    const MonSet_S *mon = &App().verb.mon[MON_COM];
    if (!Mon_is_on(mon))
        return;
    Mon_header_ip(ip, port, label, b.size, 1, mon);
    if (b.data != nullptr && b.size > 0)
        Mon_dump(&b, mon, 0, 0);
}

// The UDP socket is registered with a null argument, so the engine then comes from the current
// protocol object instead of a connection.
kxsp::IpEngine *engineOf(TcpCon *c)
{
    if (c != nullptr)
        return c->Engine;
    return kxsp::Current_prot();
}

// Event-loop and timer handlers: only the connection travels as the argument.
int acceptHandler(void *)
{
    kxsp::IpEngine *e = kxsp::Current_prot();
    return e ? e->TcpAccept() : 0;
}

int recvHandler(void *arg)
{
    TcpCon *c = static_cast<TcpCon *>(arg);
    kxsp::IpEngine *e = engineOf(c);
    return e ? e->IpRecv(c) : 0;
}

// These three handlers assume a live connection with its engine set, as registered by TcpConnect,
// Write and StartTimer.
int connectHandler(void *arg)
{
    TcpCon *c = static_cast<TcpCon *>(arg);
    return c->Engine->IpConFin(c);
}

int writableHandler(void *arg)
{
    TcpCon *c = static_cast<TcpCon *>(arg);
    return c->Engine->TcpFlush(c);
}

// The inactivity timer's callback: it closes and deletes the connection.
void deleteHandler(void *arg)
{
    TcpCon *c = static_cast<TcpCon *>(arg);
    c->Engine->TcpDelete(c);
}

// One send of the bytes; the count taken (0 when the socket takes nothing now), or -1 on an
// error of the connection. A peer that has gone away gives EPIPE, never a signal.
int sendSome(int fd, const uint8_t *p, size_t n)
{
    for (;;) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<int>(r);
        // A send interrupted by a signal is simply retried.
        if (errno == EINTR)
            continue;
        // A full socket is not an error: 0 tells the caller to keep the whole rest for later.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

} // namespace

Socket_C &Eth_socket() { return g_ethSock; }

// ---- TcpCon ------------------------------------------------------------------------------

TcpCon::TcpCon(kxsp::IpEngine *engine) : Engine(engine)
{
    // The connection is linked at the head of ConList and counted as soon as the object exists,
    // even before its socket is accepted or connected, so a failed set-up must delete it to
    // uncount it.
    Sock.Init(AF_INET, 1);
    Next = engine->ConList;
    Prev = nullptr;
    if (Next != nullptr)
        Next->Prev = this;
    engine->ConList = this;
    engine->TcpCN++;
    // TcpReachMaxCN is the high-water mark of open connections, shown by TcpServerInfo.
    if (engine->TcpCN > engine->TcpReachMaxCN)
        engine->TcpReachMaxCN = engine->TcpCN;
    CloseCount = 0;
    TcpQ.Clear();
    State = 0;
}

TcpCon::~TcpCon()
{
    TproxySock_Release(&Sock);
    if (Engine != nullptr) {
        // The protocol is told while the connection is still linked and its fields are intact.
        Engine->TcpGone(this);
        // With no Prev the connection is the list head. ConList moves on only if it really points
        // here.
        if (Prev != nullptr)
            Prev->Next = Next;
        else if (Engine->ConList == this)
            Engine->ConList = Next;
        if (Next != nullptr)
            Next->Prev = Prev;
        Engine->TcpCN--;
    }
    // Frames still queued and an unsent tail are released last, after the unlinking.
    DropQueued();
}

void TcpCon::DropQueued()
{
    while (DBuf *b = TcpQ.Front()) {
        b->Free();
        TcpQ.Pop();
    }
    // The unsent tail goes too, and its offset is reset, so a later Flush finds nothing left.
    Buf_release(&Pending);
    PendingOff = 0;
}

void TcpCon::Touch()
{
    // No timer exists when TcpTimeout is 0 or its creation failed, so there is nothing to restart.
    if (Timer.Id() != KX_TIMER_NONE)
        Timer.Start();
}

int TcpCon::Read(DBuf *b)
{
    int n = Sock.ReadData(*b);
    // A zero-length read (end of stream) also restarts the timer. IpRecv decides whether it closes
    // the connection.
    if (n >= 0)
        Touch();
    return n;
}

bool TcpCon::MayKeep(const DBuf &frame)
{
    // Queue_peer_room calls this for each oldest frame it throws out of TcpQ. The same warning is
    // logged for the new frame when it is refused as well.
    auto dropped = [this](const DBuf &f) {
        Srv_log("WARN: EthProt: pool reserve reached. Drop frame %d for %s.", f.size,
                Addr_port_to_text(PeerIp, PeerPort));
    };
    if (Queue_peer_room(TcpQ, dropped))
        return true;
    dropped(frame);
    return false;
}

void TcpCon::GiveUp()
{
    Srv_log("WARN: EthProt: pool reserve reached. Connection to %s given up.", Addr_port_to_text(PeerIp, PeerPort));
    // Dropping the tail and the queue first means nothing more is written after the broken frame.
    DropQueued();
    if (Sock.fd >= 0)
        ::shutdown(Sock.fd, SHUT_RDWR);
    // With CloseCount 0, the zero-length read that follows the shutdown makes IpRecv close and
    // delete the connection rather than ignore it.
    CloseCount = 0;
}

int TcpCon::Write(DBuf *b)
{
    if (Pending.data != nullptr) {
        // Frames keep their order behind an unsent tail.
        if (!MayKeep(*b) || !TcpQ.Push(*b))
            return -1;
        // The size is taken before the clear: the caller sees success, and the queued frame now
        // belongs to the connection.
        int n = b->size;
        b->Clear();
        return n;
    }
    // An empty frame sends nothing and counts as fully written.
    int n = b->size == 0 ? 0 : sendSome(Sock.fd, b->data, b->size);
    if (n < 0)
        return -1;
    Touch();
    if (n < b->size) {
        if (!MayKeep(*b)) {
            // Part of the frame went: the peer must not get a later frame behind it.
            if (n > 0)
                GiveUp();
            return -1;
        }
        // The socket took part of the frame (or nothing): the rest is written when it can
        // take more.
        Pending = *b;
        PendingOff = static_cast<uint16_t>(n);
        b->Clear();
        if (kxFdRegister(Sock.fd, writableHandler, this, KX_FD_WRITE) != 0)
            return -1;
    }
    // A non-negative result means success even when it is below the frame's size, because the rest
    // is now held by the connection.
    return n;
}

int TcpCon::Flush()
{
    for (;;) {
        // A new frame is taken from the queue only once the previous tail is fully gone, which
        // keeps the byte stream in frame order.
        if (Pending.data == nullptr) {
            DBuf *f = TcpQ.Front();
            if (f == nullptr)
                break;
            Pending = *f;
            PendingOff = 0;
            TcpQ.Pop();
        }
        uint16_t left = static_cast<uint16_t>(Pending.size - PendingOff);
        // A zero-size frame counts as done without a send.
        int n = left == 0 ? 0 : sendSome(Sock.fd, Pending.data + PendingOff, left);
        if (n < 0)
            return -1;
        if (n > 0)
            Touch();
        PendingOff = static_cast<uint16_t>(PendingOff + n);
        // Example: Pending of 100 bytes at offset 60 with the send taking 25 leaves offset 85. The
        // result 1 keeps the writable registration. A send of 0 (socket full) leaves the offset
        // unchanged.
        if (PendingOff < Pending.size)
            return 1;
        // A frame is shown to the monitor once all of its bytes have gone, then released. The loop
        // then moves on to the next queued frame.
        monitor("eth-tcp-tx", PeerIp, PeerPort, Pending);
        Buf_release(&Pending);
        PendingOff = 0;
    }
    return 0;
}

namespace kxsp {

// ---- set-up and tear-down ------------------------------------------------------------------

int IpEngine::IpEnSetup(const OpiSetup_S *s)
{
    ConList = nullptr;
    TcpMaxCN = s->TcpMaxCN;
    TcpDCloseMax = s->TcpDCloseMax;
    TcpTimeout = s->TcpTimeout;
    LocIp = s->LocIp;
    LocPort = s->LocPort;
    // The last-received address is reset here, so "status qtcp" shows 0 until a frame arrives.
    LastRcvIp = 0;
    LastRcvPort = 0;
    if (dbg())
        Srv_log("DBG: IpEnSetup: TcpMaxCN:%d TcpDCloseMax:%d TcpTimeout:%d", static_cast<int>(TcpMaxCN),
                TcpDCloseMax, TcpTimeout);

    uint16_t type = s->IsUdp ? SOCK_DGRAM : SOCK_STREAM;
    // Order matters: the address is set before the socket exists, and SO_REUSEADDR must come
    // before Bind so the local port can be bound again while old connections on it linger.
    g_ethSock.Init(AF_INET, 1);
    int r = g_ethSock.SetAddr(LocIp, LocPort, type, 0);
    if (r != 0) {
        Srv_log("ERR: Error SetPar for kxSockEthProt. Retv:%d", r);
        return -1;
    }
    if (g_ethSock.Socket() != 0)
        return -1;
    int on = 1;
    if (g_ethSock.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        Srv_log("ERR: Error setsockopt: %s", std::strerror(errno));
        return -1;
    }
    if (g_ethSock.Bind() != 0)
        return -1;
    if (type == SOCK_STREAM) {
        // Backlog of 5 connections waiting for TcpAccept.
        if (g_ethSock.Listen(5) != 0)
            return -1;
        if (dbg())
            Srv_log("DBG: IpEnSetup TCP");
        // The connection counters are reset only for the TCP listener. A UDP channel never creates
        // connections.
        TcpCN = 0;
        TcpReachMaxCN = 0;
        if (kxFdRegister(g_ethSock.fd, acceptHandler, nullptr, KX_FD_READ) != 0)
            return -1;
    } else {
        if (dbg())
            Srv_log("DBG: IpEnSetup UDP");
        // Path-MTU discovery is switched off on the UDP socket before it is registered. Failing
        // that, set-up fails.
        if (g_ethSock.SetMtuDiscoverOff() != 0) {
            Srv_log("ERR: Error MTUDiscOff: %s", std::strerror(errno));
            return -1;
        }
        // The UDP socket is registered with a null argument, which makes IpRecv take its datagram
        // branch.
        if (kxFdRegister(g_ethSock.fd, recvHandler, nullptr, KX_FD_READ) != 0)
            return -1;
    }
    return 0;
}

void IpEngine::IpEnDeSetup()
{
    // Each delete unlinks the head from ConList in TcpCon's destructor, so this loop advances and
    // ends when the list is empty.
    while (ConList != nullptr) {
        TcpCon *c = ConList;
        TcpClose(c);
        delete c;
    }
    if (g_ethSock.fd >= 0) {
        // The socket is unregistered from the event loop before it is closed.
        kxFdUnregister(g_ethSock.fd, KX_FD_ALL);
        if (g_ethSock.Close() != 0)
            Srv_log("ERR: Can't close Listen TcpSocket!");
    }
}

// ---- connections ---------------------------------------------------------------------------

void IpEngine::StartTimer(TcpCon *c)
{
    // No time-out when it is 0: the connection lives until it is closed.
    if (TcpTimeout == 0)
        return;
    // The timeout is converted from seconds to milliseconds, e.g. 30 s gives 30000 ms. A Create
    // result of 0 means success, and only then is the timer started; when it fires, deleteHandler
    // closes and deletes the connection.
    if (!c->Timer.Create(static_cast<uint16_t>(c->Sock.fd), static_cast<uint32_t>(TcpTimeout) * 1000u,
                         deleteHandler, c, -1))
        c->Timer.Start();
}

int IpEngine::TcpAccept()
{
    // 0 means no limit. Example: TcpMaxCN 4 with 4 open connections refuses the fifth, which is
    // rejected by the listener instead of being accepted.
    if (TcpMaxCN != 0 && TcpCN >= static_cast<int32_t>(TcpMaxCN)) {
        Srv_log("ERR: TA:Open new TCP CN:%d not allowed. Close!", TcpCN);
        if (g_ethSock.RejectTcp() != 0)
            Srv_log("ERR: EthProt: RejectTcp problem");
        return -1;
    }
    TcpCon *c = new (std::nothrow) TcpCon(this);
    if (c == nullptr) {
        Srv_log("ERR: Cannot allocate memory for incoming TCP connection. CN:%d", TcpCN);
        return -1;
    }
    sSAin from;
    std::memset(&from, 0, sizeof from);
    socklen_t len = sizeof from;
    if (c->Sock.AcceptSock(g_ethSock, &from, &len) != 0) {
        // Deleting the new object also unlinks and uncounts it.
        delete c;
        return -1;
    }
    c->PeerIp = sSAin_addr(from);
    c->PeerPort = sSAin_port(from);
    TproxySock_OrigDst(&c->Sock, &c->LocalIp, &c->LocalPort);
    // PollKind 4 marks an accepted connection, read with KX_FD_INPUT. TcpFlush uses it to restore
    // the same kind of read registration.
    c->PollKind = 4;
    if (kxFdRegister(c->Sock.fd, recvHandler, c, KX_FD_INPUT) != 0) {
        c->Sock.Close();
        delete c;
        return -1;
    }
    StartTimer(c);
    // Only accepted connections get TcpDCloseMax tolerated zero-length reads. Outgoing ones keep
    // the constructor's 0, so their first such read closes them.
    c->CloseCount = TcpDCloseMax;
    // An accepted connection is usable at once, so IpSend writes to it directly instead of
    // queueing.
    c->State = 1;
    if (dbg()) {
        Srv_log("DBG: Accept done for peer HOST:%s", Addr_port_to_text(c->PeerIp, c->PeerPort));
        Srv_log("DBG: Accept done for peer NET :%s", Addr_port_to_text(c->LocalIp, c->LocalPort));
    }
    return 0;
}

int IpEngine::TcpConnect(TcpCon *c, Upak *u)
{
    c->PeerIp = u->DstIp;
    c->PeerPort = u->DstPort;
    c->LocalIp = u->SrcIp;
    c->LocalPort = u->SrcPort;
    // The outgoing socket is bound to the LAN address with port 0. On failure only the socket is
    // closed, and the caller deletes the object.
    if (SetupTSock(&c->Sock, App().cnf.lan.addr, 0, SOCK_STREAM) != 0 || TproxySock_Connect(&c->Sock, u) != 0) {
        Srv_log("ERR: Tcp Tproxy Connect Error");
        if (c->Sock.fd >= 0)
            c->Sock.Close();
        return -1;
    }
    c->PollKind = 1;
    // Writability signals the end of the connect, which IpConFin then examines. State stays 0
    // until then, so IpSend queues frames for this connection.
    if (kxFdRegister(c->Sock.fd, connectHandler, c, KX_FD_WRITE) != 0) {
        c->Sock.Close();
        return -1;
    }
    // The timer also bounds a connect that never completes: it deletes the connection when it
    // fires.
    StartTimer(c);
    return 0;
}

int IpEngine::IpConFin(TcpCon *c)
{
    if (dbg())
        Srv_log("DBG: IpConFin %d", static_cast<int>(reinterpret_cast<intptr_t>(c)));
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the outcome of the non-blocking connect. Either failure closes and deletes
    // the connection together with its waiting frames.
    if (c->Sock.GetSockOpt(SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        TcpClose(c);
        delete c;
        return -1;
    }
    if (err != 0) {
        if (App_verb() > 0)
            Srv_log("WARN: IpConFin: Connect result not OK: %d", err);
        TcpClose(c);
        delete c;
        return -1;
    }
    c->State = 1;
    // The waiting frames go out front first. Once the socket holds back part of one, the
    // rest wait in the queue for the writable socket, so their order stays.
    while (c->Pending.data == nullptr) {
        DBuf *front = c->TcpQ.Front();
        if (front == nullptr)
            break;
        DBuf f = *front;
        c->TcpQ.Pop();
        // A copy of the descriptor is kept for the monitor, because Write clears f when it keeps
        // part of the frame.
        DBuf shown = f;
        bool done = false;
        for (int attempt = 0; attempt < 12; attempt++) {
            if (c->Write(&f) >= 0) {
                done = attempt < 11;
                break;
            }
            // Write is retried after a 50 µs pause. A frame that cannot be written closes the
            // connection and drops the rest of the queue.
            usleep(50);
            if (dbg())
                Srv_log("DBG: Try Nr:%d", attempt + 1);
        }
        if (!done) {
            Buf_release(&f);
            if (App_verb() > 0)
                Srv_log("WARN: IpConFin: Cannot write frame from tcpq(%d). Close.", c->TcpQ.Count());
            TcpClose(c);
            delete c;
            return -1;
        }
        // A non-null f means Write sent all of it and left it to the caller. A kept tail is
        // monitored and released later by Flush.
        if (f.data != nullptr) {
            monitor("eth-tcp-tx", c->PeerIp, c->PeerPort, shown);
            Buf_release(&f);
        }
    }
    if (dbg())
        Srv_log("DBG: IpConFin: Write OK. Reregistering TCP to read state.");
    // The connect-time write registration is replaced by plain reading (PollKind 0). Writability
    // is watched again only while a tail waits.
    kxFdUnregister(c->Sock.fd, KX_FD_WRITE);
    c->PollKind = 0;
    if (kxFdRegister(c->Sock.fd, recvHandler, c, KX_FD_READ) != 0 ||
        (c->Pending.data != nullptr && kxFdRegister(c->Sock.fd, writableHandler, c, KX_FD_WRITE) != 0)) {
        TcpClose(c);
        delete c;
        return -1;
    }
    return 0;
}

int IpEngine::TcpFlush(TcpCon *c)
{
    // On failure the connection is closed and deleted here, so nothing may touch c after this
    // branch returns.
    int r = c->Flush();
    if (r < 0) {
        if (App_verb() > 0)
            Srv_log("WARN: EthProt: Cannot write to TcpSock %d (%s). Close.", c->Sock.Fd(), std::strerror(errno));
        TcpClose(c);
        delete c;
        return 0;
    }
    if (r == 0) {
        // Everything went: only reading is of interest again.
        kxFdUnregister(c->Sock.fd, KX_FD_WRITE);
        // Read registration is restored by kind: accepted connections use KX_FD_INPUT, all others
        // KX_FD_READ.
        kxFdRegister(c->Sock.fd, recvHandler, c, c->PollKind == 4 ? KX_FD_INPUT : KX_FD_READ);
    }
    return 0;
}

int IpEngine::TcpClose(TcpCon *c)
{
    // The timer is stopped and deleted first so that deleteHandler cannot fire for a closed
    // connection. The object stays linked and counted until it is deleted.
    c->Timer.Stop();
    c->Timer.Delete();
    c->DropQueued();
    int fd = c->Sock.fd;
    // The descriptor leaves the event loop before it is closed.
    if (fd >= 0)
        kxFdUnregister(fd, KX_FD_ALL);
    if (dbg())
        Srv_log("DBG: Close TCP socket fd:%d", fd);
    if (c->Sock.Close() != 0) {
        Srv_log("ERR: Can't close TCP socket fd:%d", fd);
        return -1;
    }
    return 0;
}

void IpEngine::TcpDelete(TcpCon *c)
{
    if (dbg())
        Srv_log("DBG: TCP delete TcpConCN:%d", TcpCN);
    // The descriptor is saved before the close so it can still be logged.
    int fd = c->Sock.fd;
    if (TcpClose(c) != 0)
        Srv_log("ERR: EthProt: Cannot close TCP socket %d to %s", fd, Addr_port_to_text(c->PeerIp, c->PeerPort));
    delete c;
    // TcpCN is decremented in TcpCon's destructor, so it is checked after the delete.
    if (TcpCN < 0)
        Srv_log("ERR: EthProt:Number of tcp connection doesn't mach reality!");
}

TcpCon *IpEngine::TcpFindPeer(uint32_t ip, uint16_t port)
{
    // New connections are linked at the head, so the newest match is found first.
    for (TcpCon *c = ConList; c != nullptr; c = c->Next)
        if (c->PeerIp == ip && c->PeerPort == port)
            return c;
    return nullptr;
}

TcpCon *IpEngine::TcpFindPair(uint32_t peerIp, uint16_t peerPort, uint32_t localIp, uint16_t localPort)
{
    for (TcpCon *c = ConList; c != nullptr; c = c->Next)
        if (c->PeerIp == peerIp && c->PeerPort == peerPort && c->LocalIp == localIp && c->LocalPort == localPort)
            return c;
    return nullptr;
}

// ---- receive -------------------------------------------------------------------------------

int IpEngine::IpRecv(TcpCon *c)
{
    if (dbg())
        Srv_log("DBG: IpRecv %d", static_cast<int>(reinterpret_cast<intptr_t>(c)));
    DBuf b;
    b.Clear();
    if (c != nullptr) {
        // Each TCP read gets a buffer of KX_ETH_MAX_FRAME (8192) bytes.
        if (b.Alloc(KX_ETH_MAX_FRAME) == nullptr) {
            Srv_log("ERR: EthProt: No buffer for a TCP read.");
            return -1;
        }
        int n = c->Read(&b);
        if (n < 1) {
            // errno is saved before the release, which could change it.
            int e = errno;
            Buf_release(&b);
            // Nothing to read after all: not a close.
            if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK))
                return 0;
            if (dbg())
                Srv_log("DBG: EthProt: TcpDClose: %d", c->CloseCount);
            // Example: with TcpDCloseMax 2, an accepted connection survives two zero-length or
            // failed reads and is closed and deleted on the third.
            if (c->CloseCount < 1) {
                TcpClose(c);
                delete c;
                if (TcpCN < 0)
                    Srv_log("ERR: EthProt:Number of tcp connection doesn't mach reality!");
            } else {
                c->CloseCount--;
            }
            return n;
        }
        // The buffer is shrunk to the bytes actually read.
        b.Resize(static_cast<uint16_t>(n));
        monitor("eth-tcp-rx", c->PeerIp, c->PeerPort, b);
        LastRcvIp = c->PeerIp;
        LastRcvPort = c->PeerPort;
    } else {
        // A peek with MSG_TRUNC reports the datagram's real length without taking it off the
        // socket.
        int size = g_ethSock.RecvNoData(MSG_PEEK | MSG_TRUNC);
        if (size < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            Srv_log("ERR: Socket receive problem.");
            return -1;
        }
        if (dbg())
            Srv_log("DBG: Estimated frame size:%d", size);
        // A datagram that is too long is received with MSG_TRUNC and discarded, so it does not
        // stay at the head of the socket. An empty one or one without a buffer is discarded the
        // same way.
        if (size > KX_ETH_MAX_FRAME) {
            Srv_log("ERR: UDP Socket: frame %d too long. Allowed max:%d", size, KX_ETH_MAX_FRAME);
            g_ethSock.RecvNoData(MSG_TRUNC);
            return -1;
        }
        if (size == 0) {
            // An empty datagram carries nothing for the protocol.
            g_ethSock.RecvNoData(MSG_TRUNC);
            return 0;
        }
        // The buffer is sized exactly to the peeked datagram.
        if (b.Alloc(static_cast<uint16_t>(size)) == nullptr) {
            Srv_log("ERR: EthProt: No buffer for a datagram of %d bytes. Dropped.", size);
            g_ethSock.RecvNoData(MSG_TRUNC);
            return -1;
        }
        sSAin from;
        std::memset(&from, 0, sizeof from);
        socklen_t len = sizeof from;
        int n = g_ethSock.RecvFromData(b, &from, &len);
        if (n < 0) {
            int e = errno;
            Buf_release(&b);
            if (e == EAGAIN || e == EWOULDBLOCK)
                return 0;
            Srv_log("ERR: EthProt socket receive problem.");
            return -1;
        }
        b.Resize(static_cast<uint16_t>(n));
        LastRcvIp = sSAin_addr(from);
        LastRcvPort = sSAin_port(from);
        monitor("eth-udp-rx", LastRcvIp, LastRcvPort, b);
    }
    if (dbg()) {
        Srv_log("DBG: IPrecv got frame: %d", b.size);
        if (c != nullptr)
            Srv_log("DBG: To %s", Addr_port_to_text(c->LocalIp, c->LocalPort));
    }
    // The protocol gets every frame, from UDP or TCP. Its result does not change this handler's 0.
    IpReceive(&b, c);
    return 0;
}

// ---- send ----------------------------------------------------------------------------------

int IpEngine::Enqueue(TcpCon *c, Upak *u)
{
    // A refused frame is released here, and the result is -1 to IpSend's caller.
    if (!c->MayKeep(u->Data)) {
        Buf_release(&u->Data);
        return -1;
    }
    if (!c->TcpQ.Push(u->Data)) {
        Srv_log("ERR: Send to %s err, no place in tcpq.", Addr_port_to_text(u->DstIp, u->DstPort));
        Buf_release(&u->Data);
        return -1;
    }
    // The queue now holds the payload, and the record no longer refers to it.
    u->Data.Clear();
    if (dbg())
        Srv_log("DBG: Send to %s ok, frame stored to tcpq.", Addr_port_to_text(u->DstIp, u->DstPort));
    return 0;
}

int IpEngine::IpSend(Upak *u)
{
    bool tcp = g_ethSock.IsTcp();
    if (dbg())
        Srv_log("DBG: IpSend:%d IsTcp:%d", u->Data.size, tcp ? 1 : 0);
    if (tcp) {
        if (dbg()) {
            std::string dst = addrText(u->DstIp, u->DstPort);
            std::string src = addrText(u->SrcIp, u->SrcPort);
            Srv_log("DBG: Hledam TCP %s %s", dst.c_str(), src.c_str());
            Srv_log("DBG: pTcpCon %p", static_cast<void *>(ConList));
            int i = 1;
            for (TcpCon *k = ConList; k != nullptr; k = k->Next, i++) {
                std::string host = addrText(k->PeerIp, k->PeerPort);
                std::string net = addrText(k->LocalIp, k->LocalPort);
                Srv_log("DBG: TCP:%d IPhost:%s IPnet:%s T:%ld %p State:%d", i, host.c_str(), net.c_str(),
                        static_cast<long>(k->Timer.LeftMs()), static_cast<void *>(k), static_cast<int>(k->State));
            }
        }
        // Above application number 48, a connection must match on both ends. Otherwise the peer's
        // address and port alone select it.
        TcpCon *c = App().cnf.appNo > 48 ? TcpFindPair(u->DstIp, u->DstPort, u->SrcIp, u->SrcPort)
                                         : TcpFindPeer(u->DstIp, u->DstPort);
        if (c == nullptr) {
            if (dbg()) {
                Srv_log("DBG: No TCP found");
                Srv_log("DBG: OK let's try outgoing");
            }
            // A new connection respects the same limit as accepted ones. A destination with a zero
            // address or port is never dialled.
            if (TcpMaxCN != 0 && TcpCN >= static_cast<int32_t>(TcpMaxCN)) {
                Srv_log("ERR: CN:Open new TCP CN:%d not allowed!", TcpCN);
                Buf_release(&u->Data);
                return -1;
            }
            if (u->DstIp == 0 || u->DstPort == 0) {
                Srv_log("ERR: CN:Open new TCP for %s not allowed!", Addr_port_to_text(u->DstIp, u->DstPort));
                Buf_release(&u->Data);
                return -1;
            }
            c = new (std::nothrow) TcpCon(this);
            if (c == nullptr) {
                Srv_log("ERR: CN:Cannot allocate memory for outgoing TCP connection. CN:%d", TcpCN);
                Buf_release(&u->Data);
                return -1;
            }
            if (dbg())
                Srv_log("DBG: Trying to connect %s", Addr_port_to_text(u->DstIp, u->DstPort));
            if (TcpConnect(c, u) != 0) {
                // Deleting the object uncounts it, since TcpConnect closed only its socket.
                delete c;
                Buf_release(&u->Data);
                return -1;
            }
            if (dbg())
                Srv_log("DBG: Connecting new TCP fd:%d CN:%d to %s!", c->Sock.fd, TcpCN,
                        Addr_port_to_text(c->PeerIp, c->PeerPort));
            // The frame waits in TcpQ until IpConFin writes it once the connect completes.
            return Enqueue(c, u);
        }
        if (dbg())
            Srv_log("DBG: Find TCP %p %s State:%d", static_cast<void *>(c), Addr_port_to_text(c->PeerIp, c->PeerPort),
                    static_cast<int>(c->State));
        // A connection still connecting gets the frame queued behind those already waiting.
        if (c->State != 1) {
            if (dbg())
                Srv_log("DBG: Found TCP not in connectet state. %d", u->Data.size);
            return Enqueue(c, u);
        }
        // A copy of the descriptor is kept for the monitor, because Write clears the record's
        // payload when the connection keeps the frame.
        DBuf shown = u->Data;
        if (c->Write(&u->Data) < 0) {
            Srv_log("ERR: 1 Can't write data to TcpSock %d.", c->Sock.fd);
            Buf_release(&u->Data);
            return -1;
        }
        monitor("eth-tcp-tx", c->PeerIp, c->PeerPort, shown);
    } else {
        sSAin to;
        Init_sSAin(&to, u->DstIp, u->DstPort);
        // UDP frames go to the record's destination.
        if (g_ethSock.SendToData(u->Data, &to) < 0) {
            Srv_log("ERR: 1 Can't write data to UdpSock %d.", g_ethSock.fd);
            Buf_release(&u->Data);
            return -1;
        }
        monitor("eth-udp-tx", u->DstIp, u->DstPort, u->Data);
    }
    // The final release reaches only a payload Write did not take over.
    Buf_release(&u->Data);
    if (dbg())
        Srv_log("DBG: Send to %s ok", Addr_port_to_text(u->DstIp, u->DstPort));
    return 0;
}

int IpEngine::IpSend(DBuf *b, TcpCon *c)
{
    if (dbg())
        Srv_log("DBG: IpSend %d p:%p", b->size, static_cast<void *>(c));
    if (g_ethSock.IsTcp()) {
        // Unlike the record form, this form never opens or queues: a missing or unconnected
        // connection drops the frame.
        if (c == nullptr) {
            if (dbg())
                Srv_log("DBG: No outgoing TCP. Pointer p==NULL!");
            Buf_release(b);
            return -1;
        }
        if (c->State != 1) {
            if (dbg())
                Srv_log("DBG: Given TCP not in connectet state. Discarting frame %d", b->size);
            Buf_release(b);
            return -1;
        }
        DBuf shown = *b;
        if (c->Write(b) < 0) {
            Srv_log("ERR: 2 Can't write data to TcpSock %d.", c->Sock.fd);
            Buf_release(b);
            return -1;
        }
        if (dbg())
            Srv_log("DBG: Send to %s ok", Addr_port_to_text(c->PeerIp, c->PeerPort));
        monitor("eth-tcp-tx", c->PeerIp, c->PeerPort, shown);
    } else {
        const EthCnf_S &eth = App().cnf.eth;
        sSAin to;
        // Over UDP the destination is the configured partner, not the last sender.
        Init_sSAin(&to, eth.partnerIp, eth.partnerPort);
        if (g_ethSock.SendToData(*b, &to) < 0) {
            Srv_log("ERR: 2 Can't write data to UdpSock %d.", g_ethSock.fd);
            Buf_release(b);
            return -1;
        }
        if (dbg())
            Srv_log("DBG: Send to %s ok", Addr_port_to_text(eth.partnerIp, eth.partnerPort));
        monitor("eth-udp-tx", eth.partnerIp, eth.partnerPort, *b);
    }
    Buf_release(b);
    return 0;
}

int IpEngine::SendUdp(Upak *u)
{
    // Above application number 48, the frame goes through the routing socket as a whole record,
    // and the payload is released only when that send returns 0. Otherwise only the payload goes
    // through Prot_io's routing send.
    if (App().cnf.appNo > 48) {
        int r = Send_prot_data_TP(&Routing_socket(), u);
        if (r == 0)
            Buf_release(&u->Data);
        return r;
    }
    return Prot_io().sendRouting(&u->Data, u->DstIp, u->DstPort);
}

// ---- status --------------------------------------------------------------------------------

int IpEngine::TcpServerInfo(Reply_S *reply)
{
    int r = Reply_printf(reply, "TCP server info: CN:%d MaxCN:%d ReachMaxCN:%d\n", TcpCN, static_cast<int>(TcpMaxCN),
                         TcpReachMaxCN);
    // Each append overwrites r, so only the last append's result is returned.
    r = Reply_printf(reply, "last received IP:%s\n", Addr_port_to_text(LastRcvIp, LastRcvPort));
    int i = 0;
    for (TcpCon *c = ConList; c != nullptr; c = c->Next, i++) {
        std::string host = addrText(c->PeerIp, c->PeerPort);
        std::string net = addrText(c->LocalIp, c->LocalPort);
        // Columns: index, seconds left on the inactivity timer (e.g. 12500 ms shows 12), peer end,
        // local end, state, frames queued.
        r = Reply_printf(reply, "%3d %3d %s %s ", i, c->Timer.LeftMs() / 1000, host.c_str(), net.c_str());
        r = Reply_printf(reply, "%s", c->State == 1 ? "connected" : "none     ");
        r = Reply_printf(reply, " tcpq:%d\n", c->TcpQ.Count());
    }
    return r;
}

} // namespace kxsp
