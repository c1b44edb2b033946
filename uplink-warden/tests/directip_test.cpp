// DirectIP and QMI connections of WWAN links: the AT command sets of the two families
// against the fake modemd, the QMI daemon's control file, and in network namespaces the
// modem's device renamed to the link's interface for the real DHCP client and back.
#include "dhcp.h"
#include "directip.h"
#include "fake_modemd.h"
#include "netif.h"
#include "wwan_fixture.h"
#include "vgfixture/netns.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using modemsim::FakeModemd;

namespace {

const char *kOkEnd = "\\r\\n\\r\\nOK\\r\\n";
// The NDIS status of a connection that is up.
const std::string kConnected =
    std::string("hayes AT\\^NDISSTATQRY\\?\\s* => ok \\r\\n^NDISSTATQRY: 1,0,,\"IPV4\"") + kOkEnd;

class DirectIp : public uwtest::WwanFixture {
protected:
    void SetUp() override
    {
        uwtest::WwanFixture::SetUp();
        root.dir("/var/run");
    }
    // Card 0 of the type holding SIM 0, registered with a good signal.
    wan_link *link(const std::string &type, const std::string &extra = "")
    {
        card(0, type, 0);
        sim(0, 0, 0, 6);
        cell(0, "registeredInHomeNetwork", "lte", "-70");
        discover();
        return wwan(0, "mode=directip\ndevice=wwan0\ninterface=usb0\n" + extra);
    }
    // The AT texts of the "hayes" requests, between their apostrophes.
    static std::vector<std::string> hayes(FakeModemd &fake)
    {
        std::vector<std::string> out;
        for (const auto &r : fake.records()) {
            if (r.text.rfind("hayes '", 0) != 0)
                continue;
            size_t end = r.text.rfind('\'');
            out.push_back(r.text.substr(7, end > 7 ? end - 7 : 0));
        }
        return out;
    }
    // The QMI daemon's control FIFO, opened for reading without waiting for a writer.
    int qmidReader()
    {
        root.fifo("/tmp/status/qmid/ctl");
        return ::open(root.at("/tmp/status/qmid/ctl").c_str(), O_RDONLY | O_NONBLOCK);
    }
    // What the QMI daemon was sent since the last read.
    static std::string qmidRead(int reader)
    {
        char buf[64];
        ssize_t n = ::read(reader, buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    static bool sent(FakeModemd &fake, const std::string &command)
    {
        for (const auto &c : hayes(fake))
            if (c == command)
                return true;
        return false;
    }
    static int count(FakeModemd &fake, const std::string &command)
    {
        int n = 0;
        for (const auto &c : hayes(fake))
            n += c == command;
        return n;
    }
};

TEST_F(DirectIp, NdisdupDialsAndStatusGivesUpOrRedialsAtMostEveryFiveSeconds)
{
    FakeModemd fake(root, 0, "me909");
    wan_link *l = link("me909");
    ASSERT_NE(l, nullptr) << log.all();
    EXPECT_EQ(wwan_up(l), LINK_STATE_DIALING) << log.all();
    EXPECT_EQ(parms(l)->phase, 1);
    EXPECT_TRUE(sent(fake, "AT^NDISDUP=1,1,\"internet\"\r")) << ::testing::PrintToString(hayes(fake));
    EXPECT_TRUE(log.has("wanlink0: dialing wwan0 (apn 'internet')"));
    l->state = LINK_STATE_DIALING;

    // 0,33: not subscribed; dialled again only when more than 4 s passed since the last dial.
    fake.addRule(std::string("hayes AT\\^NDISSTATQRY\\?\\s* => ok \\r\\n^NDISSTATQRY: 0,33,,\"IPV4\"") +
                 kOkEnd + " ; times=3");
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: skipping re-dialing on wwan0 (0s elapsed)")) << log.all();
    EXPECT_EQ(count(fake, "AT^NDISDUP=1,1,\"internet\"\r"), 1);
    advance(5);
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: not subscribed yet, re-dialing wwan0"));
    EXPECT_TRUE(sent(fake, "AT^NDISDUP=1,0\r"));
    EXPECT_EQ(count(fake, "AT^NDISDUP=1,1,\"internet\"\r"), 2);
    advance(2);
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_DIALING);
    EXPECT_EQ(count(fake, "AT^NDISDUP=1,1,\"internet\"\r"), 2);

    // 1,0: connected; the device is not there yet (no such interface here).
    fake.addRule(std::string("hayes AT\\^NDISSTATQRY\\?\\s* => ok \\r\\n^NDISSTATQRY: 1,,,\"IPV4\"") + kOkEnd);
    EXPECT_EQ(wwan_supervise(l), LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: we got subscribed"));
    EXPECT_TRUE(log.has("wanlink0: device wwan0 does not exist yet"));

    // Down hangs up and goes back to idle.
    EXPECT_EQ(wwan_down(l), 0);
    EXPECT_EQ(parms(l)->phase, -1);
    EXPECT_TRUE(log.has("wanlink0: sending ndis hangup to wwan0"));
}

TEST_F(DirectIp, CredentialsOfBothFamilies)
{
    const struct {
        const char *name, *type, *keys, *command, *logged;
    } cases[] = {
        {"ndis chap", "me909", "auth=2\nusername=us\npassword=pw\n",
         "AT^NDISDUP=1,1,\"internet\",\"us\",\"pw\",2\r",
         "dialing wwan0 (apn 'internet', auth CHAP, user 'us')"},
        {"ndis pap", "me909", "auth=1\nusername=us\npassword=pw\n",
         "AT^NDISDUP=1,1,\"internet\",\"us\",\"pw\",1\r",
         "dialing wwan0 (apn 'internet', auth PAP, user 'us')"},
        {"ndis pap without password", "me909", "auth=1\nusername=us\n",
         "AT^NDISDUP=1,1,\"internet\"\r", "dialing wwan0 (apn 'internet')"},
        {"scact chap", "em7305", "auth=2\nusername=us\npassword=pw\n",
         "AT$QCPDPP=1,2,\"pw\",\"us\"\r", "setting auth method CHAP (user 'us') on wwan0"},
        {"scact pap", "em7305", "auth=1\nusername=us\npassword=pw\n",
         "AT$QCPDPP=1,1,\"pw\",\"us\"\r", "setting auth method PAP (user 'us') on wwan0"},
        {"scact none", "em7305", "auth=0\nusername=us\npassword=pw\n", "AT$QCPDPP=1,0\r",
         "setting auth method NONE on wwan0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            FakeModemd fake(root, 0);
            wan_link *l = link(c.type, c.keys);
            ASSERT_NE(l, nullptr) << log.all();
            EXPECT_EQ(wwan_up(l), LINK_STATE_DIALING) << log.all();
            EXPECT_TRUE(sent(fake, c.command)) << ::testing::PrintToString(hayes(fake));
            EXPECT_TRUE(log.has(c.logged)) << log.all();
            // The password never reaches the log.
            EXPECT_FALSE(log.has("\"pw\"")) << log.all();
            wwan_down(l);
            link_remove(l);
        }
        sims_free();
        cards_free();
        log.clear();
    }
}

TEST_F(DirectIp, ScactFamilyWaitsForTheAttachWhereTheCardReportsIt)
{
    const struct {
        const char *name, *type, *gstatus;
        int want;
        const char *logged;
    } cases[] = {
        // Bit 17 clear: subscribed at once, dialled after one second.
        {"no status", "em7305", "", LINK_STATE_DIALING, "starting to dial on wwan0"},
        {"attached", "mc7710", "PS state:   Attached     RRC state: Idle", LINK_STATE_DIALING,
         "wanlink0: we got subscribed"},
        {"not attached", "mc7710", "PS state:   Not attached", LINK_STATE_DOWN,
         "wanlink0: not attached yet"},
        {"no ps state", "mc7710", "Current band: LTE B20", LINK_STATE_DOWN,
         "wanlink0: not attached yet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            FakeModemd fake(root, 0);
            if (*c.gstatus)
                fake.addRule(std::string("hayes AT!GSTATUS\\?\\s* => ok \\r\\n!GSTATUS: \\r\\n") +
                             c.gstatus + kOkEnd);
            wan_link *l = link(c.type);
            ASSERT_NE(l, nullptr) << log.all();
            const int sleeps = uwtest::world().sleeps;
            EXPECT_EQ(wwan_up(l), c.want) << log.all();
            EXPECT_TRUE(log.has(c.logged)) << log.all();
            if (c.want == LINK_STATE_DIALING) {
                EXPECT_TRUE(sent(fake, "AT+CGDCONT=1,\"IP\",\"internet\"\r"));
                EXPECT_TRUE(sent(fake, "AT!SCACT=1,1\r"));
                EXPECT_EQ(parms(l)->phase, 1);
                EXPECT_EQ(uwtest::world().sleeps - sleeps, 2); // before the try and the dial
            } else {
                EXPECT_EQ(count(fake, "AT!GSTATUS?\r"), 3);
                EXPECT_TRUE(sent(fake, "AT!SCACT=0,1\r"));
                EXPECT_FALSE(sent(fake, "AT!SCACT=1,1\r"));
            }
            wwan_down(l);
            link_remove(l);
        }
        sims_free();
        cards_free();
        log.clear();
    }
}

TEST_F(DirectIp, QmiControlFileCommands)
{
    card(0, "me909", 0);
    sim(0, 0, 0, 6);
    cell(0, "registeredInHomeNetwork", "lte", "-70");
    discover();
    wan_link *l = wwan(0, "mode=qmi\ndevice=wwan0\ninterface=usb0\n");
    ASSERT_NE(l, nullptr) << log.all();
    // No control file: the dial fails.
    EXPECT_EQ(qmi_up(l), LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("sending 'dial 0' to modem failed!"));
    EXPECT_TRUE(log.has("wanlink0: unable to dial wwan0"));
    // The QMI daemon's FIFO: each command arrives whole, without terminator.
    root.fifo("/tmp/status/qmid/ctl");
    int reader = ::open(root.at("/tmp/status/qmid/ctl").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char buf[64];
    EXPECT_EQ(qmi_up(l), LINK_STATE_DIALING);
    EXPECT_EQ(parms(l)->phase, 1);
    ssize_t n = ::read(reader, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "dial 0");
    EXPECT_EQ(qmi_down(l), 0);
    n = ::read(reader, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hangup 0");
    EXPECT_TRUE(log.has("wanlink0: hanging up wwan0"));
    EXPECT_EQ(parms(l)->phase, -1);
    // Idle: nothing more is sent.
    EXPECT_EQ(qmi_down(l), 0);
    EXPECT_LT(::read(reader, buf, sizeof buf), 1);
    ::close(reader);
}

// In namespaces with the real clock: a veth end named as the modem's device, udhcpd behind it.
class DirectIpNet : public DirectIp {
protected:
    void SetUp() override
    {
        DirectIp::SetUp();
        uw_clock = uplink_clock{[] { return jiffy(); }, [] { return ::time(nullptr); },
                                [](unsigned s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }};
        uw_ifops = {if_configure, if_deconfigure, if_state, if_get_address, if_get_netmask};
        router.veth("wwan0", "p0", &peer);
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "addr", "add", "10.9.0.1/24", "dev", "p0"});
        root.write("/udhcpd.conf", "start 10.9.0.100\nend 10.9.0.120\ninterface p0\n"
                                   "lease_file " + root.at("/udhcpd.leases") + "\n"
                                   "option subnet 255.255.255.0\noption router 10.9.0.1\n"
                                   "option dns 10.9.0.53\n");
        root.write("/udhcpd.leases", "");
        server = peer.spawn({"udhcpd", "-f", root.at("/udhcpd.conf")});
        // Debian's udhcpc takes the host name as option 12.
        root.script("/sbin/udhcpc", "prev=\nfor a in \"$@\"; do shift\n"
                                    "  if [ \"$prev\" = -h ]; then set -- \"$@\" -x \"hostname:$a\";\n"
                                    "  elif [ \"$a\" != -h ]; then set -- \"$@\" \"$a\"; fi; prev=$a\n"
                                    "done\nexec /usr/sbin/udhcpc \"$@\"\n");
        in = std::make_unique<vgfix::InNetNs>(router);
        ASSERT_EQ(notify_create(), 0);
    }
    void TearDown() override
    {
        for_each_link(l) dhcp_stop(l);
        notify_close();
        in.reset();
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        DirectIp::TearDown();
    }
    // A link (DirectIP, or as extra keys say) on a card whose connection is up, turned up
    // and supervised once, so that the device's rename is behind it; nullptr when the link
    // could not be made.
    wan_link *connectedLink(FakeModemd &fake, const std::string &extra = "")
    {
        fake.addRule(kConnected);
        wan_link *l = link("me909", extra);
        if (l != nullptr) {
            link_turn_up(l);
            EXPECT_EQ(l->state, LINK_STATE_DIALING) << log.all();
            link_supervise(l);
        }
        return l;
    }
    bool pumpState(wan_link *l, int state)
    {
        return vgfix::waitUntil([&] { notify_poll(1); return l->state == state; }, 15000);
    }
    // A refused rename of the device (index `device`) under `name`: the link is down and
    // idle, no DHCP client started, the device keeps its name and the interface that
    // held the link's name is still the other one (index `other`).
    void expectRenameRefused(wan_link *l, const char *name, int device, int other)
    {
        EXPECT_EQ(l->state, LINK_STATE_DOWN) << log.all();
        EXPECT_EQ(parms(l)->phase, -1);
        EXPECT_EQ(dhcp_pid(l), 0);
        EXPECT_FALSE(log.has("starting dhcp client")) << log.all();
        EXPECT_EQ(if_index(name), device);
        EXPECT_EQ(if_index("usb0"), other);
    }

    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::InNetNs> in;
    pid_t server = -1;
};

TEST_F(DirectIpNet, DeviceTakesTheInterfaceNameForDhcpAndGetsItsOwnBackAtDown)
{
    FakeModemd fake(root, 0, "me909");
    wan_link *l = connectedLink(fake);
    ASSERT_NE(l, nullptr) << log.all();
    EXPECT_EQ(parms(l)->phase, 2) << log.all();
    EXPECT_EQ(if_exists("usb0"), 1);
    EXPECT_EQ(if_exists("wwan0"), 0);
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    char a[64];
    EXPECT_STREQ(addr2str(a, &l->gateway), "10.9.0.1");
    const pid_t client = dhcp_pid(l);
    ASSERT_GT(client, 0);

    link_down(l);
    EXPECT_TRUE(log.has("wanlink0: restoring usb0 back to wwan0"));
    EXPECT_TRUE(sent(fake, "AT^NDISDUP=1,0\r"));
    EXPECT_EQ(if_exists("wwan0"), 1);
    EXPECT_EQ(if_exists("usb0"), 0);
    EXPECT_TRUE(vgfix::waitUntil([client] { return !pid_alive(client); }, 30000));
    EXPECT_EQ(parms(l)->phase, -1);
}

TEST_F(DirectIpNet, ADeviceLeftUnderTheInterfaceNameIsRenamedBackFirst)
{
    FakeModemd fake(root, 0, "me909");
    router.must({"ip", "link", "set", "wwan0", "name", "usb0"});
    wan_link *l = link("me909");
    ASSERT_NE(l, nullptr) << log.all();
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    EXPECT_TRUE(log.has("wanlink0: renaming usb0 to wwan0"));
    EXPECT_EQ(if_exists("wwan0"), 1);
    EXPECT_EQ(if_exists("usb0"), 0);
}

// An interface already holding the link's name (a stale one, another link's) makes the
// rename fail: the mode's failure path, not DHCP on that other interface.
TEST_F(DirectIpNet, ARenameOntoAnInterfaceHoldingTheLinksNameTakesTheFailurePath)
{
    router.veth("usb0", "q0", &peer);
    const int device = if_index("wwan0"), other = if_index("usb0");
    ASSERT_GT(device, 0);
    ASSERT_GT(other, 0);
    FakeModemd fake(root, 0, "me909");
    wan_link *l = connectedLink(fake);
    ASSERT_NE(l, nullptr) << log.all();
    EXPECT_TRUE(log.has("wanlink0: unable to rename wwan0 to usb0")) << log.all();
    EXPECT_TRUE(sent(fake, "AT^NDISDUP=1,0\r"));
    expectRenameRefused(l, "wwan0", device, other);
}

TEST_F(DirectIpNet, QmiRenameOntoAnInterfaceHoldingTheLinksNameTakesTheFailurePath)
{
    router.veth("usb0", "q0", &peer);
    const int device = if_index("wwan0"), other = if_index("usb0");
    int reader = qmidReader();
    ASSERT_GE(reader, 0);
    FakeModemd fake(root, 0, "me909");
    wan_link *l = connectedLink(fake, "mode=qmi\n");
    ASSERT_NE(l, nullptr) << log.all();
    EXPECT_EQ(qmidRead(reader), "dial 0hangup 0");
    expectRenameRefused(l, "wwan0", device, other);
    ::close(reader);
}

// The way back judged the same way: a new interface under the device's name keeps the
// device under the link's name, and that is logged.
TEST_F(DirectIpNet, ARestoreOntoAnInterfaceHoldingTheDevicesNameIsLogged)
{
    FakeModemd fake(root, 0, "me909");
    const int device = if_index("wwan0");
    wan_link *l = connectedLink(fake);
    ASSERT_NE(l, nullptr) << log.all();
    ASSERT_EQ(parms(l)->phase, 2) << log.all();
    router.veth("wwan0", "q0", &peer);
    link_down(l);
    EXPECT_TRUE(log.has("wanlink0: unable to restore usb0")) << log.all();
    EXPECT_EQ(if_index("usb0"), device);
    EXPECT_EQ(parms(l)->phase, -1);
}

TEST_F(DirectIpNet, QmiRenamesTheDeviceOnceItExistsAndStartsDhcp)
{
    int reader = qmidReader();
    wan_link *l = link("me909", "mode=qmi\ndevice=wwan9\n");
    ASSERT_NE(l, nullptr) << log.all();
    FakeModemd fake(root, 0, "me909");
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: device wwan9 does not exist yet"));
    EXPECT_EQ(parms(l)->phase, 1);
    router.must({"ip", "link", "set", "wwan0", "name", "wwan9"});
    link_supervise(l);
    EXPECT_EQ(parms(l)->phase, 2) << log.all();
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    link_down(l);
    EXPECT_EQ(if_exists("wwan9"), 1);
    EXPECT_EQ(qmidRead(reader), "dial 0hangup 0");
    for (const auto &c : fake.records())
        EXPECT_NE(c.text.rfind("hayes", 0), 0u) << c.text;
    ::close(reader);
}

} // namespace
