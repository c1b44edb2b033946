// Reads arbitrary text as a protocol cnf file into the translation tables (the first byte
// picks the channel, the second the verbosity), then translates a spread of addresses and
// prints the table.
#include "app_state.h"
#include "com_prot.h"
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_log.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

static void quiet(const char *, size_t, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        kxLogSetSink(quiet, nullptr);
        char tmpl[] = "/tmp/kx_fuzz_comprot_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    if (size < 2)
        return 0;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);

    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", path.c_str());
    CnfStore_C store;
    if (Cnf_load(store, data[0], names) != 0)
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
