// Ethernet and WLAN links in mode "dhcp" with the real udhcpc against udhcpd in a peer
// namespace: bound leases bring them up, a pulled cable takes an Ethernet link down, and
// negdns decides whether the lease's name servers are taken. Needs root.
#include "dhcp.h"
#include "dialer_fixture.h"
#include "eth.h"
#include "wireless.h"
#include "wlan.h"

#include <csignal>
#include <sys/wait.h>
#include <syslog.h>

namespace {

// Debian's udhcpc takes the host name as "-x hostname:": the wrapper hands it on so.
const char kUdhcpc[] = "prev=\n"
                       "for a in \"$@\"; do\n"
                       "  shift\n"
                       "  if [ \"$prev\" = -h ]; then set -- \"$@\" -x \"hostname:$a\";\n"
                       "  elif [ \"$a\" != -h ]; then set -- \"$@\" \"$a\"; fi\n"
                       "  prev=$a\n"
                       "done\n"
                       "exec /usr/sbin/udhcpc \"$@\"\n";

// A radio that is associated and authenticated.
int aOpen()
{
    return 1000;
}
int aRequest(int, unsigned long request, struct iwreq *wrq)
{
    if (request == SIOCGIWAP) {
        std::memcpy(wrq->u.ap_addr.sa_data, "\x02\x00\x00\x00\x00\x01", 6);
        return 0;
    }
    return -1;
}
void aClose(int)
{
}

class LinkDhcp : public uwtest::DialerFixture {
protected:
    void SetUp() override
    {
        uwtest::DialerFixture::SetUp();
        link_types[LINK_TYPE_ETH - 1] = eth_link_type;
        link_types[LINK_TYPE_WLAN - 1] = wlan_link_type;
        root.script("/sbin/udhcpc", kUdhcpc);
        uw_hooks.ping_check = [](wan_link *) { return 0; };
    }
    void TearDown() override
    {
        while (uw.links.next != &uw.links)
            link_remove(reinterpret_cast<wan_link *>(uw.links.next));
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        wireless_default_seam();
        uwtest::DialerFixture::TearDown();
    }
    // iface (router) to p0 (peer) with udhcpd on p0.
    void serve(const std::string &iface)
    {
        router.veth(iface, "p0", &peer);
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "addr", "add", "10.9.0.1/24", "dev", "p0"});
        root.write("/udhcpd.conf", "start 10.9.0.100\nend 10.9.0.120\ninterface p0\n"
                                   "lease_file " + root.at("/udhcpd.leases") + "\n"
                                   "pidfile " + root.at("/udhcpd.pid") + "\n"
                                   "option subnet 255.255.255.0\noption router 10.9.0.1\n"
                                   "option dns 10.9.0.53 10.9.0.54\noption lease 600\n");
        root.write("/udhcpd.leases", "");
        server = peer.spawn({"udhcpd", "-f", root.at("/udhcpd.conf")});
        // The carrier is there before the first turn-up (it takes the kernel a moment).
        router.must({"ip", "link", "set", iface, "up"});
        ASSERT_TRUE(vgfix::waitUntil([&] { return if_has_carrier(iface.c_str()) == 1; }));
    }
    std::string text(const struct sockaddr_storage &a)
    {
        char buf[64] = "";
        addr2str(buf, reinterpret_cast<const struct sockaddr *>(&a));
        return buf;
    }

    pid_t server = -1;
};

} // namespace

TEST_F(LinkDhcp, EthernetLinkUpByLeaseAndDownWhenTheCableIsPulled)
{
    serve("wan0");
    wan_link *l = add(0, "type=eth\ninterface=wan0\nprio=1\nmode=dhcp\n");
    ASSERT_NE(l, nullptr) << log.all();
    EXPECT_TRUE(root.exists("/var/run/udhcpc-wanlink0.script"));
    link_turn_up(l);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    EXPECT_EQ(status("wanlink0", "gateway"), "10.9.0.1\n");
    EXPECT_EQ(status("wanlink0", "dns0"), "10.9.0.53\n");
    EXPECT_EQ(status("wanlink0", "dns1"), "10.9.0.54\n");
    const std::string address = status("wanlink0", "address");
    EXPECT_EQ(address.rfind("10.9.0.1", 0), 0u) << address;

    // The cable pulled: down at the next supervision, the client stopped.
    const pid_t client = dhcp_pid(l);
    ASSERT_GT(client, 0);
    peer.must({"ip", "link", "set", "p0", "down"});
    ASSERT_TRUE(vgfix::waitUntil([] { return if_has_carrier("wan0") == 0; }));
    log.clear();
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN) << log.all();
    EXPECT_TRUE(log.has("wanlink0: stopping dhcp client (pid " + std::to_string(client) + ")"));
    EXPECT_EQ(dhcp_pid(l), 0);

    // Destroy removes the client's files.
    link_remove(l);
    EXPECT_FALSE(root.exists("/var/run/udhcpc-wanlink0.script"));
}

TEST_F(LinkDhcp, NegdnsOffLeavesTheLeasesNameServers)
{
    serve("wan0");
    wan_link *l = add(0, "type=eth\ninterface=wan0\nprio=1\nmode=dhcp\nnegdns=2\n");
    link_turn_up(l);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    EXPECT_TRUE(log.has("wanlink0: no nameserver negotiation, using global ones"));
    EXPECT_EQ(text(l->dns0), "");
    EXPECT_EQ(status("wanlink0", "dns0"), "<none>");
}

TEST_F(LinkDhcp, WlanLinkTakesItsLeaseOnceAuthenticated)
{
    serve("wlan0");
    uw_wireless = {aOpen, aRequest, aClose};
    root.script("/usr/sbin/wpa_supplicant",
                "while [ $# -gt 0 ]; do [ \"$1\" = -P ] && pf=\"$2\"; shift; done\n"
                "sleep 60 </dev/null >/dev/null 2>&1 &\necho $! > \"$pf\"\n");
    root.script("/usr/sbin/wpa_cli", "echo wpa_state=COMPLETED\necho ssid=office\n");
    wan_link *l = add(0, "type=wlan\ninterface=wlan0\nprio=1\nmode=dhcp\n");
    ASSERT_NE(l, nullptr) << log.all();
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    link_supervise(l); // authenticated: the client starts
    EXPECT_TRUE(log.has("wanlink0: starting dhcp client on wlan0")) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    EXPECT_EQ(status("wanlink0", "dns0"), "10.9.0.53\n");
    EXPECT_EQ(status("wanlink0", "wpa-state"), "authenticated\n");
    // Supervised while up: the client is checked, the link stays up.
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();
}
