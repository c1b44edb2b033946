// The Ethernet side of a protocol object: the local TCP and UDP peers of an Ethernet channel.
// Every protocol object carries one engine as its first base; on COM channels it stays idle.
#pragma once
#include "kx_cmd.h"
#include "kx_socket.h"
#include "kx_timer.h"
#include "queue.h"
#include "upak.h"

#include <cstdint>

namespace kxsp {
class IpEngine;
struct OpiSetup_S;
} // namespace kxsp

// A Modbus TCP request of a connection that waits for its answer (Modbus module).
struct TcpTxn {
    uint16_t NetTi = 0;     // the id under which it went to the network
    uint16_t ClientTi = 0;  // the id the client gave it
    uint8_t Unit = 0;       // its unit identifier
    uint32_t Seq = 0;       // its place in the order in which the channel's requests went out
};

// Requests one connection may have waiting for their answers.
constexpr uint8_t TCP_TXN_MAX = 16;

// One TCP connection of the engine.
struct TcpCon {
    TcpCon() = default;                         // a connection of no engine
    // Links the connection at the head of the engine's list and counts it.
    explicit TcpCon(kxsp::IpEngine *engine);
    // Unlinks and uncounts it and releases every frame it still holds.
    ~TcpCon();
    TcpCon(const TcpCon &) = delete;
    TcpCon &operator=(const TcpCon &) = delete;

    // Reads into the buffer: bytes, or negative (errno EAGAIN when nothing was there).
    int Read(DBuf *b);
    // Writes the frame: its size, or -1 when the connection failed. What the socket does not
    // take at once is kept (the connection then owns the frame and clears *b) and written,
    // in order, when the socket becomes writable; frames behind it wait in TcpQ (-1 when
    // that is full). Reads and writes that succeed restart the inactivity timer.
    // A connection keeps frames only while the pool keeps its reserve (MayKeep): a frame it
    // cannot keep is refused (-1) when none of it went; when part of it went, the stream
    // cannot go on whole and the connection is given up (GiveUp).
    int Write(DBuf *b);
    // The rule of queues that peers fill, for a frame the connection is about to keep: its
    // oldest waiting frames go while the pool lacks its reserve (a WARN line each). False
    // when the frame must go as well (logged the same way).
    bool MayKeep(const DBuf &frame);
    // Drops what the connection holds and shuts its socket down: the peer sees the end of
    // the stream, and the next read of the event loop closes and deletes the connection.
    void GiveUp();
    // Writes what waits: 0 all gone, 1 some left, -1 the connection failed.
    int Flush();
    void Touch();           // restarts the inactivity timer
    void DropQueued();      // releases every waiting frame

    uint32_t PeerIp = 0;            // the remote end ("HOST")
    uint32_t LocalIp = 0;           // the local end ("NET")
    uint16_t PeerPort = 0;
    uint16_t LocalPort = 0;
    kxsp::IpEngine *Engine = nullptr;
    TproxySock Sock{};
    uint32_t PollKind = 0;          // 0 read, 1 write (connecting), 4 read (accepted)
    Timer_C Timer;                  // inactivity timer
    TcpCon *Next = nullptr;
    TcpCon *Prev = nullptr;
    Queue_C<DBuf, 4> TcpQ;          // frames waiting until the connection is up
    int32_t CloseCount = 0;         // zero-length reads still ignored
    uint32_t State = 0;             // 1 connected
    TcpTxn Txn[TCP_TXN_MAX] = {};   // the Modbus module's open requests, oldest first
    uint8_t TxnCount = 0;
    uint32_t TxnLatest = 0;         // Seq of its latest request that went out (0 none yet)
    DBuf Pending{};                 // frame whose tail the socket has not taken yet
    uint16_t PendingOff = 0;        // bytes of Pending already written
    // Bytes of a Modbus TCP request begun in an earlier read (TCP is a byte stream): at
    // most one whole ADU.
    uint8_t StreamRest[260] = {};
    uint16_t StreamRestLen = 0;
};

// Largest TCP read and largest datagram of the Ethernet side.
constexpr int KX_ETH_MAX_FRAME = 8192;

// The channel's Ethernet socket: the TCP listener or the UDP socket.
Socket_C &Eth_socket();

namespace kxsp {

class IpEngine {
public:
    IpEngine() = default;
    virtual ~IpEngine() = default;
    IpEngine(const IpEngine &) = delete;
    IpEngine &operator=(const IpEngine &) = delete;

    // Every frame received from a local peer; the engine's own answer is a refusal.
    virtual int IpReceive(DBuf *frame, TcpCon *con);
    // A connection is about to go (however it ends): the protocol forgets what it kept of it.
    virtual void TcpGone(TcpCon *con) {}

    // Opens the channel's Ethernet socket as the set-up block says. 0 or -1.
    int IpEnSetup(const OpiSetup_S *s);
    // Closes every connection and the Ethernet socket.
    void IpEnDeSetup();
    // Sends the payload to the record's destination; the payload is always consumed.
    int IpSend(Upak *u);
    // Sends to the given connection (or over UDP to the channel's partner); always consumes.
    int IpSend(DBuf *frame, TcpCon *con);

    // Event-loop work: a connection waiting on the listener; a frame from the UDP socket
    // (con null) or from a connection; a connect that finished; a socket that can take more.
    int TcpAccept();
    int IpRecv(TcpCon *con);
    int IpConFin(TcpCon *con);
    int TcpFlush(TcpCon *con);
    // Opens an outgoing connection towards the record's destination. 0 or -1.
    int TcpConnect(TcpCon *con, Upak *u);
    // Stops the connection's timer, drops its frames, closes its socket (not the object).
    int TcpClose(TcpCon *con);
    // Inactivity: closes and deletes the connection.
    void TcpDelete(TcpCon *con);
    TcpCon *TcpFindPeer(uint32_t ip, uint16_t port);
    TcpCon *TcpFindPair(uint32_t peerIp, uint16_t peerPort, uint32_t localIp, uint16_t localPort);
    // The connection table of "status qtcp"; the result of the last append.
    int TcpServerInfo(Reply_S *reply);
    // A routed frame out of the IP-routing socket; the payload is released when sent.
    int SendUdp(Upak *u);

    TcpCon *ConList = nullptr;      // first connection, null when none
    uint32_t LocIp = 0;
    uint16_t LocPort = 0;
    uint32_t LastRcvIp = 0;         // source of the last frame from a local peer
    uint16_t LastRcvPort = 0;
    int32_t TcpCN = 0;              // open connections
    uint32_t TcpMaxCN = 0;          // 0 = no limit
    int32_t TcpReachMaxCN = 0;      // highest TcpCN so far
    uint8_t TcpDCloseMax = 0;       // zero-length reads an accepted connection survives
    uint16_t TcpTimeout = 0;        // inactivity time-out, seconds

private:
    void StartTimer(TcpCon *con);
    int Enqueue(TcpCon *con, Upak *u);
};

} // namespace kxsp
