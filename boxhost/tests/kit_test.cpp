#include "kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

time_t g_now = 1000;
time_t fakeClock()
{
    return g_now;
}

class Slots : public testing::Test {
protected:
    void SetUp() override
    {
        saved = box::clock;
        box::clock = fakeClock;
        g_now = 1000;
    }
    void TearDown() override { box::clock = saved; }
    box::Clock saved;
};

TEST_F(Slots, TakeFindAndTakeOverAfterTheTimeOut)
{
    box::SlotTable t(3, 30, box::SlotTable::Handle::Id);
    ASSERT_NE(t.take(5, 1), nullptr);
    ASSERT_NE(t.take(6, 2), nullptr);
    ASSERT_NE(t.take(7, 3), nullptr);
    EXPECT_EQ(t.findId(6)->kind, 2u);
    EXPECT_EQ(t.findHandle(7)->id, 7u);
    // Full while every slot is at most 30 s old.
    g_now += 30;
    EXPECT_EQ(t.take(8, 1), nullptr);
    // One second later the first slot (in table order) is taken over.
    g_now += 1;
    box::Slot *s = t.take(8, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, &t.slots()[0]);
    EXPECT_EQ(s->kind, 4u);
    EXPECT_EQ(s->created, 1031u);
    EXPECT_EQ(t.findId(5), nullptr);
    // Slot 1 (taken at 1000) has expired as well: it comes before the released slot 2.
    t.release(t.findId(7));
    EXPECT_EQ(t.take(9, 1), &t.slots()[1]);
    EXPECT_EQ(t.take(10, 1), &t.slots()[2]);
    EXPECT_EQ(t.take(11, 1), nullptr);
}

TEST_F(Slots, IdZeroNeverMatchesAndCountsAsFree)
{
    box::SlotTable t(2, 10, box::SlotTable::Handle::Id);
    box::Slot *zero = t.take(0, 1);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(t.findId(0), nullptr);
    EXPECT_EQ(t.findHandle(0), nullptr);
    // The next open takes it over.
    EXPECT_EQ(t.take(3, 1), zero);
}

TEST_F(Slots, SequenceHandlesAndTheReleaseHook)
{
    static std::vector<uint32_t> released;
    released.clear();
    box::SlotTable t(1, 10, box::SlotTable::Handle::Sequence);
    t.onRelease([](box::Slot *s) { released.push_back(s->id); });
    box::Slot *a = t.take(42, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->handle, 1u);
    g_now += 11;
    box::Slot *b = t.take(43, 1);
    ASSERT_EQ(b, a);
    EXPECT_EQ(b->handle, 2u);
    EXPECT_EQ(t.findHandle(1), nullptr);
    EXPECT_EQ(released, (std::vector<uint32_t>{42}));
    // id 0 with a sequence handle is still found by its handle.
    t.release(b);
    box::Slot *z = t.take(0, 1);
    EXPECT_EQ(t.findHandle(z->handle), z);
    // ... and, having a handle, stays busy until released or timed out.
    EXPECT_EQ(t.take(44, 1), nullptr);
    t.release(z);
    EXPECT_NE(t.take(44, 1), nullptr);
}

TEST(RequestId, OnlyPlainDecimalNumbers)
{
    struct Case {
        const char *path;
        bool ok;
        uint32_t id;
    } cases[] = {
        {"/host/mail/fetch/7", true, 7},        {"/host/mail/fetch/0", true, 0},
        {"/host/mail/fetch/4294967295", true, 4294967295u},
        {"/host/mail/fetch/4294967296", false, 0}, {"/host/mail/fetch/", false, 0},
        {"/host/mail/fetch", false, 0},          {"/host/mail/fetch/-1", false, 0},
        {"/host/mail/fetch/+1", false, 0},        {"/host/mail/fetch/ 1", false, 0},
        {"/host/mail/fetch/1x", false, 0},        {"/host/mail/fetch/1/2", false, 0},
        {"/host/mail/fetchx/1", false, 0},        {"/host/mail/fetch/99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 12345;
        SCOPED_TRACE(c.path);
        EXPECT_EQ(box::requestId(c.path, "/host/mail/fetch", &id), c.ok);
        if (c.ok)
            EXPECT_EQ(id, c.id);
    }
}

const box::FixedEntry kRows[] = {
    box::dirEntry("/host/demo"),
    box::dirEntry("/host/demo/sub"),
    {"/host/demo/command", 1, S_IFREG | 0222, 0},
};

TEST(FixedTable, AttributesAndListing)
{
    box::FixedTable t(kRows, 3);
    struct stat st;
    ASSERT_EQ(t.getattr("/host/demo/command", &st), 0);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0222));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(st.st_mtime, 0);
    ASSERT_EQ(t.getattr("/host/demo", &st), 0);
    EXPECT_EQ(st.st_size, 2048);
    EXPECT_EQ(t.getattr("/host/demo/other", &st), -ENOENT);
    EXPECT_EQ(t.getattr("/host/demox", &st), -ENOENT);
    std::vector<std::string> names;
    t.listDirectory(&names, [](void *buf, const char *name, const struct stat *, off_t) {
        static_cast<std::vector<std::string> *>(buf)->push_back(name);
        return 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sub", "command"}));
    EXPECT_EQ(box::commandOffset(0), 0);
    EXPECT_EQ(box::commandOffset(1), -EINVAL);
}

} // namespace
