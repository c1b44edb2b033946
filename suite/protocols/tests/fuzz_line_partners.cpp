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
#include "module_fuzz.h"
#include "prot_3964r.h"
#include "prot_df1.h"

#include <cstdint>

using namespace kxsp;

namespace {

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
    static bool ready = kxfuzz::setUp(256);
    if (!ready || size < 3)
        return 0;
    return kxfuzz::runModule(data, size, makeModule);
}
