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
#include "module_fuzz.h"
#include "prot_iec101.h"
#include "prot_profibus.h"
#include "prot_rp570.h"

#include <cstdint>

using namespace kxsp;

namespace {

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
    static bool ready = kxfuzz::setUp();
    if (!ready || size < 3)
        return 0;
    return kxfuzz::runModule(data, size, makeModule);
}
