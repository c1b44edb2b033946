// ByteCursor_C: a read/write cursor over one pool block, and the byte-order helpers.
// Values are read and written byte by byte in the stated order, whatever the host's order.
#pragma once
#include "kx_dbuf.h"

#include <cstdint>
#include <cstring>

// Lays out the big-endian bytes of x and reads them back in host order: 0x1234 becomes bytes 12
// 34, which a little-endian host reads as 0x3412 and a big-endian host as 0x1234.
inline uint16_t Hton_u16(uint16_t x)
{
    uint8_t b[2] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
    uint16_t r;
    std::memcpy(&r, b, 2);
    return r;
}
// Reads the two bytes of x as they sit in memory, first byte high, so it undoes Hton_u16 on any
// host.
inline uint16_t Ntoh_u16(uint16_t x)
{
    uint8_t b[2];
    std::memcpy(b, &x, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t Hton_u32(uint32_t x)
{
    uint8_t b[4] = {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                    static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
    uint32_t r;
    std::memcpy(&r, b, 4);
    return r;
}
inline uint32_t Ntoh_u32(uint32_t x)
{
    uint8_t b[4];
    std::memcpy(b, &x, 4);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
// Same idea for little-endian order: identity on a little-endian host, byte swap on a big-endian
// one.
inline uint16_t Host_to_le_u16(uint16_t x)
{
    uint8_t b[2] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
    uint16_t r;
    std::memcpy(&r, b, 2);
    return r;
}
inline uint16_t Le_to_host_u16(uint16_t x)
{
    uint8_t b[2];
    std::memcpy(b, &x, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Explicit-order loads and stores on raw bytes, for code outside a cursor.
inline uint16_t kxGetBe16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t kxGetBe32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t kxGetLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void kxPutBe16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void kxPutBe32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void kxPutLe16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Empty base chain; it carries no fields.
struct BufRoot_C {};
struct ByteCursorBase_C : BufRoot_C {};

// The first two fields are a DBuf: a cursor is handed to DBuf operations as itself.
struct ByteCursor_C : DBuf {
    // Next byte to read or write, between data and data + size. Put_bytes, Put_words and Printf
    // check the room left, as do Put_str and Put_buf through Put_bytes; the other Put and Get
    // methods do not, so the caller must ensure the room.
    uint8_t *pos;

    ByteCursor_C()
    {
        size = 0;
        data = nullptr;
        pos = nullptr;
    }
    // When allocation fails, Alloc leaves data null and size 0, so pos is null too and the checked
    // writers refuse every write.
    explicit ByteCursor_C(uint16_t n)
    {
        pos = nullptr;
        Create(n);
    }
    // Views b's block without allocating: both records then name one block, which must be freed
    // only once.
    explicit ByteCursor_C(const DBuf &b)
    {
        size = b.size;
        data = b.data;
        pos = data;
    }

    void Create(uint16_t n)
    {
        DBuf::Alloc(n);
        pos = data;
    }
    uint8_t *Alloc(uint16_t n) { return DBuf::Alloc(n); }
    void Resize(uint16_t n) { DBuf::Resize(n); }
    // Shrinks the block to what was written; the pool keeps the size rounded up to even, e.g. 5
    // written bytes take 6 in the table while size says 5.
    void Trim() { Resize(Used()); }
    // Forgets the block without giving it back to the pool.
    void Clear()
    {
        size = 0;
        data = nullptr;
        pos = nullptr;
    }
    DBuf &AsDBuf() { return *this; }
    const DBuf &AsDBuf() const { return *this; }

    uint8_t *Rewind()
    {
        pos = data;
        return data;
    }
    // Sets pos without a bound check and returns the block start, not the new position.
    uint8_t *Seek(uint16_t off)
    {
        pos = data + off;
        return data;
    }
    uint8_t *SeekEnd()
    {
        pos = data + size;
        return data;
    }
    void Skip(uint16_t n) { pos += n; }
    // Clamps at the block start: stepping back past data, or a subtraction that wraps, leaves pos
    // at data, e.g. pos at offset 3 and Back(5) gives offset 0.
    void Back(uint16_t n)
    {
        uintptr_t p = reinterpret_cast<uintptr_t>(pos) - n;
        pos = (p < reinterpret_cast<uintptr_t>(data) || p > reinterpret_cast<uintptr_t>(pos))
                  ? data
                  : reinterpret_cast<uint8_t *>(p);
    }
    uint8_t *PosPtr() const { return pos; }
    uint8_t *Cur() const { return pos; }
    uint8_t *Begin() const { return data; }
    uint8_t *End() const { return data + size; }
    // Fits 16 bits because a pool block is at most 65534 bytes.
    uint16_t Offset() const { return static_cast<uint16_t>(pos - data); }
    uint16_t Used() const { return Offset(); }
    uint16_t Consumed() const { return Offset(); }

    void Put_u8(uint8_t v) { *pos++ = v; }
    void Put_byte(unsigned v) { *pos++ = static_cast<uint8_t>(v); }
    uint16_t Put_u16(uint16_t v)
    {
        kxPutBe16(pos, v);
        pos += 2;
        return v;
    }
    void Put_u32(uint32_t v)
    {
        kxPutBe32(pos, v);
        pos += 4;
    }
    // Stores the address high byte first, so a value held in host order goes out in network order.
    void Put_ip(uint32_t addr) { Put_u32(addr); }
    void Put_u16le(uint16_t v)
    {
        kxPutLe16(pos, v);
        pos += 2;
    }
    // Uses memmove, so src may overlap the block itself.
    void Put_raw(const void *src, uint16_t n)
    {
        std::memmove(pos, src, n);
        pos += n;
    }
    void Put_block(const void *src, uint16_t n) { Put_raw(src, n); }
    void Put_bytes(const void *src, uint16_t n);
    void Put_str(const char *text);
    // Copies all of b through Put_bytes, so a b larger than the room left is not copied and is
    // reported as the cursor error.
    void Put_buf(const DBuf &b) { Put_bytes(b.data, b.size); }
    void Put_words(const void *src, uint16_t count);
    void Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void Create_text(const char *text);

    uint8_t Get_u8() { return *pos++; }
    uint16_t Get_u16()
    {
        uint16_t v = kxGetBe16(pos);
        pos += 2;
        return v;
    }
    uint32_t Get_u32()
    {
        uint32_t v = kxGetBe32(pos);
        pos += 4;
        return v;
    }
    uint32_t Get_ip() { return Get_u32(); }
    uint16_t Get_u16le()
    {
        uint16_t v = kxGetLe16(pos);
        pos += 2;
        return v;
    }
};
