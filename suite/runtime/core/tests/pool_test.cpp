// Buffer pool: first-fit placement against a reference model, misuse reports, leak report.
#include "kx_context.h"
#include "kx_cursor.h"
#include "kx_dbuf.h"
#include "kx_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// Each test gets a freshly set up pool, cleaned up afterwards with argument 0; base is the pool's
// first byte, and off turns a block pointer into its offset from that byte.
class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kxDBufSetup(), 0); }
    void TearDown() override { kxDBufCleanup(0); }
    uint8_t *base() const { return kxCtx().poolBase; }
    uint32_t off(const uint8_t *p) const { return static_cast<uint32_t>(p - base()); }
    // Builds the exact text the pool logs for an error: the number in decimal, then both info
    // words as eight upper-case hex digits.
    static std::string err(unsigned num, uint32_t i1, uint32_t i2)
    {
        char b[64];
        std::snprintf(b, sizeof b, "Error No:%u, %08lX,%08lX", num, static_cast<unsigned long>(i1),
                      static_cast<unsigned long>(i2));
        return b;
    }
};

// The same first-fit rule, written plainly: blocks kept as (offset, size) sorted by offset.
struct RefPool {
    // Held blocks as (offset, size) pairs, kept sorted by offset so the gaps can be walked in
    // order.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    // Returns the offset of the new block or -1. With 256 blocks already held it refuses,
    // otherwise it walks the gaps from offset 0 and takes the first one strictly larger than the
    // even size.
    long alloc(uint32_t n)
    {
        // Rounds up to even: 7 gives 8, and 8 stays 8.
        uint32_t s = (n + 1) & ~1u;
        if (blocks.size() >= 256)
            return -1;
        uint32_t end = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            // A gap of exactly s is passed over; only a strictly larger gap takes the block.
            if (blocks[i].first - end > s) {
                blocks.insert(blocks.begin() + static_cast<long>(i), {end, s});
                return end;
            }
            end = blocks[i].first + blocks[i].second;
        }
        // The tail after the last block follows the same strictly-larger rule.
        if (KX_DBUF_POOL_SIZE - end > s) {
            blocks.push_back({end, s});
            return end;
        }
        return -1;
    }
    // The largest gap between blocks or after the last one.
    uint32_t largestRun() const
    {
        uint32_t end = 0, largest = 0;
        for (const auto &b : blocks) {
            largest = std::max(largest, b.first - end);
            end = b.first + b.second;
        }
        return std::max(largest, KX_DBUF_POOL_SIZE - end);
    }
    // Removes the block that starts exactly at off; false means the real pool handed out an offset
    // the model never gave.
    bool free(uint32_t off)
    {
        for (size_t i = 0; i < blocks.size(); i++)
            if (blocks[i].first == off) {
                blocks.erase(blocks.begin() + static_cast<long>(i));
                return true;
            }
        return false;
    }
};

// Walks the pool's table: at most 256 entries, offsets ascending with no overlap, each size even
// and at least 2, and the last block ending inside the pool.
void checkInvariants()
{
    uint16_t n = kxDBufCount();
    ASSERT_LE(n, 256);
    uint32_t end = 0;
    for (uint16_t i = 0; i < n; i++) {
        ASSERT_GE(kxDBufOffsetAt(i), end) << "overlap or unsorted at " << i;
        ASSERT_EQ(kxDBufSizeAt(i) % 2, 0);
        ASSERT_GE(kxDBufSizeAt(i), 2);
        end = kxDBufOffsetAt(i) + kxDBufSizeAt(i);
    }
    ASSERT_LE(end, KX_DBUF_POOL_SIZE);
}

} // namespace

TEST_F(Pool, RandomSequencesMatchFirstFitModel)
{
    KxLogCapture quiet;
    // A fixed seed makes each failing sequence repeatable.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; round++) {
        RefPool ref;
        std::vector<uint8_t *> held;
        for (int step = 0; step < 2000; step++) {
            // About 55% of steps allocate, and a step must allocate when nothing is held.
            bool doAlloc = held.empty() || (rng() % 100) < 55;
            if (doAlloc) {
                // Odd rounds draw 1 to 3000 bytes and even rounds 1 to 200, giving a mix of large
                // and small blocks.
                uint32_t n = 1 + rng() % (round % 2 ? 3000 : 200);
                long want = ref.alloc(n);
                uint8_t *p = kxDBufAlloc(static_cast<uint16_t>(n));
                if (want < 0) {
                    ASSERT_EQ(p, nullptr);
                } else {
                    ASSERT_NE(p, nullptr);
                    // The real pool must choose the very offset that the model chose.
                    ASSERT_EQ(off(p), static_cast<uint32_t>(want));
                    held.push_back(p);
                }
            } else {
                size_t k = rng() % held.size();
                // The model frees first and must find the block; kxDBufFree returns its argument
                // when the free succeeds.
                ASSERT_TRUE(ref.free(off(held[k])));
                ASSERT_EQ(kxDBufFree(held[k]), held[k]);
                held.erase(held.begin() + static_cast<long>(k));
            }
            ASSERT_NO_FATAL_FAILURE(checkInvariants());
            ASSERT_EQ(kxDBufCount(), ref.blocks.size());
            // After each step the block count and the largest free run must match the model.
            ASSERT_EQ(kxDBufLargestRun(), ref.largestRun());
        }
        for (auto p : held)
            kxDBufFree(p);
        ASSERT_EQ(kxDBufCount(), 0);
    }
}

TEST_F(Pool, PlacementRules)
{
    // Blocks are packed from offset 0: a at 0 and b at 10.
    uint8_t *a = kxDBufAlloc(10);
    uint8_t *b = kxDBufAlloc(10);
    EXPECT_EQ(off(a), 0u);
    EXPECT_EQ(off(b), 10u);
    kxDBufFree(a);
    uint8_t *c = kxDBufAlloc(10);   // a gap of exactly 10 is passed over
    EXPECT_EQ(off(c), 20u);
    uint8_t *d = kxDBufAlloc(8);    // a strictly larger gap is used
    EXPECT_EQ(off(d), 0u);
    uint8_t *e = kxDBufAlloc(1);    // odd sizes take the even block
    // d sits at 0 with size 8, leaving a 2-byte gap before b that a 2-byte block may not take, so
    // e goes after c at 30 and is fourth in offset order (index 3).
    EXPECT_EQ(kxDBufSizeAt(3), 2);
    EXPECT_EQ(off(e), 30u);
    // A request for zero bytes is refused.
    EXPECT_EQ(kxDBufAlloc(0), nullptr);
    DBuf one{};
    // The record reports the 1 byte asked for, although the pool block is rounded up to even.
    one.Alloc(1);
    EXPECT_EQ(one.Size(), 1);
    for (auto p : {b, c, d, e, one.data})
        kxDBufFree(p);
}

TEST_F(Pool, FullTableAndFullTailReportAfterLeakReport)
{
    KxLogCapture cap;
    std::vector<uint8_t *> held;
    // 256 blocks of 2 bytes fill the table.
    for (int i = 0; i < 256; i++)
        held.push_back(kxDBufAlloc(2));
    cap.clear();
    // The 257th request is refused; the log holds a leak report of the 256 blocks and then error
    // 1006 with info1 (4 << 16) | 256 = 0x00040100 and info2 0.
    EXPECT_EQ(kxDBufAlloc(4), nullptr);
    EXPECT_EQ(kxDBufCount(), 256);
    EXPECT_NE(cap.text.find("\r\n256 objects remaining!"), std::string::npos);
    EXPECT_NE(cap.text.find(err(1006, (4u << 16) | 256u, 0)), std::string::npos);
    // The error line is the last text logged, after the report.
    EXPECT_EQ(cap.text.find("Error No"), cap.text.size() - err(1006, (4u << 16) | 256u, 0).size());
    for (auto p : held)
        kxDBufFree(p);

    // A request larger than the tail: info2 carries the tail bytes left.
    uint8_t *big = kxDBufAlloc(65534);
    uint8_t *big2 = kxDBufAlloc(65000);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big2, nullptr);
    cap.clear();
    // tail is what remains after the two large blocks; asking for exactly that is refused because
    // the tail must be strictly larger. info1 is (tail << 16) | 2, with 2 the blocks held, and
    // info2 is tail.
    uint32_t tail = KX_DBUF_POOL_SIZE - 65534 - 65000;
    EXPECT_EQ(kxDBufAlloc(static_cast<uint16_t>(tail)), nullptr);   // an exact fit is refused too
    EXPECT_NE(cap.text.find(err(1006, (tail << 16) | 2u, tail)), std::string::npos);
    kxDBufFree(big);
    kxDBufFree(big2);
}

// The reserve that queues filled by peers leave: free table entries and one free run large
// enough, wherever it lies.
TEST_F(Pool, ReserveIsFreeEntriesAndOneLargeEnoughRun)
{
    // most is the block count that still keeps the reserve; room is the byte total that leaves a
    // tail of exactly the reserve.
    const uint16_t most = KX_DBUF_MAX_BLOCKS - KX_DBUF_RESERVE_BLOCKS;
    const uint32_t room = KX_DBUF_POOL_SIZE - KX_DBUF_RESERVE_BYTES;
    // With most + 1 blocks the entries run short; a tail of exactly the reserve is too small; a
    // freed leading block of reserve + 2 bytes is enough; two freed 0x8000 runs split by 2-byte
    // blocks are not merged.
    struct Case {
        const char *what;
        std::vector<uint32_t> sizes;    // blocks taken in order
        std::vector<size_t> freed;      // then freed, by their place in sizes
        bool kept;
    } cases[] = {
        {"empty pool", {}, {}, true},
        {"most blocks held", std::vector<uint32_t>(most, 2), {}, true},
        {"one block more", std::vector<uint32_t>(most + 1, 2), {}, false},
        {"tail larger than the reserve", {0x8000, room - 0x8000 - 2}, {}, true},
        {"tail of exactly the reserve", {0x8000, room - 0x8000}, {}, false},
        {"large run in a gap, small tail", {KX_DBUF_RESERVE_BYTES + 2, 0x8000, room - 0x8000 - 12}, {0}, true},
        {"runs that are large only together", {0x8000, 2, 0x8000, 2, 0x8000, 2}, {0, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t *> held;
        for (uint32_t n : c.sizes) {
            held.push_back(kxDBufAlloc(static_cast<uint16_t>(n)));
            ASSERT_NE(held.back(), nullptr);
        }
        for (size_t i : c.freed) {
            kxDBufFree(held[i]);
            held[i] = nullptr;
        }
        // The message shows the count and the largest run, the two values the reserve depends on.
        EXPECT_EQ(kxDBufReserveKept(), c.kept) << "blocks " << kxDBufCount() << " run " << kxDBufLargestRun();
        // The block the kept reserve promises can be had.
        if (c.kept) {
            uint8_t *p = kxDBufAlloc(KX_DBUF_RESERVE_BYTES);
            EXPECT_NE(p, nullptr);
            kxDBufFree(p);
        }
        for (uint8_t *p : held)
            kxDBufFree(p);
        ASSERT_EQ(kxDBufCount(), 0);
    }
}

TEST_F(Pool, SizeThatDoesNotFitTheSizeFieldIsRefused)
{
    KxLogCapture cap;
    // 65535 rounds up to 65536, which a 16-bit size cannot hold, so it is refused; 65534 is
    // granted whole.
    EXPECT_EQ(kxDBufAlloc(65535), nullptr);
    EXPECT_EQ(kxDBufCount(), 0);
    EXPECT_NE(cap.text.find("Error No:1006"), std::string::npos);
    uint8_t *p = kxDBufAlloc(65534);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kxDBufSizeAt(0), 65534);
    kxDBufFree(p);
}

TEST_F(Pool, MisuseReportsNumberAndInfoWords)
{
    KxLogCapture cap;
    uint8_t *a = kxDBufAlloc(10);   // offset 0
    uint8_t *b = kxDBufAlloc(20);   // offset 10
    uint8_t outside = 0;
    // The stack variable's distance from the pool base, cut to 32 bits as the resize report
    // carries it.
    uint32_t outsideOff = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&outside) -
                                                reinterpret_cast<uintptr_t>(base()));
    // For 1007, info1 is the pointer's low 32 bits. For 1008 and 1009, info1 is (even size or cut
    // count << 16) + offset, and info2 tells the cases apart: for resize, 1 for growing (11 rounds
    // to 12, more than 10), 2 for no block and 0 for outside the pool; for cut, 0 for an odd
    // count, 2 for no block and 1 for cutting past the size (22 > 20).
    struct Case {
        const char *what;
        std::function<void()> act;
        std::string expect;
    } cases[] = {
        {"free inside a block", [&] { kxDBufFree(a + 2); },
         err(1007, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a + 2)), 0)},
        {"resize grows", [&] { kxDBufResize(a, 11); }, err(1008, (12u << 16) + 0, 1)},
        {"resize no block", [&] { kxDBufResize(a + 4, 2); }, err(1008, (2u << 16) + 4, 2)},
        {"cut odd", [&] { kxDBufCut(b, 3); }, err(1009, (3u << 16) + 10, 0)},
        {"cut no block", [&] { kxDBufCut(a + 2, 2); }, err(1009, (2u << 16) + 2, 2)},
        {"cut too much", [&] { kxDBufCut(b, 22); }, err(1009, (22u << 16) + 10, 1)},
        {"resize outside", [&] { kxDBufResize(&outside, 3); },
         err(1008, (3u << 16) + outsideOff, 0)},
    };
    for (auto &c : cases) {
        cap.clear();
        c.act();
        EXPECT_EQ(cap.text, c.expect) << c.what;
        // No misuse may change the two blocks.
        EXPECT_EQ(kxDBufCount(), 2) << c.what;
        EXPECT_EQ(kxDBufSizeAt(0), 10) << c.what;
        EXPECT_EQ(kxDBufSizeAt(1), 20) << c.what;
    }
    cap.clear();
    // A null pointer passed to Free, Resize or Cut is ignored without a report.
    EXPECT_EQ(kxDBufFree(nullptr), nullptr);
    kxDBufResize(nullptr, 4);
    EXPECT_EQ(kxDBufCut(nullptr, 2), nullptr);
    EXPECT_EQ(cap.text, "");
    kxDBufFree(a);
    kxDBufFree(b);
}

TEST_F(Pool, ResizeShrinksOnlyAndCutMovesTheStart)
{
    KxLogCapture cap;
    DBuf d{};
    d.Alloc(100);
    // Resize(7) leaves a reported size of 7 and an even block of 8; Resize(0) still leaves a block
    // of 2.
    d.Resize(7);
    EXPECT_EQ(d.Size(), 7);
    EXPECT_EQ(kxDBufSizeAt(0), 8);
    d.Resize(0);
    EXPECT_EQ(kxDBufSizeAt(0), 2);
    d.Free();

    uint8_t *p = kxDBufAlloc(10);
    // Cutting 4 bytes moves the block's start to offset 4 with size 6 and returns the new start.
    uint8_t *q = kxDBufCut(p, 4);
    EXPECT_EQ(q, p + 4);
    EXPECT_EQ(kxDBufOffsetAt(0), 4u);
    EXPECT_EQ(kxDBufSizeAt(0), 6);
    cap.clear();
    kxDBufFree(p);   // the old start is no longer a block
    // rfind(..., 0) == 0 checks that the log starts with error 1007.
    EXPECT_EQ(cap.text.rfind("Error No:1007", 0), 0u);
    EXPECT_EQ(kxDBufCut(q, 6), nullptr);   // cutting the whole block frees it
    EXPECT_EQ(kxDBufCount(), 0);

    // A refused CutFront clears the record's pointer while the block stays held.
    DBuf r{};
    r.Alloc(10);
    uint8_t *keep = r.data;
    EXPECT_EQ(r.CutFront(3), nullptr);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(kxDBufCount(), 1);
    // r no longer points at the block, so it is freed through the pointer saved earlier.
    kxDBufFree(keep);
}

TEST_F(Pool, LeakReportFormat)
{
    KxLogCapture cap;
    // With nothing held, the report logs nothing and returns 0.
    EXPECT_EQ(kxDBufDump(), 0);
    EXPECT_EQ(cap.text, "");

    uint8_t *a = kxDBufAlloc(4);
    for (int i = 0; i < 4; i++)
        a[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(kxDBufDump(), 1);
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<void *>(a));
    // A single write holds "\r\n", the count with the singular "object", a header line, then for
    // each block its number, address and size separated by "/", followed by each data byte as
    // upper-case hex and a space.
    EXPECT_EQ(cap.text, std::string("\r\n1 object remaining!\n\nBufNo/Addr/Size/Data\n1/") + addr +
                            "/4/A0 A1 A2 A3 \n");
    EXPECT_EQ(cap.writes, 1u);

    uint8_t *b = kxDBufAlloc(40);
    for (int i = 0; i < 40; i++)
        b[i] = static_cast<uint8_t>(i);
    cap.clear();
    EXPECT_EQ(kxDBufDump(), 2);
    std::snprintf(addr, sizeof addr, "%p", static_cast<void *>(b));
    EXPECT_NE(cap.text.find("2 objects remaining!"), std::string::npos);
    // At most 16 data bytes are shown; a longer block ends with "...".
    EXPECT_NE(cap.text.find(std::string("\n2/") + addr +
                            "/40/00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ...\n"),
              std::string::npos);

    uint32_t st[3];
    // st holds the blocks held (2), the table capacity (256) and the free bytes: the pool less the
    // 4 + 40 bytes held.
    kxDBufStats(st);
    EXPECT_EQ(st[0], 2u);
    EXPECT_EQ(st[1], 256u);
    EXPECT_EQ(st[2], KX_DBUF_POOL_SIZE - 44);

    cap.clear();
    // Cleanup(1) writes the report and returns the count still held, then leaves the pool not set
    // up, so it is set up again for TearDown.
    EXPECT_EQ(kxDBufCleanup(1), 2);   // the cleanup report counts what is still held
    EXPECT_NE(cap.text.find("2 objects remaining!"), std::string::npos);
    EXPECT_EQ(kxDBufIsSetUp(), 0u);
    ASSERT_EQ(kxDBufSetup(), 0);
}

TEST_F(Pool, MapStaysInsideItsRoom)
{
    std::vector<uint8_t *> held;
    for (int i = 0; i < 12; i++)
        held.push_back(kxDBufAlloc(6));
    char big[1024];
    // Map fills the buffer with text and returns a pointer to its terminating NUL.
    char *end = kxDBufMap(big, sizeof big);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    std::string text(big);
    // Twelve blocks fall into groups of five, five and two, with one newline for each group.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);   // a break before each group of five
    // Sizes are right-aligned in six columns, so the 6-byte blocks show as "     6".
    EXPECT_NE(text.find("/     6 "), std::string::npos);

    // For each room, the text and its NUL must stay within the first room bytes, and the '#' fill
    // after them must be left untouched.
    for (uint16_t room : {1, 5, 19, 20, 21, 45, 60}) {
        std::vector<char> buf(room + 8, '#');
        char *e = kxDBufMap(buf.data(), room);
        ASSERT_NE(e, nullptr);
        EXPECT_LT(e - buf.data(), room);
        EXPECT_EQ(*e, '\0');
        for (size_t k = room; k < buf.size(); k++)
            EXPECT_EQ(buf[k], '#') << "room " << room;
    }
    // With zero room, Map writes nothing and returns null.
    EXPECT_EQ(kxDBufMap(big, 0), nullptr);
    for (auto p : held)
        kxDBufFree(p);
}

TEST_F(Pool, WordAndByteCopies)
{
    KxLogCapture cap;
    ByteCursor_C c(7);   // even block of 8
    const uint16_t words[4] = {1, 2, 3, 4};
    // Four words are 8 bytes, which fit the even block although the cursor's size is 7.
    c.Put_words(words, 4);   // 8 bytes fit the even block
    EXPECT_EQ(c.Used(), 8);
    EXPECT_EQ(cap.text, "");
    c.Rewind();
    c.Skip(2);
    // From offset 2 only 6 bytes are left, so the write is refused with info1 (8 << 16) | 7, the
    // bytes asked for and the size, and info2 2; the position stays at 2.
    c.Put_words(words, 4);
    EXPECT_EQ(c.Used(), 2);
    EXPECT_EQ(cap.text, err(1044, (8u << 16) | 7u, 2));

    const uint8_t raw[3] = {9, 8, 7};
    // The bytes land at the start of the block, not at the cursor position, as data[0] and data[2]
    // show.
    Buf_put_bytes(c, raw, 3);
    EXPECT_EQ(c.data[0], 9);
    EXPECT_EQ(c.data[2], 7);
    c.Free();
}
