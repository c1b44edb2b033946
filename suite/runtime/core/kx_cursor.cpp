#include "kx_cursor.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void ByteCursor_C::Put_bytes(const void *src, uint16_t n)
{
    uintptr_t newPos = reinterpret_cast<uintptr_t>(pos) + n;
    if (reinterpret_cast<uintptr_t>(End()) >= newPos && pos != nullptr) {
        if (n != 0)
            std::memmove(pos, src, n);
        pos += n;
        return;
    }
    if (n == 0)
        return;
    kxDBufError(KX_DBUF_ERR_CURSOR, (static_cast<uint32_t>(n) << 16) | size, 2, 0);
}

void ByteCursor_C::Put_str(const char *text) { Put_bytes(text, static_cast<uint16_t>(std::strlen(text))); }

void ByteCursor_C::Put_words(const void *src, uint16_t count)
{
    uint32_t bytes = static_cast<uint32_t>(count) * 2u;
    uint32_t evenSize = (static_cast<uint32_t>(size) + 1u) & ~1u;
    if (pos != nullptr && static_cast<uint32_t>(pos - data) + bytes <= evenSize) {
        std::memmove(pos, src, bytes);
        pos += bytes;
        return;
    }
    kxDBufError(KX_DBUF_ERR_CURSOR, (bytes << 16) | size, 2, 0);
}

// Formats into a scratch buffer first and copies only what fits: the block is never
// written past its end. On overflow the cursor keeps the text cut to the room left and
// pos stands at the end of the block.
void ByteCursor_C::Printf(const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0) {
        va_end(ap2);
        return;
    }
    std::vector<char> tmp(static_cast<size_t>(len) + 1);
    vsnprintf(tmp.data(), tmp.size(), fmt, ap2);
    va_end(ap2);
    // Without a position there is no room at all: text is refused like an overflow.
    if (pos == nullptr) {
        if (len > 0)
            kxDBufError(KX_DBUF_ERR_CURSOR, (static_cast<uint32_t>(len) << 16) | size, 1, 0);
        return;
    }
    uint32_t used = pos ? static_cast<uint32_t>(pos - data) : 0;
    uint32_t room = size > used ? size - used : 0;
    if (used + static_cast<uint32_t>(len) > size) {
        if (pos != nullptr && room > 0) {
            std::memcpy(pos, tmp.data(), room);
            pos += room;
        }
        kxDBufError(KX_DBUF_ERR_CURSOR, (static_cast<uint32_t>(len) << 16) | size, 1, 0);
        return;
    }
    std::memcpy(pos, tmp.data(), static_cast<size_t>(len));
    pos += len;
}

void ByteCursor_C::Create_text(const char *text)
{
    size_t n = std::strlen(text);
    // A text longer than any block is asked for as 65535 bytes, which the pool refuses: the
    // cursor stays empty instead of taking a block shorter than the text.
    Create(static_cast<uint16_t>(n > 0xFFFFu ? 0xFFFFu : n));
    if (data != nullptr)
        std::memcpy(data, text, size);
}
