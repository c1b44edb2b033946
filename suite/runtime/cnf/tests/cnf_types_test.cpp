// Value types: converters, parse/toText/copy/advance through big-endian bytes, bit-field
// sequences, error codes and the scan quirks.
#include "kx_cnf_types.h"
#include "kx_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A cursor over a local array (the value operations never allocate).
struct Buf {
    // Backing storage that the cursor points into, so the vector must not be resized once the
    // cursor is set.
    std::vector<uint8_t> bytes;
    ByteCursor_C cur;
    // Sets data and pos to the first byte and size to n cast to 16 bits, so n must stay below
    // 65536; fillByte lets error tests spot any write (0xAA) and bit-field tests start from known
    // bits.
    explicit Buf(size_t n, uint8_t fillByte = 0) : bytes(n, fillByte)
    {
        cur.size = static_cast<uint16_t>(n);
        cur.data = bytes.data();
        cur.pos = bytes.data();
    }
    // Renders every byte as two upper-case hex digits, e.g. {0x0A, 0xFF} gives "0AFF", the form of
    // each expected-bytes string.
    std::string hex() const
    {
        std::string s;
        char b[3];
        for (uint8_t v : bytes) {
            std::snprintf(b, sizeof b, "%02X", v);
            s += b;
        }
        return s;
    }
};

// Range 0..7 with its bounds also given as text, checked against the raw field value.
const CnfRange_S kR0_7 = {0, 7, "0", "7"};
// Range in tenths for the one-decimal rows: raw -500..1200 matches the text bounds -50.0..120.0.
const CnfRange_S kRneg = {-500, 1200, "-50.0", "120.0"};
// Value list holding 0 and 3, closed by the KX_CNF_ENUM_END sentinel; parse tests expect 2 to be
// rejected against it.
const CnfEnum_S kList[] = {{0, "Off", "f"}, {3, "Three", "t"}, {KX_CNF_ENUM_END, nullptr, nullptr}};

TEST(CnfTypes, TableShape)
{
    // Expected size and signedness per row: 0xFFFF marks the variable-width rows PT_NONE and
    // PT_STRING, the bit-field rows report 0, and only the three PT_S16 rows are signed.
    struct { uint8_t row; uint16_t size; uint8_t isSigned; } rows[] = {
        {PT_NONE, 0xFFFF, 0}, {PT_BITS8, 0, 0}, {PT_BITS16, 0, 0}, {PT_U8, 1, 0}, {PT_U8_B, 1, 0},
        {PT_U8_D1, 1, 0}, {PT_U16, 2, 0}, {PT_U16_D1, 2, 0}, {PT_S16, 2, 1}, {PT_S16_D1, 2, 1},
        {PT_S16_D2, 2, 1}, {PT_U32, 4, 0}, {PT_U32_HEX, 4, 0}, {PT_VERSION, 4, 0}, {PT_IPV4, 4, 0},
        {PT_IPV4_B, 4, 0}, {PT_MAC_TAIL, 3, 0}, {PT_MAC, 6, 0}, {PT_BLOB32, 32, 0}, {PT_STRING, 0xFFFF, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(int(r.row));
        EXPECT_EQ(ParTypeTable[r.row].size, r.size);
        EXPECT_EQ(ParTypeTable[r.row].isSigned, r.isSigned);
        // Only PT_NONE has a null scan, so anything that picks a row must skip row 0 before
        // calling scan.
        EXPECT_EQ(ParTypeTable[r.row].scan == nullptr, r.row == PT_NONE);
    }
    // Rows 3/4 and 14/15 share their operations.
    EXPECT_EQ(ParTypeTable[PT_U8].parse, ParTypeTable[PT_U8_B].parse);
    EXPECT_EQ(ParTypeTable[PT_IPV4].toText, ParTypeTable[PT_IPV4_B].toText);
}

// parse text -> big-endian bytes -> toText, and copy of the parsed value gives the same bytes.
TEST(CnfTypes, ParseBytesAndTextRoundTrip)
{
    // One round trip: input text, the big-endian bytes parse must produce as hex, and the text
    // toText must give back, quoted for the dotted, colon-separated and string rows.
    struct Case {
        uint8_t row;
        const char *in;
        const char *bytes;
        const char *text;
    } cases[] = {
        {PT_U8, "200", "C8", "200"},
        {PT_U8_D1, "12.34", "7B", "12.3"},
        {PT_U8_D1, "25.5", "FF", "25.5"},
        {PT_U16, "65535", "FFFF", "65535"},
        {PT_U16, "258", "0102", "258"},
        {PT_U16_D1, "6553.5", "FFFF", "6553.5"},
        {PT_S16, "-2", "FFFE", "-2"},
        {PT_S16_D1, "-1.25", "FFF3", "-1.3"},
        {PT_S16_D1, "1.25", "000D", "1.3"},
        {PT_S16_D2, "-327.68", "8000", "-327.68"},
        {PT_S16_D2, "1.005", "0064", "1.00"},   // double arithmetic: 100.4999... + 0.5
        {PT_U32, "4294967295", "FFFFFFFF", "4294967295"},
        {PT_U32, "16909060", "01020304", "16909060"},
        {PT_U32_HEX, "DeadBeef", "DEADBEEF", "DEADBEEF"},
        {PT_U32_HEX, "0x1f", "0000001F", "0000001F"},
        {PT_VERSION, "1.2.3", "000F4A13", "\"001.002.003\""},
        {PT_IPV4, "10.1.2.3", "0A010203", "\"10.1.2.3\""},
        {PT_IPV4_B, "", "00000000", "\"0.0.0.0\""},
        {PT_MAC, "00:1a:2B:3c:4D:5e", "001A2B3C4D5E", "\"00:1A:2B:3C:4D:5E\""},
        {PT_MAC_TAIL, "aa:bb:cc:12:34:56", "123456", "\"02:4B:58:12:34:56\""},
        {PT_STRING, "abc", "61626300", "\"abc\""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " row " + std::to_string(c.row));
        const ParType_S &t = ParTypeTable[c.row];
        // The buffer is exactly as wide as the expected bytes (hex length / 2), so a parse that
        // fits also leaves the cursor at End.
        Buf b(std::strlen(c.bytes) / 2);
        // Mask, shift, range, list and flag are zero or null for these rows. Worked values:
        // "12.34" at one decimal becomes 123 = 0x7B; "-1.25" becomes -12.5 - 0.5 = -13 = 0xFFF3;
        // "1.2.3" becomes 1*1000000 + 2*1000 + 3 = 1002003 = 0x000F4A13.
        ASSERT_EQ(t.parse(b.cur, c.in, 0, 0, nullptr, nullptr, 0), 0);
        EXPECT_EQ(b.hex(), c.bytes);
        EXPECT_EQ(b.cur.pos, b.cur.End());

        b.cur.Rewind();
        char out[80];
        uint32_t room = sizeof out;
        // toText reads from the rewound cursor, returns the character count without the NUL and
        // lowers room by that count, e.g. 80 - 3 for "200".
        int32_t n = t.toText(b.cur, out, &room, 0, 0, 0);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_EQ(room, sizeof out - std::strlen(c.text));
        EXPECT_EQ(b.cur.pos, b.cur.End());

        b.cur.Rewind();
        // advance must step over exactly the bytes parse wrote, the same distance that toText
        // consumed.
        t.advance(b.cur, 0, 0);
        EXPECT_EQ(b.cur.pos, b.cur.End());

        // copy of the value read back from the bytes writes the same bytes again.
        if (c.row != PT_STRING) {
            // var holds the value as a host-order variable, the form copy reads through a pointer
            // to its source pointer.
            std::vector<uint8_t> var(32);
            const uint8_t *p = b.bytes.data();
            size_t w = b.bytes.size();
            // Two- and four-byte rows are numbers, so their big-endian bytes are decoded into a
            // native integer first; one-, three- and six-byte rows are copied as raw bytes.
            if (w == 2) { uint16_t v = kxGetBe16(p); std::memcpy(var.data(), &v, 2); }
            else if (w == 4) { uint32_t v = kxGetBe32(p); std::memcpy(var.data(), &v, 4); }
            else std::memcpy(var.data(), p, w);
            Buf b2(w);
            void *src = var.data();
            // copy must re-encode the native value big-endian and reproduce the original hex, e.g.
            // 258 held in host order is written as 01 02.
            t.copy(b2.cur, &src, 0, 0, 0);
            EXPECT_EQ(b2.hex(), c.bytes);
        }
    }
}

TEST(CnfTypes, ParseErrorCodesWriteNothing)
{
    struct Case {
        uint8_t row;
        const char *in;
        uint16_t mask;
        uint8_t shift;
        const CnfRange_S *range;
        const CnfEnum_S *list;
        size_t room;
        int32_t rc;
    } cases[] = {
        {PT_BITS8, "64", 0x3f, 0, nullptr, nullptr, 1, -ESRCH},      // wider than the field
        {PT_BITS8, "256", 0x3f, 0, nullptr, nullptr, 1, -ENOENT},    // not a byte
        {PT_BITS8, "5", 0x0e, 1, &kR0_7, nullptr, 1, 0},
        {PT_BITS8, "8", 0xff, 0, &kR0_7, nullptr, 1, -ESRCH},        // outside the range
        {PT_BITS16, "1", 0xffff, 40, nullptr, nullptr, 2, -ESRCH},   // shifted past the word: no room
        {PT_U8_D1, "25.55", 0, 0, nullptr, nullptr, 1, -ENOENT},     // 256 out of 0..255
        {PT_U8, "3", 0, 0, nullptr, kList, 1, 0},
        {PT_U8, "2", 0, 0, nullptr, kList, 1, -ESRCH},               // not in the list
        {PT_U8, "2", 0, 0, &kR0_7, kList, 1, 0},                     // a range makes the list irrelevant
        {PT_U16, "1", 0, 0, nullptr, nullptr, 1, -1},                // no room
        {PT_U32, "1", 0, 0, nullptr, nullptr, 3, -1},
        {PT_S16_D1, "-50.1", 0, 0, &kRneg, nullptr, 2, -ESRCH},      // -501 < -500
        {PT_S16_D1, "-50.0", 0, 0, &kRneg, nullptr, 2, 0},
        {PT_S16, "-1", 0, 0, &kRneg, nullptr, 2, 0},                 // signed compare for rows 8..10
        {PT_U16, "65535", 0, 0, &kRneg, nullptr, 2, -ESRCH},         // unsigned compare otherwise
        {PT_S16, "32768", 0, 0, nullptr, nullptr, 2, -ENOENT},
        {PT_IPV4, "1.2.3", 0, 0, nullptr, nullptr, 4, -ENOENT},
        {PT_VERSION, "1.2", 0, 0, nullptr, nullptr, 4, -ENOENT},
        {PT_MAC, "00:11:22:33:44", 0, 0, nullptr, nullptr, 6, -ENOENT},
        {PT_MAC_TAIL, "00:11:22:33:44:5g", 0, 0, nullptr, nullptr, 3, -ENOENT},
        {PT_BLOB32, "00", 0, 0, nullptr, nullptr, 32, -ENOENT},
        {PT_STRING, "abcd", 0, 0, nullptr, nullptr, 4, -1},          // NUL does not fit
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " row " + std::to_string(c.row));
        // The 0xAA fill makes any byte written before a failure show up in hex().
        Buf b(c.room, 0xAA);
        int32_t rc = ParTypeTable[c.row].parse(b.cur, c.in, c.mask, c.shift, c.range, c.list, 0);
        EXPECT_EQ(rc, c.rc);
        // On every failure parse must leave all bytes as filled and the cursor at Begin; success
        // cases only check the return code, not the bytes written.
        if (rc != 0) {
            EXPECT_EQ(b.hex(), std::string(c.room * 2, 'A'));
            EXPECT_EQ(b.cur.pos, b.cur.Begin());
        }
    }
}

TEST(CnfTypes, BitFieldSequences)
{
    // Three fields in one byte: the first two keep the cursor on the byte, the closing one
    // moves past it.
    struct Field { uint16_t mask; uint8_t shift; const char *text; size_t posAfter; };
    // The shift byte holds the shift count in its low bits, and bit 0x80 closes the field and
    // moves the cursor past the byte. Writing 1 at bit 7, 0 at bit 6 and 5 in the low six bits
    // gives 0x80 | 0x05 = 0x85.
    const Field bits8[] = {{0x80, 7, "1", 0}, {0x40, 6, "0", 0}, {0x3f, 0x80 | 0, "5", 1}};
    // Two bytes, so a close that stepped too far would show as offset 2; the 0x40 fill checks that
    // writing 0 clears a bit that was set.
    Buf b(2, 0x40);
    const ParType_S &t8 = ParTypeTable[PT_BITS8];
    for (auto &f : bits8) {
        ASSERT_EQ(t8.parse(b.cur, f.text, f.mask, f.shift, nullptr, nullptr, 0), 0);
        EXPECT_EQ(b.cur.Offset(), f.posAfter);
    }
    EXPECT_EQ(b.bytes[0], 0x85);

    // Read back in the same order; the advance flag closes a field too.
    b.cur.Rewind();
    const char *want[] = {"1", "0", "5"};
    for (int i = 0; i < 3; ++i) {
        char out[8];
        uint32_t room = sizeof out;
        // toText takes the same mask and shift as parse, and only the third field, which carries
        // 0x80, moves the cursor.
        t8.toText(b.cur, out, &room, bits8[i].mask, bits8[i].shift, 0);
        EXPECT_STREQ(out, want[i]);
        EXPECT_EQ(b.cur.Offset(), bits8[i].posAfter);
    }
    b.cur.Rewind();
    // With shift 7 and no 0x80 the cursor stays on the byte; setting the last argument to 1 moves
    // it past the byte instead.
    t8.advance(b.cur, 7, 0);
    EXPECT_EQ(b.cur.Offset(), 0);
    t8.advance(b.cur, 7, 1);
    EXPECT_EQ(b.cur.Offset(), 1);

    // 16-bit word: flag in bit 15, number in the low bits, big-endian on the wire.
    Buf w(2);
    const ParType_S &t16 = ParTypeTable[PT_BITS16];
    uint16_t flag = 1, number = 0x1234;
    void *src = &flag;
    // The flag 1 goes to bit 15 under mask 0x8000; with no close flag the cursor stays on the
    // word.
    t16.copy(w.cur, &src, 0x8000, 15, 0);
    EXPECT_EQ(w.cur.Offset(), 0);
    src = &number;
    // The number 0x1234 goes under mask 0x7fff and the last argument closes the field; the word
    // becomes 0x8000 | 0x1234 = 0x9234, written high byte first.
    t16.copy(w.cur, &src, 0x7fff, 0, 1);
    EXPECT_EQ(w.cur.Offset(), 2);
    EXPECT_EQ(w.hex(), "9234");
    w.cur.Rewind();
    char out[8];
    uint32_t room = sizeof out;
    // Reading the low field back gives 0x9234 & 0x7fff = 0x1234 = 4660; shift 0x80 means count 0
    // plus the close bit.
    t16.toText(w.cur, out, &room, 0x7fff, 0x80, 0);
    EXPECT_STREQ(out, "4660");

    // The shift byte's six bits allow counts past the word: such a field holds nothing, on
    // every machine alike.
    Buf full(2, 0xFF);
    room = sizeof out;
    // Shift 40 is past the 16-bit word, so reading 0xFFFF yields 0 rather than whatever the
    // machine does when shifting by more than the width.
    t16.toText(full.cur, out, &room, 0xffff, 40, 0);
    EXPECT_STREQ(out, "0");
    uint16_t five = 5;
    src = &five;
    // The write clears the masked high byte and sets nothing, because 5 shifted by 40 keeps no
    // bits: 0xFFFF becomes 0x00FF.
    t16.copy(full.cur, &src, 0xff00, 0x80 | 40, 0);
    EXPECT_EQ(full.hex(), "00FF");
}

TEST(CnfTypes, ToTextRoomRules)
{
    Buf blob(32, 0xAB);
    char out[80];
    uint32_t room = 67;
    // A 32-byte blob prints as 64 lower-case hex digits in quotes, 66 characters; with room 67 the
    // call fails, returns -1 and sets room to 0.
    EXPECT_EQ(ParTypeTable[PT_BLOB32].toText(blob.cur, out, &room, 0, 0, 0), -1);
    EXPECT_EQ(room, 0u);
    room = 68;
    // Room 68 succeeds: 66 is returned and room drops to 68 - 66 = 2.
    EXPECT_EQ(ParTypeTable[PT_BLOB32].toText(blob.cur, out, &room, 0, 0, 0), 66);
    EXPECT_EQ(room, 2u);
    std::string abs;
    for (int i = 0; i < 32; ++i)
        abs += "ab";
    EXPECT_EQ(std::string(out), "\"" + abs + "\"");

    // Strings need length + 4; a string without NUL inside the buffer is -ENOENT.
    Buf s(4);
    // Four bytes holding "abc" and its NUL.
    std::memcpy(s.bytes.data(), "abc", 4);
    room = 6;
    // Quoted "abc" is 5 characters, and length + 4 = 7 exceeds room 6, so the call fails, leaves
    // out empty and zeroes room.
    EXPECT_EQ(ParTypeTable[PT_STRING].toText(s.cur, out, &room, 0, 0, 0), -1);
    EXPECT_EQ(room, 0u);
    EXPECT_STREQ(out, "");
    Buf u(3, 'z');
    room = 80;
    // Three non-NUL bytes leave no terminator inside the buffer.
    EXPECT_EQ(ParTypeTable[PT_STRING].toText(u.cur, out, &room, 0, 0, 0), -ENOENT);
    ParTypeTable[PT_STRING].advance(u.cur, 0, 0);
    EXPECT_EQ(u.cur.pos, u.cur.End());   // never past the buffer

    // A plain number that does not fit sets room to 0.
    Buf n(2);
    kxPutBe16(n.bytes.data(), 12345);
    room = 5;
    // 12345 takes five characters plus one for the NUL, so room 5 is too small.
    EXPECT_EQ(ParTypeTable[PT_U16].toText(n.cur, out, &room, 0, 0, 0), -1);
    EXPECT_EQ(room, 0u);
}

TEST(CnfTypes, StringCopyAlwaysEndsInsideBuffer)
{
    struct Case { size_t size; const char *text; const char *bytes; };
    Case cases[] = {
        {5, "abc", "6162630000"},
        {3, "abc", "616200"},     // fits exactly: the NUL replaces the last byte
        {2, "abc", "0000"},       // does not fit: only the NUL
    };
    for (auto &c : cases) {
        Buf b(c.size);
        void *src = const_cast<char *>(c.text);
        // For strings the source pointer is the text itself. The buffers start zeroed, so the
        // bytes after the NUL read as 00.
        ParTypeTable[PT_STRING].copy(b.cur, &src, 0, 0, 0);
        EXPECT_EQ(b.hex(), c.bytes) << c.size;
    }
}

// scan writes exactly the variable's width: run on a big-endian target, a wider caller
// variable would show the value in the wrong half.
TEST(CnfTypes, ScanQuirks)
{
    // Each case gives the row, the text, and the value expected within the scan width, compared as
    // an unsigned host integer.
    struct Case { uint8_t row; const char *text; uint32_t want; };
    Case cases[] = {
        {PT_U16, "0x1F", 31},
        {PT_U16, "0X1F", 0},           // only a lower-case "0x" selects hexadecimal
        {PT_U16, "70000", 70000 & 0xFFFF},
        {PT_U8_B, "-1", 255},
        {PT_U8_D1, "12.5", 12},        // raw number, no scaling
        {PT_BITS8, "5", 5},            // no mask, no range
        {PT_BITS16, "0x10000", 0},
        {PT_S16_D1, "12.5", 12},
        {PT_S16, "-2", 0xFFFE},
        {PT_S16, "0x10", 0},           // decimal only
        {PT_IPV4, "10.1.2.3", 0x0A010203},
        {PT_IPV4, "300.1.1.1", 300},
        {PT_IPV4, "10.1.2", 10},
        {PT_IPV4, "-1.2.3.4", 0xFFFFFFFF},
        {PT_U32, "0xDEADBEEF", 0xDEADBEEF},
        {PT_U32, "3000000000", 3000000000u},   // the same on 32- and 64-bit hosts
        {PT_U32, "-1", 0xFFFFFFFF},
        {PT_U32_HEX, "abc", 0},
        {PT_VERSION, "", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " row " + std::to_string(c.row));
        // ParScanWidth gives how many bytes scan writes for the row; the read below treats any
        // width other than 1 or 2 as 4.
        uint8_t w = ParScanWidth(c.row);
        uint8_t guard[8];
        std::memset(guard, 0xEE, sizeof guard);
        // The destination starts two bytes into an 0xEE-filled guard, so a write before it or past
        // its width changes a guard byte.
        void *dest = guard + 2;
        ParTypeTable[c.row].scan(c.text, &dest);
        // The value is read back in host byte order with memcpy, matching a native variable; e.g.
        // "70000" at width 2 keeps 70000 & 0xFFFF = 4464.
        uint32_t got = w == 1 ? guard[2] : w == 2 ? [&] { uint16_t v; std::memcpy(&v, guard + 2, 2); return uint32_t(v); }()
                                                  : [&] { uint32_t v; std::memcpy(&v, guard + 2, 4); return v; }();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(guard[1], 0xEE);
        EXPECT_EQ(guard[2 + w], 0xEE);   // nothing beyond the item's width
    }

    KxLogCapture cap;
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    void *dest = mac;
    // The test expects the MAC scan to log "NotImplemented." and leave the six bytes as they were.
    ParTypeTable[PT_MAC].scan("00:00:00:00:00:00", &dest);
    EXPECT_EQ(cap.text, "NotImplemented.");
    EXPECT_EQ(mac[0], 1);
}

TEST(CnfTypes, NumberConverters)
{
    // Each case gives the text, base, expected return and value, and the value is checked only on
    // success. Text after the digits is accepted ("12abc" gives 12), while empty, non-numeric,
    // negative or over-255 input returns -1.
    struct U8 { const char *t; int base; int rc; uint8_t v; } u8s[] = {
        {"255", 10, 0, 255}, {"256", 10, -1, 0}, {"ff", 16, 0, 255}, {"0x1f", 16, 0, 31},
        {"", 10, -1, 0}, {"x", 10, -1, 0}, {"12abc", 10, 0, 12}, {"-1", 10, -1, 0},
    };
    for (auto &c : u8s) {
        uint8_t v = 0;
        EXPECT_EQ(Str_to_u8_base(c.t, &v, c.base), c.rc) << c.t;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.v) << c.t;
        }
    }
    // In base 16 the 16-bit pattern is taken as signed, so "ffff" gives -1 and "8000" gives
    // -32768, while "1ffff" and "ffffffff" do not fit 16 bits.
    struct S16 { const char *t; int base; int rc; int16_t v; } s16s[] = {
        {"-32768", 10, 0, -32768}, {"32768", 10, -1, 0}, {"ffff", 16, 0, -1}, {"-1", 16, 0, -1},
        {"1ffff", 16, -1, 0}, {"ffffffff", 16, -1, 0}, {"8000", 16, 0, -32768},
    };
    for (auto &c : s16s) {
        int16_t v = 0;
        EXPECT_EQ(Str_to_s16_base(c.t, &v, c.base), c.rc) << c.t;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.v) << c.t;
        }
    }
    // Str_to_u32_base accepts a leading minus and wraps ("-1" gives 0xFFFFFFFF) but rejects
    // "-4294967296"; Str_to_s32_base stores into a uint32_t, so -2147483648 reads back as
    // 0x80000000.
    struct U32 { const char *t; int base; bool isSigned; int rc; uint32_t v; } u32s[] = {
        {"4294967295", 10, false, 0, 0xFFFFFFFF}, {"4294967296", 10, false, -1, 0},
        {"-1", 10, false, 0, 0xFFFFFFFF}, {"-4294967296", 10, false, -1, 0},
        {"2147483647", 10, true, 0, 0x7FFFFFFF}, {"2147483648", 10, true, -1, 0},
        {"-2147483648", 10, true, 0, 0x80000000}, {"80000000", 16, true, 0, 0x80000000},
        {"100000000", 16, true, -1, 0}, {"zz", 16, true, -1, 0},
    };
    for (auto &c : u32s) {
        uint32_t v = 0;
        EXPECT_EQ(c.isSigned ? Str_to_s32_base(c.t, &v, c.base) : Str_to_u32_base(c.t, &v, c.base), c.rc) << c.t;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.v) << c.t;
        }
    }
    // The text is scaled by 10^dec and rounded half away from zero before the range check; e.g.
    // "6553.5" at one decimal is 65535, which fits uint16_t but not int16_t. The unsigned form
    // rejects a negative value unless it rounds to 0.
    struct Fx { const char *t; uint8_t dec; int rcU16; uint16_t u16; int rcS16; int16_t s16; } fx[] = {
        {"1.005", 2, 0, 100, 0, 100},   // 100.49999... + 0.5 truncates to 100
        {"-1.25", 1, -1, 0, 0, -13},     // -12.5 - 0.5 = -13
        {"-0.04", 1, 0, 0, 0, 0},        // -0.4 + 0.5 truncates to 0
        {"6553.5", 1, 0, 65535, -1, 0},
        {"3276.7", 1, 0, 32767, 0, 32767},
        {"nan", 1, -1, 0, -1, 0},
        {"inf", 1, -1, 0, -1, 0},
        {"abc", 1, -1, 0, -1, 0},
        {"1e-400", 1, -1, 0, -1, 0},     // range error
    };
    for (auto &c : fx) {
        uint16_t u = 0;
        int16_t s = 0;
        EXPECT_EQ(Str_to_u16_fixed(c.t, &u, c.dec), c.rcU16) << c.t;
        if (c.rcU16 == 0) {
            EXPECT_EQ(u, c.u16) << c.t;
        }
        EXPECT_EQ(Str_to_s16_fixed(c.t, &s, c.dec), c.rcS16) << c.t;
        if (c.rcS16 == 0) {
            EXPECT_EQ(s, c.s16) << c.t;
        }
    }
    // Only lower-case "yes" and "no", plus "1" and "0", are accepted; on failure the output keeps
    // its prior value of 9.
    struct Yn { const char *t; int rc; uint8_t v; } yn[] = {
        {"yes", 0, 1}, {"no", 0, 0}, {"1", 0, 1}, {"0", 0, 0}, {"2", -1, 0}, {"Yes", -1, 0},
    };
    for (auto &c : yn) {
        uint8_t v = 9;
        EXPECT_EQ(Str_to_yesno(c.t, &v), c.rc) << c.t;
        EXPECT_EQ(v, c.rc == 0 ? c.v : 9) << c.t;
    }
    uint32_t ver = 0;
    // major.minor.patch becomes major*1000000 + minor*1000 + patch: 12*1000000 + 345*1000 + 6 =
    // 12345006. Two parts are rejected with -1.
    EXPECT_EQ(Str_to_version("12.345.6", &ver), 0);
    EXPECT_EQ(ver, 12345006u);
    EXPECT_EQ(Str_to_version("1.2", &ver), -1);
}

TEST(CnfTypes, AddressAndTextConverters)
{
    uint32_t a = 0;
    EXPECT_EQ(Str_to_ipv4("192.168.0.1", &a), 0);
    EXPECT_EQ(a, 0xC0A80001u);
    EXPECT_EQ(Str_to_ipv4("256.1.1.1", &a), -ENOENT);

    // Prefix lengths 7 and 33 fail with -ESRCH after txt is already filled; a missing "/" gives -1
    // with txt left empty; a malformed address gives -ENOENT.
    struct Pfx { const char *t; int rc; const char *addr; uint8_t prefix; } pfx[] = {
        {"1.2.3.4/24", 0, "1.2.3.4", 24}, {"1.2.3.4/7", -ESRCH, "1.2.3.4", 0},
        {"1.2.3.4/33", -ESRCH, "1.2.3.4", 0}, {"1.2.3.4", -1, "", 0},
        {"1.2.3/24", -ENOENT, "", 0}, {"1.2.3.4.5.6.7.8/24", -ENOENT, "", 0},
    };
    for (auto &c : pfx) {
        char txt[16] = "";
        uint8_t p = 0;
        uint32_t addr = 0;
        EXPECT_EQ(Str_to_ip_prefix(c.t, txt, &p, &addr), c.rc) << c.t;
        EXPECT_STREQ(txt, c.addr) << c.t;
        if (c.rc == 0) {
            EXPECT_EQ(p, c.prefix);
            EXPECT_EQ(addr, 0x01020304u);
        }
    }

    // Six two-digit hex octets joined by ":" are accepted in any letter case. A short last octet
    // gives -1, while spaces, other separators or non-hex digits give -ENOENT. The text output may
    // be null.
    struct Mac { const char *t; int rc; } macs[] = {
        {"0a:BB:cC:01:23:45", 0}, {"0a:bb:cc:01:23:4", -1}, {"a:bb:cc:01:23:45 ", -ENOENT},
        {"0a-bb-cc-01-23-45", -ENOENT}, {"0a:bb:cc:01:23:4g", -ENOENT}, {" a:bb:cc:01:23:45", -ENOENT},
    };
    for (auto &c : macs) {
        uint8_t out[6] = {0};
        EXPECT_EQ(Str_to_mac(c.t, nullptr, out), c.rc) << c.t;
    }
    uint8_t m[6];
    char mt[18];
    // When given, the text output receives the input as written, with its letter case kept.
    ASSERT_EQ(Str_to_mac("0a:BB:cC:01:23:45", mt, m), 0);
    EXPECT_STREQ(mt, "0a:BB:cC:01:23:45");
    EXPECT_EQ(m[1], 0xBB);

    uint8_t d = 7;
    // Hex_digit zeroes its output on a non-hex character and returns -1.
    EXPECT_EQ(Hex_digit('G', &d), -1);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(Hex_digit('f', &d), 0);
    EXPECT_EQ(d, 15);

    uint8_t blob[32];
    std::string hex64;
    for (int i = 0; i < 32; ++i) hex64 += "0F";
    EXPECT_EQ(Str_to_blob32(hex64.c_str(), blob), 0);
    EXPECT_EQ(blob[31], 0x0F);
    // 63 digits are too short and give -1; a non-hex character at index 10 gives -ENOENT.
    EXPECT_EQ(Str_to_blob32(hex64.substr(1).c_str(), blob), -1);
    hex64[10] = 'x';
    EXPECT_EQ(Str_to_blob32(hex64.c_str(), blob), -ENOENT);

    char out[8];
    std::memset(out, '#', sizeof out);
    // Copies exactly the given count without a NUL, so the next byte stays '#'; a longer text
    // returns -1, and a tab or DEL returns -ENOENT.
    EXPECT_EQ(Str_copy_printable("abc", out, 3), 0);
    EXPECT_EQ(std::string(out, 4), "abc#");   // no NUL
    EXPECT_EQ(Str_copy_printable("abcd", out, 3), -1);
    EXPECT_EQ(Str_copy_printable("a\tb", out, 3), -ENOENT);
    EXPECT_EQ(Str_copy_printable("a\x7f", out, 3), -ENOENT);
}

TEST(CnfTypes, MacRecord)
{
    MacRec_S r;
    Mac_init(&r);
    EXPECT_STREQ(r.text, "");
    const uint8_t tail[3] = {0x12, 0x34, 0x56};
    // The address is built from the maker prefix plus the three tail bytes, and its text is
    // lower-case.
    Mac_from_tail(&r, tail);
    EXPECT_STREQ(r.text, "02:4b:58:12:34:56");
    // The tail bytes read as a 24-bit big-endian value: 12 34 56 gives 0x123456.
    EXPECT_EQ(Mac_tail_u24(&r), 0x123456u);
    // This is the inverse of the line above: 0xABCDEF fills the tail as ab:cd:ef.
    Mac_from_u24(&r, 0xABCDEF);
    EXPECT_STREQ(r.text, "02:4b:58:ab:cd:ef");
    // The tail is given as three octets of text; the first address byte still comes from
    // KX_MAC_MAKER_PREFIX and the last is the third octet.
    EXPECT_EQ(Mac_from_tail_text(&r, "01:02:03"), 0);
    EXPECT_EQ(r.addr[0], KX_MAC_MAKER_PREFIX[0]);
    EXPECT_EQ(r.addr[5], 3);
    EXPECT_EQ(Mac_from_tail_text(&r, "01:02"), -1);
    EXPECT_EQ(Mac_from_text(&r, "zz:02:03:04:05:06"), -1);

    const uint8_t bcast[3] = {0xFF, 0xFF, 0xFF};
    std::strcpy(r.text, "kept");
    // An all-0xFF tail turns the whole address into FF bytes and leaves text untouched; a normal
    // tail restores the prefix.
    Mac_set_tail(&r, bcast);
    EXPECT_STREQ(r.text, "kept");
    for (uint8_t b : r.addr) EXPECT_EQ(b, 0xFF);
    Mac_set_tail(&r, tail);
    EXPECT_EQ(r.addr[0], KX_MAC_MAKER_PREFIX[0]);
    const uint8_t six[6] = {0xA0, 1, 2, 3, 4, 5};
    Mac_from_bytes(&r, six);
    EXPECT_STREQ(r.text, "a0:01:02:03:04:05");
}

} // namespace
