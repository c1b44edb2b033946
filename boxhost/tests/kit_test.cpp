#include "kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "other_user.h"
#include "temp_root.h"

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

// The quota of boxhost's files outside the sandbox: each file, and all of them together,
// within the sandbox's limit; a file counts its size and a name charge.
class Quota : public testing::Test {
protected:
    static constexpr uint64_t kLimit = 8192;
    void SetUp() override
    {
        acct_init(root.path().c_str(), kLimit);
        box::fileQuota().clear();
    }
    void TearDown() override { box::fileQuota().clear(); }
    std::string file(const char *name) const { return root.at(std::string("/") + name); }
    // Writes through the quota: the count or the refusal.
    int put(const char *name, const std::string &data, off_t offset, bool append)
    {
        int fd = ::open(file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        int n = box::quotaWrite(file(name), fd, data.data(), data.size(), offset, append);
        ::close(fd);
        return n;
    }
    uint64_t sizeOf(const char *name) const
    {
        struct stat st;
        return ::lstat(file(name).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    TempRoot root;
};

TEST_F(Quota, EachFileAndAllTogetherStayWithinTheLimit)
{
    box::FileQuota &q = box::fileQuota();
    const uint64_t most = kLimit - BOX_NODE_COST;
    EXPECT_EQ(q.room(file("a")), most);
    EXPECT_EQ(q.check(file("a"), most), 0);
    EXPECT_EQ(q.check(file("a"), most + 1), -ENOSPC);
    // One file of 3000 bytes: the others share what is left, the file itself may still
    // grow to the whole room.
    EXPECT_EQ(put("a", std::string(3000, 'a'), 0, false), 3000);
    EXPECT_EQ(q.used(), 3000 + BOX_NODE_COST);
    EXPECT_EQ(q.room(file("a")), most);
    EXPECT_EQ(q.room(file("b")), most - 3000 - BOX_NODE_COST);
    // A write past the bound is refused whole: nothing of it is kept.
    const uint64_t left = most - 3000 - BOX_NODE_COST;
    EXPECT_EQ(put("b", std::string(left + 1, 'b'), 0, true), -ENOSPC);
    EXPECT_EQ(sizeOf("b"), 0u);
    EXPECT_EQ(put("b", std::string(left, 'b'), 0, true), static_cast<int>(left));
    EXPECT_EQ(q.used(), kLimit);
    EXPECT_EQ(put("b", "x", 0, true), -ENOSPC);
    EXPECT_EQ(put("a", "x", 3000, false), -ENOSPC);
    EXPECT_EQ(sizeOf("a"), 3000u);
    // Rewriting inside a file takes no room; a write at an offset past the end counts up to
    // its end, hole included.
    EXPECT_EQ(put("a", "xyz", 10, false), 3);
    EXPECT_EQ(put("b", "x", static_cast<off_t>(kLimit) * 4, false), -ENOSPC);
    // Dropping a file gives its room back.
    ::unlink(file("a").c_str());
    q.drop(file("a"));
    EXPECT_EQ(q.used(), left + BOX_NODE_COST);
    EXPECT_EQ(put("c", std::string(3000, 'c'), 0, true), 3000);
    EXPECT_EQ(q.count(), 2u);
}

TEST_F(Quota, FilesTakenAwayOrChangedOnDiskAreSeenWhenRoomRunsOut)
{
    box::FileQuota &q = box::fileQuota();
    ASSERT_EQ(put("spool1", std::string(4000, 's'), 0, true), 4000);
    ASSERT_EQ(put("spool2", std::string(3000, 's'), 0, true), 3000);
    EXPECT_EQ(put("slot", std::string(2000, 'x'), 0, false), -ENOSPC);
    // A reader takes one away and shortens the other: the next write that would not fit
    // looks at the disk again.
    ::unlink(file("spool1").c_str());
    ASSERT_EQ(::truncate(file("spool2").c_str(), 100), 0);
    EXPECT_EQ(put("slot", std::string(2000, 'x'), 0, false), 2000);
    EXPECT_EQ(q.count(), 2u);
    EXPECT_EQ(q.used(), 2100 + 2 * BOX_NODE_COST);
    // A directory and what lies below it go together.
    ::mkdir(file("mib").c_str(), 0755);
    ASSERT_EQ(put("mib/1.3.6", "ext: 1\n", 0, false), 7);
    q.update(file("mib"));
    EXPECT_EQ(q.count(), 4u);
    q.dropBelow(file("mib"));
    EXPECT_EQ(q.count(), 2u);
    EXPECT_EQ(q.used(), 2100 + 2 * BOX_NODE_COST);
    // update of a file that is gone forgets it.
    ::unlink(file("slot").c_str());
    q.update(file("slot"));
    EXPECT_EQ(q.used(), 100 + BOX_NODE_COST);
}

// The places these files lie in are partly open to other users (/tmp, the SMS spool): what
// another user puts at a charged name, or a second name given to the file, is never charged,
// when the quota looks at the disk again as room runs out or when the name is charged anew.
TEST_F(Quota, WhatAnotherUserPutsAtAChargedNameNeverTakesRoom)
{
    ASSERT_EQ(::chmod(root.path().c_str(), 0777), 0);
    kxtest::letOtherUserReach(root.path());
    box::FileQuota &q = box::fileQuota();
    enum Swap { None, SparseFile, SecondName, Symlink, Directory };
    const struct {
        const char *name;
        Swap swap;
        uint64_t charged; // what the name counts afterwards
    } cases[] = {
        {"left as it was", None, 4000 + BOX_NODE_COST},
        {"replaced by another user's sparse file", SparseFile, 0},
        {"given a second name", SecondName, 0},
        {"replaced by a symbolic link", Symlink, 0},
        {"replaced by another user's directory", Directory, 0},
    };
    for (bool refreshed : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (refreshed ? ", seen as room runs out" : ", charged anew"));
            q.clear();
            for (const char *n : {"spool", "second"})
                ::unlink(file(n).c_str());
            ::rmdir(file("spool").c_str());
            ASSERT_EQ(put("spool", std::string(4000, 's'), 0, true), 4000);
            const std::string spool = file("spool");
            int rc = 0;
            if (c.swap == SecondName)
                rc = ::link(spool.c_str(), file("second").c_str());
            else if (c.swap != None)
                rc = kxtest::asOtherUser([&] {
                    if (::unlink(spool.c_str()) != 0)
                        return 1;
                    if (c.swap == SparseFile) {
                        const int fd = ::open(spool.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                        const bool ok = fd >= 0 && ::ftruncate(fd, 1 << 30) == 0;
                        ::close(fd);
                        return ok ? 0 : 1;
                    }
                    if (c.swap == Symlink)
                        return ::symlink(std::string(4000, 'x').c_str(), spool.c_str()) == 0 ? 0 : 1;
                    return ::mkdir(spool.c_str(), 0755) == 0 ? 0 : 1;
                });
            ASSERT_EQ(0, rc);
            if (refreshed)
                EXPECT_EQ(q.check(file("slot"), kLimit - BOX_NODE_COST - c.charged), 0);
            else
                q.update(spool);
            EXPECT_EQ(q.used(), c.charged);
        }
    }
}

TEST_F(Quota, ALimitTooSmallForAnyNameHoldsNothing)
{
    acct_init(root.path().c_str(), 0);
    EXPECT_EQ(box::fileQuota().room(file("a")), 0u);
    EXPECT_EQ(put("a", "x", 0, true), -ENOSPC);
    EXPECT_EQ(sizeOf("a"), 0u);
    acct_init(root.path().c_str(), BOX_NODE_COST);
    EXPECT_EQ(box::fileQuota().room(file("a")), 0u);
    EXPECT_EQ(box::fileQuota().check(file("a"), 0), 0);
    EXPECT_EQ(put("a", "x", 0, true), -ENOSPC);
}

} // namespace
