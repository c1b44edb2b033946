// The TUN device in a network namespace of the test's own: the interface comes up with the
// real ip program, carries IP packets both ways and goes away; a fake ip shows the failure
// paths; a pipe stands in for the device where the kernel never gives the case.
#include "kx_context.h"
#include "kx_log.h"
#include "kx_tun.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Both addresses are in host order; the socket code below converts them with htonl and ntohl.
constexpr uint32_t LOCAL = 0x0A090001;   // 10.9.0.1
constexpr uint32_t PEER = 0x0A090002;    // 10.9.0.2

// The first call moves the whole test process into a new network namespace, so the result is
// cached and the unshare happens at most once. Every later test in the process stays in that
// namespace. unshare is tried only for root, and the device is checked only after that. Any
// failing step gives false.
bool ownNetwork()
{
    static int state = -1;
    if (state < 0)
        state = (geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && access("/dev/net/tun", R_OK | W_OK) == 0) ? 1 : 0;
    return state == 1;
}

// Collects everything the command prints. The result is empty when popen fails, and the command's
// exit status is ignored.
std::string capture(const char *cmd)
{
    std::string out;
    FILE *f = popen(cmd, "r");
    if (f == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// One's complement sum of big-endian 16-bit words, with carries folded back in. For example, a sum
// of 0x1FFFE folds to 0xFFFF, and its complement is 0. A trailing odd byte is left out, which does
// not matter for the 20-byte headers it is used on.
uint16_t ipSum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s);
}

// IPv4/UDP packet, UDP checksum 0 (none).
std::vector<uint8_t> udpPacket(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport, const std::string &data)
{
    // The 28 bytes are a 20-byte IPv4 header without options plus an 8-byte UDP header. Byte 0
    // holds version 4 and five header words, byte 8 the TTL and byte 9 protocol 17 (UDP). The
    // header checksum is computed while its own field is still zero. For the 12-byte "to the
    // stack", total is 40 and the UDP length is 20.
    size_t total = 28 + data.size();
    std::vector<uint8_t> p(total, 0);
    p[0] = 0x45;
    p[2] = static_cast<uint8_t>(total >> 8);
    p[3] = static_cast<uint8_t>(total);
    p[8] = 64;
    p[9] = 17;
    for (int i = 0; i < 4; ++i) {
        p[12 + i] = static_cast<uint8_t>(src >> (24 - 8 * i));
        p[16 + i] = static_cast<uint8_t>(dst >> (24 - 8 * i));
    }
    uint16_t cs = ipSum(p.data(), 20);
    p[10] = static_cast<uint8_t>(cs >> 8);
    p[11] = static_cast<uint8_t>(cs);
    p[20] = static_cast<uint8_t>(sport >> 8);
    p[21] = static_cast<uint8_t>(sport);
    p[22] = static_cast<uint8_t>(dport >> 8);
    p[23] = static_cast<uint8_t>(dport);
    p[24] = static_cast<uint8_t>((total - 20) >> 8);
    p[25] = static_cast<uint8_t>(total - 20);
    std::memcpy(p.data() + 28, data.data(), data.size());
    return p;
}

class TunTest : public ::testing::Test {
protected:
    // The context is reset on both sides, so a verbosity set in one test (such as verbTun) does
    // not reach the next.
    void SetUp() override { kxContextReset(); }
    void TearDown() override { kxContextReset(); }
};

TEST_F(TunTest, InterfaceUpCarriesPacketsBothWaysAndGoesAway)
{
    if (!ownNetwork())
        GTEST_SKIP() << "needs root and /dev/net/tun for a network namespace of its own";
    KxLogCapture log;
    // A level of 5 turns on the debug and trace lines that the checks below look for.
    kxCtx().verbTun = 5;
    Tun_C t;
    ASSERT_EQ(t.Init("/dev/net/tun", "sl7", 1), 0);
    // Prefix 32 and MTU 1400 are the values that reappear in the logged ip commands and in the
    // JSON output below.
    ASSERT_EQ(t.SetAddr(LOCAL, PEER, 32, 1400, 1), 0);
    EXPECT_STREQ(t.AddrText(), "10.9.0.1");
    EXPECT_STREQ(t.peerText, "10.9.0.2");
    ASSERT_EQ(t.Create(), 0) << log.text;
    ASSERT_GE(t.fd, 0);
    ASSERT_EQ(t.Up(), 0) << log.text;
    // Up runs two commands in this order: first the address with its peer and scope, then the link
    // with its MTU brought up.
    EXPECT_NE(log.text.find("KX_TUN_DBG: Running command: /usr/bin/ip addr add 10.9.0.1 peer 10.9.0.2/32 scope "
                            "global dev sl7\n"),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("KX_TUN_DBG: Running command: /usr/bin/ip link set sl7 mtu 1400 up\n"), std::string::npos);

    // ip -j prints JSON, so each field is matched as a quoted key and value.
    std::string shown = capture("/usr/bin/ip -j addr show dev sl7");
    EXPECT_NE(shown.find("\"mtu\":1400"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"local\":\"10.9.0.1\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"address\":\"10.9.0.2\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"prefixlen\":32"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"scope\":\"global\""), std::string::npos) << shown;

    // Into the stack: a datagram from the peer reaches a socket on the local address.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    // The socket is bound to the local address, so a datagram the test writes into the device as
    // coming from the peer is delivered to it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOCAL);
    a.sin_port = htons(5000);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::vector<uint8_t> in = udpPacket(PEER, 4000, LOCAL, 5000, "to the stack");
    // A packet written to the device goes into the kernel stack whole, so the whole length is
    // reported as written.
    EXPECT_EQ(t.WriteData(in.data(), in.size()), static_cast<int>(in.size()));
    pollfd pf{s, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 2000), 1);
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    // The guard on n turns a failed recvfrom into an empty string instead of a negative length.
    ASSERT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "to the stack");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), PEER);
    EXPECT_EQ(ntohs(from.sin_port), 4000);

    // Out of the stack: the answer is read from the device as one whole IP packet.
    ASSERT_EQ(sendto(s, "back", 4, 0, reinterpret_cast<sockaddr *>(&from), fl), 4);
    // The reply goes back to the peer address, which routes it out through the device where the
    // test reads it.
    pollfd tf{t.fd, POLLIN, 0};
    int got = -1;
    // Up to 20 reads are tried, each after up to 2 s of polling. Only a 32-byte UDP packet is
    // kept, which is 28 header bytes plus "back"; anything else resets got and the loop goes on.
    for (int i = 0; i < 20 && got < 0; ++i) {
        ASSERT_EQ(poll(&tf, 1, 2000), 1);
        got = t.ReadData(buf, sizeof buf);
        // Other packets (such as router solicitations) may come first; skip them.
        if (got > 0 && !(got == 32 && buf[9] == 17))
            got = -1;
    }
    ASSERT_EQ(got, 32);
    EXPECT_EQ(std::string(buf + 28, 4), "back");
    // Bytes 16 and 19 are the first and last bytes of the destination address, 10 and 2 for the
    // peer.
    EXPECT_EQ(static_cast<uint8_t>(buf[16]), 10);
    EXPECT_EQ(static_cast<uint8_t>(buf[19]), 2);
    EXPECT_NE(log.text.find("KX_TUN_TRACE: Reading from TUN: 32 bytes\n"), std::string::npos);
    close(s);

    // Nothing waiting on the non-blocking device: -1 without an error line.
    log.clear();
    while (t.ReadData(buf, sizeof buf) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(log.text.find("KX_TUN_ERROR"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("KX_TUN_TRACE: Reading from TUN: no data to read\n"), std::string::npos);

    // Down removes the address but the interface stays. Destroy closes the descriptor, after which
    // the kernel drops the interface and if_nametoindex finds nothing.
    ASSERT_EQ(t.Down(), 0) << log.text;
    EXPECT_EQ(capture("/usr/bin/ip -j addr show dev sl7").find("10.9.0.1"), std::string::npos);
    ASSERT_EQ(t.Destroy(), 0);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(if_nametoindex("sl7"), 0u);
}

TEST_F(TunTest, CreateFailuresCloseTheDescriptor)
{
    KxLogCapture log;
    Tun_C t;
    // When the open fails, fd stays -1 and the error line carries the strerror text.
    t.Init("/nonexistent/tun", "sl1", 1);
    EXPECT_EQ(t.Create(), -1);
    EXPECT_EQ(t.fd, -1);
    EXPECT_NE(log.text.find("KX_TUN_ERROR: Cannot open TUN device: No such file or directory\n"), std::string::npos);

    // A device that takes no TUNSETIFF.
    log.clear();
    // /dev/null opens, but the interface ioctl fails on it; Create closes that descriptor again
    // before returning -1.
    t.Init("/dev/null", "sl1", 0);
    EXPECT_EQ(t.Create(), -1);
    EXPECT_EQ(t.fd, -1);
    EXPECT_NE(log.text.find("KX_TUN_ERROR: Cannot set interface of TUN device: "), std::string::npos);

    // Names are cut to what the records hold.
    t.Init(std::string(300, 'd').c_str(), "a-very-long-interface-name", 0);
    EXPECT_EQ(std::strlen(t.devPath), 255u);
    EXPECT_STREQ(t.ifName, "a-very-long-int");
    EXPECT_EQ(t.mtu, 1500);
    EXPECT_EQ(t.scopeGlobal, 0);
}

TEST_F(TunTest, FailingIpCommandsAreReportedWithTheirStatus)
{
    // The fake ip appends its arguments to ip.log and exits with status 2 when its first two
    // arguments match FAIL. The logged command path shows that Tun_C runs ip from under the
    // temporary root.
    TempRoot root;
    root.write("/usr/bin/ip", "#!/bin/sh\necho \"$@\" >> \"$ROUTER_ROOT/ip.log\"\n"
                              "case \"$1 $2\" in \"$FAIL\") exit 2;; esac\nexit 0\n", 0755);
    KxLogCapture log;
    Tun_C t;
    t.Init("/dev/net/tun", "sl1", 1);
    t.SetAddr(0xC0A80101, 0xC0A80102, 24, 1500, 1);

    // Exit status 2 appears as the wait status 512 (2 << 8). Only one line in ip.log shows that Up
    // stops after the first failing command.
    setenv("FAIL", "addr add", 1);
    EXPECT_EQ(t.Up(), -1);
    std::string cmd = root.at("/usr/bin/ip") + " addr add 192.168.1.1 peer 192.168.1.2/24 scope global dev sl1";
    EXPECT_NE(log.text.find("KX_TUN_ERROR: Command (" + cmd + ") has terminated with error (512).\n"),
              std::string::npos)
        << log.text;
    EXPECT_EQ(root.read("/ip.log"), "addr add 192.168.1.1 peer 192.168.1.2/24 scope global dev sl1\n");

    // The second command failing leaves the first one done.
    setenv("FAIL", "link set", 1);
    log.clear();
    EXPECT_EQ(t.Up(), -1);
    EXPECT_NE(log.text.find("(512)"), std::string::npos);
    EXPECT_NE(root.read("/ip.log").find("link set sl1 mtu 1500 up\n"), std::string::npos);

    // "none" matches no command. Down brings the link down before deleting the address, and the
    // delete has no scope part.
    setenv("FAIL", "none", 1);
    EXPECT_EQ(t.Down(), 0);
    EXPECT_NE(root.read("/ip.log").find("link set sl1 down\naddr del 192.168.1.1 peer 192.168.1.2/24 dev sl1\n"),
              std::string::npos);

    // An ip that cannot be run: the child aborts, the wait status shows the signal.
    root.write("/usr/bin/ip", "not a program", 0644);
    // The file is neither executable nor a program, so the child aborts. The wait status is then
    // the signal number, with or without the 0x80 core-dump bit.
    log.clear();
    EXPECT_EQ(t.Down(), -1);
    std::string head = "KX_TUN_ERROR: Command (" + root.at("/usr/bin/ip") + " link set sl1 down) has terminated with error (";
    EXPECT_TRUE(log.text.find(head + std::to_string(SIGABRT) + ").\n") != std::string::npos ||
                log.text.find(head + std::to_string(SIGABRT | 0x80) + ").\n") != std::string::npos)
        << log.text;
    // FAIL is removed so that later tests run the fake ip without a failing case.
    unsetenv("FAIL");
}

TEST_F(TunTest, ReadAndWriteEdgesOnAStandInDescriptor)
{
    KxLogCapture log;
    int p[2];
    // A non-blocking pipe stands in for the device; fd is set directly, without Create.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    Tun_C t;
    t.Init("/dev/net/tun", "sl1", 1);

    t.fd = p[0];
    char buf[16];
    // Reading an empty pipe returns -1 with nothing logged, as for a device with no packet
    // waiting.
    EXPECT_EQ(t.ReadData(buf, sizeof buf), -1);
    EXPECT_EQ(log.text, "");
    // A size of 0 is refused before any read and returns 0 with an error line.
    EXPECT_EQ(t.ReadData(buf, 0), 0);
    EXPECT_EQ(log.text, "KX_TUN_ERROR: DEBUG: int Tun_C::ReadData(void*, size_t):219 - invalid size (0) - minimum "
                        "can be 1\n");

    // Fill the pipe, then free one page of it: a write of two pages is cut.
    t.fd = p[1];
    // Large writes fill the pipe first and single bytes take up the rest, until writes fail.
    // Reading 4096 bytes then frees one page, so the 8192-byte write lands only partly and is
    // reported as cut.
    std::vector<char> big(8192, 'x');
    while (write(p[1], big.data(), big.size()) > 0) {
    }
    while (write(p[1], big.data(), 1) > 0) {
    }
    ASSERT_EQ(read(p[0], big.data(), 4096), 4096);
    log.clear();
    // The cut write filled the pipe again, so the next 100-byte write fails with EAGAIN. That
    // failure is logged only at trace level, as the two writes below show.
    EXPECT_EQ(t.WriteData(big.data(), 8192), -1);
    EXPECT_EQ(log.text, "KX_TUN_ERROR: Write to TUN failed - packet cut.\n");
    log.clear();
    EXPECT_EQ(t.WriteData(big.data(), 100), -1);
    EXPECT_EQ(log.text, "");
    kxCtx().verbTun = 5;
    EXPECT_EQ(t.WriteData(big.data(), 100), -1);
    EXPECT_EQ(log.text, "KX_TUN_TRACE: Writing to TUN: device not ready\n");

    // With SIGPIPE ignored, writing to a pipe that has no reader returns EPIPE instead of ending
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    close(p[0]);
    log.clear();
    EXPECT_EQ(t.WriteData(big.data(), 1), -1);
    EXPECT_NE(log.text.find("KX_TUN_ERROR: Cannot write to TUN: Broken pipe\n"), std::string::npos);
    close(p[1]);
    // Both pipe ends are closed here, so fd is set to -1 and the object holds no descriptor.
    t.fd = -1;
}

} // namespace
