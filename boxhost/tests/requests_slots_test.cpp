// The request slots of the transfer and mail handlers through the dispatched operations:
// ten per handler, taken over after 30 seconds (injected clock), id 0, bad paths, slot files
// within the file quota.
#include "boxhost.h"
#include "kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "temp_root.h"

namespace {

time_t g_now = 5000;
time_t fakeClock()
{
    return g_now;
}

class RequestSlots : public testing::Test {
protected:
    void SetUp() override
    {
        mkdirsAbs(root.path() + "/sandbox");
        mkdirsAbs(root.path() + "/tmp");
        sandbox_init((root.path() + "/sandbox").c_str(), 2u << 20);
        ASSERT_EQ(box_make_private_dir(), 0);
        box_registry_reset();
        box_register_all();
        ops = box_top_operations();
        saved = box::clock;
        box::clock = fakeClock;
    }
    void TearDown() override
    {
        box::clock = saved;
        box_remove_private_dir();
        box::fileQuota().clear();
    }
    int open(const std::string &path, struct fuse_file_info *fi)
    {
        std::memset(fi, 0, sizeof *fi);
        fi->flags = O_WRONLY;
        return ops->open(path.c_str(), fi);
    }
    TempRoot root;
    const struct fuse_operations *ops;
    box::Clock saved;
};

TEST_F(RequestSlots, TenPerHandlerThenTakeOverAfterThirtySeconds)
{
    for (const char *dir : {"/host/transfer/get/", "/host/mail/fetch/"}) {
        SCOPED_TRACE(dir);
        struct fuse_file_info fi;
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(open(dir + std::to_string(i), &fi), 0);
            EXPECT_EQ(fi.fh, static_cast<uint64_t>(i));
            EXPECT_TRUE(fi.direct_io);
            EXPECT_TRUE(fi.nonseekable);
        }
        // The same id finds its slot again.
        ASSERT_EQ(open(dir + std::string("3"), &fi), 0);
        EXPECT_EQ(fi.fh, 3u);
        EXPECT_EQ(open(dir + std::string("11"), &fi), -ENOENT);
        g_now += 30;
        EXPECT_EQ(open(dir + std::string("11"), &fi), -ENOENT);
        g_now += 1;
        ASSERT_EQ(open(dir + std::string("11"), &fi), 0);
        // The first slot was taken over: id 1 is gone.
        struct stat st;
        ASSERT_EQ(ops->getattr((dir + std::string("11")).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0666));
        char buf[8];
        fi.fh = 1;
        EXPECT_EQ(ops->read((dir + std::string("1")).c_str(), buf, sizeof buf, 0, &fi), -ENOENT);
        g_now += 100;
    }
}

TEST_F(RequestSlots, IdZeroFindsNoSlotAndIsTakenOver)
{
    struct fuse_file_info fi;
    ASSERT_EQ(open("/host/transfer/put/0", &fi), 0);
    EXPECT_EQ(fi.fh, 0u);
    EXPECT_EQ(ops->write("/host/transfer/put/0", "x", 1, 0, &fi), -ENOENT);
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(open("/host/transfer/put/" + std::to_string(i), &fi), 0) << i;
}

TEST_F(RequestSlots, PathsOutsideTheTreesAndWithoutNumbers)
{
    struct fuse_file_info fi;
    struct stat st;
    EXPECT_EQ(open("/host/transfer/get", &fi), -EINVAL);
    EXPECT_EQ(open("/host/transfer/get/1x", &fi), -EINVAL);
    EXPECT_EQ(open("/host/transfer/other/1", &fi), -ENOENT);
    EXPECT_EQ(open("/host/transferx", &fi), -ENOENT);
    EXPECT_EQ(open("/host/mail/fetch/-1", &fi), -EINVAL);
    EXPECT_EQ(open("/host/mail/outgoing", &fi), 0);
    EXPECT_EQ(ops->getattr("/host/transfer/get/+1", &st), -ENOENT);
    ASSERT_EQ(ops->getattr("/host/mail/outgoing", &st), 0);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0222));
    ASSERT_EQ(ops->getattr("/host/mail/send", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Closing a request file never reaches the sandbox's open-file table.
    struct fuse_file_info sfi;
    std::memset(&sfi, 0, sizeof sfi);
    sfi.flags = O_WRONLY | O_CREAT;
    ASSERT_EQ(ops->create("/own", 0644, &sfi), 0);
    ASSERT_EQ(open("/host/mail/list/" + std::to_string(sfi.fh), &fi), 0);
    EXPECT_EQ(ops->release("/host/mail/list/1", &fi), 0);
    EXPECT_EQ(sb_open_rows(), 1);
    ops->release("/own", &sfi);
}

TEST_F(RequestSlots, SlotFilesComeOutOfTheQuotaAndARefusedOneHoldsNoSlot)
{
    // The handlers' tables outlive a test: fresh ids, and the slots of earlier tests
    // expired.
    g_now += 1000;
    // Room for three slot files and 100 bytes.
    acct_init((root.path() + "/sandbox").c_str(), 3 * BOX_NODE_COST + 100);
    box::fileQuota().clear();
    struct fuse_file_info a, b, c, fi;
    ASSERT_EQ(open("/host/transfer/put/201", &a), 0);
    ASSERT_EQ(open("/host/mail/send/202", &b), 0);
    ASSERT_EQ(open("/host/transfer/get/203", &c), 0);
    EXPECT_EQ(ops->write("/host/transfer/put/201", std::string(101, 'p').c_str(), 101, 0, &a), -ENOSPC);
    EXPECT_EQ(ops->write("/host/transfer/put/201", std::string(60, 'p').c_str(), 60, 0, &a), 60);
    EXPECT_EQ(ops->write("/host/mail/send/202", std::string(41, 'm').c_str(), 41, 0, &b), -ENOSPC);
    EXPECT_EQ(ops->write("/host/mail/send/202", std::string(40, 'm').c_str(), 40, 0, &b), 40);
    // Full: no further slot file, and the refused opens leave every slot free.
    for (int i = 204; i <= 214; ++i)
        EXPECT_EQ(open("/host/mail/fetch/" + std::to_string(i), &fi), -ENOSPC) << i;
    struct stat st;
    const std::string priv = box_private_dir();
    EXPECT_NE(::lstat((priv + "/mail.204").c_str(), &st), 0);
    EXPECT_EQ(box::fileQuota().used(), 3 * BOX_NODE_COST + 100);
    // A slot given up makes room: the next opens take slots again.
    EXPECT_EQ(ops->unlink("/host/transfer/put/201"), 0);
    ASSERT_EQ(open("/host/mail/fetch/204", &fi), 0);
    EXPECT_EQ(ops->unlink("/host/mail/send/202"), 0);
    EXPECT_EQ(ops->unlink("/host/transfer/get/203"), 0);
    EXPECT_EQ(ops->unlink("/host/mail/fetch/204"), 0);
    for (int i = 221; i <= 223; ++i)
        ASSERT_EQ(open("/host/mail/fetch/" + std::to_string(i), &fi), 0) << i;
    EXPECT_EQ(box::fileQuota().used(), 3 * BOX_NODE_COST);
}

} // namespace
