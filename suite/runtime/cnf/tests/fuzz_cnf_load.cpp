// Loads arbitrary text as a cnf file (the first byte picks the channel) and looks up every
// record by its key and a sample of items by id.
#include "fuzz_cnf.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(false);
    if (size < 1)
        return 0;
    CnfStore_C store;
    if (!kxFuzzLoadCnf(store, data[0], data + 1, size - 1, "kx_fuzz_cnf_"))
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
