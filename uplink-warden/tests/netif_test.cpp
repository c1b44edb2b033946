// Interface operations inside network namespaces of the test's own (needs root).
#include "netif.h"
#include "log_sink.h"
#include "vgfixture/board_root.h"
#include "vgfixture/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

namespace {

// memcpy moves the sockaddr_in into a generic sockaddr of the same size without casting between
// the two types.
struct sockaddr ip4(const char *text)
{
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    struct sockaddr out;
    memcpy(&out, &a, sizeof out);
    return out;
}

// Reads sin_addr back as dotted text, for AF_INET addresses only.
std::string text(const struct sockaddr &a)
{
    char buf[INET_ADDRSTRLEN] = "";
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(&a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return buf;
}

} // namespace

// wan0 lives in the router namespace and its peer end p0 lives in peer. A null name gives -1 with
// a log line, while an unknown name gives state 0 and logs the flags failure.
TEST(NetIf, StateFollowsFlagsAndCarrier)
{
    vgfix::NetNs router, peer;
    router.veth("wan0", "p0", &peer);
    vgfix::InNetNs in(router);
    LogSink log;

    EXPECT_EQ(if_exists("wan0"), 1);
    EXPECT_EQ(if_exists("nosuch0"), 0);
    EXPECT_EQ(if_exists(nullptr), 0);
    EXPECT_EQ(if_state(nullptr), -1);
    EXPECT_TRUE(log.has("no interface provided"));
    EXPECT_EQ(if_state("nosuch0"), 0);
    EXPECT_TRUE(log.has("unable to get flags for nosuch0"));

    // Up, but the peer end is down: no carrier, not running (once the kernel's link watch
    // has looked at the new interface: until then its state is unknown, which counts as up).
    ASSERT_EQ(if_set_state("wan0", 2), 0);
    // The long wait covers the delay before the kernel first evaluates the new link; until then
    // its state reads as up.
    EXPECT_TRUE(vgfix::waitUntil([] { return if_state("wan0") == 0; }, 30000));
    EXPECT_EQ(if_has_carrier("wan0"), 0);

    // Bringing the far end up gives wan0 carrier, and the state becomes 2.
    peer.must({"ip", "link", "set", "p0", "up"});
    ASSERT_TRUE(vgfix::waitUntil([] { return if_state("wan0") == 2; }));
    EXPECT_EQ(if_has_carrier("wan0"), 1);

    // Setting the state down takes effect at once, with no waiting.
    ASSERT_EQ(if_set_state("wan0", 0), 0);
    EXPECT_EQ(if_state("wan0"), 0);
    EXPECT_EQ(if_has_carrier("wan0"), 0);
    EXPECT_EQ(if_set_state("nosuch0", 2), -1);
}

// The peer end is brought up first, so dummy0 gets carrier once it is configured.
TEST(NetIf, AddressNetmaskMtuAndDeconfigure)
{
    vgfix::NetNs router;
    router.veth("dummy0", "peer0");
    router.must({"ip", "link", "set", "peer0", "up"});
    vgfix::InNetNs in(router);
    LogSink log;

    struct sockaddr got{};
    // Before configuration there is no address, so the call gives -1 and a log line.
    EXPECT_EQ(if_get_address("dummy0", &got), -1);
    EXPECT_TRUE(log.has("unable to get address on dummy0"));

    struct sockaddr a = ip4("10.7.0.2"), m = ip4("255.255.255.0");
    // if_configure sets the address and netmask and also brings the interface up, as the wait for
    // state 2 below shows.
    ASSERT_EQ(if_configure("dummy0", &a, &m), 0) << log.all();
    ASSERT_EQ(if_get_address("dummy0", &got), 0);
    EXPECT_EQ(text(got), "10.7.0.2");
    ASSERT_EQ(if_get_netmask("dummy0", &got), 0);
    EXPECT_EQ(text(got), "255.255.255.0");
    ASSERT_TRUE(vgfix::waitUntil([] { return if_state("dummy0") == 2; }));

    // Only IPv4 is set.
    struct sockaddr v6{};
    // AF_INET6 is 10 on Linux, which is the number in the expected log text.
    v6.sa_family = AF_INET6;
    EXPECT_EQ(if_set_address("dummy0", &v6), -1);
    EXPECT_TRUE(log.has("family 10 is not supported"));
    EXPECT_EQ(if_configure("nosuch0", &a, &m), -1);
    EXPECT_EQ(if_configure(nullptr, &a, &m), -1);

    EXPECT_EQ(if_set_mtu("dummy0", 1400), 0);
    std::string out;
    router.run({"cat", "/sys/class/net/dummy0/mtu"}, &out);
    EXPECT_EQ(out, "1400\n");
    log.clear();
    // An unknown interface still returns 0 for the MTU and only logs; a null name is the one case
    // that returns -1.
    EXPECT_EQ(if_set_mtu("nosuch0", 1400), 0);
    EXPECT_TRUE(log.has("unable to set MTU for nosuch0"));
    EXPECT_EQ(if_set_mtu(nullptr, 1400), -1);

    // Deconfiguring removes the address and takes the interface down. An unknown name returns 0
    // without logging, and a null name returns -1.
    EXPECT_EQ(if_deconfigure("dummy0"), 0);
    EXPECT_EQ(if_get_address("dummy0", &got), -1);
    EXPECT_EQ(if_state("dummy0"), 0);
    log.clear();
    EXPECT_EQ(if_deconfigure("nosuch0"), 0);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_EQ(if_deconfigure(nullptr), -1);
}

// dummy0 is brought up first so the test can show that a failed rename still leaves it down. The
// call returns 0, logs, and keeps both indices.
TEST(NetIf, RenameOntoAnExistingNameIsLoggedAndLeavesTheOldOneDown)
{
    vgfix::NetNs router;
    router.veth("dummy0", "peer0");
    router.veth("dummy1", "peer1");
    router.must({"ip", "link", "set", "peer0", "up"});
    router.must({"ip", "link", "set", "peer1", "up"});
    vgfix::InNetNs in(router);
    LogSink log;

    const int index = if_index("dummy0"), other = if_index("dummy1");
    ASSERT_GT(index, 0);
    ASSERT_GT(other, 0);
    EXPECT_NE(index, other);
    ASSERT_EQ(if_set_state("dummy0", 2), 0);
    EXPECT_EQ(if_rename("dummy0", "dummy1"), 0);
    EXPECT_TRUE(log.has("unable to rename dummy0 to dummy1")) << log.all();
    EXPECT_EQ(if_exists("dummy0"), 1);
    EXPECT_EQ(if_state("dummy0"), 0);
    EXPECT_EQ(if_exists("dummy1"), 1);
    EXPECT_EQ(if_index("dummy0"), index);
    EXPECT_EQ(if_index("dummy1"), other);

    // A rename to a free name keeps the index, and the interface comes back up afterwards (see the
    // wait below).
    EXPECT_EQ(if_rename("dummy0", "wwan0"), 0);
    EXPECT_EQ(if_exists("dummy0"), 0);
    EXPECT_EQ(if_exists("wwan0"), 1);
    EXPECT_EQ(if_index("wwan0"), index);
    EXPECT_EQ(if_index("dummy0"), 0);
    // Null and empty names both give index 0, the same as an unknown name.
    EXPECT_EQ(if_index(nullptr), 0);
    EXPECT_EQ(if_index(""), 0);
    ASSERT_TRUE(vgfix::waitUntil([] { return if_state("wwan0") == 2; }));
    EXPECT_EQ(if_rename(nullptr, "x"), -1);
    EXPECT_EQ(if_rename("x", ""), -1);
}

// Ports d1 to d8 are attached to br0 in order. The bridge itself counts as bridged. A lone,
// unknown, empty or null name gives 0.
TEST(NetIf, BridgesAndTheirFirstSevenPorts)
{
    vgfix::NetNs router;
    router.bridge("br0");
    for (int i = 1; i <= 8; ++i) {
        std::string d = "d" + std::to_string(i);
        router.veth(d, "p" + d);
        router.bridgePort("br0", d);
    }
    router.veth("lone0", "lonep");
    vgfix::InNetNs in(router);

    EXPECT_EQ(if_is_bridged("br0"), 1);
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(if_is_bridged(("d" + std::to_string(i)).c_str()), 1) << i;
    // Port number 8 lies beyond the eight-entry port list.
    EXPECT_EQ(if_is_bridged("d8"), 0);
    EXPECT_EQ(if_is_bridged("lone0"), 0);
    EXPECT_EQ(if_is_bridged("nosuch0"), 0);
    EXPECT_EQ(if_is_bridged(""), 0);
    EXPECT_EQ(if_is_bridged(nullptr), 0);
}
