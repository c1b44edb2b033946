/*
 * Carries PROFIBUS FDL telegrams between a serial device side and the network. ch_inp cuts the
 * newest received frame into single telegrams by their start delimiter and hands each one to
 * handOn. In master mode, handOn validates the telegram and takes its destination address before
 * m_out. m_inp writes a network telegram to the device only when it is of type 0, passes the
 * broadcast rule and forms a valid SD1, SD2 or single-character telegram.
 */
#include "prot_profibus.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>

namespace kxsp {

namespace {
constexpr uint8_t SD1 = 0x10;
constexpr uint8_t SD2 = 0x68;
constexpr uint8_t SD4 = 0xDC;
constexpr uint8_t SC = 0xE5;
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_PROFIBUS_C::Prot_Par_PROFIBUS_C()
{
    Prot_Par_PROFIBUS_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_PROFIBUS_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_PROFIBUS;
    ComProtMode = PROFIBUS_SLAVE;
    ComProtBcast = 0;
}

void Prot_Par_PROFIBUS_C::Clear() { Com.FreeTable(); }

int Prot_Par_PROFIBUS_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    ReadItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    Com.ReadTable16(store);
    if (App_verb() >= 3)
        Com.Print();
    return 0;
}

// ---- Telegrams ----------------------------------------------------------------------------

bool Prot_PROFIBUS::Sd1Ok(const DBuf &t)
{
    // SD1 is start, DA, SA, FC, FCS, end: the three bytes after the start are summed against byte
    // 4, and byte 5 is not examined.
    return t.data != nullptr && t.size == 6 && t.data[0] == SD1 && Sum8(t.data + 1, 3) == t.data[4];
}

bool Prot_PROFIBUS::Sd2Ok(const DBuf &t)
{
    if (t.data == nullptr || t.size < 4 || t.data[0] != SD2 || t.data[1] != t.data[2])
        return false;
    const uint8_t le = t.data[1];
    // LE counts the bytes from DA through the data, so LE 5 gives an 11-byte telegram: four header
    // bytes, summed bytes at 4 to 8, the FCS at 9 and the end byte at 10.
    return t.size == le + 6u && Sum8(t.data + 4, le) == t.data[4 + le];
}

// ---- Device side --------------------------------------------------------------------------

void Prot_PROFIBUS::ch_inp(DBuf *)
{
    // Only the newest frame of a backlog is handled.
    while (CHQ.Count() > 1) {
        Buf_release(ChqFront());
        ChqPop();
    }
    DBuf *front = ChqFront();
    if (front == nullptr)
        return;
    DBuf buf = *front;
    front->Clear();
    ChqPop();
    while (cnf_ != nullptr && buf.data != nullptr && buf.size > 0) {
        uint32_t len = 0;
        switch (buf.data[0]) {
        case SD2: {
            const int v = Ft12VarLength(buf.data, buf.size);
            // A negative result from Ft12VarLength becomes the largest length, which the size
            // check below treats as a telegram that does not fit, ending the split.
            len = v < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
            break;
        }
        case SD1:
            len = 6;
            break;
        case SD4:
            len = 3;
            break;
        case SC:
            len = 1;
            break;
        default:
            len = 0xFFFFFFFFu;
            break;
        }
        // A telegram longer than what remains ends the split, and the remainder is released after
        // the loop.
        if (len > buf.size)
            break;
        if (len == buf.size) {
            handOn(buf);
            buf.Clear();
            break;
        }
        DBuf rest;
        rest.Clear();
        // Example: an 8-byte frame holding SC, a 6-byte SD1 telegram and SC is passed on as 1
        // byte, then 6, then the final 1, and each split first copies the tail into a new buffer.
        const bool kept = rest.Alloc(static_cast<uint16_t>(buf.size - len)) != nullptr;
        if (kept)
            std::memcpy(rest.data, buf.data + len, rest.size);
        buf.Resize(static_cast<uint16_t>(len));
        handOn(buf);
        // Without a buffer for the rest, the rest is dropped.
        buf = rest;
    }
    Buf_release(&buf);
}

void Prot_PROFIBUS::handOn(DBuf t)
{
    uint32_t addr = 0;
    if (master()) {
        if (Sd1Ok(t)) {
            addr = t.data[1];
        } else if (Sd2Ok(t)) {
            // The high bit of the SD2 destination byte flags an address extension, so it is masked
            // off to get the station address.
            addr = t.data[4] & 0x7Fu;
        } else {
            Buf_release(&t);
            return;
        }
    }
    Upak u;
    Upak_clear(&u);
    u.Data = t;
    u.SetType(0);
    u.ProtAddr = addr;
    // Address 127 is marked as a broadcast only when broadcasts are enabled. In slave mode the
    // address stays 0.
    if (cnf_->ComProtBcast != 0 && addr == PROFIBUS_BCAST_ADDR)
        u.SetBcast();
    // A result of 0 means m_out did not take the message, so its data is released here.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Network side -------------------------------------------------------------------------

void Prot_PROFIBUS::m_inp()
{
    while (Upak *u = m_get()) {
        const DBuf &p = u->Data;
        if (u->Type() != 0) {
            Buf_release(&u->Data);
        } else if (u->IsBcast() && !master() && cnf_->ComProtBcast == 0) {
            Srv_log("DBG: m_inp: Drop frame. Receive bcasts not allowed.");
            Buf_release(&u->Data);
        } else if (Sd2Ok(p) || (p.size == 1 && p.data[0] == SC) || Sd1Ok(p)) {
            DBuf out = u->Data;
            u->Data.Clear();
            ch_out(&out);
        } else {
            Buf_release(&u->Data);
        }
        MqPop();
    }
}

} // namespace kxsp
