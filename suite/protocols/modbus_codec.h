// Modbus frame work that needs no channel: the RTU block check, the Modbus TCP header,
// the conversions between the two forms and the table of detected sender forms.
//
// Modbus RTU frame: slave address, function code and data, CRC-16 low byte first.
// Modbus TCP ADU:   u16 transaction id, u16 protocol id, u16 length (bytes that follow),
//                   u8 unit id, function code and data; all big-endian.
#pragma once
#include "kx_dbuf.h"

#include <cstdint>

namespace kxsp {
namespace modbus {

constexpr uint16_t kRtuMinSize = 5;         // shorter RTU frames are dropped
constexpr uint16_t kTcpMinSize = 8;         // shorter Modbus TCP ADUs are dropped
constexpr uint16_t kMbapFieldsSize = 6;     // transaction id, protocol id, length
constexpr uint16_t kMbapMinLen = 2;         // MBAP length field: unit id and function code
constexpr uint16_t kMbapMaxLen = 254;       // ... up to the largest ADU of 260 bytes
constexpr uint16_t kAutoTcpMinSize = 11;    // automatic detection: TCP form from this size

// The Modbus serial-line CRC (reflected 0xA001, initial 0xFFFF), computed with the
// standard's two 256-byte tables of high and low bytes.
uint16_t Crc16(const uint8_t *data, uint16_t len);
// The two tables of 256 bytes (for the tests).
const uint8_t *CrcHiTable();
const uint8_t *CrcLoTable();

// True when the frame holds at least three bytes and its last two bytes, low byte first,
// equal the CRC of the bytes before them.
bool CrcOk(const DBuf &frame);
// The CRC carried in the frame's last two bytes (low byte first); 0 for frames under 2 bytes.
uint16_t CrcCarried(const DBuf &frame);

struct MbapHeader {
    uint16_t ti;
    uint16_t pi;
    uint16_t len;
};

// Reads the three header fields when the frame has at least 6 bytes (true), and tells
// whether the length field matches the frame (len == size - 6).
bool ReadMbap(const DBuf &frame, MbapHeader &h);
inline bool MbapConsistent(const DBuf &frame, const MbapHeader &h)
{
    return frame.size >= kMbapFieldsSize && h.len == frame.size - kMbapFieldsSize;
}

// RTU to TCP: a new buffer holding ti, pi, length = size - 2 and the RTU frame without its
// CRC (size + 4 bytes); the RTU buffer is freed and frame names the new one. -1 when the
// frame is shorter than 3 bytes, the result would not fit a buffer or the pool has no
// room: frame is left as it was.
int RtuToTcp(DBuf &frame, uint16_t ti, uint16_t pi);

// TCP to RTU in place: unit id and PDU (the length field's bytes) move to the front, the
// CRC over them follows low byte first and the buffer is cut to length + 2. The caller has
// checked that the length field matches the frame (MbapConsistent).
void TcpToRtu(DBuf &frame);

// Senders whose form the automatic detection has seen: at most 8 entries; when all are
// taken, a new sender replaces the entry picked by the low 3 bits of the library clock.
class HeuristicTable {
public:
    enum Kind : uint8_t { KIND_RTU = 0, KIND_TCP = 2 };
    static constexpr uint8_t kEntries = 8;

    struct Entry {
        uint32_t ip;
        uint16_t port;
        uint8_t kind;
    };

    void Clear() { count_ = 0; }
    void Set(uint8_t kind, uint32_t ip, uint16_t port);
    // The kind recorded for that sender, or -1.
    int Find(uint32_t ip, uint16_t port) const;
    uint8_t Count() const { return count_; }
    const Entry &At(uint8_t i) const { return entries_[i]; }

private:
    Entry entries_[kEntries] = {};
    uint8_t count_ = 0;
};

} // namespace modbus
} // namespace kxsp
