// The status, configuration, event and voice handlers through the dispatch, without a
// mount: what a kernel never sends through a mount (reads at other offsets), and answers
// that need no outside program.
#include "boxhost.h"
#include "kit.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Handlers : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char root[] = "/tmp/boxhost-hostio.XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        rootDir = root;
        ::setenv("ROUTER_ROOT", root, 1);
        ::mkdir((rootDir + "/var").c_str(), 0755);
        ::mkdir((rootDir + "/var/run").c_str(), 0755);
        ::mkdir((rootDir + "/var/run/configd").c_str(), 0755);
        box_registry_reset();
        box_register_all();
    }
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf '" + rootDir + "'";
        (void)std::system(cmd.c_str());
        ::unsetenv("ROUTER_ROOT");
        box_registry_reset();
    }

    int open(const char *path, int flags, struct fuse_file_info *fi)
    {
        std::memset(fi, 0, sizeof *fi);
        fi->flags = flags;
        return ops()->open(path, fi);
    }
    static const struct fuse_operations *ops() { return box_top_operations(); }
    static std::string rootDir;
};

std::string Handlers::rootDir;

TEST_F(Handlers, ReadsAndWritesOfCommandFilesAtOtherOffsetsAreRefused)
{
    struct Case {
        const char *path;
    } cases[] = {{"/host/status/get/3"}, {"/host/status/localtime/3"}, {"/host/config/get/3"},
                 {"/host/config/set"}, {"/host/config/summary"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        struct fuse_file_info fi;
        ASSERT_EQ(open(c.path, O_RDWR, &fi), 0);
        char buf[64];
        EXPECT_EQ(ops()->read(c.path, buf, sizeof buf, 1, &fi), -EINVAL);
        EXPECT_EQ(ops()->write(c.path, "x\n", 2, 5, &fi), -EINVAL);
        EXPECT_EQ(ops()->release(c.path, &fi), 0);
    }
}

TEST_F(Handlers, AnswersWithoutOutsidePrograms)
{
    struct fuse_file_info fi;
    char buf[64];
    // A localtime file before any conversion reads nothing; 44 bytes after one.
    ASSERT_EQ(open("/host/status/localtime/8", O_RDWR, &fi), 0);
    EXPECT_EQ(ops()->read("/host/status/localtime/8", buf, sizeof buf, 0, &fi), 0);
    int32_t t = 0;
    EXPECT_EQ(ops()->write("/host/status/localtime/8", reinterpret_cast<char *>(&t), 4, 0, &fi), 4);
    EXPECT_EQ(ops()->read("/host/status/localtime/8", buf, sizeof buf, 0, &fi), 44);
    EXPECT_EQ(ops()->write("/host/status/localtime/8", "12345678", 8, 0, &fi), -EINVAL);
    EXPECT_EQ(ops()->unlink("/host/status/localtime/8"), 0);
    EXPECT_EQ(ops()->read("/host/status/localtime/8", buf, sizeof buf, 0, &fi), -ENOENT);
    // A summary that cannot be opened or read, never waited on: none, a FIFO (its open
    // would wait for a writer), a link to /proc/kmsg (regular to fstat, its read waits for
    // the next kernel message).
    const std::string summary = rootDir + "/etc/config/user-config.cfg";
    ::mkdir((rootDir + "/etc").c_str(), 0755);
    ::mkdir((rootDir + "/etc/config").c_str(), 0755);
    enum Put { Missing, Fifo, LinkToKmsg };
    const struct {
        const char *name;
        Put put;
    } summaries[] = {{"no summary", Missing}, {"a FIFO", Fifo}, {"a link to /proc/kmsg", LinkToKmsg}};
    std::string noKmsg;
    for (const auto &c : summaries) {
        SCOPED_TRACE(c.name);
        if (c.put == LinkToKmsg && !kmsgDrained(&noKmsg))
            continue;
        ::unlink(summary.c_str());
        if (c.put == Fifo) {
            ASSERT_EQ(0, ::mkfifo(summary.c_str(), 0644));
        } else if (c.put == LinkToKmsg) {
            ASSERT_EQ(0, ::symlink("/proc/kmsg", summary.c_str()));
        }
        ASSERT_EQ(open("/host/config/summary", O_RDONLY, &fi), 0);
        bool waited = false;
        EXPECT_EQ(-ENOENT, callPastKmsg([&] { return ops()->read("/host/config/summary", buf, sizeof buf, 0, &fi); },
                                        waited));
        EXPECT_FALSE(waited);
        EXPECT_EQ(ops()->release("/host/config/summary", &fi), 0);
    }
    ::unlink(summary.c_str());
    // Directories are not opened as request files; unknown trees are not served.
    EXPECT_EQ(open("/host/config/get", O_RDONLY, &fi), -ENOENT);
    struct stat st;
    EXPECT_EQ(ops()->getattr("/host/status/other", &st), -ENOENT);
    EXPECT_EQ(ops()->getattr("/host/config/setx", &st), -ENOENT);
    EXPECT_EQ(ops()->getattr("/host/status/get/1/2", &st), -ENOENT);
    EXPECT_EQ(ops()->getattr("/host/config/get/1/x", &st), -ENOENT);
    EXPECT_EQ(ops()->getattr("/host/voice/command/1/x", &st), -ENOENT);
    EXPECT_EQ(ops()->getattr("/host/status/get/1", &st), 0);
    // An event listener without events: -EAGAIN; a writer is no listener.
    ASSERT_EQ(open("/host/event/control", O_RDONLY, &fi), 0);
    EXPECT_EQ(ops()->read("/host/event/control", buf, sizeof buf, 0, &fi), -EAGAIN);
    EXPECT_EQ(ops()->release("/host/event/control", &fi), 0);
    struct fuse_file_info w;
    ASSERT_EQ(open("/host/event/control", O_WRONLY, &w), 0);
    EXPECT_EQ(ops()->read("/host/event/control", buf, sizeof buf, 0, &w), -ENOENT);
    EXPECT_EQ(ops()->release("/host/event/control", &w), 0);
    // Voice: unlink refused, registered not writable.
    EXPECT_EQ(ops()->unlink("/host/voice/event"), -ENOENT);
    EXPECT_EQ(open("/host/voice/registered", O_WRONLY, &fi), -EACCES);
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

} // namespace
