// The routed-frame record: a frame with its addresses on its way between the sockets,
// the routing layer and the protocols. Whoever holds it owns the block of Data.
#pragma once
#include "kx_dbuf.h"

#include <cstdint>

struct Upak {
    uint32_t SrcProtAddr;
    uint32_t ProtAddr;
    uint32_t SrcIp;
    uint16_t SrcPort;
    uint32_t DstIp;
    uint16_t DstPort;
    uint8_t Bcast;
    uint16_t FrType;
    uint16_t FrNetNo;
    DBuf Data;

    Upak() : Bcast(0) {}

    void SetType(uint16_t t) { FrType = t; }
    uint16_t Type() const { return FrType; }
    void SetNetNo(uint16_t n) { FrNetNo = n; }
    uint16_t NetNo() const { return FrNetNo; }
    void SetBcast() { Bcast = 1; }
    bool IsBcast() const { return Bcast != 0; }
};
