// Loads arbitrary text as a cnf file (the first byte picks the channel) and looks up every
// record by its key and a sample of items by id.
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static void quiet(const char *, size_t, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        kxLogSetSink(quiet, nullptr);
        char tmpl[] = "/tmp/kx_fuzz_cnf_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    if (size < 1)
        return 0;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", path.c_str());
    CnfStore_C store;
    if (Cnf_load(store, data[0], names) != 0)
        return 0;
    for (int32_t i = 0; i < store.count; ++i) {
        const CnfRec_S &r = store.records[i];
        if (r.group.len > 200 || r.instance.len > 200)
            continue;
        std::string g(r.group.p, r.group.len), in(r.instance.p, r.instance.len);
        store.SetGroup(g.c_str());
        store.SetInstance(in.c_str());
        CnfToken_C v;
        Cnf_get_raw(store, &r.item, &v);
        uint8_t var[64];
        for (uint16_t id : {26, 33, 40, 298, 299, 686, 105, 16})
            Cnf_get_item(store, id, var);
    }
    return 0;
}
