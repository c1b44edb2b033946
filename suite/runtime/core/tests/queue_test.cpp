// Ring queue against a std::deque model, and the repair of a damaged ring.
#include "kx_dbuf.h"
#include "kx_log.h"
#include "queue.h"
#include "upak.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

TEST(Queue, RandomOperationsMatchDequeModel)
{
    std::mt19937 rng(7);
    Queue_C<int, 5> q;
    std::deque<int> model;
    for (int i = 0; i < 20000; i++) {
        switch (rng() % 4) {
        case 0:
        case 1: {
            int v = static_cast<int>(rng());
            int r = q.Push(v);
            EXPECT_EQ(r, model.size() < 5 ? 1 : 0);
            if (r)
                model.push_back(v);
            break;
        }
        case 2:
            q.Pop();
            if (!model.empty())
                model.pop_front();
            break;
        case 3:
            if (rng() % 50 == 0) {
                q.Clear();
                model.clear();
            }
            break;
        }
        ASSERT_EQ(q.Count(), model.size());
        ASSERT_EQ(q.NotFull(), model.size() < 5);
        int *f = q.Front();
        if (model.empty())
            ASSERT_EQ(f, nullptr);
        else
            ASSERT_EQ(*f, model.front());
    }
}

TEST(Queue, FullQueueRefusesAndKeepsItsState)
{
    Queue_C<int, 3> q;
    EXPECT_EQ(q.Push(1), 1);
    EXPECT_EQ(q.Push(2), 1);
    EXPECT_EQ(q.Push(3), 1);
    EXPECT_EQ(q.Push(4), 0);
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.wr, 0);
    EXPECT_EQ(q.rd, 0);
    for (int want : {1, 2, 3}) {
        ASSERT_NE(q.Front(), nullptr);
        EXPECT_EQ(*q.Front(), want);
        q.Pop();
    }
    KxLogCapture cap;
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_EQ(q.wr, 0);
    EXPECT_EQ(q.rd, 0);
    EXPECT_EQ(cap.text, "");
}

TEST(Queue, DamagedRingIsReportedAndRepaired)
{
    KxLogCapture cap;
    Queue_C<int, 3> q;
    q.Push(1);
    q.Push(2);
    q.count = 0;   // count lost while the indices differ
    EXPECT_EQ(q.Front(), nullptr);
    char want[64];
    std::snprintf(want, sizeof want, "Error in queue.h, %08lX,%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&q)), 0ul);
    EXPECT_EQ(cap.text, want);
    EXPECT_EQ(q.wr, 0);
    EXPECT_EQ(q.rd, 0);
    cap.clear();
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_EQ(cap.text, "");

    q.count = 9;   // a count above the capacity is reset silently
    EXPECT_EQ(q.Front(), nullptr);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(cap.text, "");
}

TEST(Queue, UpakRecordsTravelByValue)
{
    ASSERT_EQ(kxDBufSetup(), 0);
    Upak u;
    EXPECT_FALSE(u.IsBcast());
    u.SetBcast();
    u.SetType(0x1FF);
    u.SetNetNo(0x7F);
    u.Data.Alloc(4);
    Queue_C<Upak, 3> mq;
    EXPECT_EQ(mq.Push(u), 1);
    Upak *f = mq.Front();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsBcast());
    EXPECT_EQ(f->Type(), 0x1FF);
    EXPECT_EQ(f->NetNo(), 0x7F);
    EXPECT_EQ(f->Data.data, u.Data.data);   // the queue holds the same block, not a copy
    mq.Pop();
    u.Data.Free();
    EXPECT_EQ(kxDBufCount(), 0);
    kxDBufCleanup(0);
}

// The rule of queues that peers fill: while the pool lacks its reserve the queue gives up its
// oldest frames; when even an empty queue cannot bring the reserve back, the new frame must
// go too. Frames held elsewhere are never touched.
TEST(Queue, PeerQueueGivesUpItsOldestFramesForThePoolsReserve)
{
    const uint16_t most = KX_DBUF_MAX_BLOCKS - KX_DBUF_RESERVE_BLOCKS;
    struct Case {
        const char *what;
        uint16_t queued;    // frames in the queue
        uint16_t other;     // blocks held elsewhere besides them
        uint16_t dropped;   // frames the rule gives up
        bool room;
    } cases[] = {
        {"reserve free", 5, 10, 0, true},
        {"exactly the most blocks", 5, static_cast<uint16_t>(most - 5), 0, true},
        {"one block too many", 5, static_cast<uint16_t>(most - 4), 1, true},
        {"three too many", 5, static_cast<uint16_t>(most - 2), 3, true},
        {"more than the queue holds", 5, static_cast<uint16_t>(most + 1), 5, false},
        {"empty queue, reserve short", 0, static_cast<uint16_t>(most + 1), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kxDBufSetup(), 0);
        std::vector<DBuf> other(c.other);
        for (DBuf &b : other)
            ASSERT_NE(b.Alloc(2), nullptr);
        Queue_C<Upak, 5> q;
        for (uint16_t i = 0; i < c.queued; i++) {
            Upak u;
            u.Data.Alloc(static_cast<uint16_t>(2 + 2 * i));     // the size tells the frames apart
            ASSERT_EQ(q.Push(u), 1);
        }
        std::vector<uint16_t> seen;
        EXPECT_EQ(Queue_peer_room(q, [&](const Upak &u) { seen.push_back(u.Data.size); }), c.room);
        std::vector<uint16_t> oldest;
        for (uint16_t i = 0; i < c.dropped; i++)
            oldest.push_back(static_cast<uint16_t>(2 + 2 * i));
        EXPECT_EQ(seen, oldest);
        EXPECT_EQ(q.Count(), c.queued - c.dropped);
        EXPECT_EQ(kxDBufCount(), c.other + c.queued - c.dropped);
        EXPECT_EQ(kxDBufReserveKept(), c.room);
        if (Upak *next = q.Front()) {
            EXPECT_EQ(next->Data.size, 2 + 2 * c.dropped);
        }
        while (Upak *u = q.Front()) {
            Buf_release(&u->Data);
            q.Pop();
        }
        for (DBuf &b : other)
            Buf_release(&b);
        EXPECT_EQ(kxDBufCount(), 0);
        kxDBufCleanup(0);
    }
}

// The same rule on a queue of plain buffers, with a run too small rather than too many blocks.
TEST(Queue, PeerQueueOfBuffersGivesUpFramesForTheReserveRun)
{
    ASSERT_EQ(kxDBufSetup(), 0);
    // The tail leaves just the reserve run: the two queued frames behind the large blocks are
    // what keeps it short.
    DBuf large[2];
    ASSERT_NE(large[0].Alloc(0x8000), nullptr);
    ASSERT_NE(large[1].Alloc(static_cast<uint16_t>(KX_DBUF_POOL_SIZE - KX_DBUF_RESERVE_BYTES - 0x9000)), nullptr);
    Queue_C<DBuf, 3> q;
    DBuf a, b;
    ASSERT_NE(a.Alloc(0x800), nullptr);
    ASSERT_NE(b.Alloc(0x800), nullptr);
    q.Push(a);
    q.Push(b);
    EXPECT_FALSE(kxDBufReserveKept());
    int drops = 0;
    // Giving up the first frame does not lengthen the tail (the second still ends the blocks).
    EXPECT_TRUE(Queue_peer_room(q, [&](const DBuf &) { drops++; }));
    EXPECT_EQ(drops, 2);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(kxDBufReserveKept());
    Buf_release(&large[0]);
    Buf_release(&large[1]);
    EXPECT_EQ(kxDBufCount(), 0);
    kxDBufCleanup(0);
}
