// Fixed-capacity ring queue of the frames waiting for a protocol, a TCP connection or the
// serial receive pump. The queue copies elements in and never frees their buffers; only the
// reserve rule for queues that peers fill (Queue_peer_room) gives frames back.
#pragma once
#include "kx_dbuf.h"
#include "kx_log.h"
#include "upak.h"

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

// The pool block an element holds.
inline DBuf &Queue_block(DBuf &b) { return b; }
inline DBuf &Queue_block(Upak &u) { return u.Data; }

// The rule of every queue whose frames a peer sends (frames of the network waiting for the
// line or for a link, frames waiting for a local connection): it may keep one more frame
// only while the pool keeps its reserve (kxDBufReserveKept). Called with the new frame in
// hand, before it goes in: while the reserve is short the queue's oldest frame goes
// (dropped(element) is called first, then its block is released and it is popped). True
// when the pool has its reserve, so the new frame may be kept; false when the queue is
// empty and the reserve is still short: the new frame must go as well.
template <typename T, uint16_t N, typename Dropped>
bool Queue_peer_room(Queue_C<T, N> &q, Dropped dropped)
{
    while (!kxDBufReserveKept()) {
        T *oldest = q.Front();
        if (oldest == nullptr)
            return false;
        dropped(*oldest);
        Buf_release(&Queue_block(*oldest));
        q.Pop();
    }
    return true;
}
