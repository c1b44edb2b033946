// The suite's fixed buffer pool and the DBuf record that names one of its blocks.
#pragma once
#include <cstdint>
#include <cstddef>

constexpr uint32_t KX_DBUF_POOL_SIZE = 0x1FF00;   // 130 816 bytes
constexpr uint16_t KX_DBUF_MAX_BLOCKS = 256;

// Error numbers of the pool. The top bit of 33774 asks for the leak report first; the
// number is printed without it (1006).
enum : uint16_t {
    KX_DBUF_ERR_FULL = 33774,
    KX_DBUF_ERR_FREE = 1007,
    KX_DBUF_ERR_RESIZE = 1008,
    KX_DBUF_ERR_CUT = 1009,
    KX_DBUF_ERR_CURSOR = 1044,
};

int kxDBufSetup();
uint16_t kxDBufCleanup(uint16_t dump);
uint8_t *kxDBufAlloc(uint16_t n);
uint8_t *kxDBufFree(uint8_t *p);
void kxDBufResize(uint8_t *p, uint16_t n);
uint8_t *kxDBufCut(uint8_t *p, uint16_t n);
uint16_t kxDBufDump();
void kxDBufStats(uint32_t out[3]);
char *kxDBufMap(char *text, uint16_t room);
int kxDBufError(uint16_t number, uint32_t info1, uint32_t info2, int flag);
uint32_t kxDBufIsSetUp();

// The pool's reserve: what the server's own inputs need whatever frames wait in queues that
// peers fill (a service datagram's receive packet with a copy of its payload, a routing
// datagram, a frame of the line, a command's reply). Such a queue keeps a frame only while
// the pool still has its reserve free (kxDBufReserveKept), so however many of them peers
// fill, these inputs still get their blocks.
constexpr uint16_t KX_DBUF_RESERVE_BLOCKS = 32;
constexpr uint32_t KX_DBUF_RESERVE_BYTES = 0xC000;    // 49 152

// The largest free run of the pool, a gap between two blocks or the tail: kxDBufAlloc
// places a block of s bytes (rounded up to even) only in a run larger than s.
uint32_t kxDBufLargestRun();
// True while the pool has its reserve free: at least KX_DBUF_RESERVE_BLOCKS free table
// entries and a free run that takes a block of KX_DBUF_RESERVE_BYTES.
bool kxDBufReserveKept();

// Test view of the table: count, and offset/size of entry i.
uint16_t kxDBufCount();
uint32_t kxDBufOffsetAt(uint16_t i);
uint16_t kxDBufSizeAt(uint16_t i);

// A buffer record: plain data, copied by value; whoever holds it returns the block with Free.
struct DBuf {
    uint16_t size;
    uint8_t *data;

    uint8_t *Alloc(uint16_t n)
    {
        data = kxDBufAlloc(n);
        size = data ? n : 0;
        return data;
    }
    void Resize(uint16_t n)
    {
        kxDBufResize(data, n);
        size = n;
    }
    uint8_t *CutFront(uint16_t n)
    {
        data = kxDBufCut(data, n);
        size = static_cast<uint16_t>(size - n);
        return data;
    }
    void Free() { kxDBufFree(data); }
    void Release() { kxDBufFree(data); }
    void Clear()
    {
        data = nullptr;
        size = 0;
    }
    uint16_t Size() const { return size; }
    uint8_t *Data() const { return data; }
    uint8_t *Buffer() const { return data; }
    uint16_t *Data16() const { return reinterpret_cast<uint16_t *>(data); }
    bool IsEmpty() const { return size == 0; }
    bool IsNull() const { return data == nullptr || size == 0; }
};

// Gives a frame buffer's block back to the pool and leaves the record empty, so that a
// second release or a later look at it finds nothing.
inline void Buf_release(DBuf *b)
{
    b->Free();
    b->Clear();
}

struct ByteCursor_C;
// Raw copies into a buffer (Buf_put_words has no bound check by design).
void Buf_put_bytes(DBuf &b, const void *src, uint16_t n);
void Buf_put_even_bytes(DBuf &b, const void *src, uint16_t n);
void Buf_put_words(ByteCursor_C &c, const void *src, uint16_t count);
