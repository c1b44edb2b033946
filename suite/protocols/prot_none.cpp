/*
 * Implements the switched-off channel: its parameters hold only protocol type 0 and the common
 * table, and both input handlers release every queued buffer unread. Init still sets up the
 * network interface, so traffic is taken in and dropped here.
 */
#include "prot_none.h"

#include "app_state.h"
#include "module_kit.h"
#include "srv_log.h"

namespace kxsp {

Prot_Par_None_C::Prot_Par_None_C()
{
    // Qualified so that this class's SetDefaults runs during construction.
    Prot_Par_None_C::SetDefaults();
    Com.SetDefaults();
}

// Init checks for type 0 through CheckParClass, so a parameter block of another type makes Init
// return -1.
void Prot_Par_None_C::SetDefaults() { ProtTypeId = 0; }

void Prot_Par_None_C::Clear() { Com.FreeTable(); }

int Prot_Par_None_C::ReadCnf(CnfStore_C &)
{
    SetDefaults();
    return 0;
}

void Prot_None::m_inp()
{
    // Each buffer is released before its entry is popped, and the loop ends when m_get has nothing
    // left.
    while (Upak *u = m_get()) {
        Buf_release(&u->Data);
        MqPop();
    }
}

void Prot_None::ch_inp(DBuf *)
{
    while (DBuf *b = ChqFront()) {
        Buf_release(b);
        ChqPop();
    }
}

int Prot_None::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_None::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_None::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_None_C>(0, par_);
    if (cnf_ == nullptr)
        return -1;
    // No destination of its own: output goes back to the last sender, without net-number
    // check, with the forced source check only.
    OpiSetup_S s;
    FillBaseSetup(s, cnf_->Com, App().cnf.eth);
    s.OutMode = OUT_LAST_SENDER;
    s.CheckNetNo = 0;
    s.CheckSrcIp = cnf_->Com.CheckSrcIpF;
    return OPISetup(&s);
}

int Prot_None::DeInit()
{
    OPIDeSetup();
    return 0;
}

int Prot_None::Spare() { return 0; }

} // namespace kxsp
