// The protocol framework: the interface through which the server core reaches the channel's
// one protocol object, the parameter base class, the set-up block every protocol hands the
// framework, and OldProtInterface, the base of every protocol class with its two frame
// queues and the routing operations that all protocols share.
//
// Frame ownership: whoever holds an Upak or a DBuf owns its pool block. m_out returns 1 when
// it took the frame and 0 when it refused it (the caller still owns and frees it); ch_out
// always takes the frame.
#pragma once
#include "ip_engine.h"
#include "kx_scc.h"
#include "kx_timer.h"
#include "queue.h"
#include "upak.h"

#include <cstdint>

class CnfStore_C;

namespace kxsp {

class Prot_Par_C;

// Sources of a frame handed to RecvFromRouting.
enum : uint8_t {
    SRC_BCAST = 1,          // broadcast data from the radio-link process
    SRC_BR_DATA = 2,        // BR data task
    SRC_FT_DATA = 3,        // FT data task
    SRC_ROUTING = 4,        // datagram of the IP-routing socket
};

// IMC services of the frame routing.
enum : uint16_t {
    SVC_BREAK = 0x3104,
    SVC_BCAST_DATA = 0x3105,
    SVC_FLOW_CTRL = 0x3106,
};

// Commands of the flow-control task.
enum : uint16_t {
    FLOW_CTS_OFF = 0x2202,
    FLOW_CTS_ON = 0x2203,
    FLOW_QINFO = 0x2204,
};

// Output modes.
enum : uint8_t {
    OUT_FIXED = 0,          // the configured destination
    OUT_LAST_SENDER = 1,    // back to the source of the frame last taken from the MQ
    OUT_TRANSLATE = 2,      // the address the protocol address translates to
    OUT_UPAK = 3,           // the destination carried in the Upak
};

// Bytes of the broadcast header (origin u32, sequence number u16) in front of a broadcast.
constexpr uint16_t BCAST_HDR_LEN = 6;
// Bytes of the peer frame header (frame type << 7 | net number, big-endian).
constexpr uint16_t PEER_HDR_LEN = 2;

// The abstract protocol interface. The default operations only log.
class Prot_Base_C {
public:
    virtual int RecvFromPort(SccRxEntry_S *entry);
    virtual int SendToPort();
    virtual int RecvFromRouting(Upak *u, uint8_t source);
    virtual int RecvFromService(Upak *u, uint16_t task);
    virtual int SendToRouting();
    // An IMC break task of that length to the radio-link process.
    virtual int SendBreakToRouting(uint16_t chars);
    // A break of that length on serial port 0.
    virtual int SendBreakToPort(uint16_t chars);
    virtual int Setup();
    virtual int FreePar();
    virtual int Init(Prot_Par_C *par);
    virtual int DeInit();
    virtual int Spare();
    virtual ~Prot_Base_C() = default;
};

// Base of every protocol's parameter class.
class Prot_Par_C {
public:
    Prot_Par_C() = default;
    Prot_Par_C(const Prot_Par_C &) = delete;
    Prot_Par_C &operator=(const Prot_Par_C &) = delete;

    virtual void SetDefaults() {}
    virtual void Clear() {}
    virtual int ReadCnf(CnfStore_C &store) { return 0; }
    virtual ~Prot_Par_C() = default;

    uint16_t ProtTypeId = 0;
};

// The set-up block a protocol's Init fills and hands to OPISetup.
struct OpiSetup_S {
    uint8_t InMode;
    uint8_t OutMode;
    uint32_t DstIp;
    uint16_t DstPort;
    uint8_t FrameFormat;
    uint8_t CheckNetNo;
    uint8_t CheckSrcIp;
    uint8_t IsUdp;          // Ethernet socket: 0 TCP, 1 UDP
    uint32_t LocIp;
    uint16_t LocPort;
    uint16_t TcpTimeout;    // seconds
    uint16_t TcpMaxCN;
    uint8_t TcpDCloseMax;
    uint16_t GuardTimeout;  // ms

    void Clear();
};

class OldProtInterface : public IpEngine, public Prot_Base_C {
public:
    OldProtInterface();
    ~OldProtInterface() override;

    int IpReceive(DBuf *frame, TcpCon *con) override;
    // Called when the MQ received a frame and when the guard time ends.
    virtual void m_inp() {}
    // Called with the frame just queued in the CHQ; protocols drain the whole CHQ.
    virtual void ch_inp(DBuf *frame) {}
    // Output mode 2: the protocol address to an IP address and port. 0, or -1 when unknown.
    virtual int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) { return -1; }
    // Ethernet input in input mode 1.
    virtual int ch_in(DBuf *frame, TcpCon *con) { return -1; }
    int RecvFromRouting(Upak *u, uint8_t source) override;
    int RecvFromService(Upak *u, uint16_t task) override;
    int RecvFromPort(SccRxEntry_S *entry) override;

    // Applies the set-up block: 0, or the Ethernet engine's set-up result.
    int OPISetup(const OpiSetup_S *s);
    // Releases everything queued (and the Ethernet side).
    void OPIDeSetup();

    // 1 sent (the payload consumed), 0 refused (the Upak still holds the payload).
    int m_out(Upak *u);
    // The front of the MQ after the guard time, net-number and source checks, or null. The
    // frame stays queued until MqPop.
    Upak *m_get();
    // Device-side output; always takes the frame. 1 written, 0 not.
    int ch_out(DBuf *frame);
    int ch_out(Upak *u);
    int ch_out(DBuf *frame, TcpCon *con);
    // Broadcast through the radio-link process: 0 sent (payload freed), 2 failed.
    int Send_bcast(Upak *u);

    void MqPop() { MQ.Pop(); }
    DBuf *ChqFront() { return CHQ.Front(); }
    void ChqPop() { CHQ.Pop(); }

    uint8_t OutMode = 0;
    uint8_t InMode = 0;
    uint8_t FrameFormat = 0;
    uint8_t CheckNetNo = 0;
    uint8_t NetNo = 0;
    uint8_t CheckSrcIp = 0;
    uint32_t SentToIp = 0;
    uint16_t SentToPort = 0;
    uint32_t LastSrcIp = 0;
    uint16_t LastSrcPort = 0;
    uint32_t DstIp = 0;
    uint16_t DstPort = 0;
    uint16_t GuardTimeout = 0;
    Timer_C GuardTimer;
    Queue_C<Upak, 3> MQ;
    Queue_C<DBuf, 3> CHQ;

private:
    bool guardRunning() const;
    void releaseQueues();
};

// The one protocol object as the framework sees it (null while none exists).
OldProtInterface *Current_prot();
// Handler of the guard timer: m_inp of the current protocol object.
void Guard_timer_handler(void *unused);

// A routed-frame record with every field cleared.
inline void Upak_clear(Upak *u)
{
    u->SrcProtAddr = 0;
    u->ProtAddr = 0;
    u->SrcIp = 0;
    u->SrcPort = 0;
    u->DstIp = 0;
    u->DstPort = 0;
    u->Bcast = 0;
    u->FrType = 0;
    u->FrNetNo = 0;
    u->Data.Clear();
}

} // namespace kxsp
