#include "modbus_txn.h"

#include <new>

namespace kxsp {
namespace modbus {

namespace {

constexpr uint32_t kFirstSlots = 64;

// Request orders wrap: a is earlier than b when b lies less than half the range ahead.
bool earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

} // namespace

// ---- TiIndex -------------------------------------------------------------------------------

TiIndex::~TiIndex() { delete[] slots_; }

TcpCon *TiIndex::Find(uint16_t ti) const
{
    if (slots_ == nullptr)
        return nullptr;
    for (uint32_t i = home(ti);; i = (i + 1) & mask_) {
        const Slot &s = slots_[i];
        if (s.con == nullptr)
            return nullptr;
        if (s.ti == ti)
            return s.con;
    }
}

bool TiIndex::Reserve()
{
    // At most half the slots in use, so that every probe ends soon at a free one.
    const uint32_t slots = slots_ != nullptr ? mask_ + 1 : 0;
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
    for (uint32_t n = grown; n > 1; n >>= 1)
        --shift_;
    count_ = 0;
    for (uint32_t i = 0; i < slots; ++i) {
        if (old[i].con != nullptr)
            Insert(old[i].ti, old[i].con);
    }
    delete[] old;
    return true;
}

void TiIndex::Insert(uint16_t ti, TcpCon *con)
{
    uint32_t i = home(ti);
    while (slots_[i].con != nullptr)
        i = (i + 1) & mask_;
    slots_[i] = Slot{con, ti};
    ++count_;
}

void TiIndex::Erase(uint16_t ti)
{
    if (slots_ == nullptr)
        return;
    uint32_t i = home(ti);
    for (;; i = (i + 1) & mask_) {
        if (slots_[i].con == nullptr)
            return;
        if (slots_[i].ti == ti)
            break;
    }
    // Followers of the run that could live in the freed slot move back into it, so that no
    // probe stops early at a hole.
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & mask_; slots_[j].con != nullptr; j = (j + 1) & mask_) {
        const uint32_t want = home(slots_[j].ti);
        // j may move to the hole when its home does not lie in (hole, j] (cyclically).
        const bool stays = hole <= j ? (hole < want && want <= j) : (hole < want || want <= j);
        if (!stays) {
            slots_[hole] = slots_[j];
            hole = j;
        }
    }
    slots_[hole] = Slot{nullptr, 0};
    --count_;
}

void TiIndex::Clear()
{
    for (uint32_t i = 0; slots_ != nullptr && i <= mask_; ++i)
        slots_[i] = Slot{nullptr, 0};
    count_ = 0;
}

// ---- AnswerTrail ---------------------------------------------------------------------------

void AnswerTrail::Add(uint32_t seq, int64_t when, int64_t horizon)
{
    while (count_ > 0 && at(0).when < horizon) {
        first_ = static_cast<uint16_t>((first_ + 1) % kCapacity);
        --count_;
    }
    // Answers to requests sent as late as this one or later count for no request that this
    // answer does not count for, and are no later.
    while (count_ > 0 && !earlier(at(static_cast<uint16_t>(count_ - 1)).seq, seq))
        --count_;
    if (count_ == kCapacity) {
        first_ = static_cast<uint16_t>((first_ + 1) % kCapacity);
        --count_;
    }
    at(count_) = Entry{seq, when};
    ++count_;
}

bool AnswerTrail::Before(uint32_t seq, int64_t &when) const
{
    // The entries sent before seq are a leading run: find its end.
    uint16_t lo = 0;
    uint16_t hi = count_;
    while (lo < hi) {
        const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
        if (earlier(at(mid).seq, seq))
            lo = static_cast<uint16_t>(mid + 1);
        else
            hi = mid;
    }
    if (lo == 0)
        return false;
    when = at(static_cast<uint16_t>(lo - 1)).when;
    return true;
}

} // namespace modbus
} // namespace kxsp
