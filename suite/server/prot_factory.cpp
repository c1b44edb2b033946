/*
 * Builds the channel's single protocol object, kept in kxCtx().curProt, by looking its type up in
 * the class table, and tears it down again. Protocol_setup runs the setup hook and releases any
 * earlier object. It then makes the new object, calls Setup, reads its parameters through
 * Protocol_Cnf and passes them to Init; a failure at any of these steps releases the new object.
 * Recv_pack_from_scc then feeds serial frames to whatever object is current.
 */
#include "prot_factory.h"

#include "app_state.h"
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_scc.h"
#include "prot_base.h"
#include "setup_hook.h"
#include "srv_log.h"

namespace {

// Types that have a class somewhere but no channel builds.
bool isRefused(uint16_t type) { return type == 17 || type == 18 || type > 19; }

// The channel's protocol type as the application state gives it.
uint16_t channelProtType()
{
    // Application numbers above APP_COM_LAST take the Ethernet protocol type, the rest take the
    // serial line's.
    const AppCnf_S &cnf = App().cnf;
    return cnf.appNo > APP_COM_LAST ? cnf.eth.ethProtType : static_cast<uint16_t>(cnf.line.comProtType);
}

// DeInit, FreePar and deletion of the current object; the pointer becomes null.
void releaseProtocol()
{
    // The context pointer is cleared before the teardown calls, so nothing reaches the object
    // through it while DeInit and FreePar run.
    kxsp::Prot_Base_C *p = kxCtx().curProt;
    kxCtx().curProt = nullptr;
    if (p == nullptr)
        return;
    p->DeInit();
    p->FreePar();
    delete p;
}

int cleanupProtocol()
{
    if (kxCtx().curProt == nullptr)
        return 0;
    // The result depends on the type the channel is configured with now, not on the type the
    // object was built with.
    int r = Prot_class_of(channelProtType()) != nullptr ? 0 : -1;
    // Even when the channel's type has no class the object goes: dropping the pointer
    // without releasing it would only lose it.
    releaseProtocol();
    return r;
}

} // namespace

const ProtClass_S *Prot_class_of(uint16_t type)
{
    // Refused types are turned away before the scan, even if a row for them were added to the
    // table.
    if (isRefused(type))
        return nullptr;
    // The scan ends at the row whose makeProt is null, not at a type of 0, because the first row
    // really has type 0; a type listed twice yields its first row.
    for (const ProtClass_S *c = Prot_class_table; c->makeProt != nullptr; ++c)
        if (c->type == type)
            return c;
    return nullptr;
}

int Protocol_setup(const char *cnfFileName, uint16_t protType)
{
    // A non-zero hook result ends setup before anything is released or built.
    if (int r = Setup_hook_run(STEP_PROTOCOL, false))
        return r;
    // An object left from an earlier setup is released first; setup stops if the channel's type
    // has no class, though the old object is gone even then.
    if (cleanupProtocol() != 0)
        return -1;
    Srv_log("DBG: Protocol (%hu).", protType);

    const ProtClass_S *c = Prot_class_of(protType);
    if (c == nullptr) {
        Srv_log("ERR: Unknown protocol type (%hu).", protType);
        return -1;
    }
    kxsp::OldProtInterface *prot = c->makeProt();
    if (prot == nullptr) {
        Srv_log("ERR: Cannot allocate protocol (%hu).", protType);
        return -1;
    }
    // Stored before Setup so that the release calls on the failure paths below find the object.
    kxCtx().curProt = prot;

    int r = prot->Setup();
    if (r != 0) {
        Srv_log("ERR: Protocol (%d) Setup error: %hu", protType, static_cast<unsigned short>(r));
        releaseProtocol();
        return r;
    }
    kxsp::Prot_Par_C *par = nullptr;
    r = Protocol_Cnf(cnfFileName, protType, &par);
    if (r != 0) {
        Srv_log("ERR: Protocol (%hu) read configuration error: %d", protType, r);
        releaseProtocol();
        return r;
    }
    // The protocol object owns the parameters from here on (an Init that rejects them
    // deletes them itself).
    r = prot->Init(par);
    if (r != 0) {
        Srv_log("ERR: Protocol (%hu) Init error: %d", protType, r);
        releaseProtocol();
        return r;
    }
    // Only serial applications connect the receive pump to the serial controller.
    if (App_is_com(App().cnf.appNo))
        kxSccSetRxHandler(Recv_pack_from_scc, 0);
    return 0;
}

int Protocol_Cnf(const char *cnfFileName, uint16_t protType, kxsp::Prot_Par_C **result)
{
    const ProtClass_S *c = Prot_class_of(protType);
    // A row without a group or a parameter maker cannot be read, so it counts as an unknown type.
    if (c == nullptr || c->group == nullptr || c->makePar == nullptr) {
        Srv_log("ERR: Unknown protocol type:%hu.", protType);
        return -1;
    }
    CnfStore_C &store = App().store;
    store.SetInstance("0");
    store.SetGroup(c->group);
    // Returning 3 here lets the caller tell a refused group apart from a failing reader's -1.
    if (Cnf_select_group(store, 0, c->headerId) != 0)
        return 3;
    Srv_log("DBG: Cnf pt:%hu rt:%d", protType, protType);

    kxsp::Prot_Par_C *par = c->makePar();
    if (par == nullptr) {
        Srv_log("ERR: Cannot allocate parameters of protocol %d.", protType);
        return -1;
    }
    par->SetDefaults();
    // Type 16 uses its own reader for the Ethernet Modbus group; every other row reads through the
    // parameter object.
    int r = c->readPar != nullptr ? c->readPar(par, store) : par->ReadCnf(store);
    if (r != 0) {
        Srv_log("ERR: Unable to read configuration file (%s) for protocol %d.", cnfFileName ? cnfFileName : "",
                protType);
        // On a failed read the parameters are cleared and deleted here, and *result is left
        // untouched.
        par->Clear();
        delete par;
        return -1;
    }
    *result = par;
    return 0;
}

int Protocol_cleanup()
{
    // The hook's result is not checked, so cleanup goes on regardless.
    Setup_hook_run(STEP_PROTOCOL, true);
    return cleanupProtocol();
}

void Recv_pack_from_scc(uint32_t port)
{
    Srv_log("DBG: recv_pack_from_scc");
    SccRxQ *q = kxSccRxQueue(port);
    if (q == nullptr)
        return;
    // Frames are handed over oldest first; with no protocol object, each frame's buffer is
    // released and the entry dropped.
    while (SccRxEntry_S *e = q->Front()) {
        kxsp::Prot_Base_C *prot = kxCtx().curProt;
        if (prot == nullptr) {
            Buf_release(&e->frame);
            q->Pop();
            continue;
        }
        // A positive result leaves the frame at the front of the queue and stops the pump, so the
        // same frame is offered again on the next call.
        if (prot->RecvFromPort(e) > 0) {
            Srv_log("DBG: Nechame paket ve fronte");
            return;
        }
        q->Pop();
    }
}
