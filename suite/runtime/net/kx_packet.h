// Packet_C: the suite's frame buffer. One pool block holds a reserved head room (the
// preheader) followed by a frame, so that lower-layer headers can be put in front of a
// payload without copying it. The packet records what the frame begins with (data type),
// what it carries (frame type), where each header lies, where the user data begins and
// where the frame ends; it analyses received bytes and computes Internet checksums.
//
// Layout of the block: preheader [data, frameStart), frame [frameStart, frameEnd),
// spare room [frameEnd, data + size). All positions point into the packet's own block;
// a null position means the header is not present.
#pragma once
#include "kx_cursor.h"

#include <cstdint>

// Data types: what the frame begins with.
enum : int32_t {
    DTYPE_NONE = 0,
    DTYPE_DATA_ONLY = 1,   // user data only, no headers
    DTYPE_ETH = 2,         // an Ethernet header
    DTYPE_IP = 3,          // an IPv4 header
};

// Frame types: what the frame carries.
enum : int32_t {
    FTYPE_ERROR = -1,      // the last analysis failed
    FTYPE_NONE = 0,
    FTYPE_ARP = 1,
    FTYPE_ICMP = 2,
    FTYPE_UDP = 3,
    FTYPE_TCP = 4,
    FTYPE_IP = 5,          // IPv4 carrying another protocol
    FTYPE_DATA = 6,        // the whole frame is user data
};

// Size sentinels. KX_SIZE_INVALID stands for "no size"; as the size argument of an
// analysis KX_SIZE_USE_END means the current frame length and KX_SIZE_USE_POS the bytes
// written from the frame start up to the position.
constexpr int32_t KX_SIZE_INVALID = -32001;
constexpr int32_t KX_SIZE_USE_END = -32002;
constexpr int32_t KX_SIZE_USE_POS = -32003;
// KX_SIZE_INVALID where a length is held in 16 bits.
constexpr uint16_t KX_SIZE_INVALID_U16 = 33535;

struct Packet_C : ByteCursor_C {
    int32_t dType;
    int32_t fType;
    uint8_t *frameStart;
    uint8_t *frameEnd;     // null when unset
    uint8_t *eth;
    uint8_t *vlan;         // the tag control field after the 0x8100 type
    uint8_t *arp;
    uint8_t *ip;
    uint8_t *udp;
    uint8_t *tcp;
    uint8_t *icmp;
    uint8_t *userData;
    uint16_t valid;

    // An empty packet: no block, types 0, no positions, not valid.
    Packet_C();
    // A receive buffer: one block of HeaderSize(dType, VLAN room, fType) + preheader +
    // payload bytes; frameStart behind the preheader; no positions, not valid. When the
    // pool refuses the block (or the sizes cannot be held in one block) the packet stays
    // empty: test it with IsEmpty().
    Packet_C(uint32_t payload, uint16_t preheader, int32_t dType, int32_t fType);

    // Header bytes of a frame of these types (for sizing blocks); KX_SIZE_INVALID for an
    // unsupported combination.
    static int32_t HeaderSize(int32_t dType, uint8_t vlanRoom, int32_t fType);

    // Lays out a new frame in a new block (a block held before is not freed): positions
    // of the headers of the types, userData behind them, frameEnd at the block end, valid.
    // 0, or -1 (unsupported types, or no block; a block taken stays with the packet).
    int Setup(uint32_t payload, uint16_t preheader, int32_t dType, int32_t fType);
    // Setup for a 2-byte payload holding code (big-endian) at the user data.
    int SetupCode(uint16_t code, uint16_t preheader, int32_t dType, int32_t fType);
    // Setup for code, then text with its NUL, at the user data.
    int SetupCodeText(uint16_t code, const char *text, uint16_t preheader, int32_t dType, int32_t fType);
    // Setup for b.size bytes and a copy of b at the user data.
    int SetupFrom(const DBuf &b, uint16_t preheader, int32_t dType, int32_t fType);

    // Marks the frame as data only (length bytes from frameStart) without looking at it;
    // with cut the block is shrunk to the frame. A negative length or one that does not
    // fit the block is refused: the packet is left not valid. 0 or -1.
    int TakeAsIKnowWhatIDo_dataonly_udp(int32_t length, uint8_t cut);
    // Marks the frame as Ethernet (optionally tagged) / IPv4 / UDP without looking at the
    // IP and UDP headers. Sizes that do not fit the block are refused. 0 or -1.
    int TakeAsIKnowWhatIDo_eth_udp(int32_t ipHeaderLen, int32_t payload, uint8_t cut);

    // Moves the frame start by delta bytes (negative: into the preheader). 0 or -1.
    int ChangePreheaderSize(int32_t delta, int32_t dType);
    // frameStart = pos; stores dType, frame type none, not valid. 0 or -1 when pos is
    // outside the block.
    int SetFrameStartAtPos(int32_t dType);

    void SeekFrameStart() { pos = frameStart; }
    void SeekFrame(int32_t n) { pos = frameStart + n; }
    void SeekUserData(uint16_t off);
    void SetPosEthHeader();
    void SetPosIpHeader();
    void SetPosTrHeader();
    // pos = frameStart + n and the block shrunk to preheader + n bytes. An n that does not
    // fit the block is refused (nothing changes). 0 or -1.
    int CutToFrame(int32_t n);

    uint8_t *CurPos() const { return pos; }
    uint8_t *FrameStart() const { return frameStart; }
    uint8_t *UserData() const { return userData; }
    int32_t DataType() const { return dType; }
    int32_t FrameType() const { return fType; }
    bool IsValid() const { return valid != 0; }
    void Invalidate()
    {
        valid = 0;
        frameEnd = nullptr;
    }

    int32_t PreheaderSize() const { return static_cast<int32_t>(frameStart - data); }
    int32_t FrameLen() const;          // KX_SIZE_INVALID when frameEnd is unset
    int32_t UserDataLen() const;       // KX_SIZE_INVALID when frameEnd or userData is unset
    int32_t UserDataOffset() const { return static_cast<int32_t>(userData - frameStart); }
    int32_t Room() const { return static_cast<int32_t>(data + size - frameStart); }
    int32_t WrittenLen() const { return static_cast<int32_t>(pos - frameStart); }

    // Overlap-safe copies into the block; none of them moves frameEnd.
    // CopyIn: 0, or -1 when [dest, dest + n) is not inside the block (nothing written).
    int CopyIn(uint8_t *dest, const void *src, uint32_t n);
    int CopyInSkip(uint8_t *dest, const void *src, uint32_t n);   // and pos += n
    int Put(const void *src, uint32_t n);                          // at pos, pos += n
    int PutStr(const char *text);                                  // with its NUL
    int CopyAtPos(const void *src, uint32_t n);                    // at pos, pos stays
    int CopyToFrameStart(const void *src, uint32_t n);
    // Writes the 6 bytes at pos and advances (no bound check: laid-out packets only).
    void AddMacAddr(const uint8_t mac[6]);
    // count copies of value at pos; unless unbounded, limited to the frame end and a
    // negative count means "up to the frame end".
    void Fill(uint8_t value, int32_t count, uint8_t unbounded);

    // Header writers (each positions itself first; laid-out packets only).
    void PutEthHeader(const uint8_t srcMac[6], const uint8_t dstMac[6]);
    void PutIpHeader(uint32_t src, uint32_t dst);
    void PutUdpPorts(uint16_t src, uint16_t dst);

    // Writes n bytes from data + offset to the log stream in pairs ("%02X%02X ").
    void DumpHex(uint32_t offset, int32_t n) const;

    // ---- Header fields (big-endian; 0 when the header is not present) ----
    uint16_t EthType() const;
    bool IsVlan() const { return EthType() == 0x8100; }
    uint16_t NetType() const;
    int32_t IpHeaderLen() const;
    uint16_t IpTotalLen() const;
    bool IsFragment() const;
    bool IsFirstFragment() const;
    uint8_t IpProtocol() const;
    uint16_t UdpLen() const;
    int32_t TcpHeaderLen() const;
    uint16_t TcpLen() const;           // KX_SIZE_INVALID_U16 when frameEnd is unset
    uint16_t IcmpLen() const;          // KX_SIZE_INVALID_U16 when frameEnd is unset
    bool HasTrHeader() const;

    // ---- Analysis: each returns the frame type found, -1 on failure ----
    // size: frame length from frameStart, KX_SIZE_USE_END or KX_SIZE_USE_POS. A size that
    // is negative or does not fit the block fails. cut shrinks the block to the frame;
    // checkLengths compares the IP and UDP length fields with the size.
    int32_t Analyse(int32_t size, uint8_t cut, uint8_t checkLengths);
    int32_t AnalyseAs(int32_t size, uint8_t cut) { return Analyse(size, cut, 1); }
    int32_t TakeAs(int32_t dataType, int32_t size, uint8_t cut);
    // A new packet (new) with its own block holding a copy of the preheader and frame,
    // analysed again. 0, or -1 with *out null.
    int Clone(Packet_C **out) const;

    // ---- Internet checksums (RFC 1071 over big-endian words) ----
    // A length taken from a header field that reaches past the frame end, or a missing
    // header, makes Set* write nothing (result 0) and Check* report 0.
    uint16_t SetIpChecksum();
    int CheckIpChecksum();
    uint16_t SetUdpChecksum();
    int CheckUdpChecksum();
    uint16_t SetTcpChecksum();
    int CheckTcpChecksum();
    uint16_t SetIcmpChecksum();
    int CheckIcmpChecksum();
    int CheckChecksums();

private:
    void clearPositions();
    bool sizeFits(int32_t n) const;
    bool inBlock(const uint8_t *p, uint32_t n) const;
};

// Frees a packet made with new: its block back to the pool, the object deleted, *p = null.
void kxPacketFree(Packet_C **p);

// The ones'-complement sum (not complemented) of n bytes read as big-endian words, added
// to sum; an odd last byte is the high byte of a word. Folding is left to the caller.
uint32_t kxInetSum(const uint8_t *p, uint32_t n, uint32_t sum);
// Folds the carries of sum and returns its complement.
uint16_t kxInetFold(uint32_t sum);
