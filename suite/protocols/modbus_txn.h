// Bookkeeping of the Modbus-TCP channel's open requests across all its client connections:
// which request holds a transaction id on the network, and when the remote side's line gets
// to each request.
#pragma once
#include <cstdint>

struct TcpCon;

namespace kxsp {
namespace modbus {

// The transaction ids that open requests hold on the network, each with the connection that
// waits for its answer (null when that connection has gone) and the request's place in the
// line: an open-addressing table (linear probing, deletion by moving the followers back), so
// that finding an id costs the same whatever the number of connections. It grows by doubling
// and never shrinks; at most 65536 ids exist.
class TiIndex {
public:
    TiIndex() = default;
    ~TiIndex();
    TiIndex(const TiIndex &) = delete;
    TiIndex &operator=(const TiIndex &) = delete;

    // Whether an open request holds the id; if so, *con and *seq (where given) are its
    // connection (null: nobody waits for it any more) and its place in the line.
    bool Find(uint16_t ti, TcpCon **con = nullptr, uint32_t *seq = nullptr) const;
    // Room for one more id: false when the table cannot grow (no memory).
    bool Reserve();
    // Records the id for the request (after Reserve; the id is not held yet).
    void Insert(uint16_t ti, TcpCon *con, uint32_t seq);
    // The connection that waits for the held id's answer changes (null: nobody).
    void Rebind(uint16_t ti, TcpCon *con);
    // Forgets the id (nothing when it is not held).
    void Erase(uint16_t ti);
    void Clear();
    uint32_t Count() const { return count_; }

private:
    struct Slot {
        TcpCon *con;
        uint32_t seq;
        uint16_t ti;
        uint8_t used;
    };
    uint32_t home(uint16_t ti) const { return (ti * 0x9E3779B1u) >> shift_ & mask_; }
    Slot *slot(uint16_t ti) const;

    Slot *slots_ = nullptr;     // used 0: free
    uint32_t mask_ = 0;         // slots - 1
    uint8_t shift_ = 0;         // 32 - log2(slots)
    uint32_t count_ = 0;
};

// The remote side's line as the channel sees it. The line serves the channel's requests in the
// order they went out, one at a time, each until its answer comes or its guard time ends, so
// the line reaches a request once it is done with every request sent before it: with each
// one's answer, or, for one that gets none, at the end of its own guard time. The remote side
// keeps no more than `ahead` requests waiting in front of one (more are dropped there), so a
// request is reached no later than `ahead` guard times after it went out.
//
// Each request that went out has a place (seq, counting up by one and wrapping) and stays in
// the line until the line is done with it and with every request before it; the times are
// those of the library clock (us). Its state tells who waits for its answer:
//   WAITING  a connection waits for its answer
//   ORPHAN   it holds its id although its connection has gone
//   ANSWERED its answer came in time
//   UNHELD   nobody waits for an answer (a broadcast, or a request given up)
// The storage doubles when full and never shrinks; it holds at most kMaxEntries places.
class RequestLine {
public:
    enum State : uint8_t { WAITING, ORPHAN, ANSWERED, UNHELD };
    struct Entry {
        int64_t sent;
        int64_t done;       // answered: when; else the end of its guard time
        int64_t after;      // the latest `done` of this request and every one before it
        TcpCon *con;        // WAITING: the connection that waits
        uint32_t group;     // ORPHAN: which closed connection it came from
        uint16_t netTi;     // the id it holds on the network
        uint8_t unit;
        uint8_t state;
    };
    static constexpr uint32_t kMaxEntries = 65536;

    RequestLine() = default;
    ~RequestLine();
    RequestLine(const RequestLine &) = delete;
    RequestLine &operator=(const RequestLine &) = delete;

    // Empties the line; guard time (us) and the requests the remote side queues ahead of one.
    void Reset(int64_t guard, uint32_t ahead);
    // Room for one more request: false when the line cannot grow.
    bool Reserve();
    // A request went out at `now` (not earlier than the one before it), after Reserve: its
    // place.
    uint32_t Add(int64_t now, State state, TcpCon *con, uint16_t netTi, uint8_t unit);
    // The request at that place, or null when the line is done with it.
    Entry *At(uint32_t seq);
    // The request at that place while `con` waits for it (null: while it is an orphan).
    Entry *Held(uint32_t seq, const TcpCon *con);
    // Its answer came at `at`: ANSWERED when that is within its guard time, else UNHELD.
    // Nothing unless `con` holds it (as Held).
    void Answered(uint32_t seq, const TcpCon *con, int64_t at);
    // Nobody waits for its answer any more; nothing unless `con` holds it (as Held).
    void Release(uint32_t seq, const TcpCon *con);
    // Takes off the front what the line is done with at `now`. True (with its place and a
    // copy) for each request still WAITING or ORPHAN whose guard time has ended; the caller
    // calls again until false.
    bool Expire(int64_t now, uint32_t &seq, Entry &e);

    uint32_t Count() const { return count_; }
    uint32_t Front() const { return front_; }      // place of the first request in the line

private:
    Entry &nth(uint32_t i) { return e_[(first_ + i) & (cap_ - 1)]; }
    // Start and end of request i from the `after` of the one before it.
    void place(uint32_t i, int64_t before);
    // Places again the requests from i on after a change at i, as far as anything changes.
    void replace(uint32_t i);
    void pop();

    Entry *e_ = nullptr;
    uint32_t cap_ = 0;          // a power of two
    uint32_t first_ = 0;        // index of the front
    uint32_t count_ = 0;
    uint32_t front_ = 0;        // place of the front
    int64_t done_ = INT64_MIN;  // the `after` of the last request taken off
    int64_t guard_ = 0;
    uint32_t ahead_ = 0;
};

} // namespace modbus
} // namespace kxsp
