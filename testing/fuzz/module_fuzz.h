// Set-up and driver shared by the fuzz targets that feed one protocol module from both sides:
// a fake clock, a silent log (unless KX_FUZZ_LOG is set), the buffer pool, the IMC channels
// and I/O hooks that swallow every frame (or refuse it, on request). Every run must give the
// pool back to the baseline taken after the set-up.
#pragma once
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_scc.h"
#include "kx_timer.h"
#include "prot_base.h"
#include "prot_io.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kxfuzz {

using namespace kxsp;

inline int64_t g_now = 1000000;
inline bool g_refuse = false;    // every send fails while set
inline uint16_t g_baseline = 0;  // blocks the IMC channels hold for good

inline int64_t now() { return g_now; }
inline void quiet(const char *, size_t, void *) {}

inline int sendRouting(DBuf *frame, uint32_t, uint16_t)
{
    if (g_refuse)
        return -1;
    Buf_release(frame);
    return 0;
}
inline int sendLocal(Packet_C *, const sSAin *) { return g_refuse ? -1 : 0; }
inline int sccTx(uint32_t, DBuf *frame)
{
    Buf_release(frame);
    return g_refuse ? -1 : 0;
}
inline int rts(uint32_t) { return 0; }
inline int sendBreak(uint32_t, uint16_t) { return 0; }

// A pool buffer holding the bytes (empty for none).
inline DBuf bufOf(const uint8_t *p, size_t n)
{
    DBuf b;
    b.Clear();
    if (n > 0 && b.Alloc(static_cast<uint16_t>(n)) != nullptr)
        std::memcpy(b.data, p, n);
    return b;
}

// Once per process (call it from a function-local static): channel COM1 with its ports,
// the line's largest frame when frameSize is not 0, and the hooks above.
inline bool setUp(uint16_t frameSize = 0)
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
    if (frameSize != 0)
        App().cnf.line.frameSize = frameSize;
    Setup_imc();
    Prot_io() = {sendRouting, sendLocal, sccTx, rts, rts, sendBreak};
    g_baseline = kxDBufCount();
    return true;
}

// One run over a module made by make(data, &par) from the set-up bytes 0-2. Bit 4 of byte 0
// refuses every send. Then records of [kind][length][bytes]: kind % 3 is 0 a serial chunk,
// 1 a datagram (from the last destination when bit 2 of kind is set, else from a sender
// picked by kind >> 6), 2 a broadcast; bits 4-5 of kind let up to 1.8 s pass after the
// record. Aborts when Init fails or the pool is not back at its baseline.
template <class Make>
int runModule(const uint8_t *data, size_t size, Make make)
{
    kxCtx().verbApp = 5;
    g_refuse = (data[0] & 0x10) != 0;

    Prot_Par_C *par = nullptr;
    OldProtInterface *p = make(data, &par);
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

} // namespace kxfuzz
