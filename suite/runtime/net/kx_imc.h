// IMC frames: how the suite's applications talk to each other over UDP on 127.0.0.1.
// A frame is an 8-byte big-endian header, for frame type 1 an 18-byte block, and the
// payload (at most 16 300 bytes):
//   0 protocol identification (4)   1 frame type (1 block follows, 2 none)
//   2 flags (bit 7 on requests)     3 sender byte (0 in the suite's frames)
//   4 service code (u16)            6 request id (u16)
// The transmitter puts the header into the preheader of a payload packet (the payload is
// never copied); the receiver checks a received packet and strips the header.
//
// Log lines: "KX_IMC_ERROR:" always, "KX_IMC_WARN:" from IMC verbosity 1, "KX_IMC_TRACE:"
// at 5.
#pragma once
#include "kx_packet.h"
#include "kx_socket.h"

#include <cstdint>

constexpr uint8_t KX_IMC_PROT_ID = 4;
constexpr uint8_t KX_IMC_FT_BLOCK = 1;     // an 18-byte block follows the header
constexpr uint8_t KX_IMC_FT_PLAIN = 2;     // no block
constexpr uint8_t KX_IMC_FLAG_REQUEST = 0x80;
constexpr uint16_t KX_IMC_HEADER_LEN = 8;
constexpr uint16_t KX_IMC_BLOCK_LEN = 18;
constexpr int32_t KX_IMC_MAX_PAYLOAD = 16300;
constexpr uint16_t KX_IMC_RX_BUFFER = 16326;   // 16 300 + 26: holds any frame

// Service codes.
enum : uint16_t {
    KX_IMC_SVC_REPLY = 0x0101,          // "reply": u16 value
    KX_IMC_SVC_REPLY_STDOUT = 0x0102,   // "replystdout": u16 value, text with NUL
    KX_IMC_SVC_REPLY_STDERR = 0x0103,   // "replystderr": u16 value, text with NUL
    KX_IMC_SVC_KXCMD = 0x0201,          // "kxcmd": u16 word count, NUL-terminated words
    KX_IMC_SVC_RECEIVED1 = 0x3001,
    KX_IMC_SVC_RECEIVED2 = 0x3002,
    KX_IMC_SVC_RECEIVED3 = 0x3003,
    KX_IMC_SVC_IGNORED = 0x3010,
    KX_IMC_SVC_FT_DATA = 0x3101,
    KX_IMC_SVC_FT_EOF = 0x3102,
    KX_IMC_SVC_BR_DATA = 0x3103,
    KX_IMC_SVC_BREAK = 0x3104,
    KX_IMC_SVC_BCAST_DATA = 0x3105,
    KX_IMC_SVC_FLOW_CTRL = 0x3106,
};

// The header as a record (filled by Imc_Rx_C::Take).
struct ImcHeader_S {
    uint8_t protId;
    uint8_t frameType;
    uint8_t flags;
    uint8_t sender;
    uint16_t code;
    uint16_t id;
};

struct ImcBase_C {};

struct Imc_Tx_C : ImcBase_C {
    Packet_C tmpl;         // data-only template: protId, frameType, 0, 0 (8 or 26 bytes)
    uint8_t hdr[8];        // protId, frameType, then zeros
    uint16_t nextId;
    uint8_t timeId;        // 1: ids from the clock (seconds) instead of counting

    Imc_Tx_C() : hdr{}, nextId(0), timeId(0) {}

    // protId must be 4, frameType 1 or 2, dataType DTYPE_DATA_ONLY. 0 or -1.
    int Setup(uint8_t protId, uint8_t frameType, int32_t dataType, uint8_t timeIdFlag);
    void Cleanup();

    // Puts the header of service code in front of the payload packet *packet (or makes a
    // header-only packet when *packet is null). id null: the transmitter's own id. The
    // payload must be 0..16300 bytes. Returns the request id carried, or -1; on every
    // failure the packet is freed (block and object) and *packet set to null.
    int MakeImcFrame(uint16_t code, Packet_C **packet, uint8_t sender, uint8_t flags, const uint16_t *id);
    // The same for a transmitter of frame type 1: the 18-byte block goes behind the header.
    int MakeImcPacket(uint16_t code, const uint8_t block[18], Packet_C **packet, uint8_t sender,
                      uint8_t flags, const uint16_t *id);

    int32_t TemplateLen() const { return tmpl.FrameLen(); }
    int32_t DataType() const { return tmpl.DataType(); }
    int32_t FrameType() const { return tmpl.FrameType(); }
};

// The bare transmitter: the destination is given with each send.
struct Imc_TxBare_C : Imc_Tx_C {};
// A transmitter with a fixed destination (set with Init_sSAin after construction).
struct Imc_TxDst_C : Imc_Tx_C {
    sSAin dst;
    Imc_TxDst_C() : dst{} {}
};

// The two steps of a frame (used by MakeImcFrame/MakeImcPacket). mPrepareImc writes the
// header and returns the id; mCompleteImc marks the whole frame and advances the id.
// Both free the packet and null *packet on failure.
int mPrepareImc(Imc_Tx_C *tx, Packet_C **packet, uint16_t code, uint16_t blockLen, uint8_t sender,
                uint8_t flags, const uint16_t *id);
int mCompleteImc(Imc_Tx_C *tx, Packet_C **packet, uint16_t blockLen, const uint16_t *id);

struct Imc_Rx_C {
    uint8_t protId = 0;

    int Setup(uint8_t expectedProtId)
    {
        protId = expectedProtId;
        return 0;
    }
    void Cleanup() {}
    // Checks and strips the header of a received data-only packet: 0 accepted (the frame
    // is now block + payload, *blockLen 18 or 0); 255 refused (the packet freed, *packet
    // null); -1 when the frame start cannot move (packet freed, *packet null).
    int Take(Packet_C **packet, ImcHeader_S *header, uint16_t *blockLen);
};
