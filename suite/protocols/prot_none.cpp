#include "prot_none.h"

#include "prot_common.h"
#include "srv_log.h"

namespace kxsp {

Prot_Par_None_C::Prot_Par_None_C()
{
    Prot_Par_None_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_None_C::SetDefaults() { ProtTypeId = 0; }

void Prot_Par_None_C::Clear() { Com.FreeTable(); }

int Prot_Par_None_C::ReadCnf(CnfStore_C &)
{
    SetDefaults();
    return 0;
}

void Prot_None::m_inp()
{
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
    if (par_ != nullptr) {
        par_->Clear();
        delete par_;
    }
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_None::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = dynamic_cast<Prot_Par_None_C *>(par);
    if (par == nullptr || cnf_ == nullptr || par->ProtTypeId != 0) {
        Srv_log("ERR: Protocol configuration mismatch (p:%hu cnf:%d).", static_cast<unsigned short>(0),
                par != nullptr ? par->ProtTypeId : -1);
        FreePar();
        return -1;
    }
    OpiSetup_S s;
    s.Clear();
    s.InMode = 0;
    s.OutMode = OUT_LAST_SENDER;
    s.CheckNetNo = 0;
    s.CheckSrcIp = cnf_->Com.CheckSrcIpF;
    s.FrameFormat = cnf_->Com.FrameFormat;
    s.GuardTimeout = cnf_->Com.GuardTimeout;
    Opi_fill_eth(&s);
    return OPISetup(&s);
}

int Prot_None::DeInit()
{
    OPIDeSetup();
    return 0;
}

int Prot_None::Spare() { return 0; }

} // namespace kxsp
