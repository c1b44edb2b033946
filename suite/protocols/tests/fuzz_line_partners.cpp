// Arbitrary chunks into the modules that are active partners on the line (DF1, 3964R) from
// both sides, with time passing on a fake clock (acknowledgement time-outs, repeats, the
// busy-line retry). Every run must end with the pool back at its baseline.
//
// Input: byte 0 the set-up (bit 0 the module: 0 DF1, 1 3964R; bit 2 slave role (3964R) or
// half duplex (DF1, with bit 1 choosing its mode); bit 3 peer frame header; bit 4 sends
// refused; bit 5 broadcasts on), byte 1 DF1's transparency (bit 0) and CRC (bit 1), or
// 3964R's security (bit 0), priority (bit 1), address type (bits 2-3) and repeats (bits 4-6),
// byte 2 3964R's address offset; then records of [kind][length][bytes]: kind % 3 is 0 a
// serial chunk, 1 a datagram (from the last destination when bit 2 of kind is set), 2 a
// broadcast; bits 4-5 of kind let up to 1.8 s pass.
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "prot_3964r.h"
#include "prot_df1.h"
#include "prot_io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kxsp;

namespace {

void quiet(const char *, size_t, void *) {}

int64_t g_now = 1000000;
int64_t now() { return g_now; }
bool g_refuse = false;
uint16_t g_baseline = 0;     // blocks the IMC channels hold for good

int sendRouting(DBuf *frame, uint32_t, uint16_t)
{
    if (g_refuse)
        return -1;
    Buf_release(frame);
    return 0;
}
int sendLocal(Packet_C *, const sSAin *) { return g_refuse ? -1 : 0; }
int sccTx(uint32_t, DBuf *frame)
{
    Buf_release(frame);
    return g_refuse ? -1 : 0;
}
int rts(uint32_t) { return 0; }
int sendBreak(uint32_t, uint16_t) { return 0; }

DBuf bufOf(const uint8_t *p, size_t n)
{
    DBuf b;
    b.Clear();
    if (n > 0 && b.Alloc(static_cast<uint16_t>(n)) != nullptr)
        std::memcpy(b.data, p, n);
    return b;
}

bool setUp()
{
    if (!std::getenv("KX_FUZZ_LOG"))
        kxLogSetSink(quiet, nullptr);
    if (kxDBufSetup() != 0)
        return false;
    kxClockInject(now);
    kxTimersSetup();
    App().cnf.appNo = APP_COM1;
    App().cnf.udpPortBase = 50000;
    App().cnf.lpPort = 7001;
    App().cnf.ownId = 5;
    App().cnf.line.frameSize = 256;
    Setup_imc();
    Prot_io() = {sendRouting, sendLocal, sccTx, rts, rts, sendBreak};
    g_baseline = kxDBufCount();
    return true;
}

// A module and its parameter object by the set-up bytes.
OldProtInterface *makeModule(const uint8_t *cfg, Prot_Par_C **par)
{
    const bool option = (cfg[0] & 0x20) != 0;
    ComProt_C *com = nullptr;
    OldProtInterface *p = nullptr;
    if ((cfg[0] & 1) == 0) {
        auto *q = new Prot_Par_DF1_C();
        q->ComProtModeDF1 = (cfg[0] >> 2) & 1;
        q->ComProtMode = (cfg[0] >> 1) & 1;
        q->ComProtFullTrans = cfg[1] & 1;
        q->ComProtBCM = (cfg[1] >> 1) & 1;
        q->ComProtBcast = option ? 1 : 0;
        com = &q->Com;
        *par = q;
        p = new Prot_DF1();
    } else {
        auto *q = new Prot_Par_3964R_C();
        q->lMode = (cfg[0] >> 2) & 1;
        q->Security = cfg[1] & 1;
        q->Priority = (cfg[1] >> 1) & 1;
        q->AddrType = (cfg[1] >> 2) & 3;
        q->RepNr = (cfg[1] >> 4) & 7;
        q->AddrOffset = cfg[2];
        q->BcastEnable = option ? 1 : 0;
        q->Timw = 300;
        com = &q->Com;
        *par = q;
        p = new Prot_3964R();
    }
    com->FrameFormat = (cfg[0] >> 3) & 1;
    com->CheckNetNo = 0;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setUp();
    if (!ready || size < 3)
        return 0;
    kxCtx().verbApp = 5;
    g_refuse = (data[0] & 0x10) != 0;

    Prot_Par_C *par = nullptr;
    OldProtInterface *p = makeModule(data, &par);
    kxCtx().curProt = p;
    p->Setup();
    if (p->Init(par) != 0)
        std::abort();

    size_t i = 3;
    while (i + 2 <= size) {
        const uint8_t kind = data[i];
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i)
            n = size - i;
        const uint8_t *f = data + i;
        i += n;
        if (kind % 3 == 0) {
            SccRxEntry_S e{};
            e.frame = bufOf(f, n);
            e.status = SCC_RX_IDLE;
            p->RecvFromPort(&e);
        } else {
            Upak u;
            Upak_clear(&u);
            if (kind & 4) {
                u.SrcIp = p->SentToIp;
                u.SrcPort = p->SentToPort;
            } else {
                u.SrcIp = 0x0A000001u + (kind >> 6);
                u.SrcPort = 50005;
            }
            u.Data = bufOf(f, n);
            p->RecvFromRouting(&u, kind % 3 == 2 ? SRC_BCAST : SRC_ROUTING);
        }
        g_now += static_cast<int64_t>((kind >> 4) & 3) * 600000;
        kxTimersExpire();
    }

    p->DeInit();
    p->FreePar();
    kxCtx().curProt = nullptr;
    delete p;
    if (kxDBufCount() != g_baseline)
        std::abort();
    return 0;
}
