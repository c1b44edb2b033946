// Fuzz target: request texts as scripts write them.
#include "url_client.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    char sep = static_cast<char>(data[0]);
    url_request *r = url_request_parse(reinterpret_cast<const char *>(data + 1), size - 1, sep);
    if (r != nullptr) {
        // Every field is a NUL-terminated copy within the text.
        size_t total = std::strlen(r->url) + std::strlen(r->user) + std::strlen(r->password) +
                       std::strlen(r->argument);
        if (total + 3 > size - 1)
            std::abort();
        url_request_free(r);
    }
    return 0;
}
