// surveyor's pings for real, in network namespaces (needs root):
//   router wan0 10.1.0.2/24 <-> p0 10.1.0.1/24  peer, which also owns 192.0.2.10 on lo
//   router wan1 10.2.0.2/24 <-> p1 10.2.0.1/24  the same peer
// The peer stops answering through its icmp_echo_ignore_all switch. Also the real program
// in the router namespace.
#include "sv_test_util.h"

#include "vgfixture/netns.h"
#include "vgfixture/wwan_board.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SURVEYOR_EXE
#error "SURVEYOR_EXE names the program under test"
#endif

using svtest::check;
using svtest::clockNow;

namespace {

class Namespaces : public svtest::Board {
protected:
    void SetUp() override
    {
        Board::SetUp();
        sv_ping = &sv_ping_real;
        router.veth("wan0", "p0", &peer);
        router.veth("wan1", "p1", &peer);
        router.must({"ip", "addr", "add", "10.1.0.2/24", "dev", "wan0"});
        router.must({"ip", "addr", "add", "10.2.0.2/24", "dev", "wan1"});
        router.must({"ip", "link", "set", "wan0", "up"});
        router.must({"ip", "link", "set", "wan1", "up"});
        peer.must({"ip", "addr", "add", "10.1.0.1/24", "dev", "p0"});
        peer.must({"ip", "addr", "add", "10.2.0.1/24", "dev", "p1"});
        peer.must({"ip", "addr", "add", "192.0.2.10/32", "dev", "lo"});
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "link", "set", "p1", "up"});
        answer(true);
    }
    void answer(bool on)
    {
        peer.must({"sh", "-c",
                   std::string("echo ") + (on ? "0" : "1") + " > /proc/sys/net/ipv4/icmp_echo_ignore_all"});
    }

    vgfix::NetNs router, peer;
};

TEST_F(Namespaces, PingStateFollowsTheEchoes)
{
    vgfix::InNetNs in(router);
    vgfix::LogTap log;
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" +
                          check(0, "wanlink0", "$primary=192.0.2.10\n") +
                          check(1, "wanlink1", "$primary=192.0.2.10\n$maxfailures=1\n"),
                      2));
    linkUp(0, "wan0", "10.1.0.1");
    linkUp(1, "wan1", "10.2.0.1");

    pingPass();
    EXPECT_EQ("up\n", pingState(0));
    EXPECT_EQ("up\n", pingState(1));
    EXPECT_TRUE(log.has("ping0: successfully pinged primary host 192.0.2.10"));
    EXPECT_TRUE(log.has("ping1: successfully pinged primary host 192.0.2.10"));

    answer(false);
    const char *want0[] = {"up\n", "up\n", "down\n"};
    for (const char *w : want0) {
        pingPass(10);
        EXPECT_EQ(w, pingState(0));
        EXPECT_EQ("down\n", pingState(1)); // one failure is its maximum
    }
    EXPECT_EQ(3, checks(0)[0]->failures);

    // uplink-warden removes link 1's file while the pings keep failing: "down" again.
    ::unlink(root.at("/tmp/status/uplink-warden/wanlink1/ping-state").c_str());
    pingPass(10);
    EXPECT_EQ("down\n", pingState(1));

    answer(true);
    pingPass(10);
    EXPECT_EQ("up\n", pingState(0));
    EXPECT_EQ("up\n", pingState(1));
    EXPECT_EQ(0, checks(0)[0]->failures);

    // Link 1 leaves "up": its file goes in the same pass.
    linkDown(1);
    pingPass(10);
    EXPECT_EQ("(none)", pingState(1));
    EXPECT_EQ("up\n", pingState(0));
}

TEST_F(Namespaces, PassThroughLinksUseThePlainEcho)
{
    vgfix::InNetNs in(router);
    vgfix::LogTap log;
    ASSERT_EQ(0, init("surveyor.ping.status=1\n" +
                          check(0, "wanlink0", "$primary=10.1.0.1\n$secondary=10.1.0.9\n"), 1));
    linkUp(0, "wan0", "");
    root.status("uplink-warden/wanlink0/passthru", "eth1");
    pingPass();
    EXPECT_EQ("up\n", pingState(0));
    EXPECT_TRUE(log.has("ping0: checking passthru interface wan0"));
    EXPECT_TRUE(log.has("ping0: successfully pinged primary host 10.1.0.1"));
    EXPECT_FALSE(log.has("successfully pinged secondary host"));
}

// The real program: runs in the router namespace against the stand-in configuration daemon.
TEST_F(Namespaces, ProgramSupervisesAndRemovesItsFilesOnSigterm)
{
    vgfix::LogTap log;
    root.write("/etc/default/system-info", "MAX_WAN_LINKS=3\nMAX_IPSEC_IFC=1\n");
    root.write("/etc/uplink-warden/wanlink0", "");
    root.write("/etc/uplink-warden/wanlink1", "");
    root.write("/etc/ploverlog.cfg", "surveyor 7\n");
    startConfigd("surveyor.ping.status=1\n" + check(0, "all", "$primary=10.1.0.1\n"));
    linkUp(0, "wan0", "10.1.0.1");
    root.status("uplink-warden/wanlink1/state", "down");
    root.status("uplink-warden/wanlink1/ping-state", "down"); // a stale file from before
    root.fifo("/tmp/status/watchdog/config");

    pid_t pid = router.spawn({SURVEYOR_EXE}, {"ROUTER_ROOT=" + root.path()});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vgfix::waitUntil([&] { return pingState(0) == "up\n"; }));
    EXPECT_EQ("(none)", pingState(1));
    EXPECT_TRUE(root.exists("/tmp/status/surveyor"));
    EXPECT_TRUE(vgfix::waitUntil([&] { return root.exists("/etc/nvstatus/system-time"); }));
    EXPECT_TRUE(log.has("ping supervision is active"));
    EXPECT_TRUE(log.has("ready to rumble"));

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(vgfix::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("(none)", pingState(0));
    EXPECT_EQ("(none)", pingState(1));
    EXPECT_TRUE(log.has("got signal 15, going down"));
    EXPECT_TRUE(log.has("exiting"));
}

// A FIFO put in place of a link's ping-state file while the program runs: the verdict
// cannot be written there, but the program neither waits on the FIFO nor stops: it goes
// on pinging, stamping the time and keeping the watchdog alive, and writes the file again
// once the FIFO is gone.
TEST_F(Namespaces, ProgramGoesOnWhenThePingStateFileBecomesAFifo)
{
    vgfix::LogTap log;
    root.write("/etc/default/system-info", "MAX_WAN_LINKS=1\nMAX_IPSEC_IFC=1\n");
    root.write("/etc/uplink-warden/wanlink0", "");
    root.write("/etc/ploverlog.cfg", "surveyor 7\n");
    startConfigd("surveyor.ping.status=1\n" + check(0, "wanlink0", "$primary=10.1.0.1\n$interval=3\n"));
    linkUp(0, "wan0", "10.1.0.1");
    vgfix::FifoRecorder watchdog(root, "/tmp/status/watchdog/config");

    pid_t pid = router.spawn({SURVEYOR_EXE}, {"ROUTER_ROOT=" + root.path()});
    ASSERT_GT(pid, 0);
    int status = 0;
    auto ended = [&](int timeoutMs) {
        return vgfix::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    };
    auto stampInode = [&] {
        struct stat sb;
        return ::stat(root.at("/etc/nvstatus/system-time").c_str(), &sb) == 0 ? sb.st_ino : 0;
    };
    // The first pass is over: the verdict, the stamp and the first keep-alive are there.
    EXPECT_TRUE(vgfix::waitUntil([&] {
        return pingState(0) == "up\n" && stampInode() != 0 && !watchdog.lines().empty();
    }));
    const std::string board = "/tmp/status/uplink-warden/wanlink0/ping-state";
    ::unlink(root.at(board).c_str());
    root.fifo(board);
    const ino_t stamp = stampInode();
    const size_t pinged = log.count("ping0: successfully pinged primary host 10.1.0.1");
    const size_t records = watchdog.lines().size();

    EXPECT_TRUE(log.waitFor("unable to open " + root.at(board) + " for writing", 30000));
    EXPECT_TRUE(vgfix::waitUntil(
        [&] { return log.count("ping0: successfully pinged primary host 10.1.0.1") >= pinged + 2; }, 30000));
    EXPECT_TRUE(vgfix::waitUntil([&] { return stampInode() != stamp; }, 30000));
    EXPECT_TRUE(vgfix::waitUntil([&] { return watchdog.lines().size() > records; }, 60000));
    struct stat sb;
    EXPECT_TRUE(::lstat(root.at(board).c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode));

    ::unlink(root.at(board).c_str());
    EXPECT_TRUE(vgfix::waitUntil([&] { return pingState(0) == "up\n"; }, 30000));
    ::kill(pid, SIGTERM);
    if (!ended(10000)) {
        ADD_FAILURE() << "no orderly stop";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(log.has("exiting"));
}

TEST_F(Namespaces, ProgramEndsWithoutSystemInformation)
{
    vgfix::LogTap log;
    root.write("/etc/ploverlog.cfg", "surveyor 7\n");
    pid_t pid = router.spawn({SURVEYOR_EXE}, {"ROUTER_ROOT=" + root.path()});
    int status = 0;
    ASSERT_TRUE(vgfix::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_TRUE(log.has("Unable to get system info"));
    EXPECT_TRUE(log.has("initialization failed"));

    // -h: the usage on standard error, status 1.
    pid = router.spawn({SURVEYOR_EXE, "-h"}, {"ROUTER_ROOT=" + root.path()});
    ASSERT_TRUE(vgfix::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

} // namespace
