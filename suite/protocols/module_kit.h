// Shared pieces of the protocol modules: the CRC-16 routine every module with a 16-bit
// block check uses, the 8-bit sum and XOR checks, the hexadecimal digit rules, the
// configuration-mismatch check of a module's Init and the standard filling of the set-up
// block by role.
#pragma once
#include "kx_cnf_store.h"

#include <array>
#include <cstddef>
#include <cstdint>

class ComProt_C;
struct EthCnf_S;

namespace kxsp {

struct OpiSetup_S;
class Prot_Par_C;

// ---- CRC-16 ----------------------------------------------------------------------------
// A CRC-16 by its catalogue parameters: the polynomial in normal notation (0x8005 for the
// Modbus/ARC family), the register's initial value, the value XORed into the result and
// whether data bytes and result are bit-reflected (all the field-bus CRCs are).
struct Crc16Params {
    uint16_t poly;
    uint16_t init;
    uint16_t xorOut;
    bool reflected;
};

constexpr Crc16Params kCrc16Modbus = {0x8005, 0xFFFF, 0x0000, true};
constexpr Crc16Params kCrc16Dnp = {0x3D65, 0x0000, 0xFFFF, true};
constexpr Crc16Params kCrc16Arc = {0x8005, 0x0000, 0x0000, true};

constexpr uint16_t Crc16Reflect(uint16_t v)
{
    uint16_t r = 0;
    for (int i = 0; i < 16; i++)
        if (v & (1u << i))
            r = static_cast<uint16_t>(r | (1u << (15 - i)));
    return r;
}

// The register update for one table index (the byte already XORed into the register's
// low end for reflected CRCs, its high end otherwise).
constexpr uint16_t Crc16TableEntry(const Crc16Params &p, uint8_t index)
{
    if (p.reflected) {
        uint16_t poly = Crc16Reflect(p.poly);
        uint16_t c = index;
        for (int k = 0; k < 8; k++)
            c = static_cast<uint16_t>((c & 1u) ? (c >> 1) ^ poly : (c >> 1));
        return c;
    }
    uint16_t c = static_cast<uint16_t>(index << 8);
    for (int k = 0; k < 8; k++)
        c = static_cast<uint16_t>((c & 0x8000u) ? (c << 1) ^ p.poly : (c << 1));
    return c;
}

// The 256 register updates of a CRC, computable at compile time.
constexpr std::array<uint16_t, 256> Crc16Table(const Crc16Params &p)
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++)
        t[i] = Crc16TableEntry(p, static_cast<uint8_t>(i));
    return t;
}

// The CRC of len bytes (bit by bit, no table); the value as the catalogue gives it.
uint16_t Crc16(const Crc16Params &p, const uint8_t *data, size_t len);

// ---- 8-bit checks -----------------------------------------------------------------------
// The sum modulo 256 and the XOR of len bytes (0 for none).
uint8_t Sum8(const uint8_t *data, size_t len);
uint8_t Xor8(const uint8_t *data, size_t len);

// ---- FT 1.2 telegrams -------------------------------------------------------------------
// The variable form 0x68 L L' 0x68, L bytes, sum, end byte: its whole length L + 6 when the
// n bytes at p begin with 0x68 L L 0x68, else -1 (whether n holds it all is the caller's).
int Ft12VarLength(const uint8_t *p, size_t n);

// ---- Hexadecimal digits -----------------------------------------------------------------
// Three rules, kept apart on purpose: each protocol's peers rely on its own.
// Lenient (COMLI, UNI): c AND 0x4F, minus 55 when that is 17 or more. "0"-"9", "A"-"F" and
// "a"-"f" give their values; any other character gives some value and is not refused.
uint8_t HexDigitLenient(uint8_t c);
// Strict (C24): "0"-"9", "A"-"F", "a"-"f"; -1 for any other character.
int HexDigitStrict(uint8_t c);
// Upper case only (CACTUS): "0"-"9", "A"-"F"; -1 for any other character.
int HexDigitUpper(uint8_t c);

// ---- Parameters -------------------------------------------------------------------------
// Reads an item as a number into a field of any width (the value is scanned at the item's
// own width first); a missing item leaves the field as it was.
template <typename T>
void ReadItem(CnfStore_C &store, uint16_t itemId, T &field)
{
    uint32_t v = 0;
    if (Cnf_get_value(store, itemId, &v) == 0)
        field = static_cast<T>(v);
}

// ---- Init helpers ----------------------------------------------------------------------
// The check that opens every module's Init: the parameter object's protocol id must be
// the module's own. On a mismatch logs "ERR: Protocol configuration mismatch (p:%hu
// cnf:%d).", deletes the object, clears *ref (the module's reference) and returns -1;
// otherwise 0. A null object counts as a mismatch (nothing to delete).
int CheckParMismatch(uint16_t ownId, Prot_Par_C *&ref);

// The mismatch refusal alone: logs the mismatch line (cnf:-1 for a null object), deletes
// the object and clears *ref.
void RefusePar(uint16_t ownId, Prot_Par_C *&ref);

// CheckParMismatch for a module with its own parameter class: an object of another class
// that claims the module's id is refused the same way. Returns the object as the module's
// class, or null after the refusal (object deleted, *ref cleared).
template <class ParT>
ParT *CheckParClass(uint16_t ownId, Prot_Par_C *&ref)
{
    if (CheckParMismatch(ownId, ref) != 0)
        return nullptr;
    ParT *own = dynamic_cast<ParT *>(ref);
    if (own == nullptr)
        RefusePar(ownId, ref);
    return own;
}

// Releases a module's parameter object (its translation table first) and forgets both the
// generic and the module's own view of it.
template <class BaseT, class ParT>
void ReleasePar(BaseT *&par, ParT *&own)
{
    if (par != nullptr) {
        par->Clear();
        delete par;
    }
    par = nullptr;
    own = nullptr;
}

// Roles of the standard set-up rule.
enum class ModuleRole : uint8_t { Master = 0, Slave = 1 };

// Clears the block and fills what every module sets alike: InMode 0; FrameFormat and
// GuardTimeout from the common part; LocIp 0; the Ethernet fields (socket type, own port,
// time-out, connection limit, ignored closes) from the channel's Ethernet settings. The
// destination, the output mode and the checks stay 0.
void FillBaseSetup(OpiSetup_S &s, const ComProt_C &cp, const EthCnf_S &eth);

// Clears the block and fills it the standard way: InMode 0; FrameFormat, destination
// (the mask base and the standard port of the common part) and GuardTimeout from the
// common part; LocIp 0; the Ethernet fields (socket type, own port, time-out, connection
// limit, ignored closes) from the channel's Ethernet settings. Master: OutMode 2,
// CheckNetNo 1, CheckSrcIp from the common part's CheckSrcIp. Slave: OutMode 1 when
// SlaveDst is 0 else 0, CheckNetNo 2, CheckSrcIp from the forced check CheckSrcIpF.
// CheckNetNo becomes 0 when the common part's CheckNetNo is 0.
void FillStandardSetup(OpiSetup_S &s, ComProt_C &cp, const EthCnf_S &eth, ModuleRole role);

} // namespace kxsp
