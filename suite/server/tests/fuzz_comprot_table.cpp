// Reads arbitrary text as a protocol cnf file into the translation tables (the first byte
// picks the channel, the second the verbosity), then translates a spread of addresses and
// prints the table.
#include "app_state.h"
#include "com_prot.h"
#include "fuzz_cnf.h"
#include "kx_cnf_store.h"
#include "kx_context.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(false);
    if (size < 2)
        return 0;
    CnfStore_C store;
    if (!kxFuzzLoadCnf(store, data[0], data + 2, size - 2, "kx_fuzz_comprot_"))
        return 0;
    kxCtx().verbApp = data[1] % 6;
    kxCtx().stopFlag = 0;
    App().cnf.udpPortBase = static_cast<uint16_t>(data[0] * 257);

    ComProt_C com;
    com.ReadTable16(store);
    for (uint32_t a : {0u, 1u, 42u, 100u, 255u, 256u, 4095u, 65534u, 65535u, 65536u, 0xFFFFFFFFu}) {
        uint32_t ip = 0;
        uint16_t port = 0;
        com.Translate(a, &ip, &port);
    }
    for (uint16_t i = 0; i < com.Count(); ++i) {
        const MttEntry_S &e = com.Entries()[i];
        uint32_t ip = 0;
        uint16_t port = 0;
        com.Translate(e.ProtAddr, &ip, &port);
        com.Translate(e.ProtAddrEnd, &ip, &port);
    }
    com.Print();
    kxCtx().stopFlag = 0;
    return 0;
}
