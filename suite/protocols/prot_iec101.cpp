/*
 * Cuts each device-side chunk into FT 1.2 frames, checks them and sends them to the network with a
 * link address read by the configured address mode; network entries of type 0 or 1 go to the
 * device side unchanged. ch_inp finds each frame's length from its start byte and hands the frames
 * one by one to IecFrame, which checks the sum and end byte and calls IecSend. Bytes after the
 * last complete frame of a chunk are dropped. The role decides whether broadcasts are flagged on
 * the way out and filtered on the way in.
 */
#include "prot_iec101.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>

namespace kxsp {

namespace {
constexpr uint8_t SINGLE = 0xE5;
constexpr uint8_t FIXED = 0x10;
constexpr uint8_t VARIABLE = 0x68;
constexpr uint8_t END = 0x16;
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_IEC101_C::Prot_Par_IEC101_C()
{
    Prot_Par_IEC101_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_IEC101_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_IEC101;
    ComProtMode = IEC101_MASTER;
    ComProtIECMode = IEC_MODE_IEC101;
    ComProtBcast = 0;
}

void Prot_Par_IEC101_C::Clear() { Com.FreeTable(); }

int Prot_Par_IEC101_C::ReadCnf(CnfStore_C &store)
{
    // Defaults first, so items absent from the store keep them.
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    ReadItem(store, CNF_ID_COM_PROT_IEC_MODE, ComProtIECMode);
    ReadItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    if (App_verb() >= 3) {
        Srv_log("INFO: KX_CNFIT_ComProtMode %x", ComProtMode);
        Srv_log("INFO: KX_CNFIT_ComProtIECMode %x", ComProtIECMode);
        Srv_log("INFO: KX_CNFIT_ComProtBcast %x", ComProtBcast);
    }
    Com.ReadTable16(store);
    if (App_verb() >= 3)
        Com.Print();
    return 0;
}

// ---- Device side --------------------------------------------------------------------------

void Prot_IEC101::ch_inp(DBuf *)
{
    DBuf *front = ChqFront();
    if (front == nullptr)
        return;
    DBuf buf = *front;
    front->Clear();
    ChqPop();
    while (cnf_ != nullptr && buf.data != nullptr && buf.size > 0) {
        uint16_t len = 0;
        const uint8_t s = buf.data[0];
        if (s == VARIABLE) {
            // A negative length, or one longer than the chunk, ends the cutting, and the rest of
            // the chunk is released below.
            const int v = Ft12VarLength(buf.data, buf.size);
            if (v < 0 || v > buf.size)
                break;
            len = static_cast<uint16_t>(v);
        } else if (s == SINGLE) {
            len = 1;
        } else if (s == FIXED) {
            // 10 C A CS 16 is five bytes; the two-byte address of IEC_MODE_2B makes it six.
            len = fixedLength();
            if (buf.size < len)
                break;
        } else {
            // An unknown start byte ends the cutting; the remaining bytes are released below.
            break;
        }
        if (buf.size == len) {
            IecFrame(buf);
            // IecFrame owns the data now; clearing buf keeps the final Buf_release from touching
            // it.
            buf.Clear();
            break;
        }
        // The bytes after the frame go on as a new buffer; without one they are dropped.
        DBuf rest;
        rest.Clear();
        if (rest.Alloc(static_cast<uint16_t>(buf.size - len)) != nullptr)
            std::memcpy(rest.data, buf.data + len, rest.size);
        // The frame keeps the first len bytes; rest carries on the loop, or ends it when it could
        // not be allocated.
        buf.Resize(len);
        IecFrame(buf);
        buf = rest;
    }
    Buf_release(&buf);
}

void Prot_IEC101::IecFrame(DBuf f)
{
    const uint8_t s = f.data[0];
    const uint8_t mode = cnf_->ComProtIECMode;
    // The address bytes follow the start byte (fixed) or 68 L L 68 (variable).
    auto address = [&](const uint8_t *b, uint32_t *addr, bool *bcast) {
        *bcast = false;
        // For a fixed frame b is the frame itself, and for a variable one it points at the second
        // 68, so in both b[1] is the control field and b[2] the first address byte.
        switch (mode) {
        case IEC_MODE_IEC101:
            *addr = b[2];
            *bcast = *addr == 0xFF;
            return true;
        case IEC_MODE_2B:
            *addr = b[2] + b[3] * 256u;
            *bcast = b[3] == 0xFF;
            return true;
        case IEC_MODE_TELEGYR:
            *addr = b[1];
            // TELEGYR never flags a broadcast.
            return true;
        case IEC_MODE_SINAUT:
            *addr = b[1];
            *bcast = *addr == 0;
            return true;
        default:
            Srv_log("INFO: Prot IEC, unknown address mode %d", mode);
            *addr = 0;
            return false;
        }
    };
    // The bytes of the address in each mode, counted from b1.
    const uint16_t addrBytes = mode == IEC_MODE_IEC101 ? 2 : mode == IEC_MODE_2B ? 3 : 1;

    if (f.size == 1) {
        // A lone E5 is forwarded, unaddressed, only in the slave role; in the master role, and for
        // any other one-byte frame, it is dropped.
        if (s == SINGLE && slave())
            IecSend(f, 0, false);
        else
            Buf_release(&f);
        return;
    }
    uint32_t addr = 0;
    bool bcast = false;
    if (s == FIXED && f.size == fixedLength()) {
        address(f.data, &addr, &bcast);
        const uint16_t cs = static_cast<uint16_t>(f.size - 2);
        // Example: a five-byte fixed frame has its sum at byte 3 over bytes 1 and 2, and its end
        // byte at 4.
        if (f.data[cs] == Sum8(f.data + 1, cs - 1u) && f.data[cs + 1] == END) {
            IecSend(f, addr, bcast);
        } else {
            Srv_log("INFO: Invalid fix frame");
            Buf_release(&f);
        }
        return;
    }
    // A FIXED frame of the wrong length also ends here and is logged as a variable frame.
    if (s != VARIABLE || f.size < 4 || f.data[3] != VARIABLE || f.data[1] != f.data[2]) {
        Srv_log("INFO: Invalid var frame");
        Buf_release(&f);
        return;
    }
    const uint8_t L = f.data[1];
    // A frame too short for its address bytes cannot be addressed.
    if (L < addrBytes) {
        Srv_log("INFO: Invalid var frame");
        Buf_release(&f);
        return;
    }
    if (!address(f.data + 3, &addr, &bcast)) {
        Buf_release(&f);
        return;
    }
    // Four header bytes, L user bytes, sum and end: L = 3 needs 9 bytes, with the sum at byte 7
    // over bytes 4 to 6.
    if (f.size == L + 6u && f.data[4 + L] == Sum8(f.data + 4, L) && f.data[5 + L] == END) {
        IecSend(f, addr, bcast);
        return;
    }
    Srv_log("INFO: Invalid var frame");
    Buf_release(&f);
}

void Prot_IEC101::IecSend(DBuf f, uint32_t addr, bool bcast)
{
    Upak u;
    Upak_clear(&u);
    u.Data = f;
    u.SetType(1);
    // Only the master flags broadcasts, leaving ProtAddr unset; the slave always sets the address,
    // even a broadcast one.
    if (!slave() && bcast)
        u.SetBcast();
    else
        u.ProtAddr = addr;
    // A return of 0 means m_out did not take the frame, so it is released here.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Network side -------------------------------------------------------------------------

void Prot_IEC101::m_inp()
{
    while (Upak *u = m_get()) {
        // Frames leave with type 1; both 0 (no peer header) and 1 are taken.
        if (u->Type() > 1) {
            Buf_release(&u->Data);
        } else if (u->IsBcast() && slave() && cnf_->ComProtBcast == 0) {
            Srv_log("DBG: m_inp: Drop frame. Receive bcasts not allowed.");
            Buf_release(&u->Data);
        } else if (u->Data.size == 0) {
            Buf_release(&u->Data);
        } else {
            DBuf out = u->Data;
            u->Data.Clear();
            ch_out(&out);
        }
        MqPop();
    }
}

} // namespace kxsp
