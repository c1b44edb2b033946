// Takes arbitrary received bytes as an IMC frame; accepted or refused, the packet must be
// freed exactly once and nothing read beyond the frame.
#include "fuzz_guard.h"
#include "fuzz_setup.h"
#include "kx_dbuf.h"
#include "kx_imc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(true);
    if (size > KX_IMC_RX_BUFFER)
        return 0;
    auto *p = new Packet_C(static_cast<uint32_t>(size), 8, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p->IsEmpty()) {
        delete p;
        return 0;
    }
    if (size > 0)
        std::memcpy(p->frameStart, data, size);
    p->AnalyseAs(static_cast<int32_t>(size), 1);
    Imc_Rx_C rx;
    rx.Setup(4);
    ImcHeader_S h;
    uint16_t blockLen = 0;
    int r;
    {
        PoolFence fence(*p);
        r = rx.Take(&p, &h, &blockLen);
    }
    if (r == 0) {
        if (p->FrameLen() < blockLen)
            abort();
        kxPacketFree(&p);
    } else if (p != nullptr) {
        abort();   // a refused frame is freed by the receiver
    }
    if (kxDBufCount() != 0)
        abort();
    return 0;
}
