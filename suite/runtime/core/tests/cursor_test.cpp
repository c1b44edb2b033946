// Byte cursor: exact bytes of every ordered get/put, checked byte runs, positioning.
#include "kx_cursor.h"
#include "kx_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Each test gets a freshly set up pool and fails at teardown if any block is still held, so every
// cursor a test creates must be freed.
class Cursor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kxDBufSetup(), 0); }
    void TearDown() override
    {
        EXPECT_EQ(kxDBufCount(), 0) << "a test left a block held";
        kxDBufCleanup(0);
    }
    // Copies only the bytes from data up to pos, the part written so far.
    static std::vector<uint8_t> bytes(const ByteCursor_C &c) { return {c.data, c.pos}; }
};
} // namespace

TEST_F(Cursor, WritesProduceExactBytesOnAnyHost)
{
    struct Case {
        const char *what;
        void (*put)(ByteCursor_C &);
        std::vector<uint8_t> want;
    } cases[] = {
        {"u8", [](ByteCursor_C &c) { c.Put_u8(0xAB); }, {0xAB}},
        {"byte keeps low 8 bits", [](ByteCursor_C &c) { c.Put_byte(0x1FE); }, {0xFE}},
        {"u16", [](ByteCursor_C &c) { c.Put_u16(0x1234); }, {0x12, 0x34}},
        {"u16le", [](ByteCursor_C &c) { c.Put_u16le(0x1234); }, {0x34, 0x12}},
        {"u32", [](ByteCursor_C &c) { c.Put_u32(0x89ABCDEF); }, {0x89, 0xAB, 0xCD, 0xEF}},
        {"ip", [](ByteCursor_C &c) { c.Put_ip(0x0A00002A); }, {10, 0, 0, 42}},
        {"raw", [](ByteCursor_C &c) { c.Put_raw("\x01\x02\x03", 3); }, {1, 2, 3}},
        {"block", [](ByteCursor_C &c) { c.Put_block("\xFF", 1); }, {0xFF}},
        {"str", [](ByteCursor_C &c) { c.Put_str("ab"); }, {'a', 'b'}},
    };
    // Each case writes into a new 16-byte cursor. u16, u32 and ip come out most significant byte
    // first and u16le least significant first, so the expected bytes hold on any host.
    for (auto &c : cases) {
        ByteCursor_C cur(16);
        c.put(cur);
        EXPECT_EQ(bytes(cur), c.want) << c.what;
        cur.Free();
    }
}

TEST_F(Cursor, ReadsDecodeExplicitOrder)
{
    // 34 12 reads as little-endian 0x1234, 89 AB CD EF as a big-endian u32, and 80 and 01 as
    // single bytes; after Seek(6), 80 01 reads again as big-endian 0x8001, and the last four bytes
    // give 0xC0A80102.
    const uint8_t raw[] = {0x34, 0x12, 0x89, 0xAB, 0xCD, 0xEF, 0x80, 0x01, 0xC0, 0xA8, 0x01, 0x02};
    ByteCursor_C c(sizeof raw);
    c.Put_raw(raw, sizeof raw);
    // Put_raw left the position at the end, so it must go back to the start before reading.
    c.Rewind();
    EXPECT_EQ(c.Get_u16le(), 0x1234);
    EXPECT_EQ(c.Get_u32(), 0x89ABCDEFu);
    EXPECT_EQ(c.Get_u8(), 0x80);   // no sign extension
    EXPECT_EQ(c.Get_u8(), 0x01);
    c.Seek(6);
    EXPECT_EQ(c.Get_u16(), 0x8001);
    EXPECT_EQ(c.Get_ip(), 0xC0A80102u);
    EXPECT_EQ(c.Offset(), sizeof raw);
    c.Free();
}

TEST_F(Cursor, ByteOrderFunctionsAreDefinedByMeaning)
{
    // Checked through memory: the high byte must sit at the lowest address whatever the host order
    // is.
    uint16_t n16 = Hton_u16(0x1234);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&n16);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(Ntoh_u16(n16), 0x1234);
    uint32_t n32 = Hton_u32(0x01020304);
    b = reinterpret_cast<const uint8_t *>(&n32);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(Ntoh_u32(n32), 0x01020304u);
    uint16_t le = Host_to_le_u16(0x1234);
    b = reinterpret_cast<const uint8_t *>(&le);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(Le_to_host_u16(le), 0x1234);
}

TEST_F(Cursor, CheckedByteRunsRefuseOverflowWithError1044)
{
    KxLogCapture cap;
    ByteCursor_C c(10);
    // Size 10 and position 6 leave 4 bytes of room.
    c.Seek(6);
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    // Five bytes do not fit, so nothing is written and the position stays at 6; info1 is (count <<
    // 16) | size = 0x0005000A and info2 is 2.
    c.Put_bytes(src, 5);
    EXPECT_EQ(c.Offset(), 6);
    EXPECT_EQ(cap.text, "Error No:1044, 0005000A,00000002");
    cap.clear();
    // Exactly the 4 remaining bytes are accepted and move the position to End.
    c.Put_bytes(src, 4);
    EXPECT_EQ(c.PosPtr(), c.End());
    EXPECT_EQ(cap.text, "");
    // An empty string needs no room, so it passes even at the end, while "x" is refused with count
    // 1.
    c.Put_str("");
    EXPECT_EQ(cap.text, "");
    c.Put_str("x");
    EXPECT_EQ(cap.text, "Error No:1044, 0001000A,00000002");

    ByteCursor_C small(3);
    c.Rewind();
    small.Put_str("abc");
    DBuf asBuf = small.AsDBuf();
    // Copies the 3 bytes of small's block to the rewound start of c.
    c.Put_buf(asBuf);
    EXPECT_EQ(c.Offset(), 3);
    EXPECT_EQ(c.data[2], 'c');
    small.Free();
    c.Free();
}

TEST_F(Cursor, PrintfNeverWritesPastItsBlock)
{
    KxLogCapture cap;
    // A 7-byte request takes an 8-byte block; the guard byte after the request must survive.
    ByteCursor_C c(7);
    // Index 7 lies inside the 8-byte block but past the cursor's size of 7, so it acts as a guard.
    c.data[7] = 0x5A;
    c.Printf("%s", "abc");
    EXPECT_EQ(c.Used(), 3);
    EXPECT_EQ(cap.text, "");
    // "12345-long text" is 15 bytes (0x000F), more than the size of 7, so the log shows 000F0007
    // with info2 1; the guard byte and the earlier "abc" must survive.
    c.Printf("%d-%s", 12345, "long text");
    EXPECT_EQ(c.data[7], 0x5A);
    EXPECT_LE(c.Used(), 7);
    EXPECT_EQ(cap.text, "Error No:1044, 000F0007,00000001");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c.data), 3), "abc");
    c.Free();
}

TEST_F(Cursor, PositioningAndBlockManagement)
{
    ByteCursor_C c(100);
    EXPECT_EQ(c.PosPtr(), c.Begin());
    c.Skip(3);
    c.Back(10);   // never before the start
    EXPECT_EQ(c.Offset(), 0);
    // Seek(50) then Back(20) leaves the position at 30.
    c.Seek(50);
    c.Back(20);
    EXPECT_EQ(c.Used(), 30);
    c.SeekEnd();
    EXPECT_EQ(c.Cur(), c.End());

    c.Rewind();
    c.Put_str("1234567");
    // Trim cuts the size to the 7 bytes written, while the pool keeps the even block of 8.
    c.Trim();
    EXPECT_EQ(c.Size(), 7);
    EXPECT_EQ(kxDBufSizeAt(0), 8);

    // A cursor over a DBuf writes into the same block.
    DBuf d = c.AsDBuf();
    ByteCursor_C view(d);
    view.Put_u8('X');
    EXPECT_EQ(c.data[0], 'X');

    ByteCursor_C text;
    // Create_text sizes the block to the text without its terminator: Size is 5 for "hello".
    text.Create_text("hello");
    EXPECT_EQ(text.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text.data), 5), "hello");
    text.Free();
    c.Free();
    // Clear empties the record after Free, so IsNull holds and PosPtr is null.
    c.Clear();
    EXPECT_TRUE(c.IsNull());
    EXPECT_EQ(c.PosPtr(), nullptr);
}

TEST_F(Cursor, FailedAllocationGivesEmptyCursor)
{
    KxLogCapture cap;
    // With the two large blocks held, 2000 bytes cannot be had, so the constructor leaves data and
    // position null and logs error 1006.
    uint8_t *big = kxDBufAlloc(65534);
    uint8_t *big2 = kxDBufAlloc(65000);
    ByteCursor_C c(2000);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_TRUE(c.IsNull());
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.PosPtr(), nullptr);
    EXPECT_NE(cap.text.find("Error No:1006"), std::string::npos);
    kxDBufFree(big);
    kxDBufFree(big2);
}

TEST_F(Cursor, WritesWithoutRoomOrPositionAreRefused)
{
    KxLogCapture cap;
    // A text longer than any block: no block shorter than the text, nothing written.
    uint8_t *guard = kxDBufAlloc(2);
    std::string huge(70000, 'x');
    ByteCursor_C t;
    t.Create_text(huge.c_str());
    EXPECT_TRUE(t.IsNull());
    EXPECT_EQ(t.PosPtr(), nullptr);
    EXPECT_EQ(kxDBufCount(), 1);
    EXPECT_NE(cap.text.find("Error No:1006"), std::string::npos);
    // A block taken after the refusal is filled with 0x5A; repeating the refused Create_text must
    // leave all 100 of its bytes as they are.
    uint8_t *after = kxDBufAlloc(100);
    ASSERT_NE(after, nullptr);
    for (int i = 0; i < 100; i++)
        after[i] = 0x5A;
    t.Create_text(huge.c_str());
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(after[i], 0x5A) << "byte " << i << " of a neighbouring block";

    // Formatted text needs a position: a cursor whose block was taken with Alloc has none yet.
    struct Case {
        const char *what;
        bool withBlock;
        const char *text;
        std::string log;
    } cases[] = {
        {"empty cursor, empty text", false, "", ""},
        {"empty cursor, text", false, "ab", "Error No:1044, 00020000,00000001"},
        {"block but no position", true, "abc", "Error No:1044, 00030008,00000001"},
    };
    // PosPtr stays null in each case. info1 is (text length << 16) | size: 0x00020000 for "ab" on
    // an empty cursor and 0x00030008 for "abc" on an 8-byte block; an empty text logs nothing.
    for (auto &c : cases) {
        ByteCursor_C p;
        if (c.withBlock)
            p.Alloc(8);
        cap.clear();
        p.Printf("%s", c.text);
        EXPECT_EQ(p.PosPtr(), nullptr) << c.what;
        EXPECT_EQ(cap.text, c.log) << c.what;
        p.Free();
    }
    kxDBufFree(after);
    kxDBufFree(guard);
}
