/*
 * Implements the UNI parameters and the routing of frames between the device side and the network.
 * Init checks the parameter class, clears the memory of the last direction and broadcast and sets
 * up the OPI layer for the role. Each device-side frame from the CHQ goes through UniFrameOut,
 * which in the master role reads the station address with UniAddr, marks broadcasts, records
 * LastDir as out and hands the frame to m_out. Each network frame from the MQ goes through
 * m_user_in, which drops broadcasts that are not enabled and, for a master with the source check
 * on, frames that follow no request. So one request lets one answer through, a broadcast request
 * any number until the next request.
 */
#include "prot_uni.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

namespace kxsp {

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_UNI_C::Prot_Par_UNI_C()
{
    Prot_Par_UNI_C::SetDefaults();
    // The table's defaults are set only here, so the SetDefaults call at the start of ReadCnf
    // leaves the table alone.
    Com.SetDefaults();
}

void Prot_Par_UNI_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_UNI;
    ComProtMode = UNI_SLAVE;
    ComProtBcast = 0;
    ComProtBcastAddr = 0;
    UniAddrMode = UNI_ADDR_BIN1;
    UniAddrMask = 0xFFFF;
    UniAddrPoz = 1;
    UniCheckSrcIp = 1;
}

void Prot_Par_UNI_C::Clear() { Com.FreeTable(); }

int Prot_Par_UNI_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    // Takes the two items that are read but not kept.
    uint32_t scratch = 0;
    ReadItem(store, CNF_ID_COM_PROT_UNI_ADDRMASK_FORMAT, scratch);
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    ReadItem(store, CNF_ID_COM_PROT_UNI_ADDRMODE, UniAddrMode);
    ReadItem(store, CNF_ID_COM_PROT_BCAVIS1, scratch);
    ReadItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    ReadItem(store, CNF_ID_COM_PROT_BCADDR, ComProtBcastAddr);
    ReadItem(store, CNF_ID_COM_PROT_UNI_ADDRPOZ, UniAddrPoz);
    ReadItem(store, CNF_ID_COM_PROT_UNI_ADDRMASK, UniAddrMask);
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: Mode %d", ComProtMode);
        Srv_log("INFO: AddrMode %d", UniAddrMode);
        Srv_log("INFO: BcastEnable %d", ComProtBcast);
        Srv_log("INFO: BcastAddr %d", ComProtBcastAddr);
        Srv_log("INFO: AddrPoz %d", UniAddrPoz);
        Srv_log("INFO: AddrMask %04X", UniAddrMask);
        Com.Print();
    }
    return 0;
}

// ---- Protocol object ----------------------------------------------------------------------

int Prot_UNI::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_UNI::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_UNI::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_UNI_C>(PROT_TYPE_UNI, par_);
    if (cnf_ == nullptr)
        return -1;
    LastDir = UNI_DIR_NONE;
    LastBcast = 0;
    OpiSetup_S s;
    // The source check chosen for the role also switches the master's answer filter on.
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, master() ? ModuleRole::Master : ModuleRole::Slave);
    // Copied back into the parameters, where m_user_in reads it.
    cnf_->UniCheckSrcIp = s.CheckSrcIp;
    return OPISetup(&s);
}

int Prot_UNI::DeInit()
{
    OPIDeSetup();
    return 0;
}

int Prot_UNI::Spare() { return 0; }

int Prot_UNI::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    // No translation before Init has set the parameters.
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

bool Prot_UNI::UniAddr(const Prot_Par_UNI_C &par, const DBuf &f, uint32_t *addr)
{
    *addr = 0;
    uint16_t width;
    switch (par.UniAddrMode) {
    case UNI_ADDR_BIN1:
        width = 1;
        break;
    case UNI_ADDR_ASCII2:
    case UNI_ADDR_BIN2_LSB:
    case UNI_ADDR_BIN2_MSB:
        width = 2;
        break;
    default:
        Srv_log("ERR: Unsupported address mode %d selected.", par.UniAddrMode);
        // An unknown mode still returns true with address 0, so the frame goes out addressed to 0.
        return true;
    }
    // Position counted from 1: the field must lie wholly inside the frame.
    if (par.UniAddrPoz == 0 || f.data == nullptr || static_cast<uint32_t>(par.UniAddrPoz) - 1u + width > f.size) {
        Srv_log("DBG: UNI: frame of %d bytes holds no address at position %d. Dropped.", f.size, par.UniAddrPoz);
        return false;
    }
    // Example, position 3 in BIN2_MSB: bytes 0x12 and 0x34 at indices 2 and 3 give 0x1234 before
    // masking; BIN2_LSB reads them as 0x3412.
    const uint8_t b0 = f.data[par.UniAddrPoz - 1];
    const uint8_t b1 = width == 2 ? f.data[par.UniAddrPoz] : 0;
    switch (par.UniAddrMode) {
    case UNI_ADDR_BIN1:
        *addr = b0;
        break;
    // Two hexadecimal characters, the first the high digit: '1' and 'F' give 0x1F; this encoding
    // is not masked.
    case UNI_ADDR_ASCII2:
        *addr = static_cast<uint32_t>(HexDigitLenient(b0)) * 16u + HexDigitLenient(b1);
        break;
    case UNI_ADDR_BIN2_LSB:
        *addr = (b0 + b1 * 256u) & par.UniAddrMask;
        break;
    default:
        *addr = (b0 * 256u + b1) & par.UniAddrMask;
        break;
    }
    return true;
}

void Prot_UNI::UniFrameOut(DBuf frame)
{
    Upak u;
    Upak_clear(&u);
    u.Data = frame;
    // Only the master addresses frames; in the slave role ProtAddr keeps the 0 from Upak_clear.
    if (master()) {
        uint32_t addr = 0;
        if (!UniAddr(*cnf_, frame, &addr)) {
            Buf_release(&u.Data);
            return;
        }
        u.ProtAddr = addr;
    }
    // Reset for every frame, so only the last request decides whether answers pass as broadcast
    // answers.
    LastBcast = 0;
    // Only the low byte is compared: address 0x01FF matches a broadcast address of 0xFF.
    if (master() && cnf_->ComProtBcast != 0 && (u.ProtAddr & 0xFF) == cnf_->ComProtBcastAddr) {
        LastBcast = 1;
        u.SetBcast();
    }
    LastDir = UNI_DIR_OUT;
    u.SetType(0);
    // A result of 0 means m_out did not take the frame, so the payload is released here.
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

void Prot_UNI::ch_inp(DBuf *)
{
    while (DBuf *front = ChqFront()) {
        // The buffer is moved out and the entry cleared before popping, so the frame belongs to
        // UniFrameOut alone.
        DBuf b = *front;
        front->Clear();
        ChqPop();
        UniFrameOut(b);
    }
}

void Prot_UNI::m_user_in(Upak *u)
{
    Srv_log("DBG: m_user_in S;%d", u->Data.size);
    // Broadcasts are dropped before Init and whenever broadcasting is off.
    if (u->IsBcast() && (cnf_ == nullptr || cnf_->ComProtBcast == 0)) {
        Buf_release(&u->Data);
        return;
    }
    // The first answer sets LastDir to in, which shuts out later answers until the next request
    // goes out, unless that request was a broadcast.
    const bool pass = !master() || cnf_->UniCheckSrcIp == 0 || LastBcast != 0 || LastDir == UNI_DIR_OUT;
    if (!pass) {
        Buf_release(&u->Data);
        return;
    }
    LastDir = UNI_DIR_IN;
    // The payload moves to the device side and the Upak is left empty.
    DBuf frame = u->Data;
    u->Data.Clear();
    ch_out(&frame);
}

void Prot_UNI::m_inp()
{
    while (Upak *u = m_get()) {
        m_user_in(u);
        MqPop();
    }
}

} // namespace kxsp
