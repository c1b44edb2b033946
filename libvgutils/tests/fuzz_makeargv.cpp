// Command lines from peers (the modem daemon's control socket) go through makeargv; text
// shown in logs goes through escape. Neither may overrun or leak on any input.
#include "vgutils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    char **argv = nullptr;
    int count = -1;
    if (makeargv(line.c_str(), &argv, &count) == 0) {
        if (count < 0 || count > VG_ARGV_MAX || argv[count] != nullptr)
            std::abort();
        for (int i = 0; i < count; ++i) {
            if (std::strlen(argv[i]) > VG_TOKEN_MAX - 1)
                std::abort();
        }
        freeargv(argv);
    }
    // The first byte picks the destination size.
    size_t dstsize = size > 0 ? data[0] % 40 : 0;
    std::vector<char> dst(dstsize + 8, 'Z');
    escape(line.c_str(), line.size(), dst.data(), dstsize);
    for (size_t i = dstsize; i < dst.size(); ++i) {
        if (dst[i] != 'Z')
            std::abort();
    }
    if (dstsize > 0 && std::strlen(dst.data()) >= dstsize)
        std::abort();
    return 0;
}
