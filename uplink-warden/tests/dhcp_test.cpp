// The DHCP client of a link with the real udhcpc against udhcpd in a peer namespace: the
// script's words reach the state machine through the notify FIFO.
#include "dhcp.h"
#include "dialer_fixture.h"

#include <csignal>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

using uwtest::ip4;

namespace {

// A link type that is nothing but the DHCP client, as the Ethernet "dhcp" mode uses it.
int dConfigure(wan_link *l, settings_table *)
{
    // The 4 s dial timeout is what lets ALeaseWithoutRouterStaysDialingUntilTheDialTimeout see the
    // link go down inside its 8 s wait; the script is written here, when the link is added, so it
    // exists before any client is started.
    l->dial_timeout = 4;
    return dhcp_write_script(l);
}
int dDestroy(wan_link *l)
{
    // The client is stopped before its files are removed; TearDown calls this for every link still
    // in the table.
    dhcp_stop(l);
    return dhcp_remove_files(l);
}
int dUp(wan_link *l)
{
    return dhcp_start(l);
}
int dDown(wan_link *l)
{
    return dhcp_stop(l);
}
int dSupervise(wan_link *l)
{
    return dhcp_check(l);
}
int dNotify(wan_link *l, const char *word)
{
    // Only words starting with "dhcp" reach dhcp_result, with name servers taken; any other word
    // returns the link's current state unchanged.
    return std::strncmp(word, "dhcp", 4) == 0 ? dhcp_result(l, word, 1) : l->state;
}

std::string addrText(const struct sockaddr *a)
{
    // The result of addr2str is copied into the returned string before buf goes out of scope.
    char buf[64];
    return addr2str(buf, a);
}

std::string firstWord(const std::string &list)
{
    return list.substr(0, list.find(' '));
}

class Dhcp : public uwtest::DialerFixture {
protected:
    void SetUp() override
    {
        // The UTS namespace is unshared once per process, so sethostname in every later SetUp
        // changes only this process's host name and not the machine's.
        static bool ownUts = false;
        if (!ownUts) {
            ASSERT_EQ(::unshare(CLONE_NEWUTS), 0);
            ownUts = true;
        }
        // Each test starts as "uwtest", the name the expected -F and -h arguments carry;
        // HostNameSentIsTheSystemsOrRouter sets others.
        setHost("uwtest");
        uwtest::DialerFixture::SetUp();
        router.veth("wan0", "p0", &peer);
        peer.must({"ip", "link", "set", "p0", "up"});
        peer.must({"ip", "addr", "add", "10.9.0.1/24", "dev", "p0"});
        // Slot LINK_TYPE_ETH - 1 is replaced, so every "type=eth" link made by dhcpLink runs the
        // d* functions above.
        link_types[LINK_TYPE_ETH - 1] = {dConfigure, dDestroy, dUp, dDown, dSupervise, dNotify, 0};
        // Debian's udhcpc takes the host name as option 12 ("-x hostname:"); the wrapper
        // records the words it was given and hands them on in that form.
        root.script("/sbin/udhcpc", "printf '%s\\n' \"$@\" > " + root.at("/udhcpc.args") + "\n"
                    "prev=\n"
                    "for a in \"$@\"; do\n"
                    "  shift\n"
                    "  if [ \"$prev\" = -h ]; then set -- \"$@\" -x \"hostname:$a\";\n"
                    "  elif [ \"$a\" != -h ]; then set -- \"$@\" \"$a\"; fi\n"
                    "  prev=$a\n"
                    "done\n"
                    "exec /usr/sbin/udhcpc \"$@\"\n");
        // The ping check is replaced by one that returns 0 whatever the link.
        uw_hooks.ping_check = [](wan_link *) { return 0; };
    }
    void TearDown() override
    {
        // Links are destroyed first so their clients are stopped and their scripts removed before
        // the server and the namespaces go away.
        for_each_link(l) dDestroy(l);
        stopServer();
        uwtest::DialerFixture::TearDown();
    }

    static void setHost(const std::string &name)
    {
        // The length is passed explicitly, so an empty name is set as it is, the case that must
        // send "router".
        ASSERT_EQ(::sethostname(name.data(), name.size()), 0);
    }

    void startServer(const char *router = "10.9.0.1")
    {
        std::string conf = "start 10.9.0.100\nend 10.9.0.120\ninterface p0\n"
                           "lease_file " + root.at("/udhcpd.leases") + "\n"
                           "pidfile " + root.at("/udhcpd.pid") + "\n"
                           "option subnet 255.255.255.0\noption dns 10.9.0.53 10.9.0.54\n"
                           "option lease 600\n";
        // nullptr leaves out the router option; a string with two addresses gives a lease with two
        // routers.
        if (router != nullptr)
            conf += std::string("option router ") + router + "\n";
        root.write("/udhcpd.conf", conf);
        // The lease file is created empty only when it is missing, so a restart inside one test
        // keeps what the first server wrote.
        if (!root.exists("/udhcpd.leases"))
            root.write("/udhcpd.leases", "");
        server = peer.spawn({"udhcpd", "-f", root.at("/udhcpd.conf")});
    }
    void stopServer()
    {
        // server is -1 when no server runs, so TearDown can call this after a test already stopped
        // it; waitpid reaps the killed process.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    std::vector<std::string> clientArgs()
    {
        // The wrapper script writes one argument per line, as the daemon passed them and before -h
        // is rewritten; with no file the vector is empty.
        std::ifstream in(root.at("/udhcpc.args"));
        std::vector<std::string> v;
        for (std::string s; std::getline(in, s);)
            v.push_back(s);
        return v;
    }

    wan_link *dhcpLink()
    {
        return add(0, "type=eth\ninterface=wan0\nprio=1\n");
    }

    // Brings the link up through the real client.
    void bindLink(wan_link *l)
    {
        link_turn_up(l);
        // link_turn_up must leave the link dialing; it is then up only after the script's notify
        // word has been pumped through dNotify.
        ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
        ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    }

    pid_t server = -1;
};

TEST_F(Dhcp, ScriptIsWrittenLineForLineWithModeAndNoPathOutsideTheRoot)
{
    wan_link *l = dhcpLink();
    ASSERT_NE(l, nullptr) << log.all();
    const std::string path = "/var/run/udhcpc-wanlink0.script";
    struct stat st;
    ASSERT_EQ(::stat(root.at(path).c_str(), &st), 0);
    // Read and execute for all, writable by no one.
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    const std::string dir = root.at("/tmp/status/uplink-warden");
    EXPECT_EQ(root.read(path),
              "#!/bin/sh\n\nEV=\"$1\"\n\nD=" + dir + "/wanlink0/dhcp\nmkdir -p $D\n\n"
              "if [ x$EV = xbound -o x$EV = xrenew ]; then\n"
              "  echo $EV       > $D/state\n  echo $dns      > $D/dns\n"
              "  echo $ip       > $D/address\n  echo $subnet   > $D/netmask\n"
              "  echo $router   > $D/gateway\n  echo $serverid > $D/server\n"
              "else\n  rm -f $D/*\nfi\n\n"
              "echo \"wanlink0 dhcp-$EV\" > " + dir + "/notify\nexit 0\n");
    // Without a root the script is the board's own.
    const char *saved = std::getenv("ROUTER_ROOT");
    // ROUTER_ROOT is set back right after the call, so the rest of the test works inside the temp
    // root again.
    std::string keep = saved;
    ::unsetenv("ROUTER_ROOT");
    std::string plain = dhcp_script_text(l);
    ::setenv("ROUTER_ROOT", keep.c_str(), 1);
    EXPECT_NE(plain.find("D=/tmp/status/uplink-warden/wanlink0/dhcp\n"), std::string::npos);
    EXPECT_NE(plain.find("> /tmp/status/uplink-warden/notify\n"), std::string::npos);
    // A symbolic link planted at the script's path is replaced, not followed.
    root.write("/victim", "keep\n");
    ::unlink(root.at(path).c_str());
    ASSERT_EQ(::symlink(root.at("/victim").c_str(), root.at(path).c_str()), 0);
    // With a symbolic link in place the write still returns LINK_STATE_DOWN, and the file the link
    // pointed to keeps its text.
    EXPECT_EQ(dhcp_write_script(l), LINK_STATE_DOWN);
    EXPECT_EQ(root.read("/victim"), "keep\n");
    dhcp_remove_files(l);
    EXPECT_FALSE(root.exists(path));
}

TEST_F(Dhcp, BoundLeaseBringsTheLinkUpAndARenewalOfTheSameLeaseChangesNothing)
{
    startServer();
    wan_link *l = dhcpLink();
    bindLink(l);
    EXPECT_EQ(addrText(&l->address).rfind("10.9.0.1", 0), 0u);
    EXPECT_EQ(addrText(&l->netmask), "255.255.255.0");
    EXPECT_EQ(addrText(&l->gateway), "10.9.0.1");
    EXPECT_EQ(addrText(reinterpret_cast<struct sockaddr *>(&l->dns0)), "10.9.0.53");
    EXPECT_EQ(addrText(reinterpret_cast<struct sockaddr *>(&l->dns1)), "10.9.0.54");
    EXPECT_EQ(status("wanlink0", "dhcp/server"), "10.9.0.1\n");
    // The address really is on the interface and the link is the hotlink.
    struct sockaddr onIf;
    ASSERT_EQ(if_get_address("wan0", &onIf), 0);
    EXPECT_EQ(addrText(&onIf), addrText(&l->address));
    ASSERT_FALSE(uwtest::world().routes.empty());
    EXPECT_EQ(uwtest::world().routes.back(), "wanlink0 up hot");
    // The client's command line.
    auto args = clientArgs();
    // Fourteen words: the host name appears after -F and after -h, the indexes 7 and 9
    // HostNameSentIsTheSystemsOrRouter checks, and the script and pid file lie under the root.
    std::vector<std::string> want = {"-f", "-S", "-A", "5", "-i", "wan0", "-F", "uwtest", "-h",
                                     "uwtest", "-s", root.at("/var/run/udhcpc-wanlink0.script"),
                                     "-p", root.at("/var/run/udhcpc-wanlink0.pid")};
    EXPECT_EQ(args, want);

    // SIGUSR1 makes the client renew the same lease: no error line, still up.
    log.clear();
    // udhcpc renews its lease on SIGUSR1, so the script runs again with "renew" and the same
    // lease.
    pid_t client = dhcp_pid(l);
    ASSERT_GT(client, 0);
    ::kill(client, SIGUSR1);
    ASSERT_TRUE(pump([this] { return log.has("received notification 'dhcp-renew'"); })) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_UP);
    // Syslog priorities rise as severity falls, so every line must be milder than LOG_ERR.
    for (const auto &line : log.lines)
        EXPECT_GT(line.first, LOG_ERR) << line.second;
    link_supervise(l);
    EXPECT_EQ(l->state, LINK_STATE_UP);
}

TEST_F(Dhcp, ANewGatewayTakesTheLinkDownAndAFreshClientBringsItBack)
{
    startServer();
    wan_link *l = dhcpLink();
    bindLink(l);
    const pid_t first = dhcp_pid(l);
    stopServer();
    startServer("10.9.0.2");
    ::kill(first, SIGUSR1);
    ASSERT_TRUE(pump([this] { return log.has("gateway changed from 10.9.0.1 to 10.9.0.2"); }))
        << log.all();
    // A changed gateway is logged as an error, takes the link down and stops the first client.
    EXPECT_EQ(log.priority("gateway changed"), LOG_ERR);
    EXPECT_TRUE(log.has("wanlink0: received new DHCP address configuration"));
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("stopping dhcp client (pid " + std::to_string(first) + ")"));
    EXPECT_FALSE(pid_alive(first));
    // The single link waits out its 5 s and comes up with a new client and the new gateway.
    ASSERT_TRUE(vgfix::waitUntil([&] { link_turn_up(l); return l->state != LINK_STATE_DOWN; }, 12000));
    ASSERT_TRUE(pumpState(l, LINK_STATE_UP)) << log.all();
    // A new client process, not the first one, brought the link back.
    EXPECT_NE(dhcp_pid(l), first);
    EXPECT_EQ(addrText(&l->gateway), "10.9.0.2");
}

TEST_F(Dhcp, ALeaseWithoutRouterStaysDialingUntilTheDialTimeout)
{
    startServer(nullptr);
    wan_link *l = dhcpLink();
    link_turn_up(l);
    // A lease without a router leaves the gateway file empty, which is logged as an error but
    // keeps the link dialing.
    ASSERT_TRUE(pump([this] { return log.has("can't read discovered gateway"); })) << log.all();
    EXPECT_EQ(log.priority("wanlink0: can't read discovered gateway"), LOG_ERR);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    // link_supervise is called again and again until the 4 s dial timeout set in dConfigure has
    // passed, within 8 s.
    ASSERT_TRUE(vgfix::waitUntil([&] { link_supervise(l); return l->state == LINK_STATE_DOWN; }, 8000));
    EXPECT_TRUE(log.has("link is dialing too long"));
}

TEST_F(Dhcp, ALeaseWithTwoRoutersComesUpWithTheFirstAsGateway)
{
    startServer("10.9.0.1 10.9.0.2");
    wan_link *l = dhcpLink();
    bindLink(l);
    // The gateway file holds both words the script echoed, and the link takes the first.
    EXPECT_EQ(status("wanlink0", "dhcp/gateway"), "10.9.0.1 10.9.0.2\n");
    EXPECT_EQ(addrText(&l->gateway), "10.9.0.1");
    EXPECT_EQ(addrText(&l->netmask), "255.255.255.0");
    EXPECT_FALSE(log.has("can't read discovered")) << log.all();
}

TEST_F(Dhcp, HostNameSentIsTheSystemsOrRouter)
{
    startServer();
    const struct {
        std::string host, sent;
    } cases[] = {
        {"", "router"},
        {"gw-7", "gw-7"},
        {std::string(40, 'h'), std::string(31, 'h')},
    };
    for (const auto &c : cases) {
        setHost(c.host);
        wan_link *l = dhcpLink();
        link_turn_up(l);
        ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
        auto args = clientArgs();
        ASSERT_EQ(args.size(), 14u);
        EXPECT_EQ(args[7], c.sent) << c.host;
        EXPECT_EQ(args[9], c.sent) << c.host;
        // The link is destroyed and removed each round, so the next dhcpLink makes wanlink0 afresh
        // and the wrapper rewrites its argument file.
        dDestroy(l);
        link_remove(l);
    }
}

TEST_F(Dhcp, AKilledClientTakesTheUpLinkDown)
{
    startServer();
    wan_link *l = dhcpLink();
    bindLink(l);
    pid_t client = dhcp_pid(l);
    ::kill(client, SIGKILL);
    // The client is waited on for up to 30 s, so the supervise call below sees a process that is
    // gone.
    ASSERT_TRUE(vgfix::waitUntil([&] { return !pid_alive(client); }, 30000));
    link_supervise(l);
    EXPECT_TRUE(log.has("wanlink0: dhcp client is not running"));
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
}

// The words alone, on a link the test fills in: lease files as the script leaves them.
TEST_F(Dhcp, ResultWordsTable)
{
    wan_link *l = dhcpLink();
    struct Case {
        const char *name;
        int state;               // the link's state before
        const char *held;        // address held before ("" none)
        const char *dnsHeld;     // dns0 held before ("" none)
        const char *address, *netmask, *gateway, *dns; // lease files (nullptr: missing)
        const char *word;
        int takeDns;
        int want;
        const char *logged;      // a line expected ("" none)
    } cases[] = {
        {"first bound", LINK_STATE_DIALING, "", "", "10.9.0.100", "255.255.255.0", "10.9.0.1",
         "10.9.0.53 10.9.0.54", "dhcp-bound", 1, LINK_STATE_UP, ""},
        {"no address", LINK_STATE_DIALING, "", "", nullptr, "255.255.255.0", "10.9.0.1", "",
         "dhcp-bound", 1, LINK_STATE_DIALING, "can't read discovered address"},
        {"ipv6 text is no address", LINK_STATE_DIALING, "", "", "fe80::1", "255.255.255.0",
         "10.9.0.1", "", "dhcp-bound", 1, LINK_STATE_DIALING, "can't read discovered address"},
        {"no netmask", LINK_STATE_DIALING, "", "", "10.9.0.100", nullptr, "10.9.0.1", "",
         "dhcp-bound", 1, LINK_STATE_DIALING, "can't read discovered netmask"},
        {"new address", LINK_STATE_UP, "10.9.0.101", "", "10.9.0.100", "255.255.255.0",
         "10.9.0.1", "", "dhcp-renew", 1, LINK_STATE_DOWN,
         "address changed from 10.9.0.101 to 10.9.0.100"},
        {"new name server", LINK_STATE_UP, "10.9.0.100", "10.9.0.99", "10.9.0.100",
         "255.255.255.0", "10.9.0.1", "10.9.0.53", "dhcp-renew", 1, LINK_STATE_DOWN,
         "received new DHCP nameserver configuration"},
        {"name server dropped keeps it", LINK_STATE_UP, "10.9.0.100", "10.9.0.53",
         "10.9.0.100", "255.255.255.0", "10.9.0.1", "", "dhcp-renew", 1, LINK_STATE_UP, ""},
        {"lists give their first address", LINK_STATE_DIALING, "", "",
         "10.9.0.100 10.9.0.101", "255.255.255.0  255.255.0.0", "10.9.0.1 10.9.0.2",
         "10.9.0.53", "dhcp-bound", 1, LINK_STATE_UP, ""},
        {"a list not led by an address", LINK_STATE_DIALING, "", "", "10.9.0.100",
         "255.255.255.0", "gw 10.9.0.1", "", "dhcp-bound", 1, LINK_STATE_DIALING,
         "can't read discovered gateway"},
        {"an address with more behind it", LINK_STATE_DIALING, "", "", "10.9.0.100",
         "255.255.255.0", "10.9.0.1x", "", "dhcp-bound", 1, LINK_STATE_DIALING,
         "can't read discovered gateway"},
        {"no negotiation", LINK_STATE_DIALING, "", "", "10.9.0.100", "255.255.255.0",
         "10.9.0.1", "10.9.0.53", "dhcp-bound", 0, LINK_STATE_UP,
         "no nameserver negotiation, using global ones"},
        {"deconfig of an up link", LINK_STATE_UP, "10.9.0.100", "", nullptr, nullptr, nullptr,
         nullptr, "dhcp-deconfig", 1, LINK_STATE_DOWN, "setting address 0.0.0.0 on wan0"},
        {"deconfig while dialing", LINK_STATE_DIALING, "", "", nullptr, nullptr, nullptr,
         nullptr, "dhcp-deconfig", 1, LINK_STATE_DIALING, "setting address 0.0.0.0 on wan0"},
        {"leasefail", LINK_STATE_DIALING, "", "", nullptr, nullptr, nullptr, nullptr,
         "dhcp-leasefail", 1, LINK_STATE_DIALING, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // All five addresses are cleared, so nothing from the previous case is left for this one.
        std::memset(&l->address, 0, sizeof l->address);
        std::memset(&l->netmask, 0, sizeof l->netmask);
        std::memset(&l->gateway, 0, sizeof l->gateway);
        std::memset(&l->dns0, 0, sizeof l->dns0);
        std::memset(&l->dns1, 0, sizeof l->dns1);
        l->state = c.state;
        if (*c.held) {
            l->address = ip4(c.held);
            l->netmask = ip4("255.255.255.0");
            l->gateway = ip4("10.9.0.1");
        }
        if (*c.dnsHeld)
            str2addr(c.dnsHeld, reinterpret_cast<struct sockaddr *>(&l->dns0));
        const std::string d = "/tmp/status/uplink-warden/wanlink0/dhcp/";
        const std::pair<const char *, const char *> files[] = {
            {"address", c.address}, {"netmask", c.netmask}, {"gateway", c.gateway}, {"dns", c.dns}};
        for (const auto &f : files) {
            // nullptr removes the file, as the script's rm -f does for every word other than bound
            // and renew.
            if (f.second != nullptr)
                root.write(d + f.first, std::string(f.second) + "\n");
            else
                ::unlink(root.at(d + f.first).c_str());
        }
        EXPECT_EQ(dhcp_result(l, c.word, c.takeDns), c.want) << log.all();
        // Without an expected line, no line may be LOG_ERR or more severe.
        if (*c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        } else {
            for (const auto &line : log.lines)
                EXPECT_GT(line.first, LOG_ERR) << line.second;
        }
        if (c.want == LINK_STATE_UP) {
            EXPECT_EQ(addrText(&l->address), firstWord(c.address));
            EXPECT_EQ(addrText(&l->netmask), firstWord(c.netmask));
            EXPECT_EQ(addrText(&l->gateway), firstWord(c.gateway));
        }
        // With takeDns 0, dns0 keeps the zero family left by the memset above, though the lease
        // has a dns file.
        if (c.want == LINK_STATE_UP && !c.takeDns) {
            EXPECT_EQ(reinterpret_cast<struct sockaddr *>(&l->dns0)->sa_family, 0);
        }
    }
}

} // namespace
