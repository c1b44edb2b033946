// pppd control with the stand-in pppd in a network namespace: the ip-up and ip-down
// scripts report through the notify FIFO, the link becomes the hotlink with its default
// route over the TUN interface, and a pppd that never writes its pid file or dies is found.
#include "dialer_fixture.h"
#include "ppp.h"
#include "routing.h"

#include <csignal>
#include <syslog.h>
#include <unistd.h>

namespace {

// Returns the link's current state on success and -1 when the files cannot be written.
int pConfigure(wan_link *l, settings_table *)
{
    ppp_dialer d{};
    d.link = l->name;
    d.interface = l->interface;
    d.device = "/dev/ttyUSB0";
    d.number = "*99#";
    d.apn = "internet";
    return ppp_write_dialer(d) == 0 ? l->state : -1;
}
// Stops pppd before removing its files. The result is that of the removal.
int pDestroy(wan_link *l)
{
    ppp_stop(l);
    return ppp_remove_link_files(l->name);
}
int pUp(wan_link *l)
{
    return ppp_start(l);
}
int pDown(wan_link *l)
{
    return ppp_stop(l);
}
int pSupervise(wan_link *l)
{
    return ppp_check(l);
}
// Only words that begin with "ppp" go to ppp_notify. For example, "ppp-down" is passed on, while
// "eth-up" leaves the state unchanged.
int pNotify(wan_link *l, const char *word)
{
    return std::strncmp(word, "ppp", 3) == 0 ? ppp_notify(l, word) : l->state;
}

class PppStub : public uwtest::DialerFixture {
protected:
    void SetUp() override
    {
        uwtest::DialerFixture::SetUp();
        // Installs the p* callbacks as the WWAN type. The table is indexed by LINK_TYPE_WWAN - 1.
        link_types[LINK_TYPE_WWAN - 1] = {pConfigure, pDestroy, pUp, pDown, pSupervise, pNotify, 0};
        // pppd is the stub program. The up and down hooks are empty stubs.
        root.link("/usr/sbin/pppd", PPPSTUB_EXE);
        root.link("/usr/sbin/ip", "/bin/ip");
        for (const char *hook : {"/usr/local/sbin/wan-up", "/usr/local/sbin/wan-down"})
            root.stub(hook, "");
        root.dir("/etc/pppstub");
        uw_hooks.link_route = link_route;
        // Every ping check reports 0.
        uw_hooks.ping_check = [](wan_link *) { return 0; };
    }
    void TearDown() override
    {
        // Destroying each link stops the pppd whose pid ppp code knows. A stub that wrote no pid
        // file for it is killed through its own pid file, but only if that pid is positive and
        // still alive.
        for_each_link(l) pDestroy(l);
        // A stub that never wrote its pid file is found through its own.
        const std::string own = "/tmp/pppstub-wanlink0.pid";
        if (root.exists(own)) {
            pid_t pid = std::atoi(root.read(own).c_str());
            if (pid > 0 && pid_alive(pid))
                ::kill(pid, SIGKILL);
        }
        uwtest::DialerFixture::TearDown();
    }
    // The stub's config gives the local, remote and DNS addresses, plus extra knobs such as
    // nopid=1 or die=1500. The link is wanlink0 of type wwan on ppp0.
    wan_link *pppLink(const std::string &knobs = "")
    {
        root.write("/etc/pppstub/wanlink0", "local=10.64.0.2\nremote=10.64.0.1\ndns1=10.64.0.53\n" + knobs);
        return add(0, "type=wwan\ninterface=ppp0\nprio=1\n");
    }
    std::string routes()
    {
        std::string out;
        router.run({"ip", "route", "show"}, &out);
        return out;
    }
};

TEST_F(PppStub, DialsComesUpAsHotlinkAndGoesDownOnStop)
{
    wan_link *l = pppLink();
    ASSERT_NE(l, nullptr) << log.all();
    link_turn_up(l);
    EXPECT_TRUE(log.has("wanlink0: starting ppp"));
    // Right after turn-up the link is only DIALING. It reaches UP once the ip-up notification is
    // pumped.
    ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    const pid_t pid = ppp_pid(l);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    EXPECT_TRUE(log.has("received notification 'ppp-up'"));
    char a[64];
    EXPECT_STREQ(addr2str(a, &l->address), "10.64.0.2");
    EXPECT_STREQ(addr2str(a, &l->netmask), "255.255.255.255");
    EXPECT_STREQ(addr2str(a, &l->gateway), "10.64.0.1");
    EXPECT_STREQ(addr2str(a, reinterpret_cast<struct sockaddr *>(&l->dns0)), "10.64.0.53");
    EXPECT_EQ(status("wanlink0", "ppp/interface"), "ppp0\n");
    // The status file exists but holds an empty value.
    EXPECT_EQ(status("wanlink0", "ppp/dns1"), "\n");
    char target[64] = "";
    ASSERT_GT(::readlink(root.at("/tmp/status/uplink-warden/hotlink").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "wanlink0");
    EXPECT_NE(routes().find("default"), std::string::npos) << routes();
    EXPECT_NE(routes().find("dev ppp0"), std::string::npos) << routes();
    // Supervision sees the live pppd.
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP);

    // Taking the link down stops pppd; its ip-down reports "ppp-down" and the TUN is gone.
    link_down(l);
    EXPECT_TRUE(log.has("wanlink0: stopping ppp process (pid " + std::to_string(pid) + ")"));
    EXPECT_TRUE(vgfix::waitUntil([pid] { return !pid_alive(pid); }, 30000));
    ASSERT_TRUE(pump([this] { return log.has("received notification 'ppp-down'"); })) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_EQ(if_exists("ppp0"), 0);
    EXPECT_EQ(status("wanlink0", "ppp/address"), "");
}

TEST_F(PppStub, NoPidFileFailsTheStartAfterTenSeconds)
{
    // With nopid=1 the stub never writes its pid file, so link_turn_up gives up, logs at LOG_ERR
    // and leaves the link DOWN.
    wan_link *l = pppLink("nopid=1\n");
    link_turn_up(l);
    EXPECT_TRUE(log.has("wanlink0: couldn't get ppp pidfile")) << log.all();
    EXPECT_EQ(log.priority("couldn't get ppp pidfile"), LOG_ERR);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
}

TEST_F(PppStub, ADyingPppdTakesTheLinkDown)
{
    // die=1500 makes the stub exit on its own once the link is up. The next supervision then finds
    // the pid dead.
    wan_link *l = pppLink("die=1500\n");
    link_turn_up(l);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    const pid_t pid = ppp_pid(l);
    ASSERT_TRUE(vgfix::waitUntil([pid] { return !pid_alive(pid); }, 30000));
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: ppp process has died")) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
}

// ppp_notify reads the address, netmask and gateway status files that each row writes. A missing
// netmask, an empty address or IPv6 address text keeps ppp-up at DIALING. ppp-down gives DOWN and
// clears the address family. Any other word leaves the state as it was.
TEST_F(PppStub, NotifyWordsTable)
{
    wan_link *l = pppLink();
    const struct {
        const char *name;
        const char *address, *netmask, *gateway;
        const char *word;
        int before, want;
        const char *logged;
    } cases[] = {
        {"up", "10.64.0.2", "255.255.255.255", "10.64.0.1", "ppp-up", LINK_STATE_DIALING,
         LINK_STATE_UP, ""},
        {"empty address", "", "255.255.255.255", "10.64.0.1", "ppp-up", LINK_STATE_DIALING,
         LINK_STATE_DIALING, "wanlink0: cannot obtain PPP address"},
        {"no netmask", "10.64.0.2", "", "", "ppp-up", LINK_STATE_DIALING, LINK_STATE_DIALING,
         "wanlink0: cannot obtain PPP address"},
        {"ipv6 address text", "fe80::1", "255.255.255.255", "", "ppp-up", LINK_STATE_DIALING,
         LINK_STATE_DIALING, "wanlink0: cannot obtain PPP address"},
        {"down", "", "", "", "ppp-down", LINK_STATE_UP, LINK_STATE_DOWN, ""},
        {"other word", "", "", "", "ppp-strange", LINK_STATE_UP, LINK_STATE_UP, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        l->state = c.before;
        root.status("uplink-warden/wanlink0/ppp/address", c.address);
        root.status("uplink-warden/wanlink0/ppp/netmask", c.netmask);
        root.status("uplink-warden/wanlink0/ppp/gateway", c.gateway);
        EXPECT_EQ(ppp_notify(l, c.word), c.want);
        if (*c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        }
        if (c.want == LINK_STATE_DOWN) {
            EXPECT_EQ(l->address.sa_family, 0);
        }
    }
    // The last row leaves the link UP. It is set back to DOWN before TearDown destroys it.
    l->state = LINK_STATE_DOWN;
}

} // namespace
