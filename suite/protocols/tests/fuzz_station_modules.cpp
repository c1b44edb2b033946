// Arbitrary chunks into the COMLI, UNI and C24 modules from both sides, in both roles, with
// time passing on a fake clock (COMLI's answer window, the guard time). Every run must give
// the buffer pool back.
//
// Input: byte 0 the set-up (bits 0-1 the module: 0 COMLI, 1 UNI, 2 and 3 C24; bit 2 slave
// role; bit 3 peer frame header; bit 4 sends refused; bit 5 broadcasts (UNI) or local ACKs
// (C24) on), byte 1 UNI's address mode (bits 0-2, 4 to 7 unsupported) or C24's frame type
// (bits 0-1) and format (bits 2-4, modulo 5), byte 2 UNI's address position or broadcast
// address; then records of [kind][length][bytes]: kind % 3 is 0 a serial chunk, 1 a
// datagram (from the last destination when bit 2 is set), 2 a broadcast; bits 4-5 of kind
// let up to 1.8 s pass after the record.
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "prot_c24.h"
#include "prot_comli.h"
#include "prot_io.h"
#include "prot_uni.h"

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
        auto *q = new Prot_Par_COMLI_C();
        q->ComProtMode = slave ? COMLI_SLAVE : COMLI_MASTER;
        com = &q->Com;
        *par = q;
        p = new Prot_COMLI();
        break;
    }
    case 1: {
        auto *q = new Prot_Par_UNI_C();
        q->ComProtMode = slave ? UNI_SLAVE : UNI_MASTER;
        q->UniAddrMode = cfg[1] & 7;
        q->UniAddrPoz = cfg[2];
        q->ComProtBcast = option ? 1 : 0;
        q->ComProtBcastAddr = cfg[2];
        com = &q->Com;
        *par = q;
        p = new Prot_UNI();
        break;
    }
    default: {
        auto *q = new Prot_Par_C24_C();
        q->ComProtMode = slave ? C24_SLAVE : C24_MASTER;
        q->C24FrameType = cfg[1] & 3;
        q->C24FrameFormat = static_cast<uint8_t>(((cfg[1] >> 2) & 7) % 5);
        // The derivations of ReadCnf.
        q->AddrPoz = q->C24FrameType == C24_TYPE_1C ? 1 : 3;
        q->LocalAcks = option && q->C24FrameType == C24_TYPE_1C ? 1 : 0;
        q->TailLen = q->C24FrameFormat == C24_FORMAT4 || q->C24FrameFormat == C24_FORMAT5 ? 2 : 0;
        if (q->C24FrameFormat == C24_FORMAT5)
            q->AddrPoz = 5;
        else if (q->C24FrameFormat == C24_FORMAT2)
            q->AddrPoz = static_cast<uint16_t>(q->AddrPoz + 2);
        com = &q->Com;
        *par = q;
        p = new Prot_C24();
        break;
    }
    }
    com->FrameFormat = (cfg[0] >> 3) & 1;
    com->SlaveDst = slave && option ? 1 : 0;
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
