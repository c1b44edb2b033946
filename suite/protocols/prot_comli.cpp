/*
 * Bridges STX/ETX frames carrying an XOR check character between the device-side channel queue and
 * the network queue. ch_inp validates each device frame with FrameOk. In master role it routes the
 * frame by the two characters after STX; in slave role it forwards the frame only while the
 * AnswerPending and RequestSent flags set by m_inp are both on. m_inp sends network frames to the
 * device and, in slave role, arms AnswerTimer. AnswerTimeout then clears both flags and runs m_inp
 * again.
 */
#include "prot_comli.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "module_kit.h"
#include "srv_log.h"

namespace kxsp {

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_COMLI_C::Prot_Par_COMLI_C()
{
    Prot_Par_COMLI_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_COMLI_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_COMLI;
    ComProtMode = COMLI_MASTER;
}

void Prot_Par_COMLI_C::Clear() { Com.FreeTable(); }

int Prot_Par_COMLI_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    Com.ReadTable16(store);
    if (App_verb() >= 3)
        Com.Print();
    return 0;
}

// ---- Protocol object ----------------------------------------------------------------------

int Prot_COMLI::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_COMLI::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_COMLI::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_COMLI_C>(PROT_TYPE_COMLI, par_);
    if (cnf_ == nullptr)
        return -1;
    // The flags are cleared so that a request from an earlier session cannot let a device frame
    // through.
    RequestSent = 0;
    if (AnswerTimer.Id() != KX_TIMER_NONE)
        AnswerTimer.Delete();
    if (AnswerTimer.Create(COMLI_ANSWER_TIMER_MARK, COMLI_ANSWER_MS, AnswerTimeout, this))
        Srv_log("ERR: Cannot create the COMLI answer timer");
    AnswerPending = 0;
    OpiSetup_S s;
    // The role comes from slave(), so cnf_ must be assigned first.
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, slave() ? ModuleRole::Slave : ModuleRole::Master);
    return OPISetup(&s);
}

int Prot_COMLI::DeInit()
{
    AnswerTimer.Delete();
    OPIDeSetup();
    return 0;
}

int Prot_COMLI::Spare() { return 0; }

int Prot_COMLI::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

bool Prot_COMLI::FrameOk(const DBuf &b)
{
    // Example of the smallest frame (8 bytes): STX at index 0, ETX at index 6 and the BCC at index
    // 7. Xor8 then covers indexes 1 to 6.
    if (b.data == nullptr || b.size < COMLI_MIN_FRAME || b.data[0] != STX)
        return false;
    // The BCC covers everything after STX up to and including ETX.
    return b.data[b.size - 2] == ETX && Xor8(b.data + 1, b.size - 2u) == b.data[b.size - 1];
}

void Prot_COMLI::ch_inp(DBuf *)
{
    while (DBuf *front = ChqFront()) {
        DBuf b = *front;
        front->Clear();
        ChqPop();
        if (!FrameOk(b)) {
            Buf_release(&b);
            continue;
        }
        Upak u;
        Upak_clear(&u);
        if (cnf_ != nullptr && cnf_->ComProtMode == COMLI_MASTER) {
            // The two characters after STX become the high and low nibble of the destination
            // address.
            u.ProtAddr = static_cast<uint32_t>(HexDigitLenient(b.data[1])) * 16u + HexDigitLenient(b.data[2]);
        } else if (slave()) {
            // An answer is forwarded only while a request is outstanding.
            if (AnswerPending == 0 || RequestSent == 0) {
                Buf_release(&b);
                continue;
            }
            // The flag is cleared so that only one answer is forwarded per request; a second frame
            // is dropped.
            AnswerPending = 0;
        }
        u.Data = b;
        u.SetType(0);
        if (m_out(&u) == 0)
            Buf_release(&u.Data);
    }
}

void Prot_COMLI::m_inp()
{
    while (Upak *u = m_get()) {
        if (u->IsBcast()) {
            Srv_log("DBG: COMLI can't receive bcast: Drop frame. S:%d", u->Data.size);
            Buf_release(&u->Data);
            MqPop();
            continue;
        }
        if (u->Data.size < 3) {
            Buf_release(&u->Data);
            MqPop();
            continue;
        }
        // RequestSent is set even when ch_out then rejects the frame.
        RequestSent = 1;
        // The entry is popped before the frame goes out: ch_out takes the buffer even when
        // it fails, so the entry must never be handed over a second time.
        DBuf frame = u->Data;
        u->Data.Clear();
        MqPop();
        // The loop stops on rejection; in slave role AnswerTimeout runs m_inp again later.
        if (ch_out(&frame) == 0)
            return;
        if (slave()) {
            AnswerPending = 1;
            AnswerTimer.StartMs(COMLI_ANSWER_MS);
        }
    }
}

void Prot_COMLI::AnswerTimeout(void *self)
{
    Prot_COMLI *p = static_cast<Prot_COMLI *>(self);
    // Timeouts do nothing in master role.
    if (!p->slave())
        return;
    p->AnswerPending = 0;
    p->RequestSent = 0;
    p->m_inp();
}

} // namespace kxsp
