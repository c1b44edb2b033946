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
#include "module_fuzz.h"
#include "prot_c24.h"
#include "prot_comli.h"
#include "prot_uni.h"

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
    static bool ready = kxfuzz::setUp();
    if (!ready || size < 3)
        return 0;
    return kxfuzz::runModule(data, size, makeModule);
}
