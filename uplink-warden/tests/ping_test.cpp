// Ping hosts and the ping check over a veth pair to a peer namespace; host names from a hosts
// file bound over /etc/hosts in the test's own mount namespace.
#include "routing.h"
#include "uw_fixture.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/netns.h"

#include <memory>
#include <sys/mount.h>

using uwtest::ip4;
using uwtest::world;

namespace {

class Ping : public uwtest::Fixture {
protected:
    void SetUp() override
    {
        uwtest::Fixture::SetUp();
        router.veth("wan0", "p0", &peer);
        router.must({"ip", "link", "set", "wan0", "up"});
        router.must({"ip", "addr", "add", "10.1.0.2/24", "dev", "wan0"});
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "addr", "add", "10.1.0.1/24", "dev", "p0"});
        // A host beyond the gateway.
        peer.must({"ip", "addr", "add", "172.16.0.1/32", "dev", "lo"});
        in = std::make_unique<vgfix::InNetNs>(router); // also makes the mounts private
        // Names come from our hosts file; any name server query stays on loopback.
        root.write("/hosts", "10.1.0.1 pinghost-a\n");
        // The name server is on loopback with a one-second timeout and one attempt, so a name
        // missing from the hosts file fails quickly.
        root.write("/resolv", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
        // The bind mounts are made after entering the namespace, whose mounts are private, so the
        // host's /etc stays untouched.
        bind(root.at("/hosts"), "/etc/hosts");
        bind(root.at("/resolv"), "/etc/resolv.conf");
        uw_hooks.ping_add = ping_add;
        uw_hooks.ping_check = ping_check;
        uw_hooks.ping_remove = ping_remove;
        wan = add(0, "type=eth\ninterface=wan0\nprio=1\n");
        ASSERT_NE(wan, nullptr);
        wan->address = ip4("10.1.0.2");
        wan->netmask = ip4("255.255.255.0");
    }
    void TearDown() override
    {
        // The ping entries are freed first. The mounts are then detached in reverse order, and the
        // namespace is left last, before the base teardown.
        ping_free_all();
        for (auto it = bound.rbegin(); it != bound.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        in.reset();
        uwtest::Fixture::TearDown();
    }
    // Each target is recorded so TearDown can detach it. A failed ASSERT returns only from this
    // helper.
    void bind(const std::string &from, const std::string &to)
    {
        ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << to;
        bound.push_back(to);
    }
    // Walks the circular list from the head's next node back to the head, treating each node
    // address as its ping_entry.
    std::vector<ping_entry *> entries()
    {
        std::vector<ping_entry *> v;
        for (list_node *n = uw.pings.next; n != &uw.pings; n = n->next)
            v.push_back(reinterpret_cast<ping_entry *>(n));
        return v;
    }

    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::InNetNs> in;
    std::vector<std::string> bound;
    wan_link *wan = nullptr;
};

} // namespace

// A first-try answer gives 0, removes the stale ping-state file and needs no sleep. The second
// half sets a gateway and reaches the host beyond it; the log line shows the address, netmask and
// gateway in use.
TEST_F(Ping, AnsweringHostLetsTheLinkUpAndRemovesAStalePingState)
{
    root.status("uplink-warden/wanlink0/ping-state", "down");
    ASSERT_EQ(ping_add(wan, "10.1.0.1", nullptr, 500), 0);
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("wanlink0: pinghost 10.1.0.1 for wanlink0 can be reached over wan0"))
        << log.all();
    EXPECT_FALSE(statusExists("wanlink0/ping-state"));
    EXPECT_EQ(world().sleeps, 0);

    // Through the gateway to a host beyond it.
    ping_free_all();
    wan->gateway = ip4("10.1.0.1");
    ASSERT_EQ(ping_add(wan, "172.16.0.1", nullptr, 500), 0);
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("wanlink0: pinging 172.16.0.1 over wan0 (address 10.1.0.2, netmask "
                        "255.255.255.0, gateway 10.1.0.1)"));
}

TEST_F(Ping, SilentPrimaryFallsBackToTheSecondary)
{
    ASSERT_EQ(ping_add(wan, "10.1.0.99", "10.1.0.1", 500), 0);
    EXPECT_TRUE(log.has("adding ping on wanlink0 for 10.1.0.99 / 10.1.0.1"));
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("pinging 10.1.0.99 over wan0"));
    EXPECT_TRUE(log.has("wanlink0: pinghost 10.1.0.1 for wanlink0 can be reached over wan0"));
    EXPECT_EQ(world().sleeps, 0);
}

// Echoes are ignored, so there are three attempts, each logged and each followed by one sleep, and
// then -1. The "up" ping-state file is left in place.
TEST_F(Ping, PeerThatIgnoresEchoesFailsTheCheckAfterThreePasses)
{
    peer.must({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
    root.status("uplink-warden/wanlink0/ping-state", "up");
    ASSERT_EQ(ping_add(wan, "10.1.0.1", nullptr, 500), 0);
    EXPECT_EQ(ping_check(wan), -1);
    EXPECT_EQ(log.count("pinging 10.1.0.1 over wan0"), 3);
    EXPECT_EQ(world().sleeps, 3);
    EXPECT_TRUE(log.has("wanlink0: unable to ping any hosts over wan0"));
    EXPECT_TRUE(statusExists("wanlink0/ping-state")); // only a success removes it
}

// The link-less entry (logged as ANY) is tried first and answers, so wanlink0's own entry is never
// pinged and the other link's entry is never considered. link_remove then deletes only the other
// link's entry, leaving ANY first and then wanlink0's.
TEST_F(Ping, CommonEntryIsTriedFirstAndOtherLinksEntriesNever)
{
    wan_link *other = add(1, "type=eth\ninterface=wan9\nprio=2\n");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(ping_add(nullptr, "10.1.0.1", nullptr, 500), 0);
    ASSERT_EQ(ping_add(other, "10.1.0.88", nullptr, 500), 0);
    ASSERT_EQ(ping_add(wan, "10.1.0.77", nullptr, 500), 0);
    EXPECT_TRUE(log.has("adding ping on ANY for 10.1.0.1"));
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("wanlink0: pinghost 10.1.0.1 for ANY can be reached over wan0"));
    EXPECT_FALSE(log.has("pinging 10.1.0.77"));
    EXPECT_FALSE(log.has("pinging 10.1.0.88"));

    // Removing a link removes its entry only.
    link_remove(other);
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->link, nullptr);
    EXPECT_EQ(e[1]->link, wan);
}

// A 100 ms timeout is raised to 500, and 2000 is kept; the pingtimeout setting follows the same
// rule.
TEST_F(Ping, TimeoutsBelowHalfASecondAreRaised)
{
    ASSERT_EQ(ping_add(wan, "10.1.0.1", nullptr, 100), 0);
    ASSERT_EQ(ping_add(nullptr, "10.1.0.1", nullptr, 2000), 0);
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->timeout_ms, 500);
    EXPECT_EQ(e[1]->timeout_ms, 2000);

    // The same from a link's settings.
    ping_free_all();
    wan_link *l = add(1, "type=eth\ninterface=wan1\nprio=2\npinghost1=10.1.0.1\npingtimeout=100\n");
    ASSERT_NE(l, nullptr);
    e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->link, l);
    EXPECT_EQ(e[0]->timeout_ms, 500);
}

// At first only pinghost-a is in the hosts file, so addr2 stays empty. resolver_apply with a name
// server re-resolves both names from the rewritten file. With an empty file, the entries keep
// their last addresses. The pointers in e stay valid because no entry is freed.
TEST_F(Ping, NamesResolveFromTheHostsFileAndAgainWhenNameServersChange)
{
    root.stub("/usr/local/sbin/nameserver-changed", "");
    ASSERT_EQ(ping_add(wan, "pinghost-a", "pinghost-b", 500), 0);
    EXPECT_TRUE(log.has("updated primary pinghost 'pinghost-a' to 10.1.0.1 for wanlink0"))
        << log.all();
    auto e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_STREQ(e[0]->addr1, "10.1.0.1");
    EXPECT_STREQ(e[0]->addr2, ""); // not resolvable yet

    // New addresses arrive with new name servers.
    root.write("/hosts", "10.1.0.5 pinghost-a\n10.1.0.1 pinghost-b\n");
    struct sockaddr_storage d0{}, d1{};
    str2addr("127.0.0.1", reinterpret_cast<struct sockaddr *>(&d0));
    EXPECT_EQ(resolver_apply(&d0, &d1), 0);
    EXPECT_TRUE(log.has("updated primary pinghost 'pinghost-a' to 10.1.0.5 for wanlink0"));
    EXPECT_TRUE(log.has("updated secondary pinghost 'pinghost-b' to 10.1.0.1 for wanlink0"));
    EXPECT_EQ(ping_check(wan), 0); // the secondary answers

    // A name that no longer resolves keeps its address.
    root.write("/hosts", "");
    ping_resolve_all();
    EXPECT_STREQ(e[0]->addr1, "10.1.0.5");
    EXPECT_STREQ(e[0]->addr2, "10.1.0.1");
}

// With no entries, the check passes and removes the ping-state file. An entry whose name never
// resolved counts as nothing and also passes without sleeping.
TEST_F(Ping, NothingToPingLetsTheLinkUp)
{
    root.status("uplink-warden/wanlink0/ping-state", "down");
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("wanlink0: nothing to ping for wan0"));
    EXPECT_FALSE(statusExists("wanlink0/ping-state"));

    // Entries whose names never resolved count as nothing.
    ASSERT_EQ(ping_add(wan, "pinghost-unknown", nullptr, 500), 0);
    log.clear();
    EXPECT_EQ(ping_check(wan), 0);
    EXPECT_TRUE(log.has("pinghosts for wanlink0 have not been resolved yet"));
    EXPECT_TRUE(log.has("wanlink0: nothing to ping for wan0"));
    EXPECT_EQ(world().sleeps, 0);
}

// When configure fails for the link's type, add returns nullptr, and the pinghost1 setting leaves
// no entry behind.
TEST_F(Ping, LinkWhoseTypeConfigureFailedHasNoEntry)
{
    world().scripts["wanlink1"].configure = -1;
    EXPECT_EQ(add(1, "type=eth\ninterface=wan1\nprio=2\npinghost1=10.1.0.1\n"), nullptr);
    EXPECT_TRUE(entries().empty());
}

// The 80-character name is refused as a whole, so host1 stays empty, while the valid secondary is
// kept.
TEST_F(Ping, OverlongHostNamesAreRefusedNotCut)
{
    const std::string longName(80, 'a');
    ASSERT_EQ(ping_add(wan, longName.c_str(), "10.1.0.1", 500), 0);
    auto e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_STREQ(e[0]->host1, "");
    EXPECT_STREQ(e[0]->host2, "10.1.0.1");
    EXPECT_TRUE(log.has("is too long"));
}

// wan0's own address is flushed, so the ping has to use the link's address 10.1.0.2. Pinning the
// peer's neighbour entry to wan0's MAC lets replies come back without the peer resolving an
// address that wan0 no longer holds.
TEST_F(Ping, PassthroughLinkPingsWithItsOwnAddressFromAnInterfaceWithoutOne)
{
    router.veth("lan0", "l0", &peer);
    wan_link *p = add(1, "type=eth\ninterface=wan0\nprio=2\npassthru=lan0\n");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->mode & LINK_MODE_PASSTHRU);
    p->address = ip4("10.1.0.2");
    p->netmask = ip4("255.255.255.0");
    p->gateway = ip4("10.1.0.1");
    // The address went to the LAN side; the peer still knows where 10.1.0.2 lives.
    router.must({"ip", "addr", "flush", "dev", "wan0"});
    std::string mac;
    router.run({"cat", "/sys/class/net/wan0/address"}, &mac);
    // Strips the trailing newline from the sysfs MAC before it is used as an argument.
    mac.erase(mac.find_last_not_of("\n") + 1);
    peer.must({"ip", "neigh", "replace", "10.1.0.2", "lladdr", mac, "dev", "p0"});
    ASSERT_EQ(ping_add(p, "172.16.0.1", nullptr, 500), 0);
    EXPECT_EQ(ping_check(p), 0) << log.all();
    EXPECT_TRUE(log.has("wanlink1: pinghost 172.16.0.1 for wanlink1 can be reached over wan0"));
    EXPECT_EQ(world().sleeps, 0) << log.all();
}
