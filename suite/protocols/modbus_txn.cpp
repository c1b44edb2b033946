/*
 * Implements the two structures of the header. TiIndex is a linear-probing hash table from
 * transaction id to waiting connection and line place. RequestLine is a power-of-two ring of
 * requests whose finish times are computed forward from the request before each. Both grow only in
 * Reserve, which must come before each Insert or Add because those two never check for room.
 * Answered and Release change one request, and Expire takes finished requests off the front in
 * place order.
 */
#include "modbus_txn.h"

#include <new>

namespace kxsp {
namespace modbus {

namespace {

// Both must be powers of two, because indices are masked with size - 1.
constexpr uint32_t kFirstSlots = 64;
constexpr uint32_t kFirstPlaces = 32;

} // namespace

// ---- TiIndex -------------------------------------------------------------------------------

TiIndex::~TiIndex() { delete[] slots_; }

TiIndex::Slot *TiIndex::slot(uint16_t ti) const
{
    if (slots_ == nullptr)
        return nullptr;
    // The probe ends at the matching id or at the first free slot. Reserve keeps at least half the
    // slots free, so a free slot is always reached.
    for (uint32_t i = home(ti);; i = (i + 1) & mask_) {
        Slot &s = slots_[i];
        if (!s.used)
            return nullptr;
        if (s.ti == ti)
            return &s;
    }
}

bool TiIndex::Find(uint16_t ti, TcpCon **con, uint32_t *seq) const
{
    const Slot *s = slot(ti);
    if (s == nullptr)
        return false;
    if (con != nullptr)
        *con = s->con;
    if (seq != nullptr)
        *seq = s->seq;
    return true;
}

bool TiIndex::Reserve()
{
    // At most half the slots in use, so that every probe ends soon at a free one.
    const uint32_t slots = slots_ != nullptr ? mask_ + 1 : 0;
    // With 64 slots this holds up to count_ 31; at count_ 32, (33) * 2 = 66 > 64 and the table
    // grows to 128.
    if ((count_ + 1) * 2 <= slots)
        return true;
    const uint32_t grown = slots == 0 ? kFirstSlots : slots * 2;
    Slot *fresh = new (std::nothrow) Slot[grown]();
    if (fresh == nullptr)
        return false;
    Slot *old = slots_;
    slots_ = fresh;
    mask_ = grown - 1;
    shift_ = 32;
    // For 64 slots the loop runs 6 times and leaves shift_ at 26, so home() keeps the top 6 bits
    // of the 32-bit product.
    for (uint32_t n = grown; n > 1; n >>= 1)
        --shift_;
    // count_ restarts at zero because Insert counts each moved id again.
    count_ = 0;
    for (uint32_t i = 0; i < slots; ++i) {
        if (old[i].used)
            Insert(old[i].ti, old[i].con, old[i].seq);
    }
    delete[] old;
    return true;
}

// Precondition: Reserve succeeded and the id is not held. Insert checks neither.
void TiIndex::Insert(uint16_t ti, TcpCon *con, uint32_t seq)
{
    uint32_t i = home(ti);
    while (slots_[i].used)
        i = (i + 1) & mask_;
    slots_[i] = Slot{con, seq, ti, 1};
    ++count_;
}

void TiIndex::Rebind(uint16_t ti, TcpCon *con)
{
    if (Slot *s = slot(ti))
        s->con = con;
}

void TiIndex::Erase(uint16_t ti)
{
    if (slots_ == nullptr)
        return;
    uint32_t i = home(ti);
    for (;; i = (i + 1) & mask_) {
        if (!slots_[i].used)
            return;
        if (slots_[i].ti == ti)
            break;
    }
    // Followers of the run that could live in the freed slot move back into it, so that no
    // probe stops early at a hole.
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
        const uint32_t want = home(slots_[j].ti);
        // j may move to the hole when its home does not lie in (hole, j] (cyclically).
        const bool stays = hole <= j ? (hole < want && want <= j) : (hole < want || want <= j);
        if (!stays) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    // Only the last hole of the shift chain is cleared, after every follower that could move has
    // moved.
    slots_[hole] = Slot{nullptr, 0, 0, 0};
    --count_;
}

void TiIndex::Clear()
{
    // The slots are cleared but the storage is kept, so the table size stays.
    for (uint32_t i = 0; slots_ != nullptr && i <= mask_; ++i)
        slots_[i] = Slot{nullptr, 0, 0, 0};
    count_ = 0;
}

// ---- RequestLine ---------------------------------------------------------------------------

RequestLine::~RequestLine() { delete[] e_; }

void RequestLine::Reset(int64_t guard, uint32_t ahead)
{
    // The storage is kept and places restart at 0. With done_ at INT64_MIN, the first request is
    // placed from its own send time.
    count_ = 0;
    first_ = 0;
    front_ = 0;
    done_ = INT64_MIN;
    guard_ = guard;
    ahead_ = ahead;
}

bool RequestLine::Reserve()
{
    if (count_ < cap_)
        return true;
    if (cap_ >= kMaxEntries)
        return false;
    const uint32_t grown = cap_ == 0 ? kFirstPlaces : cap_ * 2;
    Entry *fresh = new (std::nothrow) Entry[grown]();
    if (fresh == nullptr)
        return false;
    // Unrolling the ring puts the front at index 0, so first_ is reset.
    for (uint32_t i = 0; i < count_; ++i)
        fresh[i] = nth(i);
    delete[] e_;
    e_ = fresh;
    cap_ = grown;
    first_ = 0;
    return true;
}

void RequestLine::place(uint32_t i, int64_t before)
{
    Entry &e = nth(i);
    if (e.state != ANSWERED) {
        // Reached when the line is done with the ones before, but no later than the remote
        // side's queue allows.
        int64_t start = e.sent > before ? e.sent : before;
        const int64_t latest = e.sent + static_cast<int64_t>(ahead_) * guard_;
        if (start > latest)
            start = latest;
        e.done = start + guard_;
    }
    // An ANSWERED request keeps its answer time as done and only takes the larger of that and
    // before.
    e.after = e.done > before ? e.done : before;
}

void RequestLine::replace(uint32_t i)
{
    for (; i < count_; ++i) {
        const int64_t was = nth(i).after;
        place(i, i == 0 ? done_ : nth(i - 1).after);
        // What follows depends on nothing but this.
        if (nth(i).after == was)
            return;
    }
}

uint32_t RequestLine::Add(int64_t now, State state, TcpCon *con, uint16_t netTi, uint8_t unit)
{
    // Place numbers are front_ + index in uint32_t and wrap. Add relies on Reserve having made
    // room.
    const uint32_t i = count_++;
    Entry &e = nth(i);
    e = Entry{now, 0, 0, con, 0, netTi, unit, static_cast<uint8_t>(state)};
    place(i, i == 0 ? done_ : nth(i - 1).after);
    return front_ + i;
}

RequestLine::Entry *RequestLine::At(uint32_t seq)
{
    // A seq before front_ wraps to a large unsigned index that fails the count_ test, so a removed
    // request gives null.
    const uint32_t i = seq - front_;
    return i < count_ ? &nth(i) : nullptr;
}

RequestLine::Entry *RequestLine::Held(uint32_t seq, const TcpCon *con)
{
    Entry *e = At(seq);
    if (e == nullptr || e->con != con)
        return nullptr;
    return e->state == (con != nullptr ? WAITING : ORPHAN) ? e : nullptr;
}

void RequestLine::Answered(uint32_t seq, const TcpCon *con, int64_t at)
{
    Entry *e = Held(seq, con);
    if (e == nullptr)
        return;
    e->con = nullptr;
    // A late answer does not change the times. Only an in-time answer can move done earlier and
    // trigger replacing the requests after it.
    if (at > e->done) {
        // Late: the line had gone on at the end of its guard time.
        e->state = UNHELD;
        return;
    }
    e->state = ANSWERED;
    e->done = at;
    replace(seq - front_);
}

void RequestLine::Release(uint32_t seq, const TcpCon *con)
{
    if (Entry *e = Held(seq, con)) {
        e->state = UNHELD;
        e->con = nullptr;
    }
}

void RequestLine::pop()
{
    // The next front is placed from this value.
    done_ = nth(0).after;
    // The mask works only because cap_ is a power of two.
    first_ = (first_ + 1) & (cap_ - 1);
    --count_;
    ++front_;
}

bool RequestLine::Expire(int64_t now, uint32_t &seq, Entry &e)
{
    while (count_ > 0) {
        const Entry &f = nth(0);
        // ANSWERED and UNHELD fronts are dropped silently. A WAITING or ORPHAN front stops the
        // sweep until now passes its done.
        if (f.state == WAITING || f.state == ORPHAN) {
            if (now <= f.done)
                return false;
            seq = front_;
            e = f;
            pop();
            return true;
        }
        pop();
    }
    return false;
}

} // namespace modbus
} // namespace kxsp
