// A queue of pointers of fixed capacity: the requested capacity is rounded up to a power
// of two n, and one slot always stays free, so the queue holds at most n - 1 items. Items
// leave in the order they came. The queue does not own its items.
#pragma once

#include "vgobject/objstring.h"

#include <cstdint>
#include <vector>

template <typename T> class RingQueue {
public:
    explicit RingQueue(uint32_t capacity)
    {
        uint32_t n = nextHigherPowerOf2(capacity);
        if (n == 0) // beyond 32 bits: the largest power that fits
            n = uint32_t{1} << 31;
        slots_.assign(n, nullptr);
        mask_ = n - 1;
    }

    // The item, or null when the queue is full.
    T *push(T *item)
    {
        uint32_t next = (head_ + 1) & mask_;
        if (next == tail_)
            return nullptr;
        slots_[next] = item;
        head_ = next;
        return item;
    }

    // The oldest item, or null when the queue is empty.
    T *pop()
    {
        if (head_ == tail_)
            return nullptr;
        tail_ = (tail_ + 1) & mask_;
        T *item = slots_[tail_];
        slots_[tail_] = nullptr;
        return item;
    }

    bool isEmpty() const { return head_ == tail_; }
    uint32_t size() const { return static_cast<uint32_t>(slots_.size()); }

private:
    std::vector<T *> slots_;
    uint32_t mask_ = 0;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
};
