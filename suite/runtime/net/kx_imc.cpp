// IMC frame transmitter and receiver.
#include "kx_imc.h"

#include "kx_context.h"
#include "kx_log.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/time.h>

namespace {

// Every log call in this file takes the IMC verbosity from the program context as its level gate,
// so the thresholds in the header's log rule apply.
int vi() { return kxCtx().verbImc; }

// Frees the caller's packet after a failed frame operation; the caller never frees a
// packet that a failed call was given.
int failPacket(Packet_C **packet)
{
    kxPacketFree(packet);
    return -1;
}

// Refuses a received frame: freed, the caller's pointer cleared.
int refuseFrame(Packet_C **packet)
{
    kxPacketFree(packet);
    return 255;
}

// Seconds of the wall clock truncated to 16 bits: the id wraps every 65 536 seconds, and two
// frames made within the same second carry the same id.
uint16_t clockId()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint16_t>(tv.tv_sec);
}

} // namespace

int Imc_Tx_C::Setup(uint8_t protId, uint8_t frameType, int32_t dataType, uint8_t timeIdFlag)
{
    // Messages of Setup carry an empty line behind them.
    if (protId != KX_IMC_PROT_ID) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:Setup - unsupported protocol identification:%d\n\n", protId);
        return -1;
    }
    if (frameType != KX_IMC_FT_BLOCK && frameType != KX_IMC_FT_PLAIN) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:Setup - unsupported frame type:%d\n\n", frameType);
        return -1;
    }
    if (dataType != DTYPE_DATA_ONLY) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:Setup - unsupported data_type:%d\n\n", dataType);
        return -1;
    }
    // The template is the whole fixed front of a frame: 8 bytes for frame type 2, 8 + 18 = 26 for
    // frame type 1.
    uint16_t len = frameType == KX_IMC_FT_BLOCK ? KX_IMC_HEADER_LEN + KX_IMC_BLOCK_LEN : KX_IMC_HEADER_LEN;
    kxLogArea(vi(), 5, "KX_IMC_TRACE: IMC header created:size:%d  preheader:0", len);
    // Frees a template from an earlier Setup, so Setup can be called again on the same
    // transmitter.
    if (tmpl.data != nullptr)
        tmpl.Free();
    if (tmpl.Setup(len, 0, DTYPE_DATA_ONLY, FTYPE_DATA) != 0) {
        tmpl.Free();
        // After a failed setup the template is a default-constructed packet again, so Cleanup and
        // a later Setup start from the same state as a fresh transmitter.
        tmpl = Packet_C();
        return -1;
    }
    std::memset(hdr, 0, sizeof hdr);
    hdr[0] = protId;
    hdr[1] = frameType;
    // With the clock flag every prepared frame takes its id from clockId; without it, counting
    // starts at a random id in 0..65534 and rises by one per completed frame.
    if (timeIdFlag) {
        timeId = 1;
        nextId = 0;
    } else {
        timeId = 0;
        nextId = static_cast<uint16_t>(rand() % 65535);
    }
    // Only bytes 0 and 1 are set; mPrepareImc copies these bytes to the front of each frame and
    // then writes the flags, sender, code and id itself.
    std::memset(tmpl.userData, 0, len);
    tmpl.userData[0] = protId;
    tmpl.userData[1] = frameType;
    return 0;
}

void Imc_Tx_C::Cleanup()
{
    tmpl.Free();
    tmpl = Packet_C();
}

int mPrepareImc(Imc_Tx_C *tx, Packet_C **packet, uint16_t code, uint16_t blockLen, uint8_t sender, uint8_t flags,
                const uint16_t *id)
{
    int32_t tl = tx->TemplateLen();
    // h is the header part of the template: for a plain transmitter tl 8, blockLen 0, so h 8;
    // MakeImcPacket passes blockLen 18, so h = 26 − 18 = 8.
    int32_t h = tl - blockLen;
    if (*packet != nullptr) {
        // A given payload keeps its place: tl bytes of its preheader become the frame's front, so
        // the payload is never copied.
        if (tl < 0 || (*packet)->ChangePreheaderSize(-tl, tx->DataType()) != 0)
            return failPacket(packet);
    } else {
        // Without a payload, a packet of just tl bytes is made and marked as a tl-byte frame.
        Packet_C *p = new (std::nothrow) Packet_C();
        if (p == nullptr) {
            kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:mPrepareImc - could not allocate a new Packet");
            return -1;
        }
        *packet = p;
        if (tl < 0 || p->Setup(static_cast<uint32_t>(tl), 0, tx->DataType(), tx->FrameType()) != 0) {
            kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:mPrepareImc - could not allocate a buffer");
            return failPacket(packet);
        }
        if (p->DataType() != DTYPE_DATA_ONLY) {
            kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:mPrepareImc - unsupported data_type:%d\n\n", p->DataType());
            return failPacket(packet);
        }
        p->TakeAsIKnowWhatIDo_dataonly_udp(tl, 0);
    }
    Packet_C *p = *packet;
    // The header is 8 bytes; the flags byte and the fields behind it end at frame start + h.
    if (h < KX_IMC_HEADER_LEN || tx->tmpl.userData == nullptr ||
        p->CopyToFrameStart(tx->tmpl.userData, static_cast<uint32_t>(h)) != 0) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:mPrepareImc - want to write out of buffer");
        return failPacket(packet);
    }
    // Points at byte 2 of the header: with h 8, pos is frameStart + 2, and the four puts fill
    // bytes 2 to 7.
    p->pos = p->frameStart + h - 6;
    // The template's byte 2 is zero, so in practice the flags byte is just the caller's flags; bit
    // 7 set marks a request.
    uint8_t f = static_cast<uint8_t>((p->pos[0] & 0x7F) | flags);
    uint16_t carried;
    // Precedence: the caller's id, then the clock, then the counter; a caller's id leaves the
    // counter untouched.
    if (id != nullptr) {
        carried = *id;
    } else if (tx->timeId) {
        tx->nextId = clockId();
        carried = tx->nextId;
    } else {
        carried = tx->nextId;
    }
    p->Put_u8(f);
    p->Put_u8(sender);
    p->Put_u16(code);
    p->Put_u16(carried);
    // The id is 0..65535 and so never negative, which keeps it apart from the -1 of a failure.
    return carried;
}

int mCompleteImc(Imc_Tx_C *tx, Packet_C **packet, uint16_t, const uint16_t *id)
{
    Packet_C *p = *packet;
    if (p->DataType() != DTYPE_DATA_ONLY) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:mCompleteImc - unsupported data_type:%d\n\n", p->DataType());
        return failPacket(packet);
    }
    // Marks the whole frame, header and payload, as the packet's data.
    if (p->TakeAsIKnowWhatIDo_dataonly_udp(p->FrameLen(), 0) != 0)
        return failPacket(packet);
    // The counter moves only after a frame is complete, so a frame that fails in either step uses
    // up no id.
    if (id == nullptr && !tx->timeId)
        tx->nextId = static_cast<uint16_t>(tx->nextId + 1);
    return 0;
}

namespace {

// A caller's payload longer than one IMC frame carries is refused and the packet freed;
// 0 when it fits or there is none yet.
int checkPayloadSize(Packet_C **packet)
{
    if (*packet != nullptr) {
        int32_t len = (*packet)->FrameLen();
        // 16 300 payload bytes are accepted and 16 301 refused; the header is not counted, because
        // it is added later.
        if (len < 0 || len > KX_IMC_MAX_PAYLOAD) {
            kxLogArea(vi(), 0, "KX_IMC_ERROR: Invalid packet size (%d) - can be from 0 to %d", len,
                      KX_IMC_MAX_PAYLOAD);
            return failPacket(packet);
        }
    }
    return 0;
}

} // namespace

int Imc_Tx_C::MakeImcFrame(uint16_t code, Packet_C **packet, uint8_t sender, uint8_t flags, const uint16_t *id)
{
    if (checkPayloadSize(packet) != 0)
        return -1;
    int r = mPrepareImc(this, packet, code, 0, sender, flags, id);
    if (r < 0)
        return -1;
    if (mCompleteImc(this, packet, 0, id) != 0)
        return -1;
    kxLogArea(vi(), 5, "KX_IMC_TRACE: IMC frame created:size:%d", (*packet)->FrameLen());
    return r;
}

int Imc_Tx_C::MakeImcPacket(uint16_t code, const uint8_t block[18], Packet_C **packet, uint8_t sender,
                            uint8_t flags, const uint16_t *id)
{
    if (checkPayloadSize(packet) != 0)
        return -1;
    int r = mPrepareImc(this, packet, code, KX_IMC_BLOCK_LEN, sender, flags, id);
    if (r < 0)
        return -1;
    Packet_C *p = *packet;
    // The block has to fit in front of the payload inside the frame before it is copied.
    if (p->pos + KX_IMC_BLOCK_LEN > p->frameEnd || p->CopyAtPos(block, KX_IMC_BLOCK_LEN) != 0) {
        kxLogArea(vi(), 0, "KX_IMC_ERROR: Tx:MakeImcPacket - want to write out of buffer<a1>");
        return failPacket(packet);
    }
    if (mCompleteImc(this, packet, KX_IMC_BLOCK_LEN, id) != 0)
        return -1;
    kxLogArea(vi(), 5, "KX_IMC_TRACE: IMC frame created:size:%d", (*packet)->FrameLen());
    return r;
}

int Imc_Rx_C::Take(Packet_C **packet, ImcHeader_S *header, uint16_t *blockLen)
{
    Packet_C *p = *packet;
    if (p == nullptr)
        return -1;
    const char *me = "Imc_Rx_C::Take";
    // A packet that is not valid is only logged; the checks below still decide.
    if (!p->IsValid())
        kxLogArea(kxCtx().verbPack, 0, "KX_PACK_ERROR: DEBUG: %s - packet is not valid", me);
    if (p->DataType() == DTYPE_ETH && p->FrameType() != FTYPE_UDP)
        kxLogArea(kxCtx().verbPack, 0, "KX_PACK_ERROR: DEBUG: %s - wrong frame type: %d (should be UDP)", me,
                  p->FrameType());

    // len counts the whole received frame, header included.
    int32_t len = p->UserDataLen();
    // Nothing is read beyond the frame: a frame too short to hold the byte looked at next
    // is refused as short.
    if (p->userData == nullptr || len < 1) {
        kxLogArea(vi(), 1, "KX_IMC_WARN: Rx:Take - short frame: %d (should be at least %d)", len,
                  KX_IMC_HEADER_LEN);
        return refuseFrame(packet);
    }
    p->SeekUserData(0);
    uint8_t prot = p->Get_u8();
    if (prot != protId) {
        kxLogArea(vi(), 1, "KX_IMC_WARN: Rx:Take - wrong protocol type: %d (should be %d)", prot, protId);
        return refuseFrame(packet);
    }
    if (len < 2) {
        kxLogArea(vi(), 1, "KX_IMC_WARN: Rx:Take - short frame: %d (should be at least %d)", len,
                  KX_IMC_HEADER_LEN);
        return refuseFrame(packet);
    }
    uint8_t ft = p->Get_u8();
    int32_t need;
    uint16_t block;
    // Example: a frame of type 1 needs at least 8 + 18 = 26 bytes, a frame of type 2 at least 8.
    if (ft == KX_IMC_FT_BLOCK) {
        need = KX_IMC_HEADER_LEN + KX_IMC_BLOCK_LEN;
        block = KX_IMC_BLOCK_LEN;
    } else if (ft == KX_IMC_FT_PLAIN) {
        need = KX_IMC_HEADER_LEN;
        block = 0;
    } else {
        kxLogArea(vi(), 1, "KX_IMC_WARN: Rx:Take - wrong frame type: %d", ft);
        return refuseFrame(packet);
    }
    if (len < need) {
        kxLogArea(vi(), 1, "KX_IMC_WARN: Rx:Take - short frame: %d (should be at least %d)", len, need);
        return refuseFrame(packet);
    }
    header->protId = prot;
    header->frameType = ft;
    // Both length checks have passed, so the remaining six header bytes are inside the frame.
    header->flags = p->Get_u8();
    header->sender = p->Get_u8();
    header->code = p->Get_u16();
    header->id = p->Get_u16();
    // The frame start moves to the read position, just behind the 8-byte header.
    if (p->SetFrameStartAtPos(DTYPE_DATA_ONLY) != 0)
        return failPacket(packet);
    // A 26-byte frame of type 1 is left with 18 bytes, the block alone; a payload follows the
    // block when there is one.
    p->TakeAsIKnowWhatIDo_dataonly_udp(len - KX_IMC_HEADER_LEN, 0);
    *blockLen = block;
    kxLogArea(vi(), 5, "KX_IMC_TRACE: Rx: take frame:user data len:%d", len - KX_IMC_HEADER_LEN);
    return 0;
}
