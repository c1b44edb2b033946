// Traffic statistics from the namespace's own "/proc/net/dev": a veth pair carrying frames of
// a known size, and an interface deleted and made again. Needs root.
#include "stats.h"
#include "uw_fixture.h"
#include "vgfixture/netns.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;

namespace {

// Sends count frames of size bytes (Ethernet header included) out of the interface, from the
// namespace the calling thread is in.
void sendFrames(const char *ifname, int count, size_t size)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    to.sll_halen = ETH_ALEN;
    std::memset(to.sll_addr, 0xFF, ETH_ALEN);
    ASSERT_NE(to.sll_ifindex, 0);
    std::vector<unsigned char> frame(size, 0x5A);
    std::memset(frame.data(), 0xFF, 6);               // broadcast
    std::memset(frame.data() + 6, 0x02, 6);           // a local source
    frame[12] = 0x88;                                 // the local experimental type
    frame[13] = 0xB5;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to),
                  ssize_t(size));
    close(fd);
}

class StatsNs : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // No IPv6: no neighbour or listener traffic besides the test's frames.
        for (const vgfix::NetNs *ns : {&router, &peer})
            ns->must({"sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"});
        makePair();
    }
    void makePair()
    {
        router.veth("wan0", "p0", &peer);
        router.must({"ip", "link", "set", "wan0", "up"});
        peer.must({"ip", "link", "set", "p0", "up"});
        // The kernel passes frames only once it has handled the carrier (the operational
        // state turns "UP"); frames sent before that are dropped without a trace.
        for (const auto &end : {std::make_pair(&router, "wan0"), std::make_pair(&peer, "p0")}) {
            ASSERT_TRUE(vgfix::waitUntil([&end] {
                std::string out;
                return end.first->run({"ip", "-o", "link", "show", end.second}, &out) == 0 &&
                       out.find(" state UP ") != std::string::npos;
            }, 30000)) << end.second;
        }
    }
    uint64_t total(const char *file)
    {
        return std::stoull(root.read(std::string(UPLINK_NVSTATUS_DIR "/wanlink0/") + file));
    }
    vgfix::NetNs router, peer;
};

} // namespace

TEST_F(StatsNs, VethCarriesAKnownByteCountAndARecreatedInterfaceIsScrambled)
{
    wan_link *l = nullptr;
    {
        vgfix::InNetNs in(router);
        l = add(0, "type=eth\ninterface=wan0\nprio=1\n");
        ASSERT_NE(l, nullptr);
        stats_sample(l); // whatever the pair carried while coming up
    }
    const uint64_t rx0 = l->traffic.rx_total, tx0 = l->traffic.tx_total;
    {
        vgfix::InNetNs in(peer);
        sendFrames("p0", 10, 1000);
    }
    {
        vgfix::InNetNs in(router);
        sendFrames("wan0", 5, 600);
        LogSink log;
        stats_sample(l);
        EXPECT_TRUE(log.lines.empty()) << log.all();
        EXPECT_EQ(total("rx"), rx0 + 10000);
        EXPECT_EQ(total("tx"), tx0 + 3000);
    }

    // The interface made anew starts its counters again.
    router.must({"ip", "link", "del", "wan0"});
    makePair();
    {
        vgfix::InNetNs in(peer);
        sendFrames("p0", 1, 100);
    }
    {
        vgfix::InNetNs in(router);
        LogSink log;
        stats_sample(l);
        EXPECT_EQ(log.count("wanlink0: scrambled rx/tx values ("), 1) << log.all();
        EXPECT_EQ(total("rx"), rx0 + 10000);
    }
    {
        vgfix::InNetNs in(peer);
        sendFrames("p0", 2, 1000);
    }
    {
        vgfix::InNetNs in(router);
        stats_sample(l);
        EXPECT_EQ(total("rx"), rx0 + 12000);
    }
}
