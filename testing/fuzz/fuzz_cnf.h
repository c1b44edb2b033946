// For fuzz targets that read configuration: arbitrary bytes loaded as a cnf file.
#pragma once
#include "fuzz_setup.h"
#include "kx_cnf_store.h"

// Writes the bytes to the process's scratch file (named from prefix at the first call) and
// loads it as the main cnf file of the channel into the store; false when the file cannot
// be written or the load fails.
inline bool kxFuzzLoadCnf(CnfStore_C &store, uint8_t channel, const uint8_t *text, size_t len,
                          const char *prefix)
{
    const std::string &path = kxFuzzScratchPath(prefix);
    if (!kxFuzzWriteFile(path, text, len))
        return false;
    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", path.c_str());
    return Cnf_load(store, channel, names) == 0;
}
