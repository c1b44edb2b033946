// Frame buffer: construction, layout, preheader, positioning and writing.
#include "kx_packet.h"

#include "kx_context.h"
#include "kx_log.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Returns the packet verbosity from the shared context, read again on every call. Every log call
// in this file passes it as the area level.
int verb() { return kxCtx().verbPack; }

// Message formats shared by the positioning and writing methods below. The %s takes the calling
// method's name, and the %d takes the data type found.
const char *const kNotValid = "KX_PACK_ERROR: DEBUG: %s - packet is not valid";
const char *const kWrongEth = "KX_PACK_ERROR: DEBUG: %s - wrong data type: %d (should be ETH)";
const char *const kWrongEthIp = "KX_PACK_ERROR: DEBUG: %s - wrong data type: %d (should be ETH or IP)";

// Largest block the pool hands out.
constexpr uint32_t kMaxBlock = 0xFFFEu;

// Accepted pairs are: frame type none or IP with any data type; Ethernet with ARP, ICMP or UDP; IP
// with ICMP or UDP; and data-only with data. Every other pair gives false.
bool combinationAccepted(int32_t dt, int32_t ft)
{
    if (ft == FTYPE_NONE || ft == FTYPE_IP)
        return true;
    if (dt == DTYPE_ETH && (ft == FTYPE_ARP || ft == FTYPE_ICMP || ft == FTYPE_UDP))
        return true;
    if (dt == DTYPE_IP && (ft == FTYPE_ICMP || ft == FTYPE_UDP))
        return true;
    return dt == DTYPE_DATA_ONLY && ft == FTYPE_DATA;
}

// Only logs. It never refuses a pair, so the constructor and Setup go on with whatever types they
// were given.
void checkCombination(int32_t dt, int32_t ft)
{
    if (!combinationAccepted(dt, ft))
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - wrong types combination: dType:%d  fType:%d",
                  "Packet_C::Packet_C", dt, ft);
}

// Block size for a layout, or 0 when it cannot be one block.
uint32_t blockSize(int32_t headerSize, uint16_t preheader, uint32_t payload)
{
    // An unsupported type pair from HeaderSize makes the layout impossible. A result of 0 tells
    // callers to take no block at all.
    if (headerSize == KX_SIZE_INVALID)
        return 0;
    // The sum is done in 64 bits so that a payload near UINT32_MAX cannot wrap into a small total.
    // Example: Ethernet/UDP without VLAN room is 14+20+8 = 42 header bytes; with a preheader of 16
    // and a payload of 1000, the total is 1058.
    uint64_t total = static_cast<uint64_t>(headerSize) + preheader + payload;
    // A total above kMaxBlock could not be passed to Create as a uint16_t. Such a total is refused
    // here, so callers never truncate it.
    if (total > kMaxBlock) {
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( %lu > %lu )", "Packet_C::Setup",
                  static_cast<unsigned long>(total), static_cast<unsigned long>(kMaxBlock));
        return 0;
    }
    // The total is at most 0xFFFE here, so the callers' cast to uint16_t keeps it. A total of
    // exactly 0 (data type none, no preheader, no payload) also reads as "no block".
    return static_cast<uint32_t>(total);
}

inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

// A null handle or a null packet does nothing. The block goes back through Free before the object
// is deleted. Because *p is set to null, a second call on the same handle is a no-op.
void kxPacketFree(Packet_C **p)
{
    if (p == nullptr || *p == nullptr)
        return;
    (*p)->Free();
    delete *p;
    *p = nullptr;
}

// Leaves dType, fType, frameStart and pos as they are. Each caller sets those itself, before or
// after this call.
void Packet_C::clearPositions()
{
    frameEnd = nullptr;
    eth = vlan = arp = ip = udp = tcp = icmp = userData = nullptr;
    valid = 0;
}

// True when n bytes from frameStart lie inside the block.
bool Packet_C::inBlock(const uint8_t *p, uint32_t n) const
{
    // Pointers are compared as integers against [data, data + size]. A p equal to the block end
    // passes, so n = 0 there fits.
    if (p == nullptr || data == nullptr || addr(p) < addr(data) || addr(p) > addr(data) + size)
        return false;
    // The earlier check keeps this subtraction from underflowing. Example: with size 100 and p =
    // data + 96, n = 4 fits but n = 5 does not.
    return n <= addr(data) + size - addr(p);
}

// Measures from frameStart, not from pos. Any negative n fails, and that includes the KX_SIZE_*
// sentinels.
bool Packet_C::sizeFits(int32_t n) const
{
    if (n < 0 || frameStart == nullptr || data == nullptr)
        return false;
    if (addr(frameStart) < addr(data) || addr(frameStart) > addr(data) + size)
        return false;
    // Example: with a block of 1500 bytes and frameStart = data + 64, the room is 1436. An n of
    // 1436 fits; 1437 does not.
    return static_cast<uint32_t>(n) <= static_cast<uint32_t>(addr(data) + size - addr(frameStart));
}

Packet_C::Packet_C() : ByteCursor_C()
{
    dType = DTYPE_NONE;
    fType = FTYPE_NONE;
    frameStart = nullptr;
    clearPositions();
}

// Sizes the block with VLAN room, so an Ethernet header counts 18 bytes. Example: Ethernet/UDP
// with a payload of 1472 and no preheader gives 18+20+8+1472 = 1518. No positions are laid out, so
// the packet stays not valid until an analysis or a Take call.
Packet_C::Packet_C(uint32_t payload, uint16_t preheader, int32_t dt, int32_t ft) : ByteCursor_C()
{
    checkCombination(dt, ft);
    dType = dt;
    fType = ft;
    frameStart = nullptr;
    clearPositions();
    uint32_t total = blockSize(HeaderSize(dt, 1, ft), preheader, payload);
    if (total != 0)
        Create(static_cast<uint16_t>(total));
    pos = data;
    // frameStart is set only when a block exists. That keeps Room() and the bound checks from
    // running on a null data.
    frameStart = data != nullptr ? data + preheader : nullptr;
}

// The base counts the link and network headers: Ethernet is 14 bytes, or 18 with VLAN room, plus
// 20 for IPv4; IP alone is 20; data-only is 0. The frame type then adds its fixed transport size.
int32_t Packet_C::HeaderSize(int32_t dt, uint8_t vlanRoom, int32_t ft)
{
    int32_t base;
    switch (dt) {
    // Returns 0 before the frame type is looked at, so any frame type with data type none sizes
    // nothing.
    case DTYPE_NONE:
        return 0;
    case DTYPE_DATA_ONLY:
        base = 0;
        break;
    case DTYPE_ETH:
        base = (vlanRoom ? 18 : 14) + 20;
        break;
    case DTYPE_IP:
        base = 20;
        break;
    default:
        kxLogArea(verb(), 0, "KX_PACK_ERROR: Header size:unknown or unsupported data type:%d", dt);
        return KX_SIZE_INVALID;
    }
    switch (ft) {
    // Frame types none and data give 0 whatever the data type, so the base is dropped for them.
    case FTYPE_NONE:
    case FTYPE_DATA:
        return 0;
    case FTYPE_ARP:
        // ARP is sized only over Ethernet. Any other data type makes the size invalid, and so no
        // block is taken.
        if (dt != DTYPE_ETH) {
            kxLogArea(verb(), 0, "KX_PACK_ERROR: Header size:invalid type combination - ARP with data type:%d", dt);
            return KX_SIZE_INVALID;
        }
        return base + 8;
    case FTYPE_ICMP:
    case FTYPE_UDP:
        return base + 8;
    case FTYPE_TCP:
        // A fixed 20-byte TCP header, with no room for options.
        return base + 20;
    case FTYPE_IP:
        return base;
    default:
        kxLogArea(verb(), 0, "KX_PACK_ERROR: Header size:unknown or unsupported frame type: %d", ft);
        return KX_SIZE_INVALID;
    }
}

// Uses no VLAN room, so an Ethernet header here is 14 bytes, unlike in the constructor. The types
// are stored and the positions cleared before the size is checked. A failed call therefore still
// carries the requested types and is left not valid.
int Packet_C::Setup(uint32_t payload, uint16_t preheader, int32_t dt, int32_t ft)
{
    checkCombination(dt, ft);
    uint32_t total = blockSize(HeaderSize(dt, 0, ft), preheader, payload);
    dType = dt;
    fType = ft;
    clearPositions();
    if (total == 0) {
        // No layout is possible: the packet is left without a block.
        ByteCursor_C::Clear();
        frameStart = nullptr;
        return -1;
    }
    Create(static_cast<uint16_t>(total));
    pos = data;
    // The pool refused the block, so there is nothing to lay out.
    if (data == nullptr) {
        frameStart = nullptr;
        return -1;
    }
    frameStart = data + preheader;

    // offset walks from frameStart over each header in turn. Example: Ethernet/UDP gives eth at 0,
    // ip at 14, udp at 34 and userData at 42.
    uint32_t offset = 0;
    switch (dt) {
    case DTYPE_ETH:
        eth = frameStart;
        offset = 14;
        // ARP sets only eth and leaves userData null, yet the packet still becomes valid below.
        // The SetupCode family refuses such a packet because of the null userData.
        if (ft == FTYPE_ARP)
            break;
        // These frame types carry no IP layout over Ethernet. The call fails with eth set and the
        // block kept.
        if (ft == FTYPE_NONE || ft == FTYPE_DATA || ft == FTYPE_ERROR) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Setup:unknown or not supported ethernet type:%d", ft);
            return -1;
        }
        // Ethernet shares the IP layout below, starting 14 bytes in.
        [[fallthrough]];
    case DTYPE_IP:
        ip = frameStart + offset;
        offset += 20;
        switch (ft) {
        case FTYPE_UDP:
            udp = frameStart + offset;
            userData = udp + 8;
            break;
        case FTYPE_TCP:
            tcp = frameStart + offset;
            userData = tcp + 20;
            break;
        case FTYPE_ICMP:
            icmp = frameStart + offset;
            userData = icmp + 8;
            break;
        case FTYPE_IP:
            userData = frameStart + offset;
            break;
        default:
            // ip is cleared so that a refused frame type leaves no IP position behind. For
            // Ethernet, eth stays set.
            ip = nullptr;
            kxLogArea(verb(), 3, "KX_PACK_INFO: Setup:unknown or not supported frame type:%d", ft);
            return -1;
        }
        break;
    case DTYPE_DATA_ONLY:
        userData = frameStart;
        break;
    default:
        kxLogArea(verb(), 0, "KX_PACK_ERROR: Setup:unspecified data type");
        return -1;
    }
    // The block was sized exactly, so the frame is header plus payload. Its length is the block
    // size minus the preheader.
    frameEnd = data + size;
    valid = 1;
    return 0;
}

int Packet_C::SetupCode(uint16_t code, uint16_t preheader, int32_t dt, int32_t ft)
{
    // A payload of 2 bytes holds just the code. pos ends right after the code.
    if (Setup(2, preheader, dt, ft) != 0 || userData == nullptr)
        return -1;
    pos = userData;
    Put_u16(code);
    return 0;
}

int Packet_C::SetupCodeText(uint16_t code, const char *text, uint16_t preheader, int32_t dt, int32_t ft)
{
    // A null text is treated as empty, which gives a payload of 3: the 2-byte code plus the NUL.
    if (text == nullptr)
        text = "";
    size_t len = std::strlen(text);
    // The length is checked against kMaxBlock before the +3, so the uint32_t cast cannot truncate
    // a huge strlen. blockSize then refuses totals above the limit. Example: "ok" gives a payload
    // of 5.
    if (len > kMaxBlock || Setup(static_cast<uint32_t>(len) + 3, preheader, dt, ft) != 0 || userData == nullptr)
        return -1;
    pos = userData;
    Put_u16(code);
    // Copies the NUL too. The payload was sized as len + 3, so the copy ends exactly at frameEnd.
    std::memcpy(pos, text, len + 1);
    pos += len + 1;
    return 0;
}

int Packet_C::SetupFrom(const DBuf &b, uint16_t preheader, int32_t dt, int32_t ft)
{
    if (Setup(b.size, preheader, dt, ft) != 0 || userData == nullptr)
        return -1;
    pos = userData;
    // CopyAtPos leaves pos at userData. The result is that of CopyIn, which is -1 only if the copy
    // would leave the block.
    return CopyAtPos(b.data, b.size);
}

int Packet_C::TakeAsIKnowWhatIDo_dataonly_udp(int32_t length, uint8_t cut)
{
    const char *me = "Packet_C::TakeAsIKnowWhatIDo_dataonly_udp";
    // These checks only log. The refusal itself comes from sizeFits below. KX_SIZE_INVALID is
    // negative, so it triggers both messages.
    if (length < 0)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )", me);
    if (length == KX_SIZE_INVALID)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )", me);
    if (!sizeFits(length)) {
        // A frame end before the start or past the block would let every later reader run
        // off the block: the packet is left not valid instead.
        if (length >= 0)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( %d > %d )", me, length,
                      data != nullptr && frameStart != nullptr ? Room() : 0);
        // dType and the old positions stay as they were. Only valid, frameEnd and the frame type
        // change, and FTYPE_ERROR marks the failed analysis.
        Invalidate();
        fType = FTYPE_ERROR;
        return -1;
    }
    dType = DTYPE_DATA_ONLY;
    fType = FTYPE_DATA;
    // The positions are cleared only after the checks pass, so a refused call keeps the earlier
    // layout.
    clearPositions();
    userData = frameStart;
    frameEnd = frameStart + length;
    valid = 1;
    if (cut)
        CutToFrame(length);
    return 0;
}

int Packet_C::TakeAsIKnowWhatIDo_eth_udp(int32_t ipHeaderLen, int32_t payload, uint8_t cut)
{
    const char *me = "Packet_C::TakeAsIKnowWhatIDo_eth_udp";
    if (payload < 0)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )", me);
    if (payload == KX_SIZE_INVALID)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )", me);
    int32_t ethLen = 14;
    // Bytes 12 and 13 hold the EtherType. They are read only when 14 bytes fit, and the value
    // 0x8100 marks a VLAN tag that makes the Ethernet header 18 bytes long.
    if (sizeFits(14) && kxGetBe16(frameStart + 12) == 0x8100)
        ethLen = 18;
    // The sum is done in 64 bits so that large ipHeaderLen and payload values cannot overflow.
    // Example: untagged, with ipHeaderLen 20 and payload 100, gives 14+20+8+100 = 142.
    int64_t total = static_cast<int64_t>(ethLen) + ipHeaderLen + 8 + payload;
    if (!sizeFits(14) || ipHeaderLen < 0 || payload < 0 || total > 0x7FFFFFFF ||
        !sizeFits(static_cast<int32_t>(total))) {
        if (payload >= 0)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( %lld > %d )", me,
                      static_cast<long long>(total), data != nullptr && frameStart != nullptr ? Room() : 0);
        Invalidate();
        fType = FTYPE_ERROR;
        return -1;
    }
    dType = DTYPE_ETH;
    fType = FTYPE_UDP;
    clearPositions();
    eth = frameStart;
    if (ethLen == 18)
        vlan = frameStart + 14;
    ip = frameStart + ethLen;
    // The UDP header is placed from the caller's ipHeaderLen. The length field inside the IP
    // header is never read.
    udp = ip + ipHeaderLen;
    userData = udp + 8;
    frameEnd = userData + payload;
    valid = 1;
    if (cut)
        CutToFrame(static_cast<int32_t>(total));
    return 0;
}

int Packet_C::ChangePreheaderSize(int32_t delta, int32_t dt)
{
    const char *me = "Packet_C::ChangePreheaderSize";
    // Example: with a preheader of 16 and a delta of -14, the frame starts at data + 2. That
    // leaves room to put a 14-byte Ethernet header in front of the old frame.
    int32_t np = PreheaderSize() + delta;
    if (np < 0)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )", me);
    if (np == KX_SIZE_INVALID)
        kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )", me);
    // SetFrameStartAtPos works on pos, so pos is saved to be restored on failure. On success, pos
    // stays at the new frameStart.
    uint8_t *old = pos;
    pos = reinterpret_cast<uint8_t *>(addr(data) + static_cast<uint16_t>(np));
    int r = SetFrameStartAtPos(dt);
    if (r != 0)
        pos = old;   // never leave the position outside the block
    return r;
}

// A pos equal to the block end passes and gives an empty room. The header positions and frameEnd
// are left as they were. Only valid and the frame type are reset.
int Packet_C::SetFrameStartAtPos(int32_t dt)
{
    if (addr(pos) < addr(data)) {
        kxLogArea(verb(), 0, "KX_PACK_ERROR: Can not change preheader size to %d bytes.",
                  static_cast<int>(addr(pos) - addr(data)));
        return -1;
    }
    if (addr(pos) > addr(data) + size) {
        kxLogArea(verb(), 0,
                  "KX_PACK_ERROR: Can not change preheader size to %d bytes (max. allowed preheader size is %d bytes).",
                  static_cast<int>(addr(pos) - addr(data)), static_cast<int>(size));
        return -1;
    }
    frameStart = pos;
    dType = dt;
    fType = FTYPE_NONE;
    valid = 0;
    return 0;
}

void Packet_C::SeekUserData(uint16_t off)
{
    // off is not checked against anything. Without userData, pos does not move.
    if (userData != nullptr)
        pos = userData + off;
}

void Packet_C::SetPosEthHeader()
{
    const char *me = "Packet_C::SetPosEthHeader";
    // These checks only log. pos still moves whenever eth is set, and it stays put when eth is
    // null.
    if (!valid)
        kxLogArea(verb(), 0, kNotValid, me);
    if (dType != DTYPE_ETH)
        kxLogArea(verb(), 0, kWrongEth, me, dType);
    if (eth != nullptr)
        pos = eth;
}

void Packet_C::SetPosIpHeader()
{
    const char *me = "Packet_C::SetPosIpHeader";
    if (!valid)
        kxLogArea(verb(), 0, kNotValid, me);
    if (dType != DTYPE_ETH && dType != DTYPE_IP)
        kxLogArea(verb(), 0, kWrongEthIp, me, dType);
    if (ip != nullptr)
        pos = ip;
}

void Packet_C::SetPosTrHeader()
{
    const char *me = "Packet_C::SetPosTrHeader";
    if (!valid)
        kxLogArea(verb(), 0, kNotValid, me);
    if (dType != DTYPE_ETH && dType != DTYPE_IP)
        kxLogArea(verb(), 0, kWrongEthIp, me, dType);
    // The order of preference is UDP, then TCP, then ICMP. When no transport header is set, pos
    // does not move.
    if (udp != nullptr)
        pos = udp;
    else if (tcp != nullptr)
        pos = tcp;
    else if (icmp != nullptr)
        pos = icmp;
}

int Packet_C::CutToFrame(int32_t n)
{
    // A refused n changes nothing: neither pos nor the block.
    if (!sizeFits(n))
        return -1;
    // pos is set first because the block is shrunk to end at pos, which is preheader + n bytes.
    pos = frameStart + n;
    Trim();
    return 0;
}

// Example: after Setup for Ethernet/UDP with a payload of 100, this gives 142 and UserDataLen
// gives 100.
int32_t Packet_C::FrameLen() const
{
    if (frameEnd == nullptr)
        return KX_SIZE_INVALID;
    return static_cast<int32_t>(frameEnd - frameStart);
}

int32_t Packet_C::UserDataLen() const
{
    if (frameEnd == nullptr || userData == nullptr)
        return KX_SIZE_INVALID;
    return static_cast<int32_t>(frameEnd - userData);
}

int Packet_C::CopyIn(uint8_t *dest, const void *src, uint32_t n)
{
    uintptr_t d = addr(dest);
    // This is the same bound rule as inBlock, applied to dest. memmove allows src to overlap the
    // block. n = 0 skips the copy, so src may then be null.
    if (d < addr(data) || d > addr(data) + size || n > addr(data) + size - d)
        return -1;
    if (n != 0)
        std::memmove(dest, src, n);
    return 0;
}

int Packet_C::CopyInSkip(uint8_t *dest, const void *src, uint32_t n)
{
    if (CopyIn(dest, src, n) != 0)
        return -1;
    // Advances pos by n even when dest is not pos.
    pos += n;
    return 0;
}

int Packet_C::Put(const void *src, uint32_t n)
{
    if (CopyIn(pos, src, n) != 0)
        return -1;
    pos += n;
    return 0;
}

// text must be non-null because strlen reads it. The +1 writes the NUL as well.
int Packet_C::PutStr(const char *text) { return Put(text, static_cast<uint32_t>(std::strlen(text)) + 1); }

int Packet_C::CopyAtPos(const void *src, uint32_t n) { return CopyIn(pos, src, n); }

int Packet_C::CopyToFrameStart(const void *src, uint32_t n) { return CopyIn(frameStart, src, n); }

void Packet_C::AddMacAddr(const uint8_t mac[6])
{
    if (dType != DTYPE_ETH)
        kxLogArea(verb(), 0, kWrongEth, "Packet_C::AddMacAddr", dType);
    // Put checks the bound anyway. If 6 bytes do not fit it writes nothing, leaves pos unmoved,
    // and its result is dropped.
    Put(mac, 6);
}

void Packet_C::Fill(uint8_t value, int32_t count, uint8_t unbounded)
{
    if (pos == nullptr || addr(pos) < addr(data))
        return;
    // Even unbounded, a fill stops at the end of the block.
    int64_t toBlockEnd = static_cast<int64_t>(addr(data) + size) - static_cast<int64_t>(addr(pos));
    int64_t n = count;
    // Any value other than 1 counts as bounded. Example: with frameEnd 10 bytes past pos, a count
    // of -1 fills 10 bytes, while a count of 4 fills 4.
    if (unbounded != 1) {
        // A bounded fill needs a frame end; without one nothing is written.
        if (frameEnd == nullptr)
            return;
        int64_t limit = static_cast<int64_t>(addr(frameEnd)) - static_cast<int64_t>(addr(pos));
        if (limit <= 0)
            return;
        if (n < 0 || n > limit)
            n = limit;
    }
    if (n > toBlockEnd)
        n = toBlockEnd;
    // An unbounded negative count ends up here and writes nothing.
    if (n <= 0)
        return;
    std::memset(pos, value, static_cast<size_t>(n));
    pos += n;
}

void Packet_C::PutEthHeader(const uint8_t srcMac[6], const uint8_t dstMac[6])
{
    SetPosEthHeader();
    // Laid out in Ethernet order: destination MAC first, then source MAC, then EtherType 0x0800
    // for IPv4. Put bound-checks the write, and it happens only when eth is set.
    uint8_t h[14];
    std::memcpy(h, dstMac, 6);
    std::memcpy(h + 6, srcMac, 6);
    kxPutBe16(h + 12, 0x0800);
    if (eth != nullptr)
        Put(h, sizeof h);
}

void Packet_C::PutIpHeader(uint32_t src, uint32_t dst)
{
    SetPosIpHeader();
    if (!inBlock(ip, 20))
        return;
    // Total length, identification and checksum keep what the block holds.
    ip[0] = 0x45;
    ip[1] = 0x00;
    kxPutBe16(ip + 6, 0x0000);
    ip[8] = 64;
    ip[9] = 17;
    kxPutBe32(ip + 12, src);
    kxPutBe32(ip + 16, dst);
    // pos ends just past the 20-byte header.
    pos = ip + 20;
}

void Packet_C::PutUdpPorts(uint16_t src, uint16_t dst)
{
    SetPosTrHeader();
    // The same preference as SetPosTrHeader. The ports go into the first 4 bytes of whichever
    // transport header is set.
    uint8_t *tr = udp != nullptr ? udp : (tcp != nullptr ? tcp : icmp);
    if (tr == nullptr)
        return;
    uint8_t h[4];
    kxPutBe16(h, src);
    kxPutBe16(h + 2, dst);
    Put(h, sizeof h);
}

void Packet_C::DumpHex(uint32_t offset, int32_t n) const
{
    // offset counts from data, so a dump includes the preheader. The count is clipped to the block
    // end.
    if (n < 1 || data == nullptr || offset >= size)
        return;
    if (static_cast<uint32_t>(n) > size - offset)
        n = static_cast<int32_t>(size - offset);
    const uint8_t *p = data + offset;
    std::string s;
    s.reserve(static_cast<size_t>(n) * 3 + 2);
    char b[8];
    int32_t i = 0;
    // Bytes come out in pairs, with a space after each pair. Example: 01 02 03 gives "0102 03 "
    // followed by a newline.
    for (; i + 1 < n; i += 2) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
        snprintf(b, sizeof b, "%02X ", p[i + 1]);
        s += b;
    }
    if (i < n) {
        snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    s += "\n";
    kxLogRaw(s.data(), s.size());
}
