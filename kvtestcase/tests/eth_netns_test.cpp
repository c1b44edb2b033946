// Ethernet test on real interfaces: a veth pair named eth0/eth1 in a network namespace of
// the test's own (stub ifconfig and ifrename keep the pair as it is), and the UDP loopback
// on 127.0.0.1 inside that namespace.
#include "tc_fixture.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <string>

extern "C" struct sockaddr_in udptestsocket;

using tctest::run;

namespace {

bool g_netns = false;

bool sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class EthNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_netns = ::unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up");
    }
    void SetUp() override
    {
        if (!g_netns)
            GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
        root_.sysinfo("kvhw", "09");
        for (const char *p : {"ifconfig", "ifrename"})
            root_.script(std::string("/bin-stubs/") + p, "exit 0");
        const char *old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "/usr/sbin:/usr/bin:/sbin:/bin";
        ::setenv("PATH", (root_.at("/bin-stubs") + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override
    {
        if (!oldPath_.empty())
            ::setenv("PATH", oldPath_.c_str(), 1);
    }
    vgfix::BoardRoot root_;
    std::string oldPath_;
};

} // namespace

TEST_F(EthNetns, LinkAndDriverOfAVethPair)
{
    // No such interface yet.
    EXPECT_EQ("Cannot get link information: -1, errno 19\r\n\r\n", run({"-e", "eth0", "link"}).out);

    ASSERT_TRUE(sh("ip link add eth0 type veth peer name eth1"));
    EXPECT_EQ("Link detected: no\r\n\r\n", run({"-e", "eth0", "link"}).out);
    ASSERT_TRUE(sh("ip link set eth0 up && ip link set eth1 up"));
    EXPECT_EQ("Link detected: yes\r\n\r\n", run({"-e", "eth1", "link"}).out);
    auto drv = run({"-e", "eth0", "drv"}).out;
    EXPECT_EQ(0u, drv.find("Check eth device: eth0\r\nLink detected: yes\r\ndriver: veth\nversion: "))
        << drv;
    EXPECT_NE(std::string::npos, drv.find("\nfirmware-version: \nbus-info: \n\r\n")) << drv;
    sh("ip link del eth0");
}

TEST_F(EthNetns, UdpLoopback)
{
    auto r = run({"-e", "eth1", "udp"});
    EXPECT_EQ("ip: 127.0.0.1, port: 60011\r\nsent: 20\r\nreceived: UDP testing: PASS!!\r\n", r.out);
    EXPECT_EQ(AF_INET, udptestsocket.sin_family);
    EXPECT_EQ(60011, ntohs(udptestsocket.sin_port));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), udptestsocket.sin_addr.s_addr);
    // The first run's socket is still open: a second run cannot bind.
    EXPECT_EQ("ip: 127.0.0.1, port: 60011\r\ncannot bind port\r\neth testing failed\r\n",
              run({"-e", "eth0", "udp"}).out);
}
