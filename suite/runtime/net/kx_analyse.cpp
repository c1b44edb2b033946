// Frame analysis, header fields, Internet checksums and packet copies.
#include "kx_packet.h"

#include "kx_context.h"
#include "kx_log.h"

#include <cstring>
#include <new>

namespace {

// Reads the packet log level from the shared context on each call, so a change to verbPack takes
// effect at once.
int verb() { return kxCtx().verbPack; }

// These formats are shared by the checksum functions' opening reports, and each takes the function
// name as %s.
const char *const kNotValid = "KX_PACK_ERROR: DEBUG: %s - packet is not valid";
const char *const kWrongEthIp = "KX_PACK_ERROR: DEBUG: %s - wrong data type: %d (should be ETH or IP)";
const char *const kFragment = "KX_PACK_ERROR: DEBUG: %s - IP packet is a fragment, whole one was expected";

inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

// Adds the bytes as big-endian 16-bit words and folds the carry back in whenever bit 31 gets set,
// so the 32-bit total cannot overflow. An odd last byte counts as the high byte of a zero-padded
// word, so bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402. The result is left unfolded, so a
// pseudo-header sum can be passed in as sum and the whole fold done once by kxInetFold.
uint32_t kxInetSum(const uint8_t *p, uint32_t n, uint32_t sum)
{
    while (n > 1) {
        sum += static_cast<uint32_t>((p[0] << 8) | p[1]);
        if (sum & 0x80000000u)
            sum = (sum & 0xFFFFu) + (sum >> 16);
        p += 2;
        n -= 2;
    }
    if (n == 1)
        sum += static_cast<uint32_t>(p[0]) << 8;
    return sum;
}

// Folds the carries above bit 15 back in until none remain, then returns the one's complement. For
// example, 0x2FFFD folds to 0xFFFF + 2 = 0x10001, then to 0x0002, and the result is 0xFFFD.
uint16_t kxInetFold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFFu);
}

// ---- Header fields ----
//
// Each reader looks only at bytes of the block: a position left behind by a failed
// analysis may lie in a frame too short for the field, which then reads as 0.

uint16_t Packet_C::EthType() const { return inBlock(eth, 14) ? kxGetBe16(eth + 12) : 0; }

// With a VLAN tag, the network type is the last 2 bytes of the 4-byte tag; otherwise it is the
// Ethernet type field.
uint16_t Packet_C::NetType() const
{
    if (vlan != nullptr && IsVlan())
        return inBlock(vlan, 4) ? kxGetBe16(vlan + 2) : 0;
    return EthType();
}

// The header length is counted in 32-bit words, so a low nibble of 5 gives 20 bytes.
int32_t Packet_C::IpHeaderLen() const { return inBlock(ip, 1) ? (ip[0] & 0x0F) * 4 : 0; }
uint16_t Packet_C::IpTotalLen() const { return inBlock(ip, 4) ? kxGetBe16(ip + 2) : 0; }
// Mask 0x3FFF keeps the more-fragments flag and the 13-bit offset but drops the don't-fragment
// bit, so a whole datagram reads 0.
bool Packet_C::IsFragment() const { return inBlock(ip, 8) && (kxGetBe16(ip + 6) & 0x3FFF) != 0; }
// Only the 13-bit offset is tested. A header outside the block counts as a first fragment.
bool Packet_C::IsFirstFragment() const { return !inBlock(ip, 8) || (kxGetBe16(ip + 6) & 0x1FFF) == 0; }
uint8_t Packet_C::IpProtocol() const { return inBlock(ip, 10) ? ip[9] : 0; }
uint16_t Packet_C::UdpLen() const { return inBlock(udp, 6) ? kxGetBe16(udp + 4) : 0; }
// The TCP data offset is the high nibble of byte 12, counted in 32-bit words.
int32_t Packet_C::TcpHeaderLen() const { return inBlock(tcp, 13) ? (tcp[12] >> 4) * 4 : 0; }

// Returns the bytes from the TCP header to the frame end, which is header plus payload. The result
// is KX_SIZE_INVALID_U16 while no successful analysis has set frameEnd, and 0 without a TCP
// header.
uint16_t Packet_C::TcpLen() const
{
    if (frameEnd == nullptr)
        return KX_SIZE_INVALID_U16;
    return tcp != nullptr ? static_cast<uint16_t>(frameEnd - tcp) : 0;
}

// Works like TcpLen, measured from the ICMP header.
uint16_t Packet_C::IcmpLen() const
{
    if (frameEnd == nullptr)
        return KX_SIZE_INVALID_U16;
    return icmp != nullptr ? static_cast<uint16_t>(frameEnd - icmp) : 0;
}

// Is true only when the header pointer for the frame type was set. A later fragment keeps its
// fType but has no transport header.
bool Packet_C::HasTrHeader() const
{
    switch (fType) {
    case FTYPE_UDP:
        return udp != nullptr;
    case FTYPE_TCP:
        return tcp != nullptr;
    case FTYPE_ICMP:
        return icmp != nullptr;
    default:
        return false;
    }
}

// ---- Analysis ----

int32_t Packet_C::Analyse(int32_t sz, uint8_t cut, uint8_t checkLengths)
{
    const char *me = "Packet_C::Analyse";
    fType = FTYPE_NONE;
    bool derived = false;
    // KX_SIZE_USE_POS takes the size from the bytes written so far and is invalid without a
    // position or frame start; KX_SIZE_USE_END takes FrameLen. derived keeps the negative-size
    // report below from being logged twice.
    if (sz == KX_SIZE_USE_POS || sz == KX_SIZE_USE_END) {
        sz = sz == KX_SIZE_USE_POS ? (pos != nullptr && frameStart != nullptr ? WrittenLen() : KX_SIZE_INVALID)
                                   : FrameLen();
        derived = true;
        if (sz < 0)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )", me);
        if (sz == KX_SIZE_INVALID)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( KX_SIZE_INVALID )", me);
    }

    // The size must describe bytes of this block: a frame end before the start or past the
    // block would make every reader run off the block.
    if (!sizeFits(sz)) {
        // When the frame start is missing or outside the block, Room() means nothing, so 0 is
        // reported as the limit.
        bool startOutside = frameStart == nullptr || addr(frameStart) < addr(data) ||
                            addr(frameStart) > addr(data) + size;
        if (startOutside && dType == DTYPE_DATA_ONLY)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:invalid length of DATA ONLY frame:%dB.",
                      static_cast<int>(addr(data) + size - addr(frameStart)));
        else if (sz < 0 && !derived)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( <0 )", me);
        else if (sz >= 0)
            kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - invalid size ( %d > %d )", me, sz,
                      startOutside ? 0 : Room());
        clearPositions();
        fType = FTYPE_ERROR;
        return -1;
    }

    // CutToFrame runs before the header positions are cleared and rebuilt from frameStart.
    if (cut)
        CutToFrame(sz);
    clearPositions();

    // off is the distance from frameStart to the next header, and ipNext says an IPv4 header is
    // expected there.
    int32_t off = 0;
    bool ipNext = false;
    switch (dType) {
    case DTYPE_ETH: {
        // eth is set before IsVlan is asked.
        eth = frameStart;
        off = 14;
        if (sz < 14) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:short ETH frame:%dB.", sz);
            goto fail;
        }
        if (IsVlan()) {
            // The tag adds 4 bytes, so the network header starts at 18.
            vlan = frameStart + 14;
            off = 18;
            if (sz < 18) {
                kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:short ETH-VLAN frame:%dB.", sz);
                goto fail;
            }
        }
        uint16_t nt = NetType();
        if (nt == 0x0800) {
            ipNext = true;
        } else if (nt == 0x0806) {
            arp = frameStart + off;
            fType = FTYPE_ARP;
        } else if (nt == 0x8035 || nt == 0x8100 || nt == 0x86DD) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:unsupported ethernet type:%04X", nt);
            goto fail;
        } else {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:unknown or not supported ethernet type:%04X", nt);
            goto fail;
        }
        break;
    }
    case DTYPE_IP:
        off = 0;
        ipNext = true;
        break;
    // A data-only frame has no headers, so the whole frame is user data.
    case DTYPE_DATA_ONLY:
        userData = frameStart;
        fType = FTYPE_DATA;
        break;
    default:
        kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:unspecified data type");
        goto fail;
    }

    if (ipNext) {
        // The 20 fixed header bytes must be in the frame before the header length is read.
        if (off + 20 > sz) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:short IP frame:%dB.", sz);
            goto fail;
        }
        ip = frameStart + off;
        int32_t ihl = IpHeaderLen();
        // A header length below the 20 fixed bytes cannot be a real header.
        if (ihl < 20) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:short IP frame:%dB.", sz);
            goto fail;
        }
        off += ihl;
        // With checkLengths, the IP total length counted from the IP header must fit. For example,
        // sz 60 with IP at 14 and total length 50 gives 64 > 60 and fails. Without it, padded or
        // cut frames pass.
        if (sz < off || (checkLengths && IpTotalLen() + static_cast<int32_t>(ip - frameStart) > sz)) {
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:short IP frame (data):%dB.", sz);
            goto fail;
        }
        uint8_t proto = IpProtocol();
        switch (proto) {
        case 17:
            // Only the first fragment carries the UDP header. Later fragments keep udp null and
            // put userData right after the IP header.
            if (IsFirstFragment()) {
                if (off + 8 > sz) {
                    kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:short UDP frame: %dB.", sz);
                    goto fail;
                }
                udp = frameStart + off;
                // The UDP length is checked only for whole datagrams, because a fragment's UDP
                // length describes the reassembled datagram.
                if (checkLengths && !IsFragment() && UdpLen() + off > sz) {
                    kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:short UDP frame (data): %dB.", sz);
                    goto fail;
                }
                off += 8;
            }
            userData = frameStart + off;
            fType = FTYPE_UDP;
            break;
        case 6:
            if (IsFirstFragment()) {
                // A first fragment too short for 20 TCP bytes is still accepted, without a tcp
                // pointer; only a whole datagram fails here.
                if (off + 20 > sz) {
                    if (!IsFragment()) {
                        kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:short TCP frame: %dB.", sz);
                        goto fail;
                    }
                } else {
                    tcp = frameStart + off;
                    if (!IsFragment() && TcpHeaderLen() + off > sz) {
                        kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:short TCP frame: %dB.", sz);
                        goto fail;
                    }
                    off += TcpHeaderLen();
                    // Caps off at sz so that userData never lies past the frame end when a first
                    // fragment's data offset reaches beyond what arrived.
                    if (off > sz)
                        off = sz;
                }
            }
            userData = frameStart + off;
            fType = FTYPE_TCP;
            break;
        case 1:
            if (IsFirstFragment()) {
                if (off + 8 > sz) {
                    kxLogArea(verb(), 0, "KX_PACK_ERROR: Analyse:short ICMP frame: %dB.", sz);
                    goto fail;
                }
                icmp = frameStart + off;
                off += 8;
            }
            userData = frameStart + off;
            fType = FTYPE_ICMP;
            break;
        // Both the listed protocols and unknown ones are kept as FTYPE_IP with the payload after
        // the IP header; they differ only in log level (3 here, 2 below).
        case 0: case 2: case 4: case 8: case 12: case 41: case 47: case 255:
            fType = FTYPE_IP;
            userData = frameStart + off;
            kxLogArea(verb(), 3, "KX_PACK_INFO: Analyse:unsupported IP protocol type:%02X", proto);
            break;
        default:
            fType = FTYPE_IP;
            userData = frameStart + off;
            kxLogArea(verb(), 2, "KX_PACK_MSG: Analyse:unknown or not supported IP protocol type:%02X", proto);
            break;
        }
    }

    // frameEnd and valid are set only on success, and TcpLen, IcmpLen and the checksum functions
    // depend on frameEnd.
    frameEnd = frameStart + sz;
    valid = 1;
    return fType;

// Header pointers set before the failure stay in place, which is why the field readers check
// inBlock.
fail:
    fType = FTYPE_ERROR;
    frameEnd = nullptr;
    valid = 0;
    return -1;
}

// Records the new data type, then analyses without length checks.
int32_t Packet_C::TakeAs(int32_t dataType, int32_t sz, uint8_t cut)
{
    dType = dataType;
    return Analyse(sz, cut, 0);
}

// Copies the preheader and frame into a new DATA_ONLY packet, then re-analyses it as the source's
// data type, with the size taken from its frame end. *out is set whatever that analysis yields.
int Packet_C::Clone(Packet_C **out) const
{
    *out = nullptr;
    int32_t fl = FrameLen();
    if (fl < 0 || data == nullptr)
        return -1;
    Packet_C *p = new (std::nothrow) Packet_C();
    if (p == nullptr)
        return -1;
    int32_t pre = PreheaderSize();
    if (p->Setup(static_cast<uint32_t>(fl), static_cast<uint16_t>(pre), DTYPE_DATA_ONLY, FTYPE_DATA) != 0) {
        kxPacketFree(&p);
        return -1;
    }
    std::memcpy(p->data, data, static_cast<size_t>(pre) + static_cast<size_t>(fl));
    p->TakeAs(dType, KX_SIZE_USE_END, 0);
    *out = p;
    return 0;
}

// ---- Checksums ----
//
// Each covered range must lie between its header and the frame end (the block end for a
// packet that has no frame end); a range that reaches further is not summed.

namespace {

// The end that bounds a checksum's bytes.
const uint8_t *limitOf(const Packet_C &p) { return p.frameEnd != nullptr ? p.frameEnd : p.data + p.size; }

// start must lie between data and the limit, and n bytes must fit before the limit. The
// subtraction runs only after start <= lim, so it cannot wrap.
bool covered(const Packet_C &p, const uint8_t *start, uint32_t n)
{
    if (start == nullptr || p.data == nullptr || addr(start) < addr(p.data))
        return false;
    const uint8_t *lim = limitOf(p);
    return addr(start) <= addr(lim) && n <= addr(lim) - addr(start);
}

// These only log; the caller goes on computing whatever they report.
void openingReports(const Packet_C &p, const char *me, bool fragmentMatters)
{
    if (!p.valid)
        kxLogArea(verb(), 0, kNotValid, me);
    if (p.dType != DTYPE_ETH && p.dType != DTYPE_IP)
        kxLogArea(verb(), 0, kWrongEthIp, me, p.dType);
    if (fragmentMatters && p.IsFragment())
        kxLogArea(verb(), 0, kFragment, me);
}

void rangeReport(const char *me, uint32_t n)
{
    kxLogArea(verb(), 0, "KX_PACK_ERROR: DEBUG: %s - %lu bytes are not inside the frame", me,
              static_cast<unsigned long>(n));
}

// Sums source and destination addresses (8 bytes at ip+12), the protocol byte and the length,
// which form the IPv4 pseudo header. The result is left unfolded for kxInetSum to continue.
uint32_t pseudoSum(const Packet_C &p, uint32_t len)
{
    uint32_t sum = kxInetSum(p.ip + 12, 8, 0);
    sum += p.ip[9];
    sum += len;
    return sum;
}

// Folding a sum taken over data that includes a correct checksum gives 0, and 0xFFFF is accepted
// as well.
bool sumIsGood(uint16_t c) { return c == 0 || c == 0xFFFF; }

} // namespace

uint16_t Packet_C::SetIpChecksum()
{
    const char *me = "Packet_C::SetIpChecksum";
    openingReports(*this, me, false);
    uint32_t n = static_cast<uint32_t>(IpHeaderLen());
    // At least 12 bytes must be covered so that the checksum field at bytes 10–11 is inside, even
    // for a bogus header length.
    if (!covered(*this, ip, n < 12 ? 12 : n)) {
        rangeReport(me, n);
        return 0;
    }
    // The checksum field is part of the summed header, so it is zeroed first.
    kxPutBe16(ip + 10, 0);
    uint16_t c = kxInetFold(kxInetSum(ip, n, 0));
    kxPutBe16(ip + 10, c);
    return c;
}

int Packet_C::CheckIpChecksum()
{
    const char *me = "Packet_C::CheckIpChecksum";
    openingReports(*this, me, false);
    uint32_t n = static_cast<uint32_t>(IpHeaderLen());
    if (!covered(*this, ip, n)) {
        rangeReport(me, n);
        return 0;
    }
    return sumIsGood(kxInetFold(kxInetSum(ip, n, 0))) ? 1 : 0;
}

uint16_t Packet_C::SetUdpChecksum()
{
    const char *me = "Packet_C::SetUdpChecksum";
    openingReports(*this, me, true);
    uint32_t n = UdpLen();
    // Both the addresses in the IP header and at least the 8-byte UDP header must be covered.
    if (!covered(*this, ip, 20) || !covered(*this, udp, n < 8 ? 8 : n)) {
        rangeReport(me, n);
        return 0;
    }
    kxPutBe16(udp + 6, 0);
    uint16_t c = kxInetFold(kxInetSum(udp, n, pseudoSum(*this, n)));
    // A computed 0 is sent as 0xFFFF, because 0 in UDP means no checksum; CheckUdpChecksum accepts
    // a stored 0 as good.
    if (c == 0)
        c = 0xFFFF;
    kxPutBe16(udp + 6, c);
    return c;
}

int Packet_C::CheckUdpChecksum()
{
    const char *me = "Packet_C::CheckUdpChecksum";
    openingReports(*this, me, true);
    uint32_t n = UdpLen();
    if (!covered(*this, ip, 20) || !covered(*this, udp, n < 8 ? 8 : n)) {
        rangeReport(me, n);
        return 0;
    }
    if (kxGetBe16(udp + 6) == 0)
        return 1;
    return sumIsGood(kxInetFold(kxInetSum(udp, n, pseudoSum(*this, n)))) ? 1 : 0;
}

uint16_t Packet_C::SetTcpChecksum()
{
    const char *me = "Packet_C::SetTcpChecksum";
    openingReports(*this, me, true);
    // TCP has no length field, so the length runs from the TCP header to the frame end; without a
    // frame end nothing is summed.
    uint32_t n = frameEnd != nullptr ? TcpLen() : 0;
    if (frameEnd == nullptr || !covered(*this, ip, 20) || !covered(*this, tcp, n < 20 ? 20 : n)) {
        rangeReport(me, TcpLen());
        return 0;
    }
    kxPutBe16(tcp + 16, 0);
    uint16_t c = kxInetFold(kxInetSum(tcp, n, pseudoSum(*this, n)));
    kxPutBe16(tcp + 16, c);
    return c;
}

int Packet_C::CheckTcpChecksum()
{
    const char *me = "Packet_C::CheckTcpChecksum";
    openingReports(*this, me, true);
    uint32_t n = frameEnd != nullptr ? TcpLen() : 0;
    if (frameEnd == nullptr || !covered(*this, ip, 20) || !covered(*this, tcp, n < 20 ? 20 : n)) {
        rangeReport(me, TcpLen());
        return 0;
    }
    return sumIsGood(kxInetFold(kxInetSum(tcp, n, pseudoSum(*this, n)))) ? 1 : 0;
}

uint16_t Packet_C::SetIcmpChecksum()
{
    const char *me = "Packet_C::SetIcmpChecksum";
    openingReports(*this, me, true);
    uint32_t n = frameEnd != nullptr ? IcmpLen() : 0;
    if (frameEnd == nullptr || !covered(*this, icmp, n < 4 ? 4 : n)) {
        rangeReport(me, IcmpLen());
        return 0;
    }
    kxPutBe16(icmp + 2, 0);
    uint16_t c = kxInetFold(kxInetSum(icmp, n, 0));
    kxPutBe16(icmp + 2, c);
    return c;
}

int Packet_C::CheckIcmpChecksum()
{
    const char *me = "Packet_C::CheckIcmpChecksum";
    openingReports(*this, me, true);
    uint32_t n = frameEnd != nullptr ? IcmpLen() : 0;
    if (frameEnd == nullptr || !covered(*this, icmp, n < 4 ? 4 : n)) {
        rangeReport(me, IcmpLen());
        return 0;
    }
    return sumIsGood(kxInetFold(kxInetSum(icmp, n, 0))) ? 1 : 0;
}

int Packet_C::CheckChecksums()
{
    openingReports(*this, "Packet_C::CheckIcmpChecksum", false);
    // Frames without an IPv4 header (ARP, plain data) have no checksum to check.
    if (ip == nullptr)
        return 1;
    // A bad IP header checksum decides the result before any transport sum is checked.
    if (!CheckIpChecksum())
        return 0;
    // A fragment's transport checksum covers bytes spread over several frames, so it is not
    // checked here.
    if (IsFragment() || !HasTrHeader())
        return 1;
    switch (fType) {
    case FTYPE_UDP:
        return CheckUdpChecksum();
    case FTYPE_TCP:
        return CheckTcpChecksum();
    case FTYPE_ICMP:
        return CheckIcmpChecksum();
    default:
        return 1;
    }
}
