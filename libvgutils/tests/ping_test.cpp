// Ping over a WAN interface, in network namespaces joined by veth pairs (needs root).
//
// The test process moves into a network namespace of its own (the router). Two peers live
// in namespaces held by child processes:
//   router wanA 10.1.0.2/24 <-> pa 10.1.0.1/24  peer A, which also owns 192.0.2.10
//   router wanB 10.2.0.2/24 <-> pb 10.2.0.1/24  peer B; the router's default route
// A point-to-point TUN interface tun0 (10.9.0.1 peer 10.9.0.2) is answered by the test.
// Capture sockets in the peers show which frames arrived where.
#include "vgutils.h"
#include "syslog_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kTarget = "192.0.2.10";  // beyond peer A
const char *kGwA = "10.1.0.1";
const char *kMacPa = "02:00:00:00:0a:01";
const char *kMacPb = "02:00:00:00:0b:01";
// kPaHw holds the same address as kMacPa, in bytes; every captured echo's Ethernet destination is
// compared with it, so the two must change together.
const uint8_t kPaHw[6] = {0x02, 0, 0, 0, 0x0a, 0x01};

// Reads a 16-bit field in network byte order, e.g. the bytes 0x08 0x00 give 0x0800, the IPv4
// EtherType.
uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

// Internet checksum: adds the data as big-endian 16-bit words, with a trailing odd byte as the
// high half of a word, folds the carries back in and returns the one's complement. Callers zero
// the checksum field first; for the single byte 0x01 the sum is 0x0100 and the result 0xFEFF.
uint16_t cksum(const uint8_t *p, size_t len)
{
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        s += be16(p + i);
    if (len & 1)
        s += (uint32_t)p[len - 1] << 8;
    // Folding repeats because adding a carry can carry again: 0x1FFFF becomes 0x10000, then
    // 0x0001.
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return (uint16_t)~s;
}

// Runs a program with an argument vector, optionally inside a namespace; exit status.
int run(int nsfd, const std::vector<std::string> &args)
{
    // Only the child joins the namespace, so the caller's namespace never changes. Its standard
    // output goes to /dev/null while standard error stays, so failing ip commands still print
    // their reason.
    pid_t pid = fork();
    if (pid == 0) {
        if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0)
            _exit(126);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // 126 marks a failed setns and 127 a failed exec; a child ended by a signal gives -1.
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The command text is built only for the failure message. In a void helper a failed ASSERT_EQ
// returns from must alone, so the calling test goes on with its next step.
void must(int nsfd, const std::vector<std::string> &args)
{
    std::string line;
    for (const auto &a : args)
        line += a + " ";
    ASSERT_EQ(run(nsfd, args), 0) << line;
}

// Runs fn with the calling thread inside the namespace (sockets made there stay there).
void inNs(int nsfd, const std::function<void()> &fn)
{
    // setns moves only the calling thread, so the current namespace is saved through
    // /proc/thread-self and restored after fn. A failed ASSERT inside fn returns from fn only, and
    // the switch back still happens.
    int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(self, 0);
    ASSERT_EQ(setns(nsfd, CLONE_NEWNET), 0);
    fn();
    ASSERT_EQ(setns(self, CLONE_NEWNET), 0);
    close(self);
}

// /proc/sys/net shows the network namespace of the thread that opens it, so a value written inside
// inNs lands in that peer.
void writeProc(const std::string &path, const char *value)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(value, f);
    fclose(f);
}

// A namespace held by a child process that dies with us.
struct Peer {
    pid_t pid = -1;
    int nsfd = -1;

    // The pipe makes the parent wait until the child has unshared; opening /proc/<pid>/ns/net any
    // earlier could yield the router's namespace instead of the new one. The child reports '0'
    // when unshare fails, otherwise it sleeps in pause forever to keep the namespace alive, and
    // PR_SET_PDEATHSIG kills it if the test process dies without calling stop.
    void start()
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
            if (write(p[1], &ok, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        char ok = 0;
        ASSERT_EQ(read(p[0], &ok, 1), 1);
        ASSERT_EQ(ok, '1');
        close(p[0]);
        close(p[1]);
        // This descriptor is the one that inNs, run and Capture pass to setns.
        nsfd = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(nsfd, 0);
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (nsfd >= 0)
            close(nsfd);
    }
};

// An ICMP echo request seen by a capture.
struct Echo {
    std::string dst;
    bool df;          // do-not-fragment: only the link-layer echo sets it
    // IP total length taken from the header; the Ethernet header is not counted.
    int totLen;
    // Ethernet destination address of the frame.
    uint8_t dstHw[6];
    uint16_t id, seq;
};

std::string ipText(const uint8_t *p)
{
    char b[32];
    snprintf(b, sizeof b, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return b;
}

// Records the echo requests arriving on one interface of a namespace.
struct Capture {
    int fd = -1;

    void open(int nsfd, const char *ifname)
    {
        // The socket and if_nametoindex both run inside the peer's namespace, since pa and pb
        // exist only there. The socket stays bound to that namespace after inNs switches back, and
        // it is non-blocking so take can drain it.
        inNs(nsfd, [&] {
            fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
            ASSERT_GE(fd, 0);
            sockaddr_ll sll{};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_ALL);
            sll.sll_ifindex = (int)if_nametoindex(ifname);
            ASSERT_GT(sll.sll_ifindex, 0);
            ASSERT_EQ(bind(fd, (sockaddr *)&sll, sizeof sll), 0);
        });
    }
    // Drains every queued frame and stops when recvfrom fails, normally because the queue is
    // empty; calling it and ignoring the result discards earlier traffic. Offsets count from the
    // Ethernet header: EtherType at 12, IP total length at 16, flags at 20, protocol at 23,
    // destination at 30. The 42 is 14 Ethernet + 20 IP + 8 ICMP bytes.
    std::vector<Echo> take()
    {
        std::vector<Echo> out;
        uint8_t b[2048];
        for (;;) {
            sockaddr_ll from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd, b, sizeof b, 0, (sockaddr *)&from, &fl);
            if (n < 0)
                break;
            // PACKET_OUTGOING frames are the ones the peer sends itself, such as its echo replies;
            // skipping them leaves only frames that arrived. Protocol 1 is ICMP.
            if (from.sll_pkttype == PACKET_OUTGOING || n < 42 || be16(b + 12) != ETHERTYPE_IP || b[23] != 1)
                continue;
            // Header length is counted in 32-bit words: 0x45 gives 4 * 5 = 20 bytes, and IP
            // options push the ICMP header further along. ICMP type 8 is an echo request.
            int ihl = (b[14] & 0xF) * 4;
            if (14 + ihl + 8 > n || b[14 + ihl] != 8)
                continue;
            Echo e;
            e.dst = ipText(b + 30);
            // 0x4000 is the don't-fragment bit of the flags field.
            e.df = (be16(b + 20) & 0x4000) != 0;
            e.totLen = be16(b + 16);
            memcpy(e.dstHw, b, 6);
            // Identifier and sequence sit at ICMP offsets 4 and 6.
            e.id = be16(b + 14 + ihl + 4);
            e.seq = be16(b + 14 + ihl + 6);
            out.push_back(e);
        }
        return out;
    }
};

// Shared by every test: Lab starts the peers and opens the captures once for the whole run.
Peer gA, gB;
Capture gCapA, gCapB;

class Lab : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The test process leaves the host namespace first, so every interface, address and route
        // below exists only in a private router namespace.
        ASSERT_EQ(geteuid(), 0u) << "needs root for network namespaces";
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        syslogCaptureInit("ping-test");
        for (const char *c : {"all", "default"})
            writeProc(std::string("/proc/sys/net/ipv4/conf/") + c + "/rp_filter", "0");
        // The peers start before the veth pairs because moving pa and pb into their namespaces
        // needs their pids.
        gA.start();
        gB.start();
        must(-1, {"ip", "link", "set", "lo", "up"});
        must(-1, {"ip", "link", "add", "wanA", "address", "02:00:00:00:0a:02", "type", "veth", "peer", "name",
                  "pa", "address", kMacPa});
        must(-1, {"ip", "link", "add", "wanB", "address", "02:00:00:00:0b:02", "type", "veth", "peer", "name",
                  "pb", "address", kMacPb});
        must(-1, {"ip", "link", "set", "pa", "netns", std::to_string(gA.pid)});
        must(-1, {"ip", "link", "set", "pb", "netns", std::to_string(gB.pid)});
        must(-1, {"ip", "addr", "add", "10.1.0.2/24", "dev", "wanA"});
        must(-1, {"ip", "addr", "add", "10.2.0.2/24", "dev", "wanB"});
        must(-1, {"ip", "link", "set", "wanA", "up"});
        must(-1, {"ip", "link", "set", "wanB", "up"});
        must(gA.nsfd, {"ip", "link", "set", "lo", "up"});
        must(gA.nsfd, {"ip", "addr", "add", "192.0.2.10/32", "dev", "lo"});
        must(gA.nsfd, {"ip", "addr", "add", "10.1.0.1/24", "dev", "pa"});
        must(gA.nsfd, {"ip", "link", "set", "pa", "up"});
        must(gB.nsfd, {"ip", "link", "set", "lo", "up"});
        must(gB.nsfd, {"ip", "addr", "add", "10.2.0.1/24", "dev", "pb"});
        must(gB.nsfd, {"ip", "link", "set", "pb", "up"});
        // The default route leads elsewhere: echoes for wanA must not follow it.
        must(-1, {"ip", "route", "add", "default", "via", "10.2.0.1", "dev", "wanB"});
        // The captures open last, once pa and pb are up in their namespaces.
        gCapA.open(gA.nsfd, "pa");
        gCapB.open(gB.nsfd, "pb");
    }
    void TearDown() override
    {
        // Killing the holder processes ends the peers' namespaces and closes their descriptors.
        gA.stop();
        gB.stop();
    }
};

::testing::Environment *const gLab = ::testing::AddGlobalTestEnvironment(new Lab);

// "nud all" also removes permanent entries, so each case starts with no neighbour on either link
// and adds only the ones it needs.
void flushNeigh()
{
    must(-1, {"ip", "neigh", "flush", "dev", "wanA", "nud", "all"});
    must(-1, {"ip", "neigh", "flush", "dev", "wanB", "nud", "all"});
}

// With on set, peer A's kernel drops echo requests without answering. The captures still see the
// requests, and only replies forged by a test reach the router.
void ignoreEchoes(bool on)
{
    inNs(gA.nsfd, [&] { writeProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", on ? "1" : "0"); });
}

struct Expect {
    const char *dst;
    bool df;  // the link-layer echo sets do-not-fragment, the IP-level echo does not
    int totLen;
};

// The paths through rawping, __rawping and icmpping: which echoes the peer receives.
TEST(RawPing, PicksThePathAndTheEchoLeavesThroughTheNamedInterface)
{
    // The expected IP total length is the frame size less the 14-byte Ethernet header: 48 - 14 =
    // 34, and 1450 - 14 = 1436. An expected list with two entries means an ARP-priming IP-level
    // echo went first.
    struct Case {
        const char *name;
        const char *target;
        const char *gateway;
        const char *arp;       // neighbour entries made before the ping ("A", "A+B" or "")
        int size;              // 0: rawping, -1: icmpping, else __rawping's frame size
        const char *log;       // a line that shows the path taken
        std::vector<Expect> expect;
    } cases[] = {
        {"gateway in the ARP table", kTarget, kGwA, "A", 0, "rawping[wanA] => sending raw ping to 192.0.2.10",
         {{kTarget, true, 34}}},
        {"ARP miss primes the table with one echo", kTarget, kGwA, "", 0,
         "rawping[wanA]: can't resolve HW address for 10.1.0.1 -> send query",
         {{kGwA, false, 48}, {kTarget, true, 34}}},
        {"gateway address also known on another link", kTarget, kGwA, "A+B", 0,
         "rawping[wanA]: discovered 02:00:00:00:0a:01 for 10.1.0.1", {{kTarget, true, 34}}},
        {"target in the own network", kGwA, kGwA, "A", 0, "rawping[wanA] => sending ip ping to 10.1.0.1",
         {{kGwA, false, 48}}},
        {"no gateway", kTarget, nullptr, "", 0, "rawping[wanA] => sending ip ping to 192.0.2.10",
         {{kTarget, false, 48}}},
        {"empty gateway", kTarget, "", "A", 0, "rawping[wanA] => sending ip ping to 192.0.2.10",
         {{kTarget, false, 48}}},
        {"frame size cut to 1450", kTarget, kGwA, "A", 5000, "raw packet transmitted for 192.0.2.10 (1450 bytes)",
         {{kTarget, true, 1436}}},
        {"frame size raised to 48", kTarget, kGwA, "A", 10, "raw packet transmitted for 192.0.2.10 (48 bytes)",
         {{kTarget, true, 34}}},
        {"icmpping", kTarget, nullptr, "", -1, "ping[wanA]: RECEIVED icmp reply", {{kTarget, true, 84}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the neighbour state it names and from empty captures, so only the
        // frames of this call are counted.
        flushNeigh();
        if (strchr(c.arp, 'A'))
            must(-1, {"ip", "neigh", "replace", kGwA, "lladdr", kMacPa, "dev", "wanA", "nud", "permanent"});
        // The extra entry on wanB maps the same gateway address to peer B's MAC; the echo must
        // still leave wanA with peer A's MAC, as checked below.
        if (strchr(c.arp, 'B'))
            must(-1, {"ip", "neigh", "replace", kGwA, "lladdr", kMacPb, "dev", "wanB", "nud", "permanent"});
        gCapA.take();
        gCapB.take();

        int res;
        std::string log;
        // tv_sec starts at -1, so the EXPECT_GE below shows that __rawping wrote the elapsed time.
        timespec elapsed{-1, 0};
        {
            // The capture is scoped to the call, so log holds only the lines this call wrote.
            SyslogCapture lc;
            if (c.size == 0)
                res = rawping("wanA", c.target, c.gateway, 2000);
            else if (c.size < 0)
                res = icmpping("wanA", c.target, 2000);
            else
                res = __rawping("wanA", c.target, c.gateway, nullptr, nullptr, 2000, c.size, &elapsed);
            log = lc.text();
        }
        EXPECT_EQ(res, 0) << log;
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // Only __rawping reports the elapsed time; 3 s lies above the 2000 ms time-out.
        if (c.size > 0) {
            EXPECT_GE(elapsed.tv_sec, 0);
            EXPECT_LT(elapsed.tv_sec, 3);
        }

        std::vector<Echo> got = gCapA.take();
        // Echoes are listed in arrival order, which the index-by-index checks rely on.
        ASSERT_EQ(got.size(), c.expect.size()) << log;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].dst, c.expect[i].dst) << i;
            EXPECT_EQ(got[i].df, c.expect[i].df) << i;
            EXPECT_EQ(got[i].totLen, c.expect[i].totLen) << i;
            // Every echo, whether link-layer or IP-level, must have gone to pa's MAC, that is, out
            // of wanA.
            EXPECT_EQ(memcmp(got[i].dstHw, kPaHw, 6), 0) << i;
        }
        // Sequence numbers count up within one call: the priming echo is 1, the next 2.
        if (got.size() == 2 && c.size >= 0) {
            EXPECT_EQ(got[0].seq, 1);
            EXPECT_EQ(got[1].seq, 2);
            EXPECT_EQ(got[0].id, got[1].id);
        }
        EXPECT_TRUE(gCapB.take().empty()) << "an echo followed the default route";
    }
}

// Answers echo requests arriving on a TUN device until stopped.
struct TunResponder {
    // The caller sets fd to an open TUN descriptor before start, and finish must run before that
    // descriptor is closed, since the thread keeps reading it.
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::atomic<int> lastTotLen{0};
    std::atomic<bool> lastDf{false};
    std::thread th;

    void start()
    {
        // poll's 50 ms time-out bounds how long finish waits for the thread to see stop. With
        // IFF_NO_PI each read returns a bare IP packet, so offsets start at the IP header: total
        // length at 2, flags at 6, protocol at 9, addresses at 12 and 16.
        th = std::thread([this] {
            uint8_t b[2048];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = read(fd, b, sizeof b);
                // 28 bytes is 20 IP + 8 ICMP; version 4 and protocol 1 (ICMP) are required.
                if (n < 28 || (b[0] >> 4) != 4 || b[9] != 1)
                    continue;
                int ihl = (b[0] & 0xF) * 4;
                if (ihl + 8 > n || b[ihl] != 8)
                    continue;
                // The counters are atomics because the test thread reads them between calls.
                requests++;
                lastTotLen = be16(b + 2);
                lastDf = (be16(b + 6) & 0x4000) != 0;
                // Swapping source and destination turns the request into a packet addressed back
                // to its sender.
                uint8_t tmp[4];
                memcpy(tmp, b + 12, 4);
                memcpy(b + 12, b + 16, 4);
                memcpy(b + 16, tmp, 4);
                // Type 0 marks an echo reply. The ICMP checksum is zeroed, computed over the ICMP
                // part and stored big-endian, and then the IP header checksum is redone the same
                // way over ihl bytes.
                b[ihl] = 0;
                b[ihl + 2] = b[ihl + 3] = 0;
                uint16_t c = cksum(b + ihl, (size_t)n - (size_t)ihl);
                b[ihl + 2] = (uint8_t)(c >> 8);
                b[ihl + 3] = (uint8_t)c;
                b[10] = b[11] = 0;
                c = cksum(b, (size_t)ihl);
                b[10] = (uint8_t)(c >> 8);
                b[11] = (uint8_t)c;
                // A failed or short write ends the thread.
                if (write(fd, b, (size_t)n) != n)
                    break;
            }
        });
    }
    void finish()
    {
        stop = true;
        if (th.joinable())
            th.join();
    }
};

TEST(RawPing, PointToPointInterfaceUsesTheIpLevelEchoEvenWithAGateway)
{
    // tun0 lives only as long as this descriptor is open. IFF_NO_PI drops the packet-information
    // prefix, so TunResponder sees bare IP packets.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strcpy(ifr.ifr_name, "tun0");
    ASSERT_EQ(ioctl(fd, TUNSETIFF, &ifr), 0);
    must(-1, {"ip", "addr", "add", "10.9.0.1", "peer", "10.9.0.2", "dev", "tun0"});
    must(-1, {"ip", "link", "set", "tun0", "up"});

    TunResponder r;
    r.fd = fd;
    r.start();
    // The targets are the far end itself, an address beyond it reached through the gateway, and
    // the same address without a gateway. All three must use the IP-level echo (total length 48,
    // no don't-fragment bit) and send exactly one request.
    struct Case {
        const char *target;
        const char *gateway;
    } cases[] = {{"10.9.0.2", "10.9.0.2"}, {"198.51.100.7", "10.9.0.2"}, {"198.51.100.7", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        int before = r.requests;
        std::string log;
        int res;
        {
            SyslogCapture lc;
            res = rawping("tun0", c.target, c.gateway, 2000);
            log = lc.text();
        }
        EXPECT_EQ(res, 0) << log;
        EXPECT_NE(log.find(std::string("rawping[tun0] => sending ip ping to ") + c.target), std::string::npos)
            << log;
        EXPECT_NE(log.find("is_ptp 1"), std::string::npos) << log;
        EXPECT_EQ(r.requests - before, 1);
        EXPECT_EQ(r.lastTotLen, 48);
        EXPECT_FALSE(r.lastDf);
    }
    // The thread is joined before the descriptor is closed, and closing the descriptor also
    // removes tun0.
    r.finish();
    close(fd);
}

// A peer that ignores echoes costs the clamped time-out plus 300 ms.
TEST(RawPing, SilentPeerCostsTheClampedTimeoutPlus300ms)
{
    using clk = std::chrono::steady_clock;
    // With a permanent entry the link-layer path needs no ARP-priming echo, so each call sends
    // exactly the one echo counted below.
    flushNeigh();
    must(-1, {"ip", "neigh", "replace", kGwA, "lladdr", kMacPa, "dev", "wanA", "nud", "permanent"});
    ignoreEchoes(true);
    // minMs is the clamped time-out plus 300 ms: 500 + 300 = 800 for a 100 ms request, and 10000 +
    // 300 = 10300 for 20000 ms. The checks allow 20 ms of slack below it, and maxMs only catches
    // calls that run far too long.
    struct Case {
        const char *name;
        int timeout;
        bool icmp;
        const char *gateway;
        long minMs, maxMs;
    } cases[] = {
        {"raw, 100 ms raised to 500", 100, false, kGwA, 800, 5000},
        {"ip level, 100 ms raised to 500", 100, false, nullptr, 800, 5000},
        {"icmpping, 100 ms raised to 500", 100, true, nullptr, 800, 5000},
        {"raw, 20000 ms cut to 10000", 20000, false, kGwA, 10300, 19000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gCapA.take();
        auto t0 = clk::now();
        int res = c.icmp ? icmpping("wanA", kTarget, c.timeout) : rawping("wanA", kTarget, c.gateway, c.timeout);
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
        EXPECT_EQ(res, -1);
        EXPECT_GE(ms, c.minMs - 20);
        EXPECT_LT(ms, c.maxMs);
        EXPECT_EQ(gCapA.take().size(), 1u);
    }
    ignoreEchoes(false);
}

// Answers each echo request seen in peer A with forged replies, changing the sequence
// number and identifier by the given deltas.
struct Forger {
    int fd = -1;
    std::vector<std::pair<int, int>> replies;  // (sequence delta, identifier delta)
    std::atomic<bool> stop{false};
    std::thread th;

    // The raw ICMP socket is created in peer A and bound to bindAddr, so it receives only ICMP
    // addressed there, IP header included. Its replies go out with a kernel-built IP header
    // sourced from that address. replies must be set before start and left alone while the thread
    // runs.
    void start(const char *bindAddr)
    {
        inNs(gA.nsfd, [&] {
            fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            ASSERT_GE(fd, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            inet_pton(AF_INET, bindAddr, &sa.sin_addr);
            ASSERT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
        });
        th = std::thread([this] {
            uint8_t b[2048];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(fd, b, sizeof b, 0, (sockaddr *)&from, &fl);
                if (n < 28)
                    continue;
                int ihl = (b[0] & 0xF) * 4;
                if (ihl + 8 > n || b[ihl] != 8)
                    continue;
                // Each request gets one reply per entry, in order. The deltas wrap at 65536: a
                // request with sequence 1 and delta -1 yields sequence 0, the stale reply that the
                // log names as "(seq 0, id ".
                for (auto d : replies) {
                    std::vector<uint8_t> r(b + ihl, b + n);
                    uint16_t id = (uint16_t)(be16(&r[4]) + d.second);
                    uint16_t seq = (uint16_t)(be16(&r[6]) + d.first);
                    // Type 0 marks an echo reply; the checksum field is cleared before cksum
                    // covers the whole ICMP message, payload included.
                    r[0] = 0;
                    r[2] = r[3] = 0;
                    r[4] = (uint8_t)(id >> 8);
                    r[5] = (uint8_t)id;
                    r[6] = (uint8_t)(seq >> 8);
                    r[7] = (uint8_t)seq;
                    uint16_t c = cksum(r.data(), r.size());
                    r[2] = (uint8_t)(c >> 8);
                    r[3] = (uint8_t)c;
                    sendto(fd, r.data(), r.size(), 0, (sockaddr *)&from, sizeof from);
                }
            }
        });
    }
    // The thread is joined before the socket is closed, so it never polls a closed descriptor.
    void finish()
    {
        stop = true;
        if (th.joinable())
            th.join();
        close(fd);
    }
};

TEST(RawPing, RepliesAreMatchedByIdentifierAndSequence)
{
    flushNeigh();
    must(-1, {"ip", "neigh", "replace", kGwA, "lladdr", kMacPa, "dev", "wanA", "nud", "permanent"});
    // Peer A's own replies are switched off, so only forged replies reach the router.
    ignoreEchoes(true);
    // An empty log string matches any output, since find returns 0 for it, so the other-identifier
    // case checks only the result. A result of -1 shows the forged reply was not taken as the
    // answer.
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> replies;
        int expect;
        const char *log;
    } cases[] = {
        {"stale sequence only", {{-1, 0}}, -1, "(seq 0, id "},
        {"other identifier only", {{0, 1}}, -1, ""},
        {"stale, then the genuine reply", {{-1, 0}, {0, 0}}, 0, "(seq 0, id "},
    };
    // Captureless lambdas convert to plain function pointers. The ip-level path targets the
    // gateway itself in wanA's own network, and Forger binds to the target, so it answers only
    // echoes sent there.
    struct Path {
        const char *name;
        const char *target;
        int (*ping)(const char *);
    } paths[] = {
        {"link layer", kTarget, [](const char *t) { return rawping("wanA", t, kGwA, 500); }},
        {"ip level", kGwA, [](const char *t) { return rawping("wanA", t, kGwA, 500); }},
        {"icmpping", kTarget, [](const char *t) { return icmpping("wanA", t, 500); }},
    };
    for (const auto &p : paths) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            Forger f;
            f.replies = c.replies;
            f.start(p.target);
            std::string log;
            int res;
            {
                SyslogCapture lc;
                res = p.ping(p.target);
                log = lc.text();
            }
            f.finish();
            EXPECT_EQ(res, c.expect) << log;
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
    ignoreEchoes(false);
}

TEST(RawPing, BadArgumentsFailWithTheirMessage)
{
    // Every case must return -1 and log its message. The too-long name exceeds the kernel's
    // 15-character interface name limit, and only the end of that message is checked.
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *log;
    } cases[] = {
        {"no interface", [] { return rawping("", kTarget, kGwA, 500); }, "rawping: no interface given"},
        {"NULL interface", [] { return __rawping(nullptr, kTarget, kGwA, nullptr, nullptr, 500, 48, nullptr); },
         "rawping: no interface given"},
        {"no target", [] { return rawping("wanA", "", kGwA, 500); }, "rawping: no target given"},
        {"source without netmask",
         [] { return __rawping("wanA", kTarget, kGwA, "10.1.0.2", nullptr, 500, 48, nullptr); },
         "rawping: no netmask given"},
        {"netmask without source",
         [] { return __rawping("wanA", kTarget, kGwA, nullptr, "255.255.255.0", 500, 48, nullptr); },
         "rawping: no source given"},
        {"invalid source",
         [] { return __rawping("wanA", kTarget, kGwA, "10.1.0", "255.255.255.0", 500, 48, nullptr); },
         "rawping[wanA]: invalid source '10.1.0'"},
        {"invalid netmask",
         [] { return __rawping("wanA", kTarget, kGwA, "10.1.0.2", "255.255.x", 500, 48, nullptr); },
         "rawping[wanA]: invalid netmask '255.255.x'"},
        {"invalid target", [] { return rawping("wanA", "bad..target", kGwA, 500); },
         "rawping[wanA]: invalid target 'bad..target'"},
        {"invalid gateway", [] { return rawping("wanA", kTarget, "bad..gw", 500); },
         "rawping[wanA]: invalid gateway 'bad..gw'"},
        {"unknown interface", [] { return rawping("nosuch0", kTarget, kGwA, 500); },
         "rawping[nosuch0]: can't get interface index"},
        {"interface name too long", [] { return rawping("wanA-but-far-too-long", kTarget, kGwA, 500); },
         "can't get interface index"},
        {"icmpping without interface", [] { return icmpping("", kTarget, 500); }, "rawping: no interface given"},
        {"icmpping without target", [] { return icmpping("wanA", nullptr, 500); }, "rawping: no target given"},
        {"icmpping on an unknown interface", [] { return icmpping("nosuch0", kTarget, 500); },
         "ping[nosuch0]: can't bind to device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyslogCapture lc;
        int res = c.call();
        std::string log = lc.text();
        EXPECT_EQ(res, -1);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
}

// An interface without an address of its own pings with the source and netmask given.
TEST(RawPing, GivenSourceAndNetmaskReplaceTheInterfaceAddress)
{
    // The address lives elsewhere on the router (as with IP pass-through), not on wanA.
    must(-1, {"ip", "addr", "del", "10.1.0.2/24", "dev", "wanA"});
    must(-1, {"ip", "addr", "add", "10.1.0.2/32", "dev", "lo"});
    flushNeigh();
    must(-1, {"ip", "neigh", "replace", kGwA, "lladdr", kMacPa, "dev", "wanA", "nud", "permanent"});
    gCapA.take();
    // The address and routes are restored before any check, because the ASSERT below would
    // otherwise leave the router changed for later tests. route replace works whether or not the
    // default route survived the address change.
    int res = __rawping("wanA", kTarget, kGwA, "10.1.0.2", "255.255.255.0", 2000, -1, nullptr);
    must(-1, {"ip", "addr", "del", "10.1.0.2/32", "dev", "lo"});
    must(-1, {"ip", "addr", "add", "10.1.0.2/24", "dev", "wanA"});
    must(-1, {"ip", "route", "replace", "default", "via", "10.2.0.1", "dev", "wanB"});
    EXPECT_EQ(res, 0);
    auto got = gCapA.take();
    ASSERT_EQ(got.size(), 1u);
    // The don't-fragment bit shows that the link-layer echo was used.
    EXPECT_TRUE(got[0].df);
}

}  // namespace
