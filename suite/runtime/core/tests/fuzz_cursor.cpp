// Drives a byte cursor with operations decoded from the input; only the checked writes may
// run near the end of the block, and none may write past it.
#include "fuzz_setup.h"
#include "kx_cursor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(true);
    if (size < 1)
        return 0;
    ByteCursor_C c(static_cast<uint16_t>(data[0] + 1));
    size_t i = 1;
    while (i + 1 < size && c.data) {
        uint8_t op = data[i++] % 5;
        uint16_t n = data[i++];
        switch (op) {
        case 0: c.Put_bytes(data + i, static_cast<uint16_t>(n <= size - i ? n : size - i)); break;
        case 1: c.Put_words(data + i, static_cast<uint16_t>(n / 2 <= (size - i) / 2 ? n / 2 : (size - i) / 2)); break;
        case 2: c.Printf("%.*s", static_cast<int>(n <= size - i ? n : size - i), reinterpret_cast<const char *>(data + i)); break;
        case 3: c.Back(n); break;
        case 4: c.Rewind(); break;
        }
    }
    c.Free();
    return 0;
}
