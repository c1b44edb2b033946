// Arbitrary chunks into the modules whose telegrams start with 0x10 or 0x68 (IEC 60870-5-101,
// PROFIBUS, RP570) from both sides and in both roles, with time passing on a fake clock
// (RP570's periods and link timers). Every run must end with the pool back at its baseline.
//
// Input: byte 0 the set-up (bits 0-1 the module: 0 IEC 101, 1 PROFIBUS, 2 and 3 RP570; bit 2
// slave role; bit 3 peer frame header; bit 4 sends refused; bit 5 broadcasts (IEC 101,
// PROFIBUS) or local RB (RP570) on), byte 1 IEC 101's address mode (bits 0-2) or RP570's RTU
// address, byte 2 RP570's request period and response time-out (x 10 ms); then records of
// [kind][length][bytes]: kind % 3 is 0 a serial chunk, 1 a datagram (from the last
// destination when bit 2 of kind is set), 2 a broadcast; bits 4-5 of kind let up to 1.8 s
// pass.
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "prot_iec101.h"
#include "prot_io.h"
#include "prot_profibus.h"
#include "prot_rp570.h"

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
    Setup_imc();
    Prot_io() = {sendRouting, sendLocal, sccTx, rts, rts, sendBreak};
    g_baseline = kxDBufCount();
    return true;
}

// A module and its parameter object by the set-up bytes.
OldProtInterface *makeModule(const uint8_t *cfg, Prot_Par_C **par)
{
    const bool slave = (cfg[0] & 4) != 0;
    const bool option = (cfg[0] & 0x20) != 0;
    ComProt_C *com = nullptr;
    OldProtInterface *p = nullptr;
    switch (cfg[0] & 3) {
    case 0: {
        auto *q = new Prot_Par_IEC101_C();
        q->ComProtMode = slave ? IEC101_SLAVE : IEC101_MASTER;
        q->ComProtIECMode = cfg[1] & 7;
        q->ComProtBcast = option ? 1 : 0;
        com = &q->Com;
        *par = q;
        p = new Prot_IEC101();
        break;
    }
    case 1: {
        auto *q = new Prot_Par_PROFIBUS_C();
        q->ComProtMode = slave ? PROFIBUS_SLAVE : PROFIBUS_MASTER;
        q->ComProtBcast = option ? 1 : 0;
        com = &q->Com;
        *par = q;
        p = new Prot_PROFIBUS();
        break;
    }
    default: {
        auto *q = new Prot_Par_RP570_C();
        q->Mode = slave ? RP570_SLAVE : RP570_MASTER;
        q->LocalRB = option ? 1 : 0;
        q->RtuAddr = cfg[1];
        q->rb_net_period = 1000;
        q->rb_net_timeout = 2000;
        q->rb_request_period = static_cast<uint16_t>(cfg[2] * 10);
        q->rb_response_timeout = static_cast<uint16_t>(cfg[2] * 10);
        com = &q->Com;
        *par = q;
        p = new Prot_RP570();
        break;
    }
    }
    com->FrameFormat = (cfg[0] >> 3) & 1;
    com->SlaveDst = 0;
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
