// Fuzz target: lines written to "/host/config/set".
#include "config_set.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    box::ConfigPairs pairs;
    const char *error = nullptr;
    // Parses the raw bytes with their exact size, so the input needs no NUL terminator, and a
    // nonzero rc must come with an error text.
    int rc = box::parseConfigSet(reinterpret_cast<const char *>(data), size, &pairs, &error);
    if (rc != 0 && error == nullptr)
        std::abort();
    if (pairs.size() > box::kConfigSetMax)
        std::abort();
    // Every accepted pair needs a nonempty key under 255 bytes and a value under 1023 bytes, and
    // neither may hold a space, tab or newline.
    for (const auto &p : pairs) {
        if (p.first.empty() || p.first.size() >= 255 || p.second.size() >= 1023)
            std::abort();
        if (p.first.find_first_of(" \t\n") != std::string::npos ||
            p.second.find_first_of(" \t\n") != std::string::npos)
            std::abort();
    }
    return 0;
}
