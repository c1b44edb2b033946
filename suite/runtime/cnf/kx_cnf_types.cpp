// Configuration value types and text converters.
//
// Numbers: the converters behave as the standard conversions do with a 32-bit `long`, on
// every host: they read through a 64-bit intermediate and apply the 32-bit range checks
// themselves. The scan of cnf text (used by the store) reads through a 64-bit intermediate
// and keeps the low bits of the variable's width.
#include "kx_cnf_types.h"
#include "kx_log.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- number reading helpers

namespace {

bool leadingMinus(const char *text)
{
    // Leading white space is skipped as the strto* functions skip it, so the sign they saw is
    // found.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return *text == '-';
}

// strtol with a 32-bit long. false: no digit. *range: the value left the 32-bit range
// (*out is then clamped as strtol clamps).
bool readLong32(const char *text, int base, int32_t *out, bool *range)
{
    // errno is cleared so that an ERANGE from an earlier call is not read as this one's.
    errno = 0;
    char *end = nullptr;
    // The 64-bit read is checked against the 32-bit range. For example, "3000000000" gives a range
    // error and *out INT32_MAX, as a 32-bit strtol would.
    long long v = std::strtoll(text, &end, base);
    if (end == text)
        return false;
    *range = errno == ERANGE || v < INT32_MIN || v > INT32_MAX;
    if (*range)
        v = v < 0 ? INT32_MIN : INT32_MAX;
    *out = static_cast<int32_t>(v);
    return true;
}

// strtoul with a 32-bit unsigned long: a leading minus sign negates modulo 2^32; a magnitude
// beyond 32 bits is a range error.
bool readULong32(const char *text, int base, uint32_t *out, bool *range)
{
    errno = 0;
    char *end = nullptr;
    // strtoull already negates a minus sign modulo 2^64: "-1" reads as 2^64-1, and neg turns that
    // back into magnitude 1.
    unsigned long long v = std::strtoull(text, &end, base);
    if (end == text)
        return false;
    bool neg = leadingMinus(text);
    unsigned long long mag = neg ? 0ULL - v : v;
    *range = errno == ERANGE || mag > 0xFFFFFFFFULL;
    if (*range)
        *out = 0xFFFFFFFFu;
    else
        *out = neg ? 0u - static_cast<uint32_t>(mag) : static_cast<uint32_t>(mag);
    return true;
}

// Fixed point: x * 10^decimals in double precision, then rounded by the caller.
bool readScaled(const char *text, uint8_t decimals, double *out)
{
    long mul = 1;
    // decimals is capped at 9, so mul is at most 10^9 and fits even a 32-bit long.
    for (uint8_t i = 0; i < decimals && i < 9; ++i)
        mul *= 10;
    errno = 0;
    char *end = nullptr;
    double x = std::strtod(text, &end);
    // ERANGE covers both overflow and underflow of the double, and either is refused.
    if (end == text || errno == ERANGE)
        return false;
    *out = x * static_cast<double>(mul);
    return true;
}

// The scan's number reading: "%ld" (decimal) or "%lx" (hexadecimal) through a 64-bit
// intermediate. No number reads as 0.
int64_t scanDec64(const char *text, const char **end)
{
    char *e = nullptr;
    // errno is not looked at here: out-of-range text clamps as strtoll clamps, and the scan keeps
    // only the low bits anyway.
    long long v = std::strtoll(text, &e, 10);
    if (end)
        *end = e == text ? nullptr : e;
    return e == text ? 0 : v;
}

uint64_t scanHex64(const char *text)
{
    char *e = nullptr;
    unsigned long long v = std::strtoull(text, &e, 16);
    return e == text ? 0 : v;
}

// Only a lower-case "0x" chooses hex. "0X10" goes the decimal way and reads 0, stopping at the X.
bool startsHex(const char *text) { return text[0] == '0' && text[1] == 'x'; }

int64_t scanNumber(const char *text)
{
    // A hex value above INT64_MAX turns negative in the cast; callers keep only the low 8, 16 or
    // 32 bits, which are unaffected.
    return startsHex(text) ? static_cast<int64_t>(scanHex64(text)) : scanDec64(text, nullptr);
}

} // namespace

// ---------------------------------------------------------------- converters

int Str_to_yesno(const char *text, uint8_t *out)
{
    // The words are exact and case-sensitive; otherwise only the numbers 0 and 1 are accepted,
    // with strtol's leading white space and zeros ("01"). "2" returns -1.
    if (std::strcmp(text, "yes") == 0) {
        *out = 1;
        return 0;
    }
    if (std::strcmp(text, "no") == 0) {
        *out = 0;
        return 0;
    }
    int32_t v;
    bool range;
    if (!readLong32(text, 10, &v, &range) || range || (v != 0 && v != 1))
        return -1;
    *out = static_cast<uint8_t>(v);
    return 0;
}

int Str_to_u8_base(const char *text, uint8_t *out, int base)
{
    uint32_t v;
    bool range;
    // A negative number wraps to a large value and fails v > 255, so "-1" is refused; "-0" reads
    // as 0.
    if (!readULong32(text, base, &v, &range) || range || v > 255)
        return -1;
    *out = static_cast<uint8_t>(v);
    return 0;
}
int Str_to_u8(const char *text, uint8_t *out) { return Str_to_u8_base(text, out, 10); }
// With base 16, strtoul also takes an optional "0x" prefix, so "0xff" and "ff" both give 255.
int Str_to_u8_hex(const char *text, uint8_t *out) { return Str_to_u8_base(text, out, 16); }

int Str_to_u8_fixed(const char *text, uint8_t *out, uint8_t decimals)
{
    double v;
    if (!readScaled(text, decimals, &v))
        return -1;
    // Adding 0.5 and truncating rounds halves up. For example, "25.46" with one decimal gives
    // 255.1 → 255, and "25.55" gives 256.0 → refused.
    v += 0.5;
    // Truncation toward zero must give 0..255.
    if (!(v > -1.0 && v < 256.0))
        return -1;
    *out = static_cast<uint8_t>(static_cast<int>(v));
    return 0;
}

int Str_to_s16_base(const char *text, int16_t *out, int base)
{
    int32_t v;
    bool range;
    if (!readLong32(text, base, &v, &range) || range)
        return -1;
    // Decimal text must be within -32768..32767. For other bases, any value whose upper 16 bits
    // are all zeros or all ones is accepted.
    if (base == 10) {
        if (v < -32768 || v > 32767)
            return -1;
    } else {
        int32_t upper = v >> 16;
        if (upper != 0 && upper != -1)
            return -1;
    }
    *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
    return 0;
}
int Str_to_s16(const char *text, int16_t *out) { return Str_to_s16_base(text, out, 10); }
int Str_to_s16_hex(const char *text, int16_t *out) { return Str_to_s16_base(text, out, 16); }

int Str_to_s16_fixed(const char *text, int16_t *out, uint8_t decimals)
{
    double v;
    if (!readScaled(text, decimals, &v))
        return -1;
    // This rounds half away from zero: "-1.25" with one decimal gives -12.5 → -13.0 → -13.
    v = v < 0 ? v - 0.5 : v + 0.5;
    // The bounds are chosen so that truncation lands in -32768..32767; -32768.4 passes and
    // truncates to -32768.
    if (!(v > -32769.0 && v < 32768.0))
        return -1;
    *out = static_cast<int16_t>(static_cast<int>(v));
    return 0;
}

int Str_to_u16_base(const char *text, uint16_t *out, int base)
{
    uint32_t v;
    bool range;
    if (!readULong32(text, base, &v, &range) || range || v > 65535)
        return -1;
    *out = static_cast<uint16_t>(v);
    return 0;
}
int Str_to_u16(const char *text, uint16_t *out) { return Str_to_u16_base(text, out, 10); }
int Str_to_u16_hex(const char *text, uint16_t *out) { return Str_to_u16_base(text, out, 16); }

int Str_to_u16_fixed(const char *text, uint16_t *out, uint8_t decimals)
{
    double v;
    if (!readScaled(text, decimals, &v))
        return -1;
    v += 0.5;
    // For example, "6553.54" with one decimal gives 65535.4 + 0.5 = 65535.9, which truncates to
    // 65535.
    if (!(v > -1.0 && v < 65536.0))
        return -1;
    *out = static_cast<uint16_t>(static_cast<int32_t>(v));
    return 0;
}

int Str_to_s32_base(const char *text, uint32_t *out, int base)
{
    int32_t v;
    bool range;
    if (!readLong32(text, base, &v, &range))
        return -1;
    if (!range) {
        *out = static_cast<uint32_t>(v);
        return 0;
    }
    // A decimal overflow is refused. For example, "3000000000" returns -1, while hex "FFFFFFFF"
    // overflows the signed read and is then accepted as 0xFFFFFFFF.
    if (base == 10)
        return -1;
    // Too big for a signed number: a non-decimal text is read again as unsigned.
    uint32_t u;
    if (!readULong32(text, base, &u, &range) || range)
        return -1;
    *out = u;
    return 0;
}
int Str_to_s32(const char *text, uint32_t *out) { return Str_to_s32_base(text, out, 10); }
int Str_to_s32_hex(const char *text, uint32_t *out) { return Str_to_s32_base(text, out, 16); }

int Str_to_u32_base(const char *text, uint32_t *out, int base)
{
    uint32_t v;
    bool range;
    // Negative text wraps modulo 2^32, so "-1" is accepted as 0xFFFFFFFF.
    if (!readULong32(text, base, &v, &range) || range)
        return -1;
    *out = v;
    return 0;
}
int Str_to_u32(const char *text, uint32_t *out) { return Str_to_u32_base(text, out, 10); }
int Str_to_u32_hex(const char *text, uint32_t *out) { return Str_to_u32_base(text, out, 16); }

int Str_to_version(const char *text, uint32_t *out)
{
    unsigned short a, b, c;
    // Each field takes at most three digits and any trailing text is ignored; fewer than three
    // fields returns -1.
    if (std::sscanf(text, "%3hu.%3hu.%3hu", &a, &b, &c) != 3)
        return -1;
    *out = static_cast<uint32_t>(a) * 1000000u + static_cast<uint32_t>(b) * 1000u + c;
    return 0;
}

static bool ipv4FromText(const char *text, uint32_t *out)
{
    uint8_t b[4];
    // With AF_INET, inet_pton takes only the four-part dotted-decimal form and writes the four
    // octets first octet first; kxGetBe32 turns them into one value.
    if (inet_pton(AF_INET, text, b) != 1)
        return false;
    *out = kxGetBe32(b);
    return true;
}

int Str_to_ipv4(const char *text, uint32_t *out)
{
    uint32_t v;
    if (!ipv4FromText(text, &v))
        return -ENOENT;
    *out = v;
    return 0;
}

int Str_to_ip_prefix(const char *text, char *addrText, uint8_t *prefix, uint32_t *addr)
{
    const char *slash = std::strchr(text, '/');
    if (!slash)
        return -1;
    size_t n = static_cast<size_t>(slash - text);
    if (n < 7 || n > 15)
        return -ENOENT;
    char a[16];
    std::memcpy(a, text, n);
    a[n] = 0;
    uint32_t v;
    if (!ipv4FromText(a, &v))
        return -ENOENT;
    // addrText and addr are written before the prefix is checked, so they are already set when
    // -ESRCH is returned.
    std::memcpy(addrText, a, n + 1);
    if (addr)
        *addr = v;
    int32_t p;
    bool range;
    if (!readLong32(slash + 1, 10, &p, &range) || range || p < 8 || p > 32)
        return -ESRCH;
    *prefix = static_cast<uint8_t>(p);
    return 0;
}

int Hex_digit(char c, uint8_t *out)
{
    // Both letter cases are accepted. On failure *out is set to 0 and -1 is returned.
    if (c >= '0' && c <= '9')
        *out = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        *out = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        *out = static_cast<uint8_t>(c - 'a' + 10);
    else {
        *out = 0;
        return -1;
    }
    return 0;
}

int Str_to_mac(const char *text, char *outText, uint8_t *outAddr)
{
    // 17 characters is the only length that holds six digit pairs and five colons.
    if (std::strlen(text) != 17)
        return -1;
    uint8_t addr[6];
    for (int g = 0; g < 6; ++g) {
        const char *p = text + g * 3;
        uint8_t hi, lo;
        // Both characters of a group are digits, and a ":" (the last: the end) follows.
        if (Hex_digit(p[0], &hi) != 0 || Hex_digit(p[1], &lo) != 0)
            return -ENOENT;
        // The third character of each group must be ":", except for the last group, where the NUL
        // ends the text.
        if (p[2] != (g == 5 ? '\0' : ':'))
            return -ENOENT;
        // For example, "0a" gives hi 0 and lo 10, so the byte is 0x0A.
        addr[g] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // The outputs are written only after all six groups have passed, so a failed parse leaves them
    // unchanged. outText receives 18 bytes: the text and its NUL.
    if (outText)
        std::memcpy(outText, text, 18);
    if (outAddr)
        std::memcpy(outAddr, addr, 6);
    return 0;
}

int Str_to_blob32(const char *text, uint8_t out[32])
{
    // Exactly 64 hex digits, two per byte, with no separators.
    if (std::strlen(text) != 64)
        return -1;
    uint8_t tmp[32];
    for (int i = 0; i < 32; ++i) {
        uint8_t hi, lo;
        if (Hex_digit(text[2 * i], &hi) != 0 || Hex_digit(text[2 * i + 1], &lo) != 0)
            return -ENOENT;
        tmp[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // out is written only after all 32 bytes have parsed, so any -ENOENT leaves it unchanged.
    std::memcpy(out, tmp, 32);
    return 0;
}

int Str_copy_printable(const char *text, char *out, uint16_t max)
{
    size_t n = std::strlen(text);
    // n may equal max; only characters 32..126 are accepted, and anything else returns -ENOENT
    // before out is touched.
    if (n > max)
        return -1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126)
            return -ENOENT;
    }
    std::memcpy(out, text, n);
    return 0;
}

// ---------------------------------------------------------------- MAC record

static void macWriteText(MacRec_S *rec)
{
    // The text is regenerated from addr in lower-case hex.
    std::snprintf(rec->text, sizeof rec->text, "%02x:%02x:%02x:%02x:%02x:%02x", rec->addr[0],
                  rec->addr[1], rec->addr[2], rec->addr[3], rec->addr[4], rec->addr[5]);
}

void Mac_clear(MacRec_S *rec)
{
    std::memset(rec->text, 0, sizeof rec->text);
    std::memset(rec->addr, 0, sizeof rec->addr);
}
void Mac_init(MacRec_S *rec) { Mac_clear(rec); }

int Mac_from_text(MacRec_S *rec, const char *text)
{
    // Str_to_mac writes only on success, so a rejected text leaves rec unchanged.
    return Str_to_mac(text, rec->text, rec->addr) == 0 ? 0 : -1;
}

void Mac_from_bytes(MacRec_S *rec, const uint8_t bytes[6])
{
    std::memcpy(rec->addr, bytes, 6);
    macWriteText(rec);
}

void Mac_from_tail(MacRec_S *rec, const uint8_t tail[3])
{
    // The first three bytes come from KX_MAC_MAKER_PREFIX and the last three from tail, then the
    // text is rebuilt.
    std::memcpy(rec->addr, KX_MAC_MAKER_PREFIX, 3);
    std::memcpy(rec->addr + 3, tail, 3);
    macWriteText(rec);
}

void Mac_from_u24(MacRec_S *rec, uint32_t v)
{
    // The low 24 bits, high byte first: 0x123456 gives tail 12 34 56, and bits above 24 are
    // dropped.
    const uint8_t tail[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                             static_cast<uint8_t>(v)};
    Mac_from_tail(rec, tail);
}

int Mac_from_tail_text(MacRec_S *rec, const char *text)
{
    char full[64];
    // The prefix is written as three hex pairs with colons, so text must be "xx:xx:xx" for the
    // whole to reach the 17 characters Str_to_mac requires.
    std::snprintf(full, sizeof full, "%02x:%02x:%02x:%s", KX_MAC_MAKER_PREFIX[0],
                  KX_MAC_MAKER_PREFIX[1], KX_MAC_MAKER_PREFIX[2], text);
    return Mac_from_text(rec, full);
}

void Mac_set_tail(MacRec_S *rec, const uint8_t tail[3])
{
    // An all-0xFF tail gives ff:ff:ff:ff:ff:ff instead of the maker prefix. Only addr changes
    // here; text keeps whatever it held.
    if (tail[0] == 0xFF && tail[1] == 0xFF && tail[2] == 0xFF)
        std::memset(rec->addr, 0xFF, 3);
    else
        std::memcpy(rec->addr, KX_MAC_MAKER_PREFIX, 3);
    std::memcpy(rec->addr + 3, tail, 3);
}

void Mac_set_bytes(MacRec_S *rec, const uint8_t bytes[6]) { std::memcpy(rec->addr, bytes, 6); }

uint32_t Mac_tail_u24(const MacRec_S *rec)
{
    // The inverse of Mac_from_u24: bytes 3, 4 and 5 become bits 23..0.
    return static_cast<uint32_t>(rec->addr[3]) << 16 | static_cast<uint32_t>(rec->addr[4]) << 8 |
           rec->addr[5];
}

// ---------------------------------------------------------------- value type operations

namespace {

constexpr bool isBits(uint8_t r) { return r == PT_BITS8 || r == PT_BITS16; }

// Bytes of the binary form (bit fields: their byte or word; string: 0, variable).
constexpr uint16_t widthOf(uint8_t r)
{
    switch (r) {
    case PT_BITS8: case PT_U8: case PT_U8_B: case PT_U8_D1: return 1;
    case PT_BITS16: case PT_U16: case PT_U16_D1: case PT_S16: case PT_S16_D1: case PT_S16_D2: return 2;
    case PT_U32: case PT_U32_HEX: case PT_VERSION: case PT_IPV4: case PT_IPV4_B: return 4;
    case PT_MAC_TAIL: return 3;
    case PT_MAC: return 6;
    case PT_BLOB32: return 32;
    default: return 0;
    }
}

// Field shifts by the count of a shift byte (0..63). A count past 31 moves every bit out, so
// the result is 0 on every machine (the processors disagree on such counts otherwise).
uint32_t shiftUp(uint32_t v, uint8_t shiftByte)
{
    // Only the count bits of the shift byte are used; the other bits, such as KX_CNF_SHIFT_CLOSES,
    // are flags.
    unsigned sh = shiftByte & KX_CNF_SHIFT_COUNT;
    return sh < 32 ? v << sh : 0;
}
uint32_t shiftDown(uint32_t v, uint8_t shiftByte)
{
    unsigned sh = shiftByte & KX_CNF_SHIFT_COUNT;
    return sh < 32 ? v >> sh : 0;
}

bool keepsPlace(uint8_t shiftByte, uint8_t advanceFlag)
{
    // The cursor goes back to the start of the field so that the next bit field of the same byte
    // or word is handled in place. It moves on only when the shift byte carries
    // KX_CNF_SHIFT_CLOSES or the caller asks to advance.
    return !(shiftByte & KX_CNF_SHIFT_CLOSES) && !advanceFlag;
}

uint32_t readWidth(const uint8_t *p, uint16_t w)
{
    // Width 1 reads the byte itself; widths 2 and 4 go through kxGetBe16 and kxGetBe32, which
    // writeWidth mirrors with kxPutBe16 and kxPutBe32.
    return w == 1 ? p[0] : w == 2 ? kxGetBe16(p) : kxGetBe32(p);
}

void writeWidth(uint8_t *p, uint16_t w, uint32_t v)
{
    if (w == 1)
        p[0] = static_cast<uint8_t>(v);
    else if (w == 2)
        kxPutBe16(p, static_cast<uint16_t>(v));
    else
        kxPutBe32(p, v);
}

// Read-modify-write of a bit field at the cursor, with its cursor steps.
void bitsWrite(ByteCursor_C &cur, uint16_t w, uint32_t value, uint16_t mask, uint8_t shiftByte,
               uint8_t advanceFlag)
{
    uint32_t old = readWidth(cur.pos, w);
    // For example, old 0xA5, mask 0x30, shift 4 and value 1: shiftUp gives 0x10, old & ~0x30 is
    // 0x85, so the new byte is 0x95. Bits outside the mask are kept.
    uint32_t nv = (old & ~static_cast<uint32_t>(mask)) | (shiftUp(value, shiftByte) & mask);
    writeWidth(cur.pos, w, nv);
    // The cursor always moves past the field and then steps back when the place is kept, so
    // bitsWrite and opAdvance share one rule.
    cur.Skip(w);
    if (keepsPlace(shiftByte, advanceFlag))
        cur.Back(w);
}

int32_t finishText(int n, char *out, uint32_t *room)
{
    // n at or above room means snprintf cut the text. Room is then set to 0, so every later write
    // in the same sequence fails too.
    if (n < 0 || static_cast<uint32_t>(n) + 1 > *room) {
        *room = 0;
        return -1;
    }
    *room -= static_cast<uint32_t>(n);
    return n;
}

template <uint8_t R> void opAdvance(ByteCursor_C &cur, uint8_t shiftByte, uint8_t advanceFlag)
{
    if (isBits(R)) {
        if (!keepsPlace(shiftByte, advanceFlag))
            cur.Skip(widthOf(R));
    } else if (R == PT_STRING) {
        // Up to and including the first NUL, never past the buffer.
        ptrdiff_t left = cur.End() - cur.pos;
        // The search is bounded by End(). A string with no NUL leaves the cursor at End() rather
        // than past it.
        const void *nul = left > 0 ? std::memchr(cur.pos, 0, static_cast<size_t>(left)) : nullptr;
        cur.pos = nul ? static_cast<uint8_t *>(const_cast<void *>(nul)) + 1 : cur.End();
    } else {
        cur.Skip(widthOf(R));
    }
}

template <uint8_t R>
int32_t opToText(ByteCursor_C &cur, char *out, uint32_t *room, uint16_t mask, uint8_t shiftByte,
                 uint8_t advanceFlag)
{
    size_t rm = *room;
    if (R == PT_BLOB32) {
        // The output is 66 characters (quote, 64 hex digits, quote) plus the NUL.
        if (*room < 68) {
            if (*room > 0)
                out[0] = 0;
            *room = 0;
            return -1;
        }
        char *o = out;
        *o++ = '"';
        for (int i = 0; i < 32; ++i) {
            // Each byte is written as its two nibbles, high first: 0x3C gives "3c".
            std::snprintf(o, 3, "%1x%1x", cur.pos[i] >> 4, cur.pos[i] & 0xF);
            o += 2;
        }
        *o++ = '"';
        *o = 0;
        cur.Skip(32);
        *room -= 66;
        return 66;
    }
    if (R == PT_STRING) {
        ptrdiff_t left = cur.End() - cur.pos;
        const void *nul = left > 0 ? std::memchr(cur.pos, 0, static_cast<size_t>(left)) : nullptr;
        // With no NUL before the end of the buffer, -ENOENT is returned and the cursor stays where
        // it was.
        if (!nul) {
            if (*room > 0)
                out[0] = 0;
            return -ENOENT;
        }
        uint32_t len = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - cur.pos);
        if (*room < len + 4) {
            if (*room > 0)
                out[0] = 0;
            *room = 0;
            return -1;
        }
        out[0] = '"';
        std::memcpy(out + 1, cur.pos, len);
        out[len + 1] = '"';
        out[len + 2] = 0;
        // The cursor skips the characters and their NUL; the output adds two quotes, so it returns
        // len + 2.
        cur.Skip(static_cast<uint16_t>(len + 1));
        *room -= len + 2;
        return static_cast<int32_t>(len + 2);
    }
    int n = -1;
    const uint8_t *p = cur.pos;
    if (isBits(R)) {
        uint32_t v = readWidth(p, widthOf(R));
        cur.Skip(widthOf(R));
        if (keepsPlace(shiftByte, advanceFlag))
            cur.Back(widthOf(R));
        // The field is masked and then shifted down: byte 0x95 with mask 0x30 and shift 4 gives
        // 0x10 >> 4 = 1.
        unsigned short f = static_cast<unsigned short>(shiftDown(v & mask, shiftByte));
        return finishText(std::snprintf(out, rm, "%hu", f), out, room);
    }
    // The cursor moves first; p still points at the start of the field for the formatting below.
    cur.Skip(widthOf(R));
    switch (R) {
    case PT_U8: n = std::snprintf(out, rm, "%hu", static_cast<unsigned short>(p[0])); break;
    // The fixed-point types print their stored tenths or hundredths: byte 123 gives "12.3", and
    // S16_D2 0xFF38 (-200) gives "-2.00".
    case PT_U8_D1: n = std::snprintf(out, rm, "%.1f", p[0] / 10.0); break;
    case PT_U16: n = std::snprintf(out, rm, "%hu", static_cast<unsigned short>(kxGetBe16(p))); break;
    case PT_U16_D1: n = std::snprintf(out, rm, "%.1f", kxGetBe16(p) / 10.0); break;
    // The 16 bits are read as signed, so 0xFFFE prints as "-2".
    case PT_S16: n = std::snprintf(out, rm, "%hi", static_cast<short>(static_cast<int16_t>(kxGetBe16(p)))); break;
    case PT_S16_D1: n = std::snprintf(out, rm, "%.1f", static_cast<int16_t>(kxGetBe16(p)) / 10.0); break;
    case PT_S16_D2: n = std::snprintf(out, rm, "%.2f", static_cast<int16_t>(kxGetBe16(p)) / 100.0); break;
    case PT_U32: n = std::snprintf(out, rm, "%u", static_cast<unsigned>(kxGetBe32(p))); break;
    // Always eight upper-case hex digits, with leading zeros: 0x1A gives "0000001A".
    case PT_U32_HEX: n = std::snprintf(out, rm, "%08X", static_cast<unsigned>(kxGetBe32(p))); break;
    case PT_VERSION: {
        uint32_t v = kxGetBe32(p);
        // For example, 1002003 prints as "001.002.003" with its quotes, each part padded to three
        // digits.
        n = std::snprintf(out, rm, "\"%03hu.%03hu.%03hu\"", static_cast<unsigned short>(v / 1000000u),
                          static_cast<unsigned short>(v / 1000u % 1000u),
                          static_cast<unsigned short>(v % 1000u));
        break;
    }
    case PT_IPV4:
        n = std::snprintf(out, rm, "\"%hu.%hu.%hu.%hu\"", static_cast<unsigned short>(p[0]),
                          static_cast<unsigned short>(p[1]), static_cast<unsigned short>(p[2]),
                          static_cast<unsigned short>(p[3]));
        break;
    case PT_MAC_TAIL:
        // Only the three tail bytes are stored; the maker prefix is added in front, in upper-case
        // hex.
        n = std::snprintf(out, rm, "\"%02X:%02X:%02X:%02X:%02X:%02X\"", KX_MAC_MAKER_PREFIX[0],
                          KX_MAC_MAKER_PREFIX[1], KX_MAC_MAKER_PREFIX[2], p[0], p[1], p[2]);
        break;
    case PT_MAC:
        n = std::snprintf(out, rm, "\"%02X:%02X:%02X:%02X:%02X:%02X\"", p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
    // PT_STRING and PT_BLOB32 returned above; other rows leave n at -1, which finishText turns
    // into -1 with room 0.
    default: break;
    }
    return finishText(n, out, room);
}

template <uint8_t R> int32_t opScan(const char *text, void **dest)
{
    void *d = *dest;
    switch (R) {
    case PT_BITS8: case PT_U8: case PT_U8_D1: {
        // This keeps the low 8 bits with no range check, unlike opParse: "300" stores 44 and
        // "0x1FF" stores 0xFF.
        uint8_t v = static_cast<uint8_t>(static_cast<uint64_t>(scanNumber(text)));
        std::memcpy(d, &v, 1);
        return 1;
    }
    case PT_BITS16: case PT_U16: case PT_U16_D1: {
        uint16_t v = static_cast<uint16_t>(static_cast<uint64_t>(scanNumber(text)));
        std::memcpy(d, &v, 2);
        return 1;
    }
    case PT_S16: case PT_S16_D1: case PT_S16_D2: {
        // The signed types read decimal only: "-2" stores 0xFFFE, while "0x10" reads as 0.
        uint16_t v = static_cast<uint16_t>(static_cast<uint64_t>(scanDec64(text, nullptr)));
        std::memcpy(d, &v, 2);
        return 1;
    }
    case PT_U32: case PT_U32_HEX: case PT_VERSION: case PT_IPV4: {
        uint32_t v;
        int fields = 1;
        if (startsHex(text)) {
            v = static_cast<uint32_t>(scanHex64(text));
        } else {
            // "%ld.%ld.%ld.%ld": a dotted quad when four numbers of 0..255 are read.
            int64_t n[4] = {0, 0, 0, 0};
            const char *p = text;
            fields = 0;
            // Reads up to four numbers separated by single dots, stopping at the first number
            // missing or the first other character.
            while (fields < 4) {
                const char *end;
                n[fields] = scanDec64(p, &end);
                if (!end)
                    break;
                ++fields;
                if (fields < 4) {
                    if (*end != '.')
                        break;
                    p = end + 1;
                }
            }
            bool quad = fields == 4;
            for (int i = 0; quad && i < 4; ++i)
                quad = n[i] >= 0 && n[i] <= 255;
            v = quad ? static_cast<uint32_t>(n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3])
                     : static_cast<uint32_t>(static_cast<uint64_t>(n[0]));
        }
        std::memcpy(d, &v, 4);
        // Returns 1 for hex and the count of numbers read otherwise (0 when the text has no
        // digits; v is then 0).
        return fields;
    }
    default:
        // The MAC, blob and string rows have no text scan here: nothing is written to dest and 0
        // is returned.
        kxLogf("NotImplemented.");
        return 0;
    }
}

bool inRangeOrList(int64_t v, const CnfRange_S *range, const CnfEnum_S *list)
{
    // When a range is given, it alone decides, bounds included; the list is then ignored.
    if (range)
        return v >= range->min && v <= range->max;
    if (list) {
        // Only the low 16 bits are compared with the list entries, which end at KX_CNF_ENUM_END.
        uint16_t low = static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFFu);
        for (const CnfEnum_S *e = list; e->value != KX_CNF_ENUM_END; ++e)
            if (e->value == low)
                return true;
        return false;
    }
    // With neither a range nor a list, every value is accepted.
    return true;
}

template <uint8_t R>
int32_t opParse(ByteCursor_C &cur, const char *text, uint16_t mask, uint8_t shiftByte,
                const CnfRange_S *range, const CnfEnum_S *list, uint8_t advanceFlag)
{
    ptrdiff_t left = cur.End() - cur.pos;
    // A string needs its characters and NUL, and every other row its width. The space is checked
    // before any parsing, so a -1 writes nothing.
    size_t need = R == PT_STRING ? std::strlen(text) + 1 : widthOf(R);
    if (left < 0 || static_cast<size_t>(left) < need)
        return -1;

    int64_t value = 0;
    uint8_t mac[6];
    uint8_t blob[32];
    switch (R) {
    case PT_BITS8: case PT_U8: {
        uint8_t v;
        if (Str_to_u8(text, &v) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_BITS16: case PT_U16: {
        uint16_t v;
        if (Str_to_u16(text, &v) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_U8_D1: {
        uint8_t v;
        if (Str_to_u8_fixed(text, &v, 1) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_U16_D1: {
        uint16_t v;
        if (Str_to_u16_fixed(text, &v, 1) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_S16: {
        int16_t v;
        if (Str_to_s16(text, &v) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_S16_D1: case PT_S16_D2: {
        int16_t v;
        if (Str_to_s16_fixed(text, &v, R == PT_S16_D1 ? 1 : 2) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_U32: case PT_U32_HEX: case PT_VERSION: {
        uint32_t v;
        int rc = R == PT_U32 ? Str_to_u32(text, &v) : R == PT_U32_HEX ? Str_to_u32_hex(text, &v)
                                                                      : Str_to_version(text, &v);
        if (rc != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_IPV4: {
        uint32_t v = 0;
        // Empty text is accepted and stores address 0.
        if (text[0] != 0 && Str_to_ipv4(text, &v) != 0) return -ENOENT;
        value = v;
        break;
    }
    case PT_MAC_TAIL: case PT_MAC:
        if (Str_to_mac(text, nullptr, mac) != 0) return -ENOENT;
        break;
    case PT_BLOB32:
        if (Str_to_blob32(text, blob) != 0) return -ENOENT;
        break;
    default:
        break;
    }

    // The value must fit the field. With mask 0x30 and shift 4 the largest is 3, so "4" returns
    // -ESRCH.
    if (isBits(R) && value > shiftDown(mask, shiftByte))
        return -ESRCH;
    // Range and list apply only to the numeric rows; PT_STRING has width 0 and is excluded too.
    if (widthOf(R) != 0 && R != PT_MAC_TAIL && R != PT_MAC && R != PT_BLOB32 &&
        !inRangeOrList(value, range, list))
        return -ESRCH;

    switch (R) {
    case PT_BITS8: case PT_BITS16:
        bitsWrite(cur, widthOf(R), static_cast<uint32_t>(value), mask, shiftByte, advanceFlag);
        break;
    // A full MAC is parsed but only its last three bytes are stored; its first three are not
    // compared with the maker prefix.
    case PT_MAC_TAIL: cur.Put_raw(mac + 3, 3); break;
    case PT_MAC: cur.Put_raw(mac, 6); break;
    case PT_BLOB32: cur.Put_raw(blob, 32); break;
    case PT_STRING: cur.Put_raw(text, static_cast<uint16_t>(need)); break;
    default:
        // Numbers are written at their width through writeWidth, and the cursor then moves past
        // them.
        writeWidth(cur.pos, widthOf(R), static_cast<uint32_t>(static_cast<uint64_t>(value)));
        cur.Skip(widthOf(R));
        break;
    }
    return 0;
}

template <uint8_t R>
void opCopy(ByteCursor_C &cur, void **src, uint16_t mask, uint8_t shiftByte, uint8_t advanceFlag)
{
    const uint8_t *s = static_cast<const uint8_t *>(*src);
    switch (R) {
    // The source is a variable in memory, copied with memcpy to avoid alignment needs, then
    // written through the cursor's Put operations.
    case PT_BITS8: bitsWrite(cur, 1, s[0], mask, shiftByte, advanceFlag); break;
    case PT_BITS16: {
        uint16_t v;
        std::memcpy(&v, s, 2);
        bitsWrite(cur, 2, v, mask, shiftByte, advanceFlag);
        break;
    }
    case PT_U8: case PT_U8_D1: cur.Put_u8(s[0]); break;
    case PT_U16: case PT_U16_D1: case PT_S16: case PT_S16_D1: case PT_S16_D2: {
        uint16_t v;
        std::memcpy(&v, s, 2);
        cur.Put_u16(v);
        break;
    }
    case PT_U32: case PT_U32_HEX: case PT_VERSION: case PT_IPV4: {
        uint32_t v;
        std::memcpy(&v, s, 4);
        cur.Put_u32(v);
        break;
    }
    case PT_MAC_TAIL: case PT_MAC: case PT_BLOB32: cur.Put_raw(s, widthOf(R)); break;
    case PT_STRING: {
        // The characters when they fit, then a NUL that always ends inside the buffer.
        const char *t = reinterpret_cast<const char *>(s);
        ptrdiff_t left = cur.End() - cur.pos;
        size_t len = std::strlen(t);
        // The characters are written only when they all fit before End(); otherwise only the
        // terminator below is written.
        if (left >= 0 && len <= static_cast<size_t>(left))
            cur.Put_raw(t, static_cast<uint16_t>(len));
        // The NUL goes at the cursor when there is room; otherwise the last byte of the buffer
        // becomes NUL, and a buffer of size 0 is left alone.
        if (cur.pos < cur.End())
            cur.Put_u8(0);
        else if (cur.size > 0)
            cur.End()[-1] = 0;
        break;
    }
    default: break;
    }
}

template <uint8_t R> constexpr ParType_S row(uint16_t size, uint8_t isSigned)
{
    // Each row carries its size and sign, then the five operations built for R, so a table lookup
    // reaches the right code without a switch.
    return ParType_S{size, isSigned, 0, &opAdvance<R>, &opToText<R>, &opScan<R>, &opParse<R>, &opCopy<R>};
}

} // namespace

// Cnf_get_value passes a row's position in this array to ParScanWidth, which switches on the PT_
// codes, so the rows must stay in the order of those codes. Row 0 has no operations.
const ParType_S ParTypeTable[PT_ROWS] = {
    {0xFFFF, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    row<PT_BITS8>(0, 0),
    row<PT_BITS16>(0, 0),
    row<PT_U8>(1, 0),
    row<PT_U8>(1, 0),
    row<PT_U8_D1>(1, 0),
    row<PT_U16>(2, 0),
    row<PT_U16_D1>(2, 0),
    row<PT_S16>(2, 1),
    row<PT_S16_D1>(2, 1),
    row<PT_S16_D2>(2, 1),
    row<PT_U32>(4, 0),
    row<PT_U32_HEX>(4, 0),
    row<PT_VERSION>(4, 0),
    row<PT_IPV4>(4, 0),
    row<PT_IPV4>(4, 0),
    row<PT_MAC_TAIL>(3, 0),
    row<PT_MAC>(6, 0),
    row<PT_BLOB32>(32, 0),
    row<PT_STRING>(0xFFFF, 0),
};

// The bytes opScan writes for a row. It is 0 for the rows opScan leaves unwritten (MAC tail, MAC,
// blob, string), which Cnf_get_value refuses.
uint8_t ParScanWidth(uint8_t r)
{
    switch (r) {
    case PT_BITS8: case PT_U8: case PT_U8_B: case PT_U8_D1: return 1;
    case PT_BITS16: case PT_U16: case PT_U16_D1: case PT_S16: case PT_S16_D1: case PT_S16_D2: return 2;
    case PT_U32: case PT_U32_HEX: case PT_VERSION: case PT_IPV4: case PT_IPV4_B: return 4;
    default: return 0;
    }
}
