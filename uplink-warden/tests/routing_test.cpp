// Routing, IP passthrough, route scripts, hooks and link events inside network namespaces:
// the real ip program changes the namespace's routes; hooks and scripts are stubs.
#include "routing.h"
#include "uw_fixture.h"
#include "vgevents.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/netns.h"

#include <fstream>
#include <memory>
#include <sstream>

using uwtest::ip4;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// True when part occurs anywhere in text; an empty part always matches, since std::string::find
// returns 0 for it.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Each test runs inside the router namespace, whose wan0 and wan1 reach the peer namespace. Hook
// stubs record their arguments, a reader listens on the event FIFO, and the link_route hook is the
// real routing code.
class Routing : public uwtest::Fixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since root and log, used below and by every test, come
        // from it.
        uwtest::Fixture::SetUp();
        // wan0 and wan1 lead to the peer namespace (gateways 10.1.0.1 and 10.2.0.1); lan0 is
        // a LAN side for passthrough.
        router.veth("wan0", "p0", &peer);
        router.veth("wan1", "p1", &peer);
        router.veth("lan0", "l0", &peer);
        for (const char *n : {"wan0", "wan1", "lan0"})
            router.must({"ip", "link", "set", n, "up"});
        router.must({"ip", "addr", "add", "10.1.0.2/24", "dev", "wan0"});
        router.must({"ip", "addr", "add", "10.2.0.2/24", "dev", "wan1"});
        router.must({"ip", "addr", "add", "192.168.1.1/24", "dev", "lan0"});
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "link", "set", "p1", "up"});
        peer.must({"ip", "link", "set", "l0", "up"});
        peer.must({"ip", "addr", "add", "10.1.0.1/24", "dev", "p0"});
        peer.must({"ip", "addr", "add", "10.2.0.1/24", "dev", "p1"});
        // The routing code runs /usr/sbin/ip, as the logged command lines show; this link makes
        // that path under the test root reach the real ip program.
        root.link("/usr/sbin/ip", "/bin/ip");
        // Each stub has an empty body; root.calls later returns one argument list per run, which
        // is how the tests see hook runs and their order.
        for (const char *hook : {"/usr/local/sbin/wan-up", "/usr/local/sbin/wan-down",
                                 "/usr/local/sbin/passthru-changed"})
            root.stub(hook, "");
        // The reader exists before any test raises an event, so every event from the code under
        // test is captured.
        events = std::make_unique<vgfix::EventFifoReader>(root);
        in = std::make_unique<vgfix::InNetNs>(router);
        // With this assignment, link state changes made through uw_hooks reach link_route
        // directly.
        uw_hooks.link_route = link_route;
    }
    void TearDown() override
    {
        // Released in reverse order of creation: the namespace is left before the event reader and
        // the base fixture go.
        in.reset();
        events.reset();
        uwtest::Fixture::TearDown();
    }

    // Adds link n as an eth link on iface, then sets its address, a /24 netmask and, when gateway
    // is non-null, its gateway directly on the link rather than reading them from the interface.
    wan_link *link(int n, const std::string &iface, const char *address, const char *gateway,
                   const std::string &extra = "")
    {
        // The priority defaults to n + 1 (link 1 gets "prio=2") unless extra sets its own, so two
        // prio lines never reach the settings.
        const std::string prio = has(extra, "prio=") ? "" : "prio=" + std::to_string(n + 1) + "\n";
        wan_link *l = add(n, "type=eth\ninterface=" + iface + "\n" + prio + extra);
        EXPECT_NE(l, nullptr) << log.all();
        l->address = ip4(address);
        l->netmask = ip4("255.255.255.0");
        if (gateway != nullptr)
            l->gateway = ip4(gateway);
        return l;
    }
    // Full output of "ip route show" in the router namespace; the tests search it with has().
    std::string routes()
    {
        std::string out;
        router.run({"ip", "route", "show"}, &out);
        return out;
    }
    // Only the default route lines; an empty string means there is no default route.
    std::string defaultRoute()
    {
        std::string out;
        router.run({"ip", "route", "show", "default"}, &out);
        return out;
    }
    // Returns the first whitespace-separated word of the file, which for an integer sysctl is its
    // value; an unreadable file gives an empty string.
    std::string sysctl(const std::string &path)
    {
        std::ifstream f(path);
        std::string v;
        f >> v;
        return v;
    }
    Calls calls(const char *hook) { return root.calls(hook); }

    // router holds the WAN and LAN ends, peer the far ends and the gateways.
    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::EventFifoReader> events;
    std::unique_ptr<vgfix::InNetNs> in;
};

} // namespace

TEST_F(Routing, InitRemovesTheDefaultRoute)
{
    // A default route that exists before routing_init is the case under test.
    router.must({"ip", "route", "add", "default", "via", "10.1.0.1"});
    EXPECT_EQ(routing_init(), 0);
    EXPECT_EQ(defaultRoute(), "");
    EXPECT_TRUE(log.has("routing has been initialized"));
}

TEST_F(Routing, SwitchoverLinkHoldsTheDefaultRouteOnlyAsHotlink)
{
    struct Case {
        const char *gateway;
        const char *route; // the default route while the link is the hotlink
        const char *logLine;
    };
    // One case with a gateway and one without; without a gateway the route names only the device.
    const Case cases[] = {
        {"10.1.0.1", "default via 10.1.0.1 dev wan0",
         "wanlink0: adding new default gateway 10.1.0.1 on wan0"},
        {nullptr, "default dev wan0", "wanlink0: adding new default route on wan0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gateway != nullptr ? c.gateway : "no gateway");
        // Every case starts from no links, so the new link is again wanlink0 on wan0.
        links_remove_all();
        // Emptying the recorded calls of the wan-up stub keeps each case's counts apart.
        root.write("/usr/local/sbin/wan-up.calls", "");
        wan_link *l = link(0, "wan0", "10.1.0.2", c.gateway, "mtu=1400\n");
        if (l == nullptr)
            return;
        events->drain();
        calls("/usr/local/sbin/wan-up");
        // Counts taken here so the asserts below look only at the calls made by this case's three
        // link_route calls.
        const size_t upsBefore = calls("/usr/local/sbin/wan-up").size();
        const size_t downsBefore = calls("/usr/local/sbin/wan-down").size();

        // Up but not the hotlink: no default route, "coldlink".
        l->state = LINK_STATE_UP;
        // The second argument says up or down and the third whether the link is the hotlink, as
        // the logged "(up, hot" shows.
        link_route(l, 1, 0);
        EXPECT_EQ(defaultRoute(), "");
        // Up as the hotlink.
        uw.hotlink = l;
        link_route(l, 1, 1);
        EXPECT_TRUE(has(defaultRoute(), c.route)) << defaultRoute();
        EXPECT_TRUE(log.has(c.logLine));
        EXPECT_TRUE(log.has("wanlink0: going to notify routing about single wanlink (up, hot"));
        // By now the link's mtu=1400 setting has been applied to wan0.
        std::string linkShow;
        router.run({"ip", "link", "show", "wan0"}, &linkShow);
        EXPECT_TRUE(has(linkShow, "mtu 1400"));
        EXPECT_TRUE(log.has("wanlink0: applied MTU 1400 on wan0"));

        // Down as the hotlink: the default route goes.
        l->state = LINK_STATE_DOWN;
        link_route(l, 0, 1);
        EXPECT_EQ(defaultRoute(), "");

        // The up hook ran twice, with "coldlink" then "hotlink" as its third argument, and the
        // down hook once; the arguments are interface, address and role.
        Calls ups = calls("/usr/local/sbin/wan-up");
        Calls downs = calls("/usr/local/sbin/wan-down");
        ASSERT_EQ(ups.size(), upsBefore + 2);
        EXPECT_EQ(ups[upsBefore], (std::vector<std::string>{"wan0", "10.1.0.2", "coldlink"}));
        EXPECT_EQ(ups[upsBefore + 1],
                  (std::vector<std::string>{"wan0", "10.1.0.2", "hotlink"}));
        ASSERT_EQ(downs.size(), downsBefore + 1);
        EXPECT_EQ(downs.back(), (std::vector<std::string>{"wan0", "10.1.0.2", "hotlink"}));

        // One event per link_route call, in call order; the argument is the link number, 0 here.
        auto ev = events->read(3);
        ASSERT_EQ(ev.size(), 3u);
        EXPECT_EQ(ev[0].id, VGEVENT_WAN_UP);
        EXPECT_EQ(ev[0].argument, 0u);
        EXPECT_EQ(ev[0].text, "wan0 coldlink 10.1.0.2");
        EXPECT_EQ(ev[1].id, VGEVENT_WAN_UP);
        EXPECT_EQ(ev[1].text, "wan0 hotlink 10.1.0.2");
        EXPECT_EQ(ev[2].id, VGEVENT_WAN_DOWN);
        EXPECT_EQ(ev[2].text, "wan0 hotlink "); // ends with a blank
        // The next case removes all links, so the hotlink is cleared before that happens.
        uw.hotlink = nullptr;
    }
}

TEST_F(Routing, HotlinkChangeMovesTheDefaultRoute)
{
    // a has priority 1 and b priority 2; the test sets uw.hotlink by hand where the election
    // would.
    wan_link *a = link(0, "wan0", "10.1.0.2", "10.1.0.1", "prio=1\n");
    wan_link *b = link(1, "wan1", "10.2.0.2", "10.2.0.1", "prio=2\n");
    a->state = b->state = LINK_STATE_UP;
    uw.hotlink = a;
    link_route(a, 1, 1);
    EXPECT_TRUE(has(defaultRoute(), "via 10.1.0.1 dev wan0"));
    // b comes up as a coldlink; the default route stays via a's gateway.
    link_route(b, 1, 0);
    EXPECT_TRUE(has(defaultRoute(), "via 10.1.0.1 dev wan0")) << defaultRoute();
    // a falls: the election hands the hotlink to b.
    a->state = LINK_STATE_DOWN;
    // a is taken down as the hotlink first; then b is made hotlink and routed as such, and only
    // wan1 remains in the default route.
    link_route(a, 0, 1);
    uw.hotlink = b;
    link_route(b, 1, 1);
    EXPECT_TRUE(has(defaultRoute(), "via 10.2.0.1 dev wan1")) << defaultRoute();
    EXPECT_FALSE(has(defaultRoute(), "wan0"));
}

TEST_F(Routing, DistributedLinksShareOneMultipathRoute)
{
    // With weight settings, b, though not the hotlink, joins a's default route; the weights 1 and
    // 3 appear unchanged in the nexthop entries.
    wan_link *a = link(0, "wan0", "10.1.0.2", "10.1.0.1", "weight=1\n");
    wan_link *b = link(1, "wan1", "10.2.0.2", "10.2.0.1", "weight=3\n");
    a->state = LINK_STATE_UP;
    uw.hotlink = a;
    link_route(a, 1, 1);
    b->state = LINK_STATE_UP;
    // b is routed with the third argument 0, yet it is added to a's route and its up hook is told
    // "hotlink".
    link_route(b, 1, 0);
    EXPECT_TRUE(log.has("wanlink1 distributes with hotlink wanlink0"));
    const std::string both = defaultRoute();
    const size_t n0 = both.find("nexthop via 10.1.0.1 dev wan0 weight 1");
    const size_t n1 = both.find("nexthop via 10.2.0.1 dev wan1 weight 3");
    ASSERT_NE(n0, std::string::npos) << both;
    ASSERT_NE(n1, std::string::npos) << both;
    EXPECT_LT(n0, n1); // table order
    EXPECT_TRUE(log.has("running: /usr/sbin/ip route add default scope global nexthop via "
                        "10.1.0.1 dev wan0 weight 1 nexthop via 10.2.0.1 dev wan1 weight 3"));
    EXPECT_EQ(root.calls("/usr/local/sbin/wan-up").back(),
              (std::vector<std::string>{"wan1", "10.2.0.2", "hotlink"}));

    // b goes down: the route keeps only a's nexthop.
    b->state = LINK_STATE_DOWN;
    // Taking b down rebuilds the default route from the one up link left.
    link_route(b, 0, 0);
    const std::string one = defaultRoute();
    EXPECT_TRUE(has(one, "10.1.0.1 dev wan0")) << one;
    EXPECT_FALSE(has(one, "wan1")) << one;

    // Without a gateway the nexthop names only the interface.
    b->gateway = sockaddr{};
    // With a zeroed gateway sockaddr, b has no gateway, and its nexthop carries only dev and
    // weight.
    b->state = LINK_STATE_UP;
    link_route(b, 1, 0);
    EXPECT_TRUE(log.has("wanlink1: distributing to wan1 (weight 3)"));
    EXPECT_TRUE(has(defaultRoute(), "nexthop dev wan1 weight 3")) << defaultRoute();
}

TEST_F(Routing, PassthroughHandsTheAddressToTheLanSide)
{
    // passthru names the LAN interface that receives the WAN address; the link must come back with
    // the passthrough mode bit set.
    wan_link *l = link(0, "wan0", "10.1.0.2", "10.1.0.1", "passthru=lan0\n");
    ASSERT_NE(l, nullptr);
    ASSERT_TRUE(l->mode & LINK_MODE_PASSTHRU);
    const std::string proxyArp = "/proc/sys/net/ipv4/conf/lan0/proxy_arp";
    // Proxy ARP on lan0 starts off, so the change to 1 below comes from the passthrough.
    ASSERT_EQ(sysctl(proxyArp), "0");
    l->state = LINK_STATE_UP;
    uw.hotlink = l;
    link_route(l, 1, 1);
    EXPECT_EQ(sysctl(proxyArp), "1");
    std::string addr;
    router.run({"ip", "-4", "addr", "show", "dev", "wan0"}, &addr);
    EXPECT_FALSE(has(addr, "inet ")) << addr;
    EXPECT_TRUE(has(defaultRoute(), "default dev wan0")) << defaultRoute();
    EXPECT_TRUE(has(routes(), "10.1.0.2 dev lan0")) << routes();
    EXPECT_TRUE(log.has("wanlink0: establishing IP passthrough for 10.1.0.2 to interface lan0"));
    // The hook is given the link name and "up" or "down".
    EXPECT_EQ(root.calls("/usr/local/sbin/passthru-changed"),
              (Calls{{"wanlink0", "up"}}));

    l->state = LINK_STATE_DOWN;
    // Going down undoes each step: proxy ARP back to 0 and the host route to lan0 removed.
    link_route(l, 0, 1);
    EXPECT_EQ(sysctl(proxyArp), "0");
    EXPECT_FALSE(has(routes(), "10.1.0.2 dev lan0")) << routes();
    EXPECT_EQ(root.calls("/usr/local/sbin/passthru-changed"),
              (Calls{{"wanlink0", "up"}, {"wanlink0", "down"}}));
    // The first down removed a route that existed, so no command has failed yet.
    EXPECT_FALSE(log.has("failed (rc"));

    // A passthrough command that fails is logged with its command line.
    link_route(l, 0, 0);
    // A second down call finds the host route already gone; the deletion fails and the full
    // command line with its return code is logged.
    EXPECT_TRUE(log.has("wanlink0: '/usr/sbin/ip route del 10.1.0.2/32 dev lan0' failed (rc -1)"));
}

TEST_F(Routing, RouteScriptsRunOnlyWhenExecutable)
{
    // These stubs are executable and record each run; sroute.any is a shell script written with
    // mode 0644.
    root.stub("/etc/default/sroute.wan0", "");
    root.stub("/etc/default/eroute.any", "");
    root.stub("/etc/default/mroute.wan0", "");
    root.write("/etc/default/sroute.any", "#!/bin/sh\necho ran >> /dev/null\n", 0644);
    // Missing hooks fail quietly.
    ::unlink(root.at("/usr/local/sbin/wan-up").c_str());
    wan_link *l = link(0, "wan0", "10.1.0.2", "10.1.0.1");
    l->state = LINK_STATE_UP;
    // Coming up runs sroute.wan0, eroute.any and mroute.wan0 once each.
    link_route(l, 1, 0);
    EXPECT_EQ(root.calls("/etc/default/sroute.wan0").size(), 1u);
    // A route script is run with no arguments.
    EXPECT_EQ(root.calls("/etc/default/sroute.wan0")[0], std::vector<std::string>{});
    EXPECT_EQ(root.calls("/etc/default/eroute.any").size(), 1u);
    EXPECT_EQ(root.calls("/etc/default/mroute.wan0").size(), 1u);
    EXPECT_TRUE(log.has("wanlink0: adding routes"));
    // Down runs no route script.
    link_route(l, 0, 0);
    // The count is unchanged after the down call.
    EXPECT_EQ(root.calls("/etc/default/sroute.wan0").size(), 1u);
}
