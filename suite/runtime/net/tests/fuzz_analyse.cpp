// Analyses arbitrary bytes as a frame of each data type, with sizes that may not fit the
// block, then runs every header reader, checksum and copy on the result: nothing may read
// or write outside the packet's block.
#include "fuzz_guard.h"
#include "fuzz_setup.h"
#include "kx_dbuf.h"
#include "kx_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(true);
    if (size < 4 || size > 4000)
        return 0;
    int32_t dType = 1 + data[0] % 3;
    uint8_t flags = data[1];
    uint16_t preheader = data[2] % 32;
    // The size argument: the real length, a little more or less, or a sentinel.
    int32_t n = static_cast<int32_t>(size - 4);
    int32_t arg;
    switch (data[3] % 6) {
    case 0: arg = n; break;
    case 1: arg = n + (data[3] >> 3); break;
    case 2: arg = n - (data[3] >> 3); break;
    case 3: arg = KX_SIZE_USE_END; break;
    case 4: arg = KX_SIZE_USE_POS; break;
    default: arg = -static_cast<int32_t>(data[3]); break;
    }
    auto *p = new Packet_C(static_cast<uint32_t>(n), preheader, dType, FTYPE_NONE);
    if (p->IsEmpty()) {
        delete p;
        return 0;
    }
    std::memcpy(p->frameStart, data + 4, static_cast<size_t>(n));
    p->pos = p->frameStart + n / 2;
    PoolFence fence(*p);
    if (flags & 1)
        p->TakeAs(dType, arg, flags & 2);
    else
        p->Analyse(arg, flags & 2, flags & 4);

    (void)p->EthType();
    (void)p->NetType();
    (void)p->IpHeaderLen();
    (void)p->IpTotalLen();
    (void)p->IsFragment();
    (void)p->UdpLen();
    (void)p->TcpHeaderLen();
    (void)p->TcpLen();
    (void)p->IcmpLen();
    (void)p->HasTrHeader();
    (void)p->CheckChecksums();
    (void)p->CheckIpChecksum();
    (void)p->CheckUdpChecksum();
    (void)p->CheckTcpChecksum();
    (void)p->CheckIcmpChecksum();
    if (flags & 8) {
        p->SetIpChecksum();
        p->SetUdpChecksum();
        p->SetTcpChecksum();
        p->SetIcmpChecksum();
    }
    fence.lift();
    Packet_C *c = nullptr;
    if (p->Clone(&c) == 0)
        kxPacketFree(&c);
    kxPacketFree(&p);
    return 0;
}
