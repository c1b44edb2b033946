// The line parser on arbitrary bytes (up to one read of 1023 bytes).
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static settings_table *table = settings_new();
    char line[SETTINGS_LINE_MAX + 1];
    size_t n = size > SETTINGS_LINE_MAX ? SETTINGS_LINE_MAX : size;
    std::memcpy(line, data, n);
    line[n] = '\0';
    settings_parse_line(table, line, static_cast<int>(n), 1);
    // Keep the table from growing without end across runs.
    if (table->used > 1000) {
        settings_free(table);
        table = settings_new();
    }
    return 0;
}
