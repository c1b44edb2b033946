/*
 * Manages one malloc'd pool area, handing out even-sized blocks recorded in a table of offsets and
 * sizes kept sorted by offset. kxDBufSetup must run first to set the context's pool base.
 * Allocation is first fit over that table, and free, resize and cut find their block by its exact
 * start offset. Failures are logged through kxDBufError, which also dumps the held blocks when the
 * pool is full.
 */
#include "kx_dbuf.h"

#include "kx_context.h"
#include "kx_cursor.h"
#include "kx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The sizes are the even sizes the blocks hold; setUp is 1 between kxDBufSetup and kxDBufCleanup.
struct Pool {
    uint16_t count;
    uint32_t offsets[KX_DBUF_MAX_BLOCKS];
    uint16_t sizes[KX_DBUF_MAX_BLOCKS];
    uint32_t setUp;
};
Pool g_pool;

inline uint8_t *base() { return kxCtx().poolBase; }

// Index of the held block that starts at offset, or -1.
int findBlock(uint32_t offset)
{
    for (int i = 0; i < g_pool.count; i++)
        if (g_pool.offsets[i] == offset)
            return i;
    return -1;
}

// Closes the gap at i by shifting the later entries down, which keeps the table sorted.
void removeAt(int i)
{
    for (int j = i; j + 1 < g_pool.count; j++) {
        g_pool.offsets[j] = g_pool.offsets[j + 1];
        g_pool.sizes[j] = g_pool.sizes[j + 1];
    }
    g_pool.count--;
}

// Offset of p from the pool base as the 32-bit number the error words carry; pointers
// below the base give a large offset, which the callers treat as outside the pool.
uint32_t offsetOf(const uint8_t *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base()));
}
} // namespace

int kxDBufSetup()
{
    uint8_t *area = static_cast<uint8_t *>(std::malloc(KX_DBUF_POOL_SIZE));
    if (area == nullptr)
        return 1;
    // A second setup replaces the area and restarts the table empty, so blocks handed out before
    // no longer count.
    if (kxCtx().poolBase != nullptr)
        std::free(kxCtx().poolBase);
    kxCtx().poolBase = area;
    g_pool.count = 0;
    g_pool.setUp = 1;
    return 0;
}

uint16_t kxDBufCleanup(uint16_t dump)
{
    uint16_t held = 0;
    if (dump != 0)
        held = kxDBufDump();
    // Frees the area even while blocks are still held; when asked for, the dump reports those
    // blocks first.
    std::free(kxCtx().poolBase);
    kxCtx().poolBase = nullptr;
    g_pool.count = 0;
    g_pool.setUp = 0;
    return held;
}

uint32_t kxDBufIsSetUp() { return g_pool.setUp; }

uint8_t *kxDBufAlloc(uint16_t n)
{
    if (n == 0)
        return nullptr;
    // 65535 would round to 65536, which does not fit the 16-bit size field: refuse it as
    // a full pool rather than hand out a block of the wrong size.
    uint32_t s = (static_cast<uint32_t>(n) + 1u) & ~1u;
    if (s > 0xFFFEu) {
        kxDBufError(KX_DBUF_ERR_FULL, (s << 16) | g_pool.count, 0, 0);
        return nullptr;
    }
    if (g_pool.count >= KX_DBUF_MAX_BLOCKS) {
        kxDBufError(KX_DBUF_ERR_FULL, (s << 16) | g_pool.count, 0, 0);
        return nullptr;
    }
    // First fit: end tracks where the previous block closes, and a gap is taken only when strictly
    // larger than s, e.g. blocks at 0 (size 10) and 20 leave a gap of 10 that takes s = 8 at
    // offset 10 but not s = 10.
    uint32_t end = 0;
    for (int i = 0; i < g_pool.count; i++) {
        if (g_pool.offsets[i] - end > s) {
            // Shifts entries i..count-1 up by one; the earlier count check leaves room at index
            // count.
            for (int j = g_pool.count; j > i; j--) {
                g_pool.offsets[j] = g_pool.offsets[j - 1];
                g_pool.sizes[j] = g_pool.sizes[j - 1];
            }
            g_pool.offsets[i] = end;
            g_pool.sizes[i] = static_cast<uint16_t>(s);
            g_pool.count++;
            return base() + end;
        }
        end = g_pool.offsets[i] + g_pool.sizes[i];
    }
    if (KX_DBUF_POOL_SIZE - end > s) {
        g_pool.offsets[g_pool.count] = end;
        g_pool.sizes[g_pool.count] = static_cast<uint16_t>(s);
        g_pool.count++;
        return base() + end;
    }
    kxDBufError(KX_DBUF_ERR_FULL, (s << 16) | g_pool.count, KX_DBUF_POOL_SIZE - end, 0);
    return nullptr;
}

uint8_t *kxDBufFree(uint8_t *p)
{
    if (p == nullptr)
        return nullptr;
    uint32_t off = offsetOf(p);
    // Only a pointer to the exact start of a held block is accepted; a pointer below the base
    // wraps to a large offset and fails here.
    int i = (off < KX_DBUF_POOL_SIZE) ? findBlock(off) : -1;
    if (i < 0) {
        int r = kxDBufError(KX_DBUF_ERR_FREE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)), 0, 0);
        // On failure the caller gets the value kxDBufError returned, cast to a pointer, instead of
        // p.
        return reinterpret_cast<uint8_t *>(static_cast<intptr_t>(r));
    }
    removeAt(i);
    return p;
}

void kxDBufResize(uint8_t *p, uint16_t n)
{
    if (p == nullptr)
        return;
    uint32_t off = offsetOf(p);
    if (off >= KX_DBUF_POOL_SIZE) {
        kxDBufError(KX_DBUF_ERR_RESIZE, (static_cast<uint32_t>(n) << 16) + off, 0, 0);
        return;
    }
    // Rounds n up to even, with 0 taken as 2; a block can only keep or lose size, e.g. n = 7 on a
    // 10-byte block leaves 8.
    uint32_t s = n == 0 ? 2u : ((static_cast<uint32_t>(n) + 1u) & ~1u);
    int i = findBlock(off);
    if (i < 0) {
        kxDBufError(KX_DBUF_ERR_RESIZE, (s << 16) + off, 2, 0);
        return;
    }
    if (s > g_pool.sizes[i]) {
        kxDBufError(KX_DBUF_ERR_RESIZE, (s << 16) + off, 1, 0);
        return;
    }
    g_pool.sizes[i] = static_cast<uint16_t>(s);
}

uint8_t *kxDBufCut(uint8_t *p, uint16_t n)
{
    if (p == nullptr)
        return nullptr;
    uint32_t off = offsetOf(p);
    uint32_t info1 = (static_cast<uint32_t>(n) << 16) + off;
    // 0x1FEFF is the last offset inside the pool; an odd cut would leave an odd start and size.
    if (off > 0x1FEFFu || (n & 1u) != 0) {
        kxDBufError(KX_DBUF_ERR_CUT, info1, 0, 0);
        return nullptr;
    }
    int i = findBlock(off);
    if (i < 0) {
        kxDBufError(KX_DBUF_ERR_CUT, info1, 2, 0);
        return nullptr;
    }
    if (n == g_pool.sizes[i]) {
        removeAt(i);
        return nullptr;
    }
    if (n > g_pool.sizes[i]) {
        kxDBufError(KX_DBUF_ERR_CUT, info1, 1, 0);
        return nullptr;
    }
    // Drops the first n bytes by moving the start up, e.g. a block at 100 of size 20 cut by 6
    // becomes 106 of size 14.
    g_pool.offsets[i] += n;
    g_pool.sizes[i] = static_cast<uint16_t>(g_pool.sizes[i] - n);
    return base() + g_pool.offsets[i];
}

uint16_t kxDBufDump()
{
    uint16_t count = g_pool.count;
    if (count == 0)
        return 0;
    std::string s = kxFormat("\r\n%hu object%s remaining!", count, count == 1 ? "" : "s");
    s += "\n\nBufNo/Addr/Size/Data";
    for (int i = 0; i < count; i++) {
        uint8_t *p = base() + g_pool.offsets[i];
        // the size the block holds is its even size; the request's own size is not kept
        uint16_t size = g_pool.sizes[i];
        s += kxFormat("\n%ld/%p/", static_cast<long>(i + 1), static_cast<void *>(p));
        s += kxFormat("%d/", size);
        int shown = size > 16 ? 16 : size;
        for (int k = 0; k < shown; k++)
            s += kxFormat("%02X ", p[k]);
        if (size > 16)
            s += "...";
    }
    s += "\n";
    // The whole report goes to the sink as one write.
    kxLogRaw(s.data(), s.size());
    return count;
}

void kxDBufStats(uint32_t out[3])
{
    uint32_t used = 0;
    for (int i = 0; i < g_pool.count; i++)
        used += g_pool.sizes[i];
    out[0] = g_pool.count;
    out[1] = KX_DBUF_MAX_BLOCKS;
    // Free bytes in total, which may be spread over several gaps; kxDBufLargestRun gives the
    // biggest single one.
    out[2] = KX_DBUF_POOL_SIZE - used;
}

char *kxDBufMap(char *text, uint16_t room)
{
    if (room == 0)
        return nullptr;
    char *w = text;
    char *end = text + room;   // one past the last usable byte
    *w = '\0';
    for (int i = 0; i < g_pool.count; i++) {
        if (i % 5 == 0) {
            if (end - w <= 1)
                break;
            *w++ = '\n';
            *w = '\0';
        }
        // Stops unless 20 bytes are left, so no entry is started in a nearly full buffer.
        if (end - w < 20)
            break;
        int n = snprintf(w, static_cast<size_t>(end - w), "%6lXh/%6d ",
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(base() + g_pool.offsets[i])),
                         g_pool.sizes[i]);
        if (n < 0)
            break;
        // snprintf reports the full length even when it cut the text; the cut entry stays, and w
        // moves to the last byte to hold the terminator.
        if (n >= end - w) {
            w = end - 1;
            *w = '\0';
            break;
        }
        w += n;
    }
    if (w >= end)
        w = end - 1;
    *w = '\0';
    // Returns where the terminating zero sits, so a caller can append after it.
    return w;
}

int kxDBufError(uint16_t number, uint32_t info1, uint32_t info2, int)
{
    // Only the full-pool error dumps the held blocks before its line.
    if (number == KX_DBUF_ERR_FULL)
        kxDBufDump();
    return kxLogf("Error No:%hd, %08lX,%08lX", static_cast<short>(number & 0x7FFF),
                  static_cast<unsigned long>(info1), static_cast<unsigned long>(info2));
}

uint32_t kxDBufLargestRun()
{
    uint32_t end = 0;
    uint32_t largest = 0;
    for (int i = 0; i < g_pool.count; i++) {
        if (g_pool.offsets[i] - end > largest)
            largest = g_pool.offsets[i] - end;
        end = g_pool.offsets[i] + g_pool.sizes[i];
    }
    if (KX_DBUF_POOL_SIZE - end > largest)
        largest = KX_DBUF_POOL_SIZE - end;
    return largest;
}

bool kxDBufReserveKept()
{
    return g_pool.count + KX_DBUF_RESERVE_BLOCKS <= KX_DBUF_MAX_BLOCKS && kxDBufLargestRun() > KX_DBUF_RESERVE_BYTES;
}

uint16_t kxDBufCount() { return g_pool.count; }
uint32_t kxDBufOffsetAt(uint16_t i) { return g_pool.offsets[i]; }
uint16_t kxDBufSizeAt(uint16_t i) { return g_pool.sizes[i]; }

void Buf_put_bytes(DBuf &b, const void *src, uint16_t n) { std::memmove(b.data, src, n); }

void Buf_put_even_bytes(DBuf &b, const void *src, uint16_t n)
{
    // Copies n rounded up to even, so for an odd n both source and block must hold one byte more,
    // e.g. n = 5 copies 6.
    uint32_t even = (static_cast<uint32_t>(n) + 1u) & ~1u;
    std::memmove(b.data, src, even);
}

void Buf_put_words(ByteCursor_C &c, const void *src, uint16_t count)
{
    std::memmove(c.pos, src, static_cast<size_t>(count) * 2u);
    c.pos += static_cast<size_t>(count) * 2u;
}
