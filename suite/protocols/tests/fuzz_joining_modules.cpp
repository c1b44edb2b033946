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
#include "module_fuzz.h"
#include "prot_cactus.h"
#include "prot_dnp3.h"
#include "prot_ittflygt.h"

#include <cstdint>

using namespace kxsp;

namespace {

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
    static bool ready = kxfuzz::setUp();
    if (!ready || size < 3)
        return 0;
    return kxfuzz::runModule(data, size, makeModule);
}
