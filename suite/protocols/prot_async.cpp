#include "prot_async.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "module_kit.h"
#include "srv_log.h"

namespace kxsp {

Prot_Par_Async_C::Prot_Par_Async_C()
{
    Prot_Par_Async_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_Async_C::SetDefaults()
{
    ProtTypeId = 3;
    DstIp = 0xC0A80000;     // 192.168.0.0
    PortMan = 50000;
    PortStd = STDPORT_COM1;
}

void Prot_Par_Async_C::Clear() { Com.FreeTable(); }

int Prot_Par_Async_C::ReadCnf(CnfStore_C &store)
{
    // A missing item keeps its value.
    Cnf_get_item(store, CNF_ID_COM_PAS_IP, &DstIp);
    Cnf_get_item(store, CNF_ID_COM_PAS_PORTMAN, &PortMan);
    Cnf_get_item(store, CNF_ID_COM_PAS_PORTSTD, &PortStd);
    return 0;
}

void Prot_Async::m_inp()
{
    while (Upak *u = m_get()) {
        if (u->IsBcast()) {
            Srv_log("DBG: Async link can't receive bcast: Drop frame. S:%d", u->Data.size);
            Buf_release(&u->Data);
        } else {
            // The device side takes the frame whatever the outcome.
            ch_out(&u->Data);
        }
        MqPop();
    }
}

void Prot_Async::ch_inp(DBuf *)
{
    while (DBuf *b = ChqFront()) {
        DBuf chunk = *b;
        ChqPop();
        if (chunk.size == 0) {
            Buf_release(&chunk);
            continue;
        }
        Upak u;
        Upak_clear(&u);
        u.Data = chunk;
        if (!m_out(&u))
            Buf_release(&u.Data);
    }
}

int Prot_Async::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    return cnf_ != nullptr ? cnf_->Com.Translate(protAddr, ip, port) : -1;
}

int Prot_Async::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_Async::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_Async::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_Async_C>(3, par_);
    if (cnf_ == nullptr)
        return -1;
    ComProt_C &com = cnf_->Com;
    // One fixed peer, data sent without a peer frame header, no net-number check, the
    // forced source check only.
    OpiSetup_S s;
    FillBaseSetup(s, com, App().cnf.eth);
    s.OutMode = OUT_FIXED;
    s.FrameFormat = 0;
    s.CheckNetNo = 0;
    s.CheckSrcIp = com.CheckSrcIpF;
    s.DstIp = cnf_->DstIp;
    // Port mode 0 sends to the manual port; the others to the peer's standard channel.
    com.AtrmUdpPort = cnf_->PortMan;
    s.DstPort = com.StdPort(cnf_->PortStd);
    return OPISetup(&s);
}

int Prot_Async::DeInit()
{
    OPIDeSetup();
    return 0;
}

} // namespace kxsp
