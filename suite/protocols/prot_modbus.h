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
#pragma once
#include "com_prot.h"
#include "modbus_codec.h"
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
    void ch_pass(DBuf frame);
    // The first connection in list order whose open transaction has that id, or null.
    TcpCon *TcpFind(uint16_t ti);

    static uint16_t Crc16(const uint8_t *data, uint16_t len) { return modbus::Crc16(data, len); }
    static bool CrcOk(const DBuf &frame) { return modbus::CrcOk(frame); }

    Prot_Par_Modbus_C *Par = nullptr;
    uint16_t MbapTi = 0;        // fields of the last Modbus TCP header read
    uint16_t MbapPi = 0;
    uint16_t MbapLen = 0;
    uint16_t MyTi = 0;          // counter of own transaction ids
    modbus::HeuristicTable Heuristic;
    uint32_t LastDetect = 0;    // form of the last request in automatic mode: 0 RTU, 2 TCP

private:
    void m_inSlave(Upak *u);
    void m_inTcpMaster(Upak *u);
    void m_inMaster(Upak *u);
    bool readHeader(const DBuf &frame);
    uint16_t nextOwnTi();
};

} // namespace kxsp
