// Fixed-capacity ring queue of the frames waiting for a protocol, a TCP connection or the
// serial receive pump. The queue copies elements in and never frees their buffers.
#pragma once
#include "kx_log.h"

#include <cstdint>

inline void QueueError(const void *queue, uint16_t readIndex)
{
    kxLogf("Error in queue.h, %08lX,%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(queue)),
           static_cast<unsigned long>(readIndex));
}

template <typename T, uint16_t N>
struct Queue_C {
    static constexpr uint16_t Capacity = N;

    T element[N];
    uint16_t wr = 0;
    uint16_t rd = 0;
    uint16_t count = 0;

    uint16_t Count() const { return count; }
    bool NotFull() const { return count < N; }
    int Push(const T &e)
    {
        if (count >= N)
            return 0;
        element[wr] = e;
        wr = static_cast<uint16_t>((wr + 1) % N);
        count++;
        return 1;
    }
    T *Front()
    {
        if (count > N)
            count = 0;
        if (count > 0)
            return &element[rd];
        if (wr != rd) {
            QueueError(this, rd);
            wr = 0;
            rd = 0;
        }
        return nullptr;
    }
    void Pop()
    {
        if (count > 0) {
            rd = static_cast<uint16_t>((rd + 1) % N);
            count--;
        }
    }
    void Clear()
    {
        wr = 0;
        rd = 0;
        count = 0;
    }
};
