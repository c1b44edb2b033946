// The Ethernet link type in network namespaces of the test's own: its keys, the bridged
// check, and static links that follow the carrier of a veth pair. Needs root.
#include "eth.h"
#include "netif.h"
#include "uw_fixture.h"
#include "vgfixture/netns.h"

#include <map>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Each test gets a veth pair with wan0 in the router namespace and p0 in the peer namespace. SetUp
// never raises p0, so wan0 has no carrier until a test sets p0 up.
class Eth : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The type table is indexed by type number minus one. Only the Ethernet row is filled
        // here; a test that needs WLAN fills that row itself.
        link_types[LINK_TYPE_ETH - 1] = eth_link_type;
        root.dir("/var/run");
        // The real interface operations inside the router namespace.
        uw_ifops = {if_configure, if_deconfigure, if_state, if_get_address, if_get_netmask};
        router.veth("wan0", "p0", &peer);
        in = std::make_unique<vgfix::InNetNs>(router);
    }
    void TearDown() override
    {
        in.reset();
        Fixture::TearDown();
    }
    // This cast is valid only for links whose type is eth, which every link added in this file
    // uses except the refused WLAN one.
    eth_link_params *p(wan_link *l) { return static_cast<eth_link_params *>(l->parms); }
    std::string addresses(const char *iface)
    {
        std::string out;
        router.run({"ip", "-4", "-o", "addr", "show", "dev", iface}, &out);
        return out;
    }

    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::InNetNs> in;
};

// The bridge test swaps the single "wan0" in this text for other interface names, so the interface
// key must stay the only place it appears.
const char kStatic[] = "type=eth\ninterface=wan0\nprio=1\nmode=static\naddress=10.9.0.2\n"
                       "netmask=255.255.255.0\ngateway=10.9.0.1\n";

} // namespace

TEST_F(Eth, ConfigurationKeys)
{
    const std::string base = "type=eth\nprio=1\n";
    const std::string pppoe = "interface=ppp20\nmode=pppoe\nusername=u\npassword=p\n";
    // Every case is added as wanlink0 with type and prio prepended. The PPPoE cases show that
    // interface ppp20 yields a unit while eth1, ppp and ppp1x are refused. They also show device,
    // service and concentrator values with blanks, slashes, semicolons, quotes or "$(" being
    // refused.
    struct Case {
        const char *name;
        std::string text;
        const char *error; // nullptr: added
        uint32_t mode;
        // By the cases, negdns sets the flag when the key is absent or reads true or yes. It
        // clears the flag for false, 0 and 2.
        uint32_t negdns;   // the flag, for dhcp and pppoe
    } cases[] = {
        {"static", "interface=wan0\nmode=static\naddress=10.9.0.2\nnetmask=255.255.255.0\n"
                   "gateway=10.9.0.1\ndns0=10.9.0.53\ndns1=fd00::53\n",
         nullptr, ETH_MODE_STATIC, 0},
        {"no mode", "interface=wan0\n", "wanlink0: no mode configured", 0, 0},
        {"bad mode", "interface=wan0\nmode=wlan\n", "wanlink0: invalid mode configured", 0, 0},
        {"no address", "interface=wan0\nmode=static\nnetmask=255.255.255.0\ngateway=10.9.0.1\n",
         "wanlink0: no static address configured", 0, 0},
        {"bad address", "interface=wan0\nmode=static\naddress=10.9.0\nnetmask=255.255.255.0\n"
                        "gateway=10.9.0.1\n",
         "wanlink0: invalid static address configured", 0, 0},
        {"an IPv6 address does not fit the interface address", "interface=wan0\nmode=static\n"
         "address=fd00::2\nnetmask=255.255.255.0\ngateway=10.9.0.1\n",
         "wanlink0: invalid static address configured", 0, 0},
        {"no netmask", "interface=wan0\nmode=static\naddress=10.9.0.2\ngateway=10.9.0.1\n",
         "wanlink0: no static netmask configured", 0, 0},
        {"no gateway", "interface=wan0\nmode=static\naddress=10.9.0.2\nnetmask=255.255.255.0\n",
         "wanlink0: no static gateway configured", 0, 0},
        {"bad gateway", "interface=wan0\nmode=static\naddress=10.9.0.2\nnetmask=255.255.255.0\n"
                        "gateway=gw\n",
         "wanlink0: invalid static gateway configured", 0, 0},
        {"bad dns1", "interface=wan0\nmode=static\naddress=10.9.0.2\nnetmask=255.255.255.0\n"
                     "gateway=10.9.0.1\ndns1=x\n",
         "wanlink0: invalid static dns1 configured", 0, 0},
        {"dhcp, negdns absent", "interface=wan0\nmode=dhcp\n", nullptr, ETH_MODE_DHCP, 1},
        {"dhcp, negdns true", "interface=wan0\nmode=dhcp\nnegdns=true\n", nullptr, ETH_MODE_DHCP, 1},
        {"dhcp, negdns 2", "interface=wan0\nmode=dhcp\nnegdns=2\n", nullptr, ETH_MODE_DHCP, 0},
        {"dhcp, negdns false", "interface=wan0\nmode=dhcp\nnegdns=false\n", nullptr, ETH_MODE_DHCP,
         0},
        {"dhcp, negdns yes", "interface=wan0\nmode=dhcp\nnegdns=yes\n", nullptr, ETH_MODE_DHCP, 1},
        {"pppoe with every character a service may hold",
         pppoe + "device=wan0\nservice=isp.example/a_b-c@d:e+f=g,h\n"
                 "access-concentrator=AC-1\nnegdns=0\n",
         nullptr, ETH_MODE_PPPOE, 0},
        {"pppoe on eth1", "interface=eth1\nmode=pppoe\ndevice=wan0\nusername=u\npassword=p\n",
         "wanlink0: unable to derive unit from interface", 0, 0},
        {"pppoe on ppp", "interface=ppp\nmode=pppoe\ndevice=wan0\nusername=u\npassword=p\n",
         "wanlink0: unable to derive unit from interface", 0, 0},
        {"pppoe on ppp1x", "interface=ppp1x\nmode=pppoe\ndevice=wan0\nusername=u\npassword=p\n",
         "wanlink0: unable to derive unit from interface", 0, 0},
        {"pppoe without device", pppoe, "wanlink0: no device configured", 0, 0},
        {"pppoe device with a blank", pppoe + "device=wan0 -T 1\n",
         "wanlink0: invalid device configured", 0, 0},
        {"pppoe device with a slash", pppoe + "device=../wan0\n",
         "wanlink0: invalid device configured", 0, 0},
        {"pppoe device with a semicolon", pppoe + "device=eth0;reboot\n",
         "wanlink0: invalid device configured", 0, 0},
        {"pppoe device with a command", pppoe + "device=$(id)\n",
         "wanlink0: invalid device configured", 0, 0},
        {"pppoe device of a VLAN", pppoe + "device=wan0.100\n", nullptr, ETH_MODE_PPPOE, 1},
        {"pppoe service with a quote", pppoe + "device=wan0\nservice=a'b\n",
         "wanlink0: invalid service configured", 0, 0},
        {"pppoe service with a semicolon", pppoe + "device=wan0\nservice=a;reboot\n",
         "wanlink0: invalid service configured", 0, 0},
        {"pppoe concentrator with a blank", pppoe + "device=wan0\naccess-concentrator=A C\n",
         "wanlink0: invalid access concentrator configured", 0, 0},
        {"pppoe concentrator with a dollar", pppoe + "device=wan0\naccess-concentrator=$(id)\n",
         "wanlink0: invalid access concentrator configured", 0, 0},
        {"pppoe without user", "interface=ppp20\nmode=pppoe\ndevice=wan0\npassword=p\n",
         "wanlink0: no username configured", 0, 0},
        {"pppoe without password", "interface=ppp20\nmode=pppoe\ndevice=wan0\nusername=u\n",
         "wanlink0: no password configured", 0, 0},
    };
    // An error case must give a null link, its message at LOG_ERR and the general "unable to add
    // link" line. An accepted link is removed at the end so that index 0 is free for the next
    // case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink per case takes over the log hook, so priority() and has() see only this
        // case's lines.
        LogSink log;
        wan_link *l = add(0, base + c.text);
        if (c.error != nullptr) {
            EXPECT_EQ(l, nullptr);
            EXPECT_EQ(log.priority(c.error), LOG_ERR) << log.all();
            EXPECT_TRUE(log.has("wanlink0: unable to add link"));
            continue;
        }
        ASSERT_NE(l, nullptr) << log.all();
        EXPECT_EQ(p(l)->mode, c.mode);
        if (c.mode == ETH_MODE_DHCP) {
            // The flags are compared only for dhcp and pppoe, the two modes that carry negdns.
            EXPECT_EQ(p(l)->u.dhcp.flags, c.negdns ? ETH_FLAG_NEGDNS : 0u);
        }
        if (c.mode == ETH_MODE_PPPOE) {
            EXPECT_EQ(p(l)->u.pppoe.flags, c.negdns ? ETH_FLAG_NEGDNS : 0u);
        }
        link_remove(l);
    }
}

// The PPPoE texts hold 63 characters; a longer one is refused, never cut into another user
// name, password or service.
TEST_F(Eth, PppoeTextsOfEveryLengthUpToTheirFieldAndNoLonger)
{
    // Each row pairs a key with an accessor for the buffer it lands in, so one loop covers all
    // four texts.
    const struct {
        const char *key;
        char *(*field)(eth_link_params *);
    } keys[] = {
        {"username", [](eth_link_params *e) { return e->u.pppoe.username; }},
        {"password", [](eth_link_params *e) { return e->u.pppoe.password; }},
        {"service", [](eth_link_params *e) { return e->u.pppoe.service; }},
        {"access-concentrator", [](eth_link_params *e) { return e->u.pppoe.access_concentrator; }},
    };
    for (const auto &k : keys) {
        // The lengths sit on both sides of the 63-character limit named in the error. 1 and 63
        // must be stored whole; 64 and 255 must be refused.
        for (size_t length : {size_t{1}, size_t{63}, size_t{64}, size_t{255}}) {
            SCOPED_TRACE(std::string(k.key) + " of " + std::to_string(length));
            // Every other key keeps a one-character value, so only the key under test varies. The
            // map writes the keys in alphabetical order.
            std::map<std::string, std::string> values = {
                {"username", "u"}, {"password", "p"}, {"service", "s"}, {"access-concentrator", "a"}};
            values[k.key] = std::string(length, 'x');
            std::string text = "type=eth\nprio=1\ninterface=ppp20\nmode=pppoe\ndevice=wan0\n";
            for (const auto &v : values)
                text += v.first + "=" + v.second + "\n";
            LogSink log;
            wan_link *l = add(0, text);
            if (length < ETH_TEXT_MAX) {
                ASSERT_NE(l, nullptr) << log.all();
                EXPECT_EQ(k.field(p(l)), values[k.key]);
                link_remove(l);
            } else {
                EXPECT_EQ(l, nullptr);
                // If the add wrongly succeeded, the link is still removed so that wanlink0 is free
                // for the next length.
                if (l != nullptr)
                    link_remove(l);
                EXPECT_EQ(log.priority(std::string("wanlink0: ") + k.key +
                                       " is too long (at most 63 characters)"),
                          LOG_ERR)
                    << log.all();
            }
        }
    }
}

// br0 is a bridge and wan1 is one of its ports. Both are refused by name with "is bridged" at
// LOG_ERR.
TEST_F(Eth, BridgesAndBridgePortsAreRefused)
{
    router.bridge("br0");
    router.veth("wan1", "p1", &peer);
    router.bridgePort("br0", "wan1");
    for (const char *iface : {"br0", "wan1"}) {
        SCOPED_TRACE(iface);
        LogSink log;
        std::string text = kStatic;
        // Swaps only the interface value of kStatic, where "wan0" occurs once.
        text.replace(text.find("wan0"), 4, iface);
        EXPECT_EQ(add(0, text), nullptr);
        EXPECT_EQ(log.priority(std::string("wanlink0: interface ") + iface + " is bridged"), LOG_ERR)
            << log.all();
    }
    // The same check on a WLAN link.
    LogSink log;
    // The WLAN row is filled only here. Index 1 shows the same bridge check through the WLAN
    // type's configure path.
    link_types[LINK_TYPE_WLAN - 1] = wlan_link_type;
    EXPECT_EQ(add(1, "type=wlan\ninterface=wan1\nprio=1\nmode=dhcp\n"), nullptr);
    EXPECT_TRUE(log.has("wanlink1: interface wan1 is bridged"));
}

// Turn-up raises wan0 and logs "no link yet" once. Each of the three supervisions 6 seconds apart
// logs it again, for a count of 4. The 18 seconds stay under the 30-second dial timeout.
TEST_F(Eth, StaticLinkDialsWithoutCarrierAndComesUpWithIt)
{
    wan_link *l = add(0, kStatic);
    ASSERT_NE(l, nullptr);
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    std::string flags;
    router.run({"ip", "-o", "link", "show", "wan0"}, &flags);
    // ip shows the administrative flag as ",UP" inside the flag list even while NO-CARRIER is also
    // listed.
    EXPECT_NE(flags.find(",UP"), std::string::npos) << flags; // brought up, no carrier
    EXPECT_EQ(log.priority("wanlink0: interface wan0 has no link yet"), LOG_INFO);
    for (int i = 0; i < 3; ++i) {
        advance(6);
        link_supervise(l);
        EXPECT_EQ(l->state, LINK_STATE_DIALING);
    }
    EXPECT_EQ(log.count("wanlink0: interface wan0 has no link yet"), 4);

    peer.must({"ip", "link", "set", "p0", "up"});
    // The carrier reaches wan0 asynchronously after p0 goes up, so the test polls instead of
    // checking once.
    ASSERT_TRUE(vgfix::waitUntil([] { return if_has_carrier("wan0") == 1; }));
    advance(6);
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();
    EXPECT_TRUE(log.has("wanlink0: setting 10.9.0.2/255.255.255.0 on wan0"));
    EXPECT_NE(addresses("wan0").find("inet 10.9.0.2/24"), std::string::npos) << addresses("wan0");
    EXPECT_EQ(status("wanlink0", "gateway"), "10.9.0.1\n");
    EXPECT_EQ(uw.hotlink, l);

    // The cable pulled (the peer end down): down at the next supervision.
    peer.must({"ip", "link", "set", "p0", "down"});
    ASSERT_TRUE(vgfix::waitUntil([] { return if_has_carrier("wan0") == 0; }));
    advance(6);
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    // Losing the carrier leaves the link down with the automatic suspension bit set, and its
    // address removed from wan0.
    EXPECT_EQ(l->suspension, uint32_t(LINK_SUSPEND_AUTO));
    EXPECT_EQ(addresses("wan0").find("10.9.0.2"), std::string::npos);
}

TEST_F(Eth, StaticLinkWithoutCarrierRunsOutOfTime)
{
    wan_link *l = add(0, kStatic);
    link_turn_up(l);
    // 31 seconds without carrier passes the 30-second dial timeout. The message reports the time
    // that elapsed.
    advance(31);
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("wanlink0: link is dialing too long (31s)"));
}
