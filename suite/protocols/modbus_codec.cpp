/*
 * Computes the Modbus RTU CRC with two byte tables cut at compile time from the generic CRC-16
 * update table, and checks the CRC a frame carries. It also reads the MBAP header, converts frames
 * between the RTU and TCP forms, and keeps the table of sender forms. RtuToTcp builds a new buffer
 * and swaps it in only on success. TcpToRtu works in place and relies on the caller having checked
 * the length field.
 */
#include "modbus_codec.h"

#include "kx_cursor.h"
#include "kx_timer.h"
#include "module_kit.h"

#include <array>
#include <cstring>

namespace kxsp {
namespace modbus {

namespace {
// The standard's tables are the two bytes of the reflected CRC's register update: the
// "high" table is XORed into the register's low byte, the "low" table becomes its high
// byte.
constexpr std::array<uint16_t, 256> kUpdate = Crc16Table(kCrc16Modbus);

// With high true each byte is the low byte of the update, otherwise its high byte.
constexpr std::array<uint8_t, 256> splitTable(bool high)
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; i++)
        t[i] = static_cast<uint8_t>(high ? (kUpdate[i] & 0xFF) : (kUpdate[i] >> 8));
    return t;
}
constexpr std::array<uint8_t, 256> kHi = splitTable(true);
constexpr std::array<uint8_t, 256> kLo = splitTable(false);
// Any change to kCrc16Modbus or to the table builder that alters these entries fails the build.
static_assert(kHi[1] == 0xC1 && kLo[1] == 0xC0 && kHi[255] == 0x40 && kLo[255] == 0x40,
              "Modbus CRC tables");
} // namespace

const uint8_t *CrcHiTable() { return kHi.data(); }
const uint8_t *CrcLoTable() { return kLo.data(); }

uint16_t Crc16(const uint8_t *data, uint16_t len)
{
    // Empty input leaves both bytes at 0xFF, so the result is 0xFFFF.
    uint8_t hi = 0xFF;
    uint8_t lo = 0xFF;
    for (uint16_t i = 0; i < len; i++) {
        // One step equals register = (register >> 8) ^ kUpdate[idx]: the old high byte shifts down
        // into lo, and the update's two bytes come from the split tables.
        uint8_t idx = static_cast<uint8_t>(lo ^ data[i]);
        lo = static_cast<uint8_t>(hi ^ kHi[idx]);
        hi = kLo[idx];
    }
    return static_cast<uint16_t>((hi << 8) | lo);
}

uint16_t CrcCarried(const DBuf &frame)
{
    if (frame.data == nullptr || frame.size < 2)
        return 0;
    return kxGetLe16(frame.data + frame.size - 2);
}

bool CrcOk(const DBuf &frame)
{
    // Three bytes is the least that holds one byte of data besides the two CRC bytes.
    if (frame.data == nullptr || frame.size < 3)
        return false;
    return CrcCarried(frame) == Crc16(frame.data, static_cast<uint16_t>(frame.size - 2));
}

bool ReadMbap(const DBuf &frame, MbapHeader &h)
{
    if (frame.data == nullptr || frame.size < kMbapFieldsSize)
        return false;
    h.ti = kxGetBe16(frame.data);
    h.pi = kxGetBe16(frame.data + 2);
    h.len = kxGetBe16(frame.data + 4);
    return true;
}

int RtuToTcp(DBuf &frame, uint16_t ti, uint16_t pi)
{
    // The upper bound keeps size + 4 within a uint16_t buffer size.
    if (frame.data == nullptr || frame.size < 3 || frame.size > 0xFFFF - 4)
        return -1;
    // This counts the unit id and PDU: an 8-byte RTU frame gives length 6 and a 12-byte TCP frame.
    const uint16_t pdu = static_cast<uint16_t>(frame.size - 2);
    DBuf out;
    if (out.Alloc(static_cast<uint16_t>(frame.size + 4)) == nullptr)
        return -1;
    kxPutBe16(out.data, ti);
    kxPutBe16(out.data + 2, pi);
    kxPutBe16(out.data + 4, pdu);
    std::memcpy(out.data + kMbapFieldsSize, frame.data, pdu);
    // The old buffer is freed only after the copy succeeded, so every failure leaves frame
    // untouched.
    frame.Free();
    frame = out;
    return 0;
}

void TcpToRtu(DBuf &frame)
{
    // With size == len + 6, the moved bytes plus the CRC (len + 2) always fit the buffer: a
    // 12-byte ADU with len 6 becomes 8 bytes.
    const uint16_t len = kxGetBe16(frame.data + 4);
    std::memmove(frame.data, frame.data + kMbapFieldsSize, len);
    kxPutLe16(frame.data + len, Crc16(frame.data, len));
    frame.Resize(static_cast<uint16_t>(len + 2));
}

void HeuristicTable::Set(uint8_t kind, uint32_t ip, uint16_t port)
{
    // A known sender only has its kind updated, and count_ does not change.
    for (uint8_t i = 0; i < count_; i++) {
        if (entries_[i].ip == ip && entries_[i].port == port) {
            entries_[i].kind = kind;
            return;
        }
    }
    uint8_t slot;
    if (count_ < kEntries)
        slot = count_++;
    else
        slot = static_cast<uint8_t>(static_cast<uint64_t>(kxClockNow()) & 0x7u);
    entries_[slot].ip = ip;
    entries_[slot].port = port;
    entries_[slot].kind = kind;
}

int HeuristicTable::Find(uint32_t ip, uint16_t port) const
{
    for (uint8_t i = 0; i < count_; i++)
        if (entries_[i].ip == ip && entries_[i].port == port)
            return entries_[i].kind;
    return -1;
}

} // namespace modbus
} // namespace kxsp
