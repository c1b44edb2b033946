// The LED handler through the dispatch, in a board root with an LED description of five
// LEDs (highest number 4); what it writes is read back with lamp-warden's own reader.
#include "boxhost.h"
#include "fifo_wait.h"
#include "lamp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

class LedControl : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/boxhost-led.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        root = dir;
        ::setenv("ROUTER_ROOT", dir, 1);
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/proc/sysinfo/pd' '" + root +
                               "/tmp/status/lamp-warden'").c_str()),
                  0);
        std::ofstream(root + "/proc/sysinfo/pd/led") << "din1,wwan0\ndin2,wwan1\ndout1,vpn\n"
                                                        "dout2,wlan0\ncan,wlan1\nno comma\n";
        box_registry_reset();
        box_register_all();
    }
    void TearDown() override
    {
        (void)std::system(("rm -rf '" + root + "'").c_str());
        ::unsetenv("ROUTER_ROOT");
        box_registry_reset();
    }
    int command(const std::string &text)
    {
        struct fuse_file_info fi;
        std::memset(&fi, 0, sizeof fi);
        fi.flags = O_WRONLY;
        int rc = box_top_operations()->open("/host/led/control", &fi);
        if (rc != 0)
            return rc;
        rc = box_top_operations()->write("/host/led/control", text.data(), text.size(), 0, &fi);
        box_top_operations()->release("/host/led/control", &fi);
        return rc;
    }
    bool present(int n)
    {
        return ::access((root + "/tmp/status/lamp-warden/led" + std::to_string(n)).c_str(), F_OK) == 0;
    }
    led_value value(int n)
    {
        led_value v = 0;
        std::string p = "/tmp/status/lamp-warden/led" + std::to_string(n);
        EXPECT_EQ(led_read_override(p.c_str(), &v), 0);
        return v;
    }
    std::string root;
};

TEST_F(LedControl, CommandsAndWhatLampWardenReads)
{
    struct Case {
        const char *text;
        int rc; // 0: the byte count
    } cases[] = {
        {"LED1 SET SLOW GREEN\n", -ENOENT}, {"LED1 ACQUIRE\n", 0},  {"LED1 ACQUIRE", -EBUSY},
        {"LED4 ACQUIRE\n", 0},              {"LED5 ACQUIRE\n", -EINVAL},
        {"LED1 SET FAST YELLOW\n", 0},      {"LED4 SET SOLID RED", 0},
        {"LED1 SET SMOOTH RED\n", -EINVAL}, {"LED1 SET SLOW\n", -EINVAL},
        {"LEDX ACQUIRE\n", -EINVAL},        {"led1 ACQUIRE\n", -EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(command(c.text), c.rc == 0 ? static_cast<int>(std::strlen(c.text)) : c.rc);
    }
    EXPECT_EQ(value(1), LED_MODE_FAST | LED_YELLOW);
    EXPECT_EQ(value(4), LED_MODE_SOLID | LED_RED);
    EXPECT_EQ(command("LED4 SET OFF OFF\n"), 17);
    EXPECT_EQ(value(4), LED_MODE_OFF);
    EXPECT_EQ(command("LED4 RELEASE\n"), 13);
    EXPECT_FALSE(present(4));
    // LED* with LED 2 held: 0 is acquired, 1 was already held (the first failure), the
    // rest stay untouched.
    EXPECT_EQ(command("LED2 ACQUIRE\n"), 13);
    EXPECT_EQ(command("LED* ACQUIRE\n"), -EBUSY);
    EXPECT_TRUE(present(0));
    EXPECT_EQ(value(0), LED_MODE_OFF);
    EXPECT_FALSE(present(3));
    EXPECT_EQ(command("LED* RELEASE\n"), 13);
    for (int n = 0; n <= 4; ++n)
        EXPECT_FALSE(present(n));
    EXPECT_EQ(command("LED* ACQUIRE\n"), 13);
    for (int n = 0; n <= 4; ++n)
        EXPECT_TRUE(present(n));
    EXPECT_FALSE(present(5));
}

TEST_F(LedControl, ALinkAtAnOverrideFileIsNotFollowed)
{
    const std::string target = root + "/target";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(::symlink(target.c_str(), (root + "/tmp/status/lamp-warden/led3").c_str()), 0);
    EXPECT_EQ(command("LED3 SET SOLID GREEN\n"), -ENOENT);
    std::ifstream in(target);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep");
}

// An override file that is no regular file is one that cannot be opened: a FIFO there
// (lamp-warden's reader holding it or not) is neither waited on, which would stop every
// script's file system, nor written into.
TEST_F(LedControl, AnOverrideFileThatIsNoRegularFileIsNeverWaitedOn)
{
    const std::string file = root + "/tmp/status/lamp-warden/led3";
    const struct {
        const char *name;
        bool reader;
    } cases[] = {{"a FIFO nobody holds", false}, {"a FIFO with a reader", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        int reader = c.reader ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        bool waited = false;
        EXPECT_EQ(-ENOENT, callPastFifo(file, [&] { return command("LED3 SET SOLID GREEN\n"); }, waited));
        EXPECT_FALSE(waited);
        struct stat st;
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (reader >= 0) {
            char buf[32];
            EXPECT_EQ(0, ::read(reader, buf, sizeof buf)) << "something went into the FIFO";
            ::close(reader);
        }
    }
}

// The board's LED description is read as every settings file is: a FIFO there, or a link
// to /proc/kmsg (regular to fstat, its read waits for the next kernel message), holds up
// neither the start nor anything after it, and counts as a description that cannot be
// opened (LEDs 0 to 3).
TEST_F(LedControl, ADescriptionThatCannotBeReadIsNeverWaitedOn)
{
    const std::string pd = root + "/proc/sysinfo/pd/led";
    enum Put { Fifo, LinkToKmsg };
    const struct {
        const char *name;
        Put put;
    } cases[] = {{"a FIFO", Fifo}, {"a link to /proc/kmsg", LinkToKmsg}};
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.put == LinkToKmsg && !kmsgDrained(&noKmsg))
            continue;
        ::unlink(pd.c_str());
        if (c.put == Fifo) {
            ASSERT_EQ(::mkfifo(pd.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::symlink("/proc/kmsg", pd.c_str()), 0);
        }
        box_registry_reset();
        bool waited = false;
        auto start = [] {
            box_register_all();
            return 0;
        };
        c.put == Fifo ? callPastFifo(pd, start, waited) : callPastKmsg(start, waited);
        EXPECT_FALSE(waited);
        EXPECT_EQ(command("LED3 ACQUIRE\n"), 13);
        EXPECT_EQ(command("LED4 ACQUIRE\n"), -EINVAL);
        EXPECT_EQ(command("LED* RELEASE\n"), 13);
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the row of /proc/kmsg did not run: " << noKmsg;
}

} // namespace
