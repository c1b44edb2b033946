// The protocol parameters every serial protocol shares: how a protocol (slave or station)
// address becomes the IP address and UDP port of the remote unit that serves it (by a table
// of rows or by masking a base address), and the routing options each protocol's Init hands
// to the framework.
#pragma once
#include <cstdint>

class CnfStore_C;

// Row types of the translation table.
enum : uint16_t {
    MTT_MANUAL_PORT = 0x8030,   // one address, a manual port
    MTT_STD_PORT = 0x8031,      // one address, the port of a standard channel
    MTT_INTERVAL = 0x8032,      // a run of addresses
    MTT_INTERVAL_OLD = 0x800D,  // a run of addresses (older row type)
};

// Translation methods.
enum : uint8_t { ATM_MASK = 0, ATM_TABLE = 1 };

// Standard-port ids: 0 the manual port, 3 COM1, 4 COM2, 5..9 TS1..TS5, 10 Modbus-TCP.
enum : uint8_t { STDPORT_MANUAL = 0, STDPORT_COM1 = 3, STDPORT_COM2 = 4, STDPORT_MBTCP = 10 };

// One row of the translation table.
struct MttEntry_S {
    uint16_t Type;
    uint16_t ProtAddr;          // first protocol address
    uint16_t ProtAddrEnd;       // last protocol address of an interval row, else 0
    uint16_t DestIpAddrInt;     // interval row: the IP address counts up with the address
    uint32_t DestIpAddr;
    uint16_t DestPort;
    uint8_t StdPort;            // the row's standard-port id
};

class ComProt_C {
public:
    ComProt_C() = default;
    ~ComProt_C();
    ComProt_C(const ComProt_C &) = delete;
    ComProt_C &operator=(const ComProt_C &) = delete;

    // The defaults (FrameFormat and BcastGrp are left as they are).
    void SetDefaults();
    // Reads the manual-port, standard-port and interval tables, then the masking group; the
    // result is that of the masking read.
    int ReadTable16(CnfStore_C &store);
    // Reads the group "ComTtMasking"; the result is that of its last item.
    int ReadMasking(CnfStore_C &store);
    int AddEntry(const MttEntry_S &e);      // 0 or -1 (the row is lost)
    int Grow(uint16_t n);                   // 0 or -1 (the capacity stays)
    const MttEntry_S *Find(uint16_t protAddr) const;
    // 0 with ip and port set, or -1 (table method, no row) with both untouched.
    int Translate(uint32_t protAddr, uint32_t *ip, uint16_t *port);
    // The port of a standard-port id. An id without a port is fatal: it is logged, the
    // global stop flag is set and 0 is returned.
    uint16_t StdPort(uint8_t id);
    void FreeTable();
    void Print() const;

    uint16_t AtrmStdPort() { return StdPort(AtrmPortStd); }
    uint16_t Count() const { return count_; }
    uint16_t Capacity() const { return capacity_; }
    const MttEntry_S *Entries() const { return entries_; }

    uint8_t TtAddrVis = 0;          // 0 hexadecimal, 1 decimal; only printed
    uint8_t AtrMethod = ATM_MASK;
    uint32_t AtrmIpBase = 0x0A000001;   // 10.0.0.1
    uint32_t AtrmIpMask = 0xFFFFFF00;
    uint16_t AtrmUdpPort = 50000;   // the manual port (standard-port id 0)
    uint8_t SlaveDst = 0;           // 1 the fixed destination, 0 the last sender
    uint8_t AtrmPortStd = STDPORT_COM1;
    uint16_t GuardTimeout = 500;    // ms
    uint8_t CheckNetNo = 1;
    uint8_t CheckSrcIpF = 0;        // source check forced where a protocol would not check
    uint8_t CheckSrcIp = 1;
    uint8_t FrameFormat = 0;        // 1 peer frame header, 0 transparent
    uint8_t BcastGrp = 0;           // only printed

private:
    void readRows(CnfStore_C &store, const char *group, uint16_t type);

    uint16_t count_ = 0;
    uint16_t capacity_ = 0;
    MttEntry_S *entries_ = nullptr;
};
