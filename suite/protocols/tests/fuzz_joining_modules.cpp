// Arbitrary chunks into the modules that join chunks into frames (DNP3, CACTUS, ITT Flygt)
// from both sides and in both roles, with time passing on a fake clock (CACTUS's remnant and
// one-shot check, ITT Flygt's turn timer, the guard time). Every run must end with the pool
// back at its baseline.
//
// Input: byte 0 the set-up (bits 0-1 the module: 0 DNP3, 1 CACTUS, 2 and 3 ITT Flygt; bit 2
// slave role; bit 3 peer frame header; bit 4 sends refused; bit 5 broadcasts on), bytes 1-2
// CACTUS's remnant time-out or ITT Flygt's turn time-out (ms, big-endian, 14 bits) and ITT
// Flygt's first station (byte 1) and number of stations (byte 2); then records of
// [kind][length][bytes]: kind % 3 is 0 a serial chunk, 1 a datagram (from the last
// destination when bit 2 is set), 2 a broadcast; bits 4-5 of kind let up to 1.8 s pass.
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "prot_cactus.h"
#include "prot_dnp3.h"
#include "prot_io.h"
#include "prot_ittflygt.h"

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
    const uint16_t ms = static_cast<uint16_t>(((cfg[1] << 8) | cfg[2]) & 0x3FFF);
    ComProt_C *com = nullptr;
    OldProtInterface *p = nullptr;
    switch (cfg[0] & 3) {
    case 0: {
        auto *q = new Prot_Par_DNP3_C();
        q->ComProtBcast = option ? 1 : 0;
        com = &q->Com;
        *par = q;
        p = new Prot_DNP3();
        break;
    }
    case 1: {
        auto *q = new Prot_Par_CACTUS_C();
        q->Mode = slave ? CACTUS_SLAVE : CACTUS_MASTER;
        q->BC16 = option ? 1 : 0;
        q->RemnantTimeout = ms;
        com = &q->Com;
        *par = q;
        p = new Prot_CACTUS();
        break;
    }
    default: {
        auto *q = new Prot_Par_ITTFLYGT_C();
        q->Mode = slave ? ITTFLYGT_SLAVE : ITTFLYGT_MASTER;
        q->BC16 = option ? 1 : 0;
        q->FirstAddr = cfg[1];
        q->NumOfSlaves = cfg[2];
        q->TurnTimeout = ms;
        com = &q->Com;
        *par = q;
        p = new Prot_ITTFLYGT();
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
