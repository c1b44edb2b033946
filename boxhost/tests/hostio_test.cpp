// The status, configuration, event and voice handlers through the dispatch, without a
// mount: what a kernel never sends through a mount (reads at other offsets), and answers
// that need no outside program.
#include "boxhost.h"
#include "kit.h"
#include "fifo_wait.h"
#include "held_calls.h"
#include "other_user.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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
        // The sandbox's limit, boxhost's default of 2 MiB: it bounds the handlers' files too.
        acct_init(root, 2u << 20);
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

// The SMS daemon's spool: an entry that is no regular file is one that cannot be opened.
// A FIFO there (shown to scripts as a regular file, as every entry is) is neither waited
// on, which would stop every script's file system, nor written into.
TEST_F(Handlers, ASpoolEntryThatIsNoRegularFileIsNeverWaitedOn)
{
    for (const char *d : {"/var/spool", "/var/spool/sms", "/var/spool/sms/incoming", "/var/spool/sms/outgoing"})
        ::mkdir((rootDir + d).c_str(), 0755);
    // The configuration daemon says that smsd is active.
    const std::string store = rootDir + "/var/run/configd-store";
    std::ofstream(store) << "smsd.status=1\n";
    configd_standin::Options o;
    o.socketDir = rootDir + "/var/run/configd";
    o.storePath = store;
    const std::string sock = o.socketDir + "/daemon.sock";
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        static volatile std::sig_atomic_t never = 0;
        _exit(configd_standin::run(o, &never) == 0 ? 0 : 1);
    }
    ASSERT_GT(daemon, 0);
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{daemon};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(sock.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0, ::access(sock.c_str(), F_OK));

    enum Op { Create, Write, Read };
    const struct {
        const char *name;
        Op op;
        const char *entry;
        bool reader;
        int rc; // the error of the open, passed on
    } cases[] = {
        // A message is made new (EEXIST over anything that stands at its name) and written
        // only as the file this run made (EPERM for anything else).
        {"creating over a FIFO in outgoing", Create, "outgoing/m1", false, -EEXIST},
        {"writing to a FIFO in outgoing", Write, "outgoing/m1", false, -EPERM},
        {"writing to a FIFO in outgoing that has a reader", Write, "outgoing/m1", true, -EPERM},
        {"reading a FIFO in incoming", Read, "incoming/m1", false, -EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string spool = rootDir + "/var/spool/sms/" + c.entry;
        const std::string path = std::string("/host/sms/") + c.entry;
        ::unlink(spool.c_str());
        ASSERT_EQ(0, ::mkfifo(spool.c_str(), 0644));
        const int reader = c.reader ? ::open(spool.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        struct fuse_file_info fi;
        std::memset(&fi, 0, sizeof fi);
        fi.flags = c.op == Read ? O_RDONLY : O_WRONLY;
        char buf[64];
        bool waited = false;
        const int rc = callPastFifo(spool, [&] {
            switch (c.op) {
            case Create: return ops()->create(path.c_str(), 0644, &fi);
            case Write: return ops()->write(path.c_str(), "To: +41111\n", 11, 0, &fi);
            case Read: return ops()->read(path.c_str(), buf, sizeof buf, 0, &fi);
            }
            return -1;
        }, waited);
        EXPECT_FALSE(waited);
        EXPECT_EQ(c.rc, rc);
        struct stat st;
        ASSERT_EQ(0, ::lstat(spool.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (reader >= 0) {
            EXPECT_EQ(0, ::read(reader, buf, sizeof buf)) << "something went into the FIFO";
            ::close(reader);
        }
        ::unlink(spool.c_str());
    }

    // The outgoing spool is the SMS daemon's; other users may write it. Whatever one of them
    // plants at a message's name, before boxhost's create or write or while it goes on (held
    // at each of its system calls), root's file is never opened for writing: a create over
    // it is refused (EEXIST), and a write reaches only the file this run made, else it is
    // refused (EPERM; ENOENT while nothing stands at the name).
    const std::string out = rootDir + "/var/spool/sms/outgoing";
    ASSERT_EQ(0, ::chmod(out.c_str(), 0777));
    kxtest::letOtherUserReach(out);
    const std::string target = rootDir + "/var/run/precious";
    const std::string spool = out + "/m2";
    const char *const path = "/host/sms/outgoing/m2";
    for (Op op : {Create, Write}) {
        for (kxtest::LinkAttack row : kxtest::kLinkAttacks) {
            SCOPED_TRACE(std::string(op == Create ? "create, " : "write, ") + kxtest::linkAttackName(row));
            ::unlink(spool.c_str());
            ::unlink(target.c_str());
            std::ofstream(target) << "precious\n";
            ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
            struct fuse_file_info fi;
            std::memset(&fi, 0, sizeof fi);
            fi.flags = O_WRONLY;
            if (op == Write) { // the message this run made, which the other user replaces
                ASSERT_EQ(0, ops()->create(path, 0644, &fi));
            }
            const kxtest::AttackReport r = kxtest::attackName(row, target, spool, [&] {
                if (op == Create) {
                    const int rc = ops()->create(path, 0644, &fi);
                    return rc < 0 ? -rc : 0;
                }
                for (int i = 0; i < 2; ++i) {
                    const int rc = ops()->write(path, "To: +41111\n", 11, 0, &fi);
                    if (rc < 0)
                        return -rc;
                }
                return 0;
            });
            if (!r.run.traced)
                GTEST_SKIP() << "no process can be traced here";
            EXPECT_EQ("", r.fault());
            EXPECT_TRUE(r.writeOpens.empty());
            if (op == Create)
                EXPECT_EQ(EEXIST, r.run.status);
            else
                EXPECT_TRUE(r.run.status == EPERM || r.run.status == ENOENT) << r.run.status;
            std::ifstream in(target);
            EXPECT_EQ("precious\n", std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    ::unlink(spool.c_str());
    ::unlink(target.c_str());
}

} // namespace
