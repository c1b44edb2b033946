// Configuration value types: the table of value types with their five operations (advance,
// toText, scan, parse, copy), the text converters they are built on, item ranges and lists
// of allowed values, and the MAC record.
//
// Binary values are big-endian and go through a ByteCursor_C byte by byte.
#pragma once
#include "kx_cursor.h"

#include <cstdint>

// Range of an item: min and max as numbers, and the same numbers as display texts.
struct CnfRange_S {
    int32_t min;
    int32_t max;
    const char *minText;
    const char *maxText;
};

// One allowed value of an item; a list ends with an entry whose value is KX_CNF_ENUM_END.
struct CnfEnum_S {
    uint16_t value;
    const char *text;
    const char *shortText;
};
constexpr uint16_t KX_CNF_ENUM_END = 0xFFFF;

// Shift byte of a bit field: bits 0..5 the shift count, bit 7 set when the field is the last
// one of its byte or word (it closes it).
constexpr uint8_t KX_CNF_SHIFT_COUNT = 0x3F;
constexpr uint8_t KX_CNF_SHIFT_CLOSES = 0x80;

// Operations of one value type.
//  advance: steps the cursor over one value.
//  toText: renders the value at the cursor into out; room is reduced by the characters
//          written; -1 (room set to 0) when the text and its NUL do not fit; -ENOENT for a
//          string whose NUL is not inside the cursor's buffer.
//  scan:   reads cnf text into the variable *dest points to (no mask, range or list).
//  parse:  text -> binary at the cursor with the checks: 0; -1 no room in the buffer;
//          -ENOENT not a value of the type; -ESRCH outside mask, range or list.
//  copy:   writes the variable *src points to at the cursor, without checks.
using ParAdvanceFn = void (*)(ByteCursor_C &cur, uint8_t shiftByte, uint8_t advanceFlag);
using ParToTextFn = int32_t (*)(ByteCursor_C &cur, char *out, uint32_t *room, uint16_t mask,
                                uint8_t shiftByte, uint8_t advanceFlag);
using ParScanFn = int32_t (*)(const char *text, void **dest);
using ParParseFn = int32_t (*)(ByteCursor_C &cur, const char *text, uint16_t mask, uint8_t shiftByte,
                               const CnfRange_S *range, const CnfEnum_S *list, uint8_t advanceFlag);
using ParCopyFn = void (*)(ByteCursor_C &cur, void **src, uint16_t mask, uint8_t shiftByte,
                           uint8_t advanceFlag);

struct ParType_S {
    uint16_t size;      // bytes of the binary form: 0 bit field, 0xFFFF NUL-terminated string
    uint8_t isSigned;   // 1 for the signed 16-bit types
    uint8_t reserved;
    ParAdvanceFn advance;
    ParToTextFn toText;
    ParScanFn scan;
    ParParseFn parse;
    ParCopyFn copy;
};

// Rows of ParTypeTable, by position (the item table refers to rows by position).
enum ParTypeRow : uint8_t {
    PT_NONE = 0,      // no operations; only the empty item 0
    PT_BITS8 = 1,     // bits of one byte (mask and shift)
    PT_BITS16 = 2,    // bits of one 16-bit word
    PT_U8 = 3,
    PT_U8_B = 4,      // same operations as PT_U8
    PT_U8_D1 = 5,     // u8 holding tenths
    PT_U16 = 6,
    PT_U16_D1 = 7,    // u16 holding tenths
    PT_S16 = 8,
    PT_S16_D1 = 9,    // i16 holding tenths
    PT_S16_D2 = 10,   // i16 holding hundredths
    PT_U32 = 11,
    PT_U32_HEX = 12,
    PT_VERSION = 13,  // a*1000000 + b*1000 + c
    PT_IPV4 = 14,     // first address byte most significant
    PT_IPV4_B = 15,   // same operations as PT_IPV4
    PT_MAC_TAIL = 16, // last three bytes of a MAC address behind the maker's prefix
    PT_MAC = 17,
    PT_BLOB32 = 18,   // 32 bytes, text: 64 lower-case hex digits
    PT_STRING = 19,   // characters and a NUL
    PT_ROWS = 20
};

extern const ParType_S ParTypeTable[PT_ROWS];

// Width in bytes of the program variable that scan writes for a row (1, 2 or 4; 0 for the
// rows whose scan writes nothing).
uint8_t ParScanWidth(uint8_t row);

// ---- Text converters. All take a NUL-terminated text; out-parameters are written only on
// success unless said otherwise; 0 is success. Trailing characters after a number are
// accepted. Numbers behave as with a 32-bit `long` on every host.
int Str_to_yesno(const char *text, uint8_t *out);
int Str_to_u8_base(const char *text, uint8_t *out, int base);
int Str_to_u8(const char *text, uint8_t *out);
int Str_to_u8_hex(const char *text, uint8_t *out);
int Str_to_u8_fixed(const char *text, uint8_t *out, uint8_t decimals);
int Str_to_s16_base(const char *text, int16_t *out, int base);
int Str_to_s16(const char *text, int16_t *out);
int Str_to_s16_hex(const char *text, int16_t *out);
int Str_to_s16_fixed(const char *text, int16_t *out, uint8_t decimals);
int Str_to_u16_base(const char *text, uint16_t *out, int base);
int Str_to_u16(const char *text, uint16_t *out);
int Str_to_u16_hex(const char *text, uint16_t *out);
int Str_to_u16_fixed(const char *text, uint16_t *out, uint8_t decimals);
int Str_to_s32_base(const char *text, uint32_t *out, int base);
int Str_to_s32(const char *text, uint32_t *out);
int Str_to_s32_hex(const char *text, uint32_t *out);
int Str_to_u32_base(const char *text, uint32_t *out, int base);
int Str_to_u32(const char *text, uint32_t *out);
int Str_to_u32_hex(const char *text, uint32_t *out);
int Str_to_version(const char *text, uint32_t *out);
// -ENOENT when the text is not a dotted IPv4 address.
int Str_to_ipv4(const char *text, uint32_t *out);
// "a.b.c.d/n": addrText needs room for 16 characters; addr may be null. -1 no "/";
// -ENOENT bad address; -ESRCH prefix not 8..32 (addrText and addr are written then).
int Str_to_ip_prefix(const char *text, char *addrText, uint8_t *prefix, uint32_t *addr);
// "xx:xx:xx:xx:xx:xx": outText (18 bytes) and outAddr (6 bytes) may be null.
// -1 wrong length; -ENOENT bad group.
int Str_to_mac(const char *text, char *outText, uint8_t *outAddr);
// -1 (out set to 0) when c is not a hexadecimal digit.
int Hex_digit(char c, uint8_t *out);
// Exactly 64 hexadecimal digits: -1 wrong length; -ENOENT bad digit.
int Str_to_blob32(const char *text, uint8_t out[32]);
// At most max characters, each 32..126, copied without NUL: -1 too long; -ENOENT other.
int Str_copy_printable(const char *text, char *out, uint16_t max);

// ---- MAC record.
// The maker's 3-byte organisation prefix, put in front of a 24-bit device tail.
constexpr uint8_t KX_MAC_MAKER_PREFIX[3] = {0x02, 0x4B, 0x58};

struct MacRec_S {
    char text[18];    // "xx:xx:xx:xx:xx:xx" and NUL
    uint8_t addr[6];
};

void Mac_clear(MacRec_S *rec);
void Mac_init(MacRec_S *rec);
int Mac_from_text(MacRec_S *rec, const char *text);
void Mac_from_bytes(MacRec_S *rec, const uint8_t bytes[6]);
void Mac_from_tail(MacRec_S *rec, const uint8_t tail[3]);
void Mac_from_u24(MacRec_S *rec, uint32_t v);
int Mac_from_tail_text(MacRec_S *rec, const char *text);
void Mac_set_tail(MacRec_S *rec, const uint8_t tail[3]);
void Mac_set_bytes(MacRec_S *rec, const uint8_t bytes[6]);
uint32_t Mac_tail_u24(const MacRec_S *rec);
