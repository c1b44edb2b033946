// Modbus RTU and Modbus TCP between the channel's device side (the serial line of a COM
// channel, or the local TCP clients of the Modbus-TCP channel) and remote units.
//
// Roles, chosen by COM_PROT_MODE and the channel:
//   0  RTU master side: requests of the local master go out by slave address; answers of
//      remote slaves come back to the line.
//   1  RTU slave side: requests of remote masters (RTU or Modbus TCP form) go to the local
//      slave as RTU; its answers go back in the form the master speaks.
//   2  TCP master side (the Modbus-TCP channel only): requests of local TCP clients go out
//      by unit id; each answer returns to the client whose transaction it carries.
//
// A TCP client may send several requests without waiting (up to TCP_TXN_MAX per connection;
// more are dropped). Each connection keeps its open requests in order, and an answer is
// matched to its request by the transaction id it carries on the network, then gets back the
// id the client gave it. No two open requests of the channel hold one id on the network: a
// client's id goes out as it is unless an open request (of any connection) holds it already,
// and then, like id 0 and every id when own ids are forced, it goes out as an own id, which
// is never one an open request holds.
//
// The remote side's serial line answers in order and waits a guard time for each answer: it
// reaches a request once it is done with every request the channel sent before it (with its
// answer, or at the end of its guard time for one that gets none), no later than the few
// requests its queue holds allow (modbus::RequestLine). An answer to a later request of a
// unit closes the earlier ones of that unit as unanswered, and a request that a later one of
// its connection followed waits until its guard time, counted from when the line reaches it,
// has ended. A client's latest request waits until it is answered. When a connection goes,
// its requests whose guard time has not ended keep their ids, owned by nobody, until their
// answer comes (and is dropped), a later request of their connection and unit is answered,
// or their guard time ends (the latest one's too, since nobody waits for it any more): an
// answer due to a client that has left never reaches a later client that uses the same id.
#pragma once
#include "com_prot.h"
#include "modbus_codec.h"
#include "modbus_txn.h"
#include "prot_base.h"

#include <cstdint>

class CnfStore_C;

namespace kxsp {

// Protocol types built on this module, and the id both parameter objects carry.
constexpr uint16_t PROT_TYPE_MODBUS = 4;
constexpr uint16_t PROT_TYPE_MODBUS_TCP = 16;
constexpr uint16_t MODBUS_PROT_ID = 4;

// Roles (ComProtMode).
enum : uint8_t { MODBUS_MASTER = 0, MODBUS_SLAVE = 1, MODBUS_TCP_MASTER = 2 };
// Forms of the remote master (ComProtInMstation) and decide modes (ComProtDecideMode).
enum : uint8_t { MODBUS_FORM_RTU = 0, MODBUS_FORM_TCP = 1 };
enum : uint8_t { MODBUS_DECIDE_MANUAL = 0, MODBUS_DECIDE_AUTO = 1 };

class Prot_Par_Modbus_C : public Prot_Par_C {
public:
    Prot_Par_Modbus_C();
    ~Prot_Par_Modbus_C() override;

    void SetDefaults() override;
    void Clear() override;
    // Group "ComP_Modbus" (protocol type 4) with the translation tables. 0.
    int ReadCnf(CnfStore_C &store) override;
    // Group "EthTcpModbus" (protocol type 16), no translation tables; also fills the
    // connection limits of the channel's Ethernet settings. 0.
    int ReadEthCnf(CnfStore_C &store);

    uint8_t ComProtMode = MODBUS_SLAVE;
    uint8_t ComProtBcast = 0;
    uint8_t ComProtBcastAddr = 255;
    uint16_t EthTcpModbusPort = 502;
    uint16_t EthProtTimeout = 120;
    uint16_t EthTcpModForceMyTi = 0;
    ComProt_C Cp;
    uint8_t ComProtInMstation = MODBUS_FORM_RTU;
    uint8_t ComProtDecideMode = MODBUS_DECIDE_MANUAL;
};

// Reader of the factory's row for protocol type 16 (ReadEthCnf of a Modbus parameter object).
int Modbus_read_eth_cnf(Prot_Par_C *par, CnfStore_C &store);

class Prot_Modbus : public OldProtInterface {
public:
    Prot_Modbus() = default;
    ~Prot_Modbus() override;

    void m_inp() override;
    void ch_inp(DBuf *frame) override;
    int TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port) override;
    int ch_in(DBuf *frame, TcpCon *con) override;
    int Setup() override;
    int FreePar() override;
    int Init(Prot_Par_C *par) override;
    int DeInit() override;
    int Spare() override;

    // One frame from the network (after m_get's checks); the module owns its payload.
    void m_in(Upak *u);
    // One whole request ADU cut out of a client's stream; takes the frame.
    void ch_adu(DBuf frame, TcpCon *con);
    // A device-side frame that passed its checks, on its way to m_out; takes the frame.
    // True when m_out took it.
    bool ch_pass(DBuf frame);
    // The connection whose open request holds that id on the network, or null (also when the
    // request's connection has gone); *at (if given) is the request's place in the
    // connection's queue. Requests that wait no longer are given up first.
    TcpCon *TcpFind(uint16_t ti, uint8_t *at = nullptr);
    // The connection goes: its requests on the line keep their ids, owned by nobody.
    void TcpGone(TcpCon *con) override;

    static uint16_t Crc16(const uint8_t *data, uint16_t len) { return modbus::Crc16(data, len); }
    static bool CrcOk(const DBuf &frame) { return modbus::CrcOk(frame); }

    Prot_Par_Modbus_C *Par = nullptr;
    uint16_t MbapTi = 0;        // fields of the last Modbus TCP header read
    uint16_t MbapPi = 0;
    uint16_t MbapLen = 0;
    uint16_t MyTi = 0;          // counter of own transaction ids
    modbus::TiIndex NetIds;     // ids open requests hold on the network, with their connections
    modbus::RequestLine Line;   // the requests that went out, as the remote line serves them
    uint32_t ConsGone = 0;      // connections that went with requests on the line
    modbus::HeuristicTable Heuristic;
    uint32_t LastDetect = 0;    // form of the last request in automatic mode: 0 RTU, 2 TCP

private:
    void m_inSlave(Upak *u);
    void m_inTcpMaster(Upak *u);
    void m_inMaster(Upak *u);
    bool readHeader(const DBuf &frame);
    // The next own id that no open request holds (never 0); 0 when every id is held.
    uint16_t nextOwnTi();
    // Gives up the requests whose wait has ended (their guard time over once followed, or on
    // the line with their connection gone).
    void expire();
    // Whether the request at place i of the connection still waits for its answer.
    bool txnOpen(const TcpCon *con, uint8_t i, int64_t now);
    // Takes the request at place i out of the connection's queue and frees its id.
    void txnRemove(TcpCon *con, uint8_t i);
    // Takes the requests that wait no longer out of the connection's queue.
    void txnExpire(TcpCon *con);
    // Takes the request at place i, which waits no longer, out of the queue.
    void txnLate(TcpCon *con, uint8_t i);
    // Takes the answered request at place `at` out of the connection's queue, with the
    // earlier ones of its unit; the answered request.
    TcpTxn txnAnswered(TcpCon *con, uint8_t at);
    // The answer to a request whose connection has gone: the request and the earlier ones of
    // its connection and unit free their ids.
    void orphanAnswered(uint32_t seq);
};

} // namespace kxsp
