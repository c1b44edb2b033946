// The Ethernet side of a protocol object: the local TCP and UDP peers of an Ethernet channel.
// Every protocol object carries one engine as its first base; on COM channels it stays idle.
#pragma once
#include "kx_socket.h"
#include "kx_timer.h"
#include "queue.h"
#include "upak.h"

#include <cstdint>

namespace kxsp {
class IpEngine;
struct OpiSetup_S;
} // namespace kxsp

// One TCP connection of the engine.
struct TcpCon {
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
    uint16_t NetTi = 0;             // transaction ids of the Modbus module
    uint16_t ClientTi = 0;
};

namespace kxsp {

class IpEngine {
public:
    IpEngine() = default;
    virtual ~IpEngine() = default;
    IpEngine(const IpEngine &) = delete;
    IpEngine &operator=(const IpEngine &) = delete;

    // Every frame received from a local peer; the engine's own answer is a refusal.
    virtual int IpReceive(DBuf *frame, TcpCon *con);

    // Opens the channel's Ethernet socket as the set-up block says. 0 or -1.
    int IpEnSetup(const OpiSetup_S *s);
    // Closes every connection and the Ethernet socket.
    void IpEnDeSetup();
    // Sends the payload to the record's destination; the payload is always consumed.
    int IpSend(Upak *u);
    // Sends to the given connection (or over UDP to the channel's partner); always consumes.
    int IpSend(DBuf *frame, TcpCon *con);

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
};

} // namespace kxsp
