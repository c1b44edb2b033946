// Runs every converter and every value type's scan, parse, toText and advance on arbitrary
// text; the byte after the first decides the row and the buffer size.
#include "fuzz_setup.h"
#include "kx_cnf_types.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kxFuzzOnce(false);
    // Input needs a row byte and a selector byte; the text is the rest and may be empty.
    if (size < 2)
        return 0;
    // The row falls in 1..PT_ROWS-1, so it is never PT_NONE, whose scan is null.
    uint8_t row = static_cast<uint8_t>(1 + data[0] % (PT_ROWS - 1));
    uint8_t sel = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    const char *t = text.c_str();

    uint8_t u8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    uint8_t blob[32];
    char out[300];
    Str_to_yesno(t, &u8);
    Str_to_u8_base(t, &u8, sel & 1 ? 16 : 10);
    // sel % 3 selects 0, 1 or 2 decimals.
    Str_to_u8_fixed(t, &u8, sel % 3);
    Str_to_s16_base(t, &s16, sel & 2 ? 16 : 10);
    Str_to_s16_fixed(t, &s16, sel % 3);
    Str_to_u16_base(t, &u16, sel & 4 ? 16 : 10);
    Str_to_u16_fixed(t, &u16, sel % 3);
    Str_to_s32_base(t, &u32, sel & 8 ? 16 : 10);
    Str_to_u32_base(t, &u32, sel & 16 ? 16 : 10);
    Str_to_version(t, &u32);
    Str_to_ipv4(t, &u32);
    char addr[16];
    Str_to_ip_prefix(t, addr, &u8, &u32);
    Str_to_mac(t, out, blob);
    Str_to_blob32(t, blob);
    Str_copy_printable(t, out, static_cast<uint16_t>(sizeof out));
    MacRec_S rec;
    Mac_init(&rec);
    Mac_from_tail_text(&rec, t);

    // 64 bytes, wider than any width scan writes.
    uint8_t var[64] = {0};
    void *dest = var;
    ParTypeTable[row].scan(t, &dest);

    // The buffer holds 1..40 bytes filled with 0x5A. For example, sel 0xC3 gives 36 bytes, mask
    // 0xFF << 3 = 0x7F8, shift 0x83 (count 3 plus the close bit) and the advance flag 0x40 set.
    std::vector<uint8_t> bytes(1 + sel % 40, 0x5A);
    ByteCursor_C cur;
    cur.size = static_cast<uint16_t>(bytes.size());
    cur.data = bytes.data();
    cur.pos = bytes.data();
    uint16_t mask = static_cast<uint16_t>(0xFF << (sel % 8));
    uint8_t shift = static_cast<uint8_t>((sel % 8) | (sel & 0x80));
    // toText and advance run only on bytes that parse accepted.
    if (ParTypeTable[row].parse(cur, t, mask, shift, nullptr, nullptr, sel & 0x40) == 0) {
        cur.Rewind();
        // Room is at most 255, which stays below sizeof out (300).
        uint32_t room = sel;
        ParTypeTable[row].toText(cur, out, &room, mask, shift, sel & 0x40);
        cur.Rewind();
        ParTypeTable[row].advance(cur, shift, sel & 0x40);
    }
    return 0;
}
