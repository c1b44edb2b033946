// For the fuzz targets: while a packet is examined, every pool byte outside its block is
// poisoned (in sanitizer builds), so that a read or write beyond the block is reported
// even though the pool is one allocation.
#pragma once
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_packet.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_FUZZ_ASAN 1
#endif
#endif

#ifdef KX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

struct PoolFence {
    explicit PoolFence(const Packet_C &p)
    {
#ifdef KX_FUZZ_ASAN
        uint8_t *base = kxCtx().poolBase;
        ASAN_POISON_MEMORY_REGION(base, static_cast<size_t>(p.data - base));
        uint8_t *end = p.data + p.size;
        ASAN_POISON_MEMORY_REGION(end, static_cast<size_t>(base + KX_DBUF_POOL_SIZE - end));
#else
        (void)p;
#endif
    }
    ~PoolFence() { lift(); }
    void lift()
    {
#ifdef KX_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(kxCtx().poolBase, KX_DBUF_POOL_SIZE);
#endif
    }
};
