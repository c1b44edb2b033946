// The real lamp-warden in a temporary board root with a fake LED class: start-up pattern,
// operation with sources and an override file, and the emergency pattern after SIGTERM.
#include "lamp_test_util.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#ifndef LAMP_WARDEN_EXE
#error "LAMP_WARDEN_EXE names the program under test"
#endif

namespace {

pid_t start(const std::vector<std::string> &args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        std::string exe = LAMP_WARDEN_EXE;
        argv.push_back(&exe[0]);
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int waitExit(pid_t pid)
{
    int st = 0;
    bool done = vgfix::waitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 10000);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Three indicators (slot 0, VPN and WLAN 0 on the right bank), slot 0 up with a good signal.
const char kBoard[] = R"(
    file /etc/ploverlog.cfg = lamp-warden 7\n
    sysinfo bd/0/prod_name0 = Router 1000
    sysinfo pd/led = din1,wwan0\ndin2,vpn\ncan,wlan0
    sysinfo wwan0/type = MC7304
    status uplink-warden/wanlink0/type = wwan
    status uplink-warden/wanlink0/card = 0
    status uplink-warden/wanlink0/state = up
    status uplink-warden/wanlink0/rssi = -60
)";

// Waits until the red and green elements of the LED show these words.
bool shows(const vgfix::BoardRoot &root, const char *led, const char *red, const char *green)
{
    return vgfix::waitUntil([&] {
        return lamptest::element(root, led, "red") == red && lamptest::element(root, led, "green") == green;
    });
}

TEST(LampWardenProgram, ShowsStagesAndSourcesAndLeavesTheEmergencyPatternOnSigterm)
{
    vgfix::BoardRoot root(kBoard);
    root.apply(R"(
        status lamp-warden/led1 = SOLID RED
        file /tmp/progress/startup =
    )");
    lamptest::makeLedClass(root, lamptest::allLeds());
    lamptest::LogTap log;

    pid_t pid = start({"-i", "2"});
    ASSERT_GT(pid, 0);
    // Start-up: the status LED blinks green, the indicators are dark.
    EXPECT_TRUE(shows(root, "status", "dark", "blink 500/500"));
    EXPECT_EQ("dark", lamptest::element(root, "ind1", "green"));

    // Operation on the right bank: solid green status, slot 0 up with a good signal, the
    // override of indicator 2 in red, the inactive WLAN dark.
    lamptest::darken(root);
    ::unlink(root.at("/tmp/progress/startup").c_str());
    EXPECT_TRUE(shows(root, "status", "dark", "lit"));
    EXPECT_TRUE(shows(root, "ind1", "dark", "lit"));
    EXPECT_TRUE(shows(root, "ind2", "lit", "dark"));
    EXPECT_EQ("dark", lamptest::element(root, "ind3", "red"));
    EXPECT_EQ("dark", lamptest::element(root, "ind3", "green"));
    EXPECT_FALSE(log.matching("lamp-warden: right led0 (wwan) is solid green").empty());

    ::kill(pid, SIGTERM);
    EXPECT_EQ(1, waitExit(pid));
    EXPECT_EQ("blink 500/500", lamptest::element(root, "status", "red"));
    EXPECT_EQ("dark", lamptest::element(root, "status", "green"));
    for (int i = 1; i <= 8; ++i) {
        std::string led = "ind" + std::to_string(i);
        EXPECT_EQ("dark", lamptest::element(root, led, "red")) << led;
        EXPECT_EQ("dark", lamptest::element(root, led, "green")) << led;
    }
    EXPECT_FALSE(log.matching("lamp-warden: got signal 15, terminating...").empty());
    EXPECT_FALSE(log.matching("lamp-warden: setting LEDs in emergency stage").empty());
}

// A FIFO as an override file, or a link to one, is a file without a valid text: its LED is
// dark and the daemon goes on driving the others instead of waiting in open() for a
// writer; a regular file put there later takes over at the next update.
TEST(LampWardenProgram, AFifoAsAnOverrideFileDarkensOnlyItsLed)
{
    for (const char *led0 : {"fifo /tmp/status/lamp-warden/led0",
                             "fifo /tmp/status/lamp-warden/pipe\nlink /tmp/status/lamp-warden/led0 -> pipe"}) {
        SCOPED_TRACE(led0);
        vgfix::BoardRoot root(kBoard);
        root.status("lamp-warden/led1", "SLOW RED");
        root.apply(led0);
        lamptest::makeLedClass(root, lamptest::allLeds());
        lamptest::LogTap log;

        pid_t pid = start({"-i", "2"});
        ASSERT_GT(pid, 0);
        // Indicator 1 would show slot 0 in solid green; the FIFO makes it dark.
        EXPECT_TRUE(shows(root, "status", "dark", "lit"));
        EXPECT_TRUE(shows(root, "ind2", "blink 500/500", "dark"));
        EXPECT_TRUE(log.waitFor("lamp-warden: invalid state '' in /tmp/status/lamp-warden/led0"));
        EXPECT_EQ("dark", lamptest::element(root, "ind1", "green"));

        ::unlink(root.at("/tmp/status/lamp-warden/led0").c_str());
        root.status("lamp-warden/led0", "SOLID RED");
        EXPECT_TRUE(shows(root, "ind1", "lit", "dark"));

        ::kill(pid, SIGTERM);
        EXPECT_EQ(1, waitExit(pid));
        EXPECT_FALSE(log.matching("lamp-warden: setting LEDs in emergency stage").empty());
    }
}

TEST(LampWardenProgram, RefusesBadOptionsAndMissingLayout)
{
    vgfix::BoardRoot root("file /etc/ploverlog.cfg = lamp-warden 7\\n");
    lamptest::LogTap log;
    EXPECT_EQ(1, waitExit(start({"-t", "sideways"})));
    EXPECT_FALSE(log.matching("lamp-warden: Invalid bank 'sideways'").empty());
    EXPECT_EQ(1, waitExit(start({})));
    EXPECT_FALSE(log.matching("lamp-warden: cannot open LED PD").empty());
    EXPECT_FALSE(log.matching("lamp-warden: no layout defined for this product").empty());
    EXPECT_EQ(1, waitExit(start({"-h"})));
}

} // namespace
