// Status values in a temporary board root and FIFO data inside a libevent loop.
#include "vgobject/statusinterface.h"

#include "temp_root.h"
#include "fifo_wait.h"
#include "other_user.h"

#include <event.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One event base for the whole test program (a second event_init would drop the first).
void eventLoopOnce()
{
    static struct event_base *base = event_init();
    (void)base;
}

struct Recorder : StatusFifoObserver {
    std::vector<std::pair<int, std::string>> calls;
    StatusInterface *dropFrom = nullptr;
    void statusFifoData(int id, const char *data, int length) override
    {
        calls.emplace_back(id, std::string(data, static_cast<size_t>(length)));
        if (dropFrom)
            dropFrom->deleteIpcRxFifo(id);
    }
};

void writeTo(const std::string &path, const std::string &data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
    ::close(fd);
}

void runLoopOnce()
{
    struct timeval tv = {0, 200000};
    event_loopexit(&tv);
    event_dispatch();
}

} // namespace

TEST(StatusInterface, ValuesRoundTripInBothRoots)
{
    TempRoot root;
    for (int base : {0, 1}) {
        StatusInterface s;
        ASSERT_TRUE(s.setup(base, "/mobileip/"));
        std::string dir = root.path() + (base == 0 ? "/tmp/status/mobileip" : "/etc/nvstatus/mobileip");
        EXPECT_STREQ(dir.c_str(), s.getDirectory().buffer());
        for (const char *value : {"plain", "with\nnewline\n", "  blanks  ", "x"}) {
            ASSERT_TRUE(s.setStatus("key", String(value)));
            EXPECT_EQ(std::string(value) + "\n", root.read(dir.substr(root.path().size()) + "/key"));
            String back;
            ASSERT_TRUE(s.getStatus("key", back));
            EXPECT_STREQ(value, back.buffer());
        }
        ASSERT_TRUE(s.setStatus("key", String()));
        EXPECT_FALSE(root.exists(dir.substr(root.path().size()) + "/key"));
        String back("stale");
        ASSERT_TRUE(s.getStatus("key", back));
        EXPECT_EQ(0, back.length());
        EXPECT_FALSE(s.setStatus("../escape", String("x")));
        EXPECT_FALSE(s.setStatus("", String("x")));
    }
    StatusInterface bad;
    EXPECT_FALSE(bad.setup(2, "x"));
    EXPECT_FALSE(bad.setup(0, "../../etc"));
    EXPECT_FALSE(bad.setStatus("key", String("x"))); // no directory set up
}

// A value written with its own mode: a new file, a file that was readable by all, a link
// planted at the name and a FIFO there each end as a regular file of exactly that mode (or
// a refusal for the FIFO, without blocking), and an empty value still removes the file. A
// file that was readable by all is replaced, never written with the value: a descriptor
// that another user opened while it could keeps the old file.
TEST(StatusInterface, PrivateValuesGetTheirModeWhateverStoodThere)
{
    TempRoot root;
    StatusInterface s;
    ASSERT_TRUE(s.setup(0, "/cell/wwan0/"));
    const std::string dir = "/tmp/status/cell/wwan0";
    root.write("/tmp/elsewhere", "untouched\n");
    struct Case {
        const char *before; // what stands at the name first
        bool written;
    } cases[] = {{"none", true}, {"file", true}, {"link", true}, {"fifo", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        std::string path = root.at(dir + "/puk");
        ::unlink(path.c_str());
        std::unique_ptr<kxtest::HeldReader> held;
        if (std::string(c.before) == "file") {
            root.write(dir + "/puk", "old\n", 0644);
            kxtest::letOtherUserReach(path);
            held.reset(new kxtest::HeldReader(path));
            ASSERT_TRUE(held->opened());
        } else if (std::string(c.before) == "link") {
            ASSERT_EQ(0, ::symlink(root.at("/tmp/elsewhere").c_str(), path.c_str()));
        } else if (std::string(c.before) == "fifo") {
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644));
        }
        EXPECT_EQ(c.written, s.setStatus("puk", String("12345678"), 0600));
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        if (c.written) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(0600u, st.st_mode & 07777);
            EXPECT_EQ("12345678\n", root.read(dir + "/puk"));
        }
        // Another user who opened the file while it was readable by all and kept the
        // descriptor still has the old file, never the value.
        if (held) {
            EXPECT_EQ("old\n", held->readNow());
        }
        EXPECT_EQ("untouched\n", root.read("/tmp/elsewhere"));
    }
    ::unlink(root.at(dir + "/puk").c_str());
    ASSERT_TRUE(s.setStatus("puk", String("1"), 0600));
    ASSERT_TRUE(s.setStatus("puk", String(), 0600));
    EXPECT_FALSE(root.exists(dir + "/puk"));
    EXPECT_FALSE(s.setStatus("../puk", String("1"), 0600));
}

// A FIFO where a value is expected is no value: it reads as empty and is not written,
// and neither waits for the FIFO's other end. A link to a file that is regular but makes a
// read wait (/proc/kmsg) reads as empty at once too; a value written there replaces the
// link, as it replaces every link.
TEST(StatusInterface, AValueThatCannotBeReadIsNoValueAndIsNeverWaitedOn)
{
    std::string noKmsg;
    for (bool kmsg : {false, true}) {
        SCOPED_TRACE(kmsg ? "link to /proc/kmsg" : "FIFO");
        if (kmsg && !kmsgDrained(&noKmsg))
            GTEST_SKIP() << "the case of /proc/kmsg did not run: " << noKmsg;
        TempRoot root;
        StatusInterface s;
        ASSERT_TRUE(s.setup(1, "cell"));
        const std::string path = root.at("/etc/nvstatus/cell/counter");
        ASSERT_EQ(0, kmsg ? ::symlink("/proc/kmsg", path.c_str()) : ::mkfifo(path.c_str(), 0600));
        bool waited = false;
        auto past = [&](auto call) {
            return kmsg ? callPastKmsg(call, waited) : callPastFifo(path, call, waited);
        };
        String back("stale");
        EXPECT_TRUE(past([&] { return s.getStatus("counter", back); }));
        EXPECT_FALSE(waited) << "getStatus";
        EXPECT_EQ(0, back.length()) << back.buffer();
        EXPECT_EQ(kmsg, past([&] { return s.setStatus("counter", String("3")); }));
        EXPECT_FALSE(waited) << "setStatus";
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(kmsg ? S_ISREG(st.st_mode) : S_ISFIFO(st.st_mode));
    }
}

TEST(StatusInterface, FifoDataReachesTheObserverInTheLoop)
{
    TempRoot root;
    eventLoopOnce();
    StatusInterface s;
    ASSERT_TRUE(s.setup(0, "cell"));
    Recorder rec;
    int id = s.setupIpcRxFifo("configure", &rec);
    ASSERT_NE(0, id);
    std::string fifo = root.at("/tmp/status/cell/configure");
    struct stat st;
    ASSERT_EQ(0, ::stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Two writes before the loop runs arrive in one read, one callback.
    writeTo(fifo, "1\n");
    writeTo(fifo, "2\n");
    runLoopOnce();
    ASSERT_EQ(1u, rec.calls.size());
    EXPECT_EQ(id, rec.calls[0].first);
    EXPECT_EQ("1\n2\n", rec.calls[0].second);

    // Larger than one read: several callbacks, nothing lost.
    std::string big(10000, 'q');
    writeTo(fifo, big);
    runLoopOnce();
    std::string all;
    for (size_t i = 1; i < rec.calls.size(); ++i)
        all += rec.calls[i].second;
    EXPECT_EQ(big, all);

    // Dropping the FIFO from the callback stops further reads.
    rec.calls.clear();
    rec.dropFrom = &s;
    writeTo(fifo, big);
    runLoopOnce();
    EXPECT_EQ(1u, rec.calls.size());
    EXPECT_FALSE(root.exists("/tmp/status/cell/configure"));
}

TEST(StatusInterface, FifoFailures)
{
    TempRoot root;
    eventLoopOnce();
    Recorder rec;
    StatusInterface s;
    EXPECT_EQ(0, s.setupIpcRxFifo("x", &rec)); // not set up
    ASSERT_TRUE(s.setup(0, "ro"));
    EXPECT_EQ(0, s.setupIpcRxFifo("a/b", &rec));
    EXPECT_EQ(0, s.setupIpcRxFifo("x", nullptr));
    // A directory that cannot take the FIFO gives id 0.
    root.mkdirs("/tmp/status/ro/sub");
    StatusInterface t;
    ASSERT_TRUE(t.setup(0, "ro/sub"));
    ASSERT_EQ(0, ::rmdir(root.at("/tmp/status/ro/sub").c_str()));
    EXPECT_EQ(0, t.setupIpcRxFifo("configure", &rec));
    s.deleteIpcRxFifo(12345); // unknown id: nothing happens
}
