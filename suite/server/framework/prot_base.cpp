#include "prot_base.h"

#include "imc_channels.h"
#include "kx_context.h"
#include "kx_cursor.h"
#include "kx_log.h"
#include "kx_packet.h"
#include "prot_io.h"
#include "srv_log.h"

#include <cstring>
#include <new>

namespace kxsp {

int Prot_Base_C::RecvFromPort(SccRxEntry_S *)
{
    kxLogf("Virtual RecvFromPort called!!!\n");
    return 0;
}

int Prot_Base_C::SendToPort()
{
    kxLogf("Virtual SendToPort called!!!\n");
    return 0;
}

int Prot_Base_C::RecvFromRouting(Upak *, uint8_t)
{
    kxLogf("Virtual RecvFromRouting called!!!\n");
    return 0;
}

int Prot_Base_C::RecvFromService(Upak *, uint16_t)
{
    kxLogf("Virtual RecvFromService called!!!\n");
    return 0;
}

int Prot_Base_C::SendToRouting()
{
    kxLogf("Virtual SendToRouting called!!!\n");
    return 0;
}

int Prot_Base_C::SendBreakToRouting(uint16_t chars)
{
    Packet_C *p = new (std::nothrow) Packet_C();
    if (p == nullptr || p->SetupCode(chars, 8, DTYPE_DATA_ONLY, FTYPE_DATA) != 0) {
        Srv_log("ERR: IMC frame creating problem.");
        if (p != nullptr)
            kxPacketFree(&p);
        return -2;
    }
    // On failure the transmitter has already released the packet and cleared the pointer.
    if (Imc_lp_tx().MakeImcFrame(SVC_BREAK, &p, 0, 0, nullptr) < 0) {
        Srv_log("ERR: IMC frame creating problem.");
        if (p != nullptr)
            kxPacketFree(&p);
        return -2;
    }
    int r = Prot_io().sendLocal(p, &Imc_lp_tx().dst);
    if (r != 0)
        Srv_log("ERR: Error sending IMC frame");
    kxPacketFree(&p);
    return r;
}

int Prot_Base_C::SendBreakToPort(uint16_t chars) { return Prot_io().sccSendBreak(0, chars); }

int Prot_Base_C::Setup() { return 0; }
int Prot_Base_C::FreePar() { return 0; }
int Prot_Base_C::Init(Prot_Par_C *) { return 0; }
int Prot_Base_C::DeInit() { return 0; }
int Prot_Base_C::Spare() { return 0; }

void OpiSetup_S::Clear() { std::memset(this, 0, sizeof *this); }

OldProtInterface::OldProtInterface()
{
    // The queues are empty and their records clear from the start, so that a protocol
    // object released before its Init ran finds nothing to free.
    for (Upak &u : MQ.element)
        Upak_clear(&u);
    for (DBuf &b : CHQ.element)
        b.Clear();
    MQ.Clear();
    CHQ.Clear();
}

OldProtInterface::~OldProtInterface()
{
    // The guard timer goes with the object, so that its handler never runs without one.
    if (GuardTimer.Id() != KX_TIMER_NONE)
        GuardTimer.Delete();
    releaseQueues();
}

void OldProtInterface::releaseQueues()
{
    while (DBuf *b = CHQ.Front()) {
        Buf_release(b);
        CHQ.Pop();
    }
    while (Upak *u = MQ.Front()) {
        Buf_release(&u->Data);
        MQ.Pop();
    }
}

OldProtInterface *Current_prot() { return dynamic_cast<OldProtInterface *>(kxCtx().curProt); }

void Guard_timer_handler(void *)
{
    if (OldProtInterface *p = Current_prot())
        p->m_inp();
}

} // namespace kxsp
