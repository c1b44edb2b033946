// The status tree, "hotlink" and the notify FIFO in a temp root.
#include "uw_fixture.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Sets up two links, wanlink0 and wanlink3, plus the FIFO path. send opens the FIFO non-blocking,
// so a missing reader fails the test instead of hanging it.
class Notify : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        add(0, "type=eth\ninterface=eth1\nprio=1\n");
        add(3, "type=eth\ninterface=eth3\nprio=2\n");
        fifo = root.at(UPLINK_STATUS_DIR "/notify");
    }
    void send(const std::string &text)
    {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    std::string fifo;
};

} // namespace

TEST_F(Notify, LinesQueuedBeforeStartAreDropped)
{
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // O_RDWR gives the FIFO a reader and writer at once, so neither the open nor the write blocks
    // while the old line is queued.
    int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const char old[] = "wanlink0 deactivate\n";
    ASSERT_EQ(write(keep, old, sizeof old - 1), ssize_t(sizeof old - 1));

    umask(022);
    ASSERT_EQ(notify_create(), 0);
    close(keep);
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The mode comes out 0666 even under umask 022, so notify_create does not leave the mode to
    // the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(log.priority("created notify fifo"), LOG_INFO);

    // The line queued before notify_create is never received, and wanlink0 stays unsuspended.
    EXPECT_EQ(notify_read(1), 0);
    EXPECT_FALSE(log.has("received notification"));
    EXPECT_EQ(link_find("wanlink0")->suspension, 0u);

    notify_close();
    EXPECT_TRUE(log.has("shutting down notify fifo"));
    EXPECT_FALSE(root.exists(UPLINK_STATUS_DIR "/notify"));
    // Once closed, reading and polling both report -1.
    EXPECT_EQ(notify_read(1), -1);
    EXPECT_EQ(notify_poll(1), -1);
}

TEST_F(Notify, LinesReachTheLinkRequest)
{
    ASSERT_EQ(notify_create(), 0);
    wan_link *l0 = link_find("wanlink0"), *l3 = link_find("wanlink3");
    world().scripts["wanlink3"].notify["ppp-up"] = LINK_STATE_UP;

    const struct {
        const char *line;
        const char *logged; // nullptr: nothing
        int priority;
    } cases[] = {
        {"wanlink0 deactivate\n", "wanlink0: received notification 'deactivate'", LOG_INFO},
        {"wanlink0  activate\n", "wanlink0: received notification 'activate'", LOG_INFO},
        {"wanlink0\n", "garbage received on notify fifo", LOG_ERR},
        {"\n", "garbage received on notify fifo", LOG_ERR},
        {"wanlink9 activate\n", "cannot find notified link 'wanlink9'", LOG_ERR},
        {"wanlink3 ppp-up and more words\n", "wanlink3: received notification 'ppp-up'", LOG_INFO},
        {"wanlink0 reset-statsXX\n", "wanlink0: received notification 'reset-statsXX'", LOG_INFO},
    };
    int resets = 0;
    // uw_hooks.stats_reset needs a capture-less lambda that converts to a function pointer, so the
    // counter is reached through a static pointer.
    static int *resetCount;
    resetCount = &resets;
    uw_hooks.stats_reset = [](wan_link *) { ++*resetCount; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        send(c.line);
        ASSERT_EQ(notify_poll(1), 0);
        EXPECT_EQ(log.priority(c.logged), c.priority) << log.all();
        // "deactivate" sets a manual suspension of 3600 seconds, and the following "activate"
        // clears it.
        if (std::string(c.line) == "wanlink0 deactivate\n") {
            EXPECT_EQ(l0->suspension, uint32_t(LINK_SUSPEND_MANUAL));
            EXPECT_EQ(l0->suspension_duration, 3600u);
        }
        if (std::string(c.line) == "wanlink0  activate\n") {
            EXPECT_EQ(l0->suspension, 0u);
        }
    }
    // Only the first word after the name is dispatched: "ppp-up" maps to LINK_STATE_UP in
    // wanlink3's script.
    EXPECT_EQ(l3->state, LINK_STATE_UP);
    // The one reset can only come from "reset-statsXX", so that word is matched by its prefix.
    EXPECT_EQ(resets, 1);

    // "activate" must be the whole word; "deactivate" counts as a prefix.
    send("wanlink0 activated\nwanlink0 deactivateNOW\n");
    ASSERT_EQ(notify_poll(1), 0);
    // "activated" did not clear the suspension, while "deactivateNOW" set it.
    EXPECT_EQ(l0->suspension, uint32_t(LINK_SUSPEND_MANUAL));
    send("wanlink0 activateX\n");
    ASSERT_EQ(notify_poll(1), 0);
    EXPECT_EQ(l0->suspension, uint32_t(LINK_SUSPEND_MANUAL));

    // Without the dispatch flag lines are logged only.
    send("wanlink0 activate\n");
    // With a dispatch flag of 0 the line is read and logged but not acted on.
    EXPECT_EQ(notify_read(0), 0);
    EXPECT_EQ(l0->suspension, uint32_t(LINK_SUSPEND_MANUAL));
}

TEST_F(Notify, SplitAndOverlongLines)
{
    ASSERT_EQ(notify_create(), 0);
    send("wanlink0 deac");
    // A line without its newline is held back unlogged and completed by the next write.
    ASSERT_EQ(notify_read(0), 0);
    EXPECT_FALSE(log.has("received")) << log.all();
    send("tivate\nwanlink3 x\n");
    ASSERT_EQ(notify_read(0), 0);
    EXPECT_TRUE(log.has("wanlink0: received notification 'deactivate'")) << log.all();
    EXPECT_TRUE(log.has("wanlink3: received notification 'x'"));

    // 254 characters are taken; the rest of the line is dropped.
    log.clear();
    // 9 characters of "wanlink0 " plus 245 w's make exactly 254. Everything after them up to the
    // newline is dropped, and the next line is still parsed.
    std::string word(254 - 9, 'w');
    send("wanlink0 " + word + "TAIL-DROPPED " + std::string(300, 'z') + "\nwanlink3 next\n");
    ASSERT_EQ(notify_read(0), 0);
    EXPECT_TRUE(log.has("wanlink0: received notification '" + word + "'")) << log.all();
    EXPECT_FALSE(log.has("TAIL"));
    EXPECT_TRUE(log.has("wanlink3: received notification 'next'"));
    EXPECT_FALSE(log.has("garbage"));
}

// Each of the 50 child processes writes 20 short lines with single write calls. The check is that
// no line is split or merged when many writers share the FIFO.
TEST_F(Notify, FiftyWritersLeaveNoTornLine)
{
    ASSERT_EQ(notify_create(), 0);
    const int writers = 50, lines = 20;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = open(fifo.c_str(), O_WRONLY);
            for (int i = 0; i < lines; ++i) {
                std::string line = "wanlink" + std::to_string(w % 2 ? 3 : 0) + " w" +
                                   std::to_string(w) + "_" + std::to_string(i) + "\n";
                if (write(fd, line.data(), line.size()) != ssize_t(line.size()))
                    _exit(1);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        // The parent keeps polling until each child exits, so the FIFO is drained and blocked
        // writers can finish.
        while (waitpid(pid, &st, WNOHANG) == 0)
            notify_poll(0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Drains whatever the last writers left in the FIFO.
    notify_read(0);
    std::set<std::string> seen;
    for (const auto &l : log.lines) {
        auto at = l.second.find("received notification '");
        if (at != std::string::npos)
            seen.insert(l.second);
    }
    // Every line has a distinct w<writer>_<index> word, so 1000 distinct log lines means none was
    // lost or torn.
    EXPECT_EQ(seen.size(), size_t(writers * lines));
    EXPECT_FALSE(log.has("garbage"));
    EXPECT_FALSE(log.has("cannot find"));
    // Writer 49 is odd and its last line is index 19, so it goes to wanlink3.
    EXPECT_TRUE(log.has("wanlink3: received notification 'w49_19'"));
}

TEST_F(Notify, HotlinkNamesTheBareLinkAndEmptyValuesDeleteFiles)
{
    const std::string hot = root.at(UPLINK_STATUS_DIR "/hotlink");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(hotlink_link("wanlink3"), 0);
    char target[64] = "";
    // readlink returns 8 without a terminating NUL. The zeroed buffer and size - 1 keep the target
    // a C string.
    ASSERT_EQ(readlink(hot.c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, "wanlink3");
    EXPECT_EQ(wanlink_is_up(), 1);
    ASSERT_EQ(hotlink_link("wanlink0"), 0);
    std::memset(target, 0, sizeof target);
    ASSERT_EQ(readlink(hot.c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, "wanlink0");
    ASSERT_EQ(hotlink_link(nullptr), 0);
    struct stat st;
    EXPECT_NE(lstat(hot.c_str(), &st), 0);
    EXPECT_EQ(wanlink_is_up(), 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // Compares working directories to confirm the link handling left the process's current
    // directory unchanged.
    EXPECT_STREQ(cwd, after);

    link_status_write("wanlink0", "gateway", "10.0.0.1");
    EXPECT_EQ(status("wanlink0", "gateway"), "10.0.0.1\n");
    // An empty value deletes the status file instead of writing an empty one.
    link_status_write("wanlink0", "gateway", "");
    EXPECT_FALSE(statusExists("wanlink0/gateway"));
    struct sockaddr none{};
    // A zeroed sockaddr also removes the address file.
    link_status_write_addr("wanlink0", "address", &none);
    EXPECT_FALSE(statusExists("wanlink0/address"));
    EXPECT_EQ(wanlink_count(), 2);
}

TEST_F(Notify, WritersThatNeverStopCannotHoldTheReader)
{
    ASSERT_EQ(notify_create(), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < 6; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = open(fifo.c_str(), O_WRONLY);
            const char line[] = "wanlink0 flood\n";
            for (;;) {
                if (write(fd, line, sizeof line - 1) < 0)
                    _exit(1);
            }
        }
        pids.push_back(pid);
    }
    // Gives the six flooding writers time to fill the FIFO before reading starts.
    usleep(50000);
    // Each call returns after at most 64 KiB although the writers keep the FIFO full.
    for (int i = 0; i < 20; ++i) {
        log.clear();
        ASSERT_EQ(notify_read(0), 0);
        // Each line is 15 bytes, so 64 KiB holds at most 65536 / 15 + 1 = 4370 of them per call.
        EXPECT_LE(log.count("received notification 'flood'"), 65536 / 15 + 1);
    }
    for (pid_t pid : pids) {
        // The writers loop forever, so they must be killed and reaped.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(log.has("garbage"));
}
