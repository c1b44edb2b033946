// Ring queue against a std::deque model, and the repair of a damaged ring.
#include "kx_dbuf.h"
#include "kx_log.h"
#include "queue.h"
#include "upak.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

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
