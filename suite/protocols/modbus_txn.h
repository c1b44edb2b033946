// Bookkeeping of the Modbus-TCP channel's open requests across all its client connections:
// which connection holds a transaction id on the network, and when the remote side last
// answered a request sent before a given one.
#pragma once
#include <cstdint>

struct TcpCon;

namespace kxsp {
namespace modbus {

// The transaction ids that open requests hold on the network, each with the connection that
// holds it: an open-addressing table (linear probing, deletion by moving the followers back),
// so that finding an id costs the same whatever the number of connections. It grows by
// doubling and never shrinks; at most 65536 ids exist.
class TiIndex {
public:
    TiIndex() = default;
    ~TiIndex();
    TiIndex(const TiIndex &) = delete;
    TiIndex &operator=(const TiIndex &) = delete;

    // The connection holding the id, or null.
    TcpCon *Find(uint16_t ti) const;
    // Room for one more id: false when the table cannot grow (no memory).
    bool Reserve();
    // Records the id for the connection (after Reserve; the id is not held yet).
    void Insert(uint16_t ti, TcpCon *con);
    // Forgets the id (nothing when it is not held).
    void Erase(uint16_t ti);
    void Clear();
    uint32_t Count() const { return count_; }

private:
    struct Slot {
        TcpCon *con;
        uint16_t ti;
    };
    uint32_t home(uint16_t ti) const { return (ti * 0x9E3779B1u) >> shift_ & mask_; }

    Slot *slots_ = nullptr;     // con null: free
    uint32_t mask_ = 0;         // slots - 1
    uint8_t shift_ = 0;         // 32 - log2(slots)
    uint32_t count_ = 0;
};

// Answers of the remote side by the order in which their requests went out (a number that
// grows by one per request, wrapping). A remote line serves its requests in order, so a
// request waits at least until the requests sent before it are answered: what matters for a
// request is the latest answer to one sent before it. Only what can still matter is kept:
// an answer to an earlier request that comes after answers to later ones replaces them (it
// is as late, and counts for more requests), answers older than the caller's horizon are
// forgotten, and when all kCapacity places are taken the oldest goes.
class AnswerTrail {
public:
    static constexpr uint16_t kCapacity = 128;

    void Clear() { count_ = 0; }
    // The request of order `seq` was answered at `at` (never earlier than an answer before);
    // answers before `horizon` are forgotten.
    void Add(uint32_t seq, int64_t at, int64_t horizon);
    // The time of the latest answer to a request sent before the one of order `seq`: false
    // when none is known.
    bool Before(uint32_t seq, int64_t &at) const;
    uint16_t Count() const { return count_; }

private:
    struct Entry {
        uint32_t seq;
        int64_t when;
    };
    // Entries oldest first: their orders and times both grow.
    Entry &at(uint16_t i) { return e_[(first_ + i) % kCapacity]; }
    const Entry &at(uint16_t i) const { return e_[(first_ + i) % kCapacity]; }

    Entry e_[kCapacity] = {};
    uint16_t first_ = 0;
    uint16_t count_ = 0;
};

} // namespace modbus
} // namespace kxsp
