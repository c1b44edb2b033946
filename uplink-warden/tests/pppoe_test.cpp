// PPPoE links in a network namespace of the test's own, against stubs: pppd is a wrapper that
// records its arguments, runs the pty command through a shell as pppd does, and starts the
// PPP stub (which brings the interface up and runs the generated ip-up script) in the
// background; pppoe records its arguments and names itself in its pid file. Needs root.
#include "eth.h"
#include "netif.h"
#include "uw_fixture.h"
#include "vgfixture/netns.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using uwtest::Fixture;
using uwtest::world;

namespace {

// Each argument of a run on a line of its own, runs separated by a line "--".
const char kPppd[] =
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$ROUTER_ROOT/pppd.calls\"; done\n"
    "echo -- >> \"$ROUTER_ROOT/pppd.calls\"\n"
    "[ -e \"$ROUTER_ROOT/pppd.fails\" ] && exit 1\n"
    "pty=; unit=0; prev=\n"
    "for a in \"$@\"; do\n"
    "  [ \"$prev\" = pty ] && pty=$a\n"
    "  [ \"$prev\" = unit ] && unit=$a\n"
    "  prev=$a\n"
    "done\n"
    "echo >> \"$ROUTER_ROOT/pppoe.started\"\n"
    "/bin/sh -c \"$pty\" </dev/null >/dev/null 2>&1 &\n"
    PPPSTUB_EXE " \"$@\" </dev/null >/dev/null 2>&1 &\n"
    "echo $! > \"$ROUTER_ROOT/var/run/ppp$unit.pid\"\n";

const char kPppoe[] =
    "echo \"$@\" >> \"$ROUTER_ROOT/pppoe.calls\"\n"
    "while [ $# -gt 0 ]; do [ \"$1\" = -p ] && pf=\"$2\"; shift; done\n"
    "[ -e \"$ROUTER_ROOT/pppoe.nopid\" ] || echo $$ > \"$pf\"\n"
    "echo >> \"$ROUTER_ROOT/pppoe.settled\"\n"
    "exec sleep 60\n";

// The board root of the running test, for the fake clock.
std::string gRoot;

size_t lineCount(const std::string &path)
{
    std::ifstream f(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>(), '\n'));
}

class Pppoe : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        link_types[LINK_TYPE_ETH - 1] = eth_link_type;
        uw_ifops = {if_configure, if_deconfigure, if_state, if_get_address, if_get_netmask};
        // Fake seconds with a short real pause, so that the stubs get to run; a pppoe that
        // pppd started has first settled (named itself in its pid file, or not), however
        // long a busy machine takes to start it.
        gRoot = root.path();
        uw_clock.sleep = [](unsigned sec) {
            world().uptime += sec;
            world().wall += sec;
            usleep(100000);
            vgfix::waitUntil([] {
                return lineCount(gRoot + "/pppoe.settled") >= lineCount(gRoot + "/pppoe.started");
            }, 60000);
        };
        root.dir("/var/run");
        root.script("/usr/sbin/pppd", kPppd);
        root.script("/usr/sbin/pppoe", kPppoe);
        root.link("/bin/nice", "/usr/bin/nice");
        router.veth("eth1", "p1", &peer);
        router.must({"ip", "link", "set", "eth1", "up"});
        peer.must({"ip", "link", "set", "p1", "up"});
        in = std::make_unique<vgfix::InNetNs>(router);
        ASSERT_TRUE(vgfix::waitUntil([] { return if_has_carrier("eth1") == 1; }));
    }
    void TearDown() override
    {
        // Whatever the stubs left running.
        for (const char *f : {"/var/run/ppp20.pid", "/var/run/ppp21.pid",
                              "/var/run/pppoe-wanlink0.pid", "/var/run/pppoe-wanlink1.pid",
                              "/tmp/pppstub-wanlink0.pid", "/tmp/pppstub-wanlink1.pid"}) {
            int pid = pidIn(f);
            if (pid > 0)
                kill(pid, SIGKILL);
        }
        in.reset();
        Fixture::TearDown();
    }
    wan_link *pppoe(int n, const std::string &extra = "")
    {
        return add(n, "type=eth\ninterface=ppp2" + std::to_string(n) + "\nprio=" +
                          std::to_string(n + 1) + "\nmode=pppoe\ndevice=eth1\n" +
                          "username=user x\npassword=pa\"ss\\word\n" + extra);
    }
    std::vector<std::vector<std::string>> pppdCalls()
    {
        std::vector<std::vector<std::string>> runs(1);
        if (!root.exists("/pppd.calls"))
            return {};
        std::string all = root.read("/pppd.calls"), cur;
        for (char c : all) {
            if (c != '\n') {
                cur += c;
                continue;
            }
            if (cur == "--")
                runs.emplace_back();
            else
                runs.back().push_back(cur);
            cur.clear();
        }
        runs.pop_back();
        return runs;
    }
    int pidIn(const std::string &boardPath)
    {
        return root.exists(boardPath) ? std::atoi(root.read(boardPath).c_str()) : 0;
    }
    // Waits for the ip-up script's line and hands it to the daemon's FIFO reader.
    void takeNotifyLines() { ASSERT_EQ(notify_read(1), 0); }

    vgfix::NetNs router, peer;
    std::unique_ptr<vgfix::InNetNs> in;
};

} // namespace

TEST_F(Pppoe, OptionsFileScriptsAndModes)
{
    wan_link *l = pppoe(0, "service=isp\n");
    ASSERT_NE(l, nullptr) << log.all();
    const std::string peers = root.at("/etc/ppp/peers");
    EXPECT_EQ(root.read("/etc/ppp/peers/wanlink0"),
              "unit 20\n"
              "netmask 255.255.255.0\n"
              "ms-dns 192.168.1.251\n"
              "linkname wanlink0\n"
              "lcp-echo-interval 20\n"
              "lcp-echo-failure 3\n"
              "noipdefault\n"
              "nodefaultroute\n"
              "usepeerdns\n"
              "user \"user x\"\n"
              "password \"pa\\\"ss\\\\word\"\n"
              "ip-up-script \"" + peers + "/wanlink0-ip-up\"\n"
              "ip-down-script \"" + peers + "/wanlink0-ip-down\"\n");
    struct stat st;
    ASSERT_EQ(stat(root.at("/etc/ppp/peers/wanlink0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char *script : {"/etc/ppp/peers/wanlink0-ip-up", "/etc/ppp/peers/wanlink0-ip-down"}) {
        ASSERT_EQ(stat(root.at(script).c_str(), &st), 0) << script;
        EXPECT_EQ(st.st_mode & 0777, 0555u);
    }
    // pppd itself takes every line (without PPP in this kernel it ends at "/dev/ppp").
    std::string out;
    int rc = router.run(
        {"/bin/sh", "-c",
         "/usr/sbin/pppd pty /bin/true file " + root.at("/etc/ppp/peers/wanlink0") +
             " user x unit 20 dryrun 2>&1"},
        &out);
    EXPECT_NE(rc, 2) << out;
    EXPECT_EQ(out.find("unrecognized option"), std::string::npos) << out;

    // negdns off: no usepeerdns; destroy removes the three files.
    link_remove(l);
    for (const char *f : {"/etc/ppp/peers/wanlink0", "/etc/ppp/peers/wanlink0-ip-up",
                          "/etc/ppp/peers/wanlink0-ip-down"})
        EXPECT_FALSE(root.exists(f)) << f;
    l = pppoe(0, "negdns=0\n");
    EXPECT_EQ(root.read("/etc/ppp/peers/wanlink0").find("usepeerdns"), std::string::npos);
}

TEST_F(Pppoe, ArgumentVectorWithServiceAndConcentratorInThatOrder)
{
    wan_link *l = pppoe(0, "service=isp.example\naccess-concentrator=AC-7\n");
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    const std::string pty = root.at("/bin/nice") + " -n 10 " + root.at("/usr/sbin/pppoe") +
                            " -p " + root.at("/var/run/pppoe-wanlink0.pid") +
                            " -I eth1 -S isp.example -C AC-7 -T 80 -U -m 1412";
    const std::vector<std::string> expected = {
        "pty", pty, "file", root.at("/etc/ppp/peers/wanlink0"), "user", "user x", "unit", "20"};
    ASSERT_EQ(pppdCalls().size(), 1u);
    EXPECT_EQ(pppdCalls()[0], expected);
    EXPECT_TRUE(log.has("running /usr/sbin/pppd pty '" + pty + "' file " +
                        root.at("/etc/ppp/peers/wanlink0") + " user 'user x' unit 20"))
        << log.all();
    // The shell of the pty command started nice, which started pppoe with its words.
    const std::string words = "-p " + root.at("/var/run/pppoe-wanlink0.pid") +
                              " -I eth1 -S isp.example -C AC-7 -T 80 -U -m 1412\n";
    EXPECT_TRUE(vgfix::waitUntil([&] {
        return root.exists("/pppoe.calls") && root.read("/pppoe.calls") == words;
    }));
}

TEST_F(Pppoe, UpThroughTheStubsWithoutGateway)
{
    root.write("/etc/pppstub/wanlink0", "local=10.70.0.2\nremote=10.70.0.1\ndns1=10.70.0.53\n");
    ASSERT_EQ(notify_create(), 0);
    wan_link *l = pppoe(0);
    link_turn_up(l);
    ASSERT_EQ(l->state, LINK_STATE_DIALING) << log.all();
    ASSERT_TRUE(vgfix::waitUntil([this] {
        notify_read(1);
        return log.has("wanlink0: received notification 'ppp-up'");
    })) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_UP) << log.all();
    EXPECT_EQ(status("wanlink0", "address"), "10.70.0.2\n");
    EXPECT_EQ(status("wanlink0", "netmask"), "255.255.255.255\n");
    EXPECT_EQ(status("wanlink0", "gateway"), "<none>");
    EXPECT_EQ(status("wanlink0", "dns0"), "10.70.0.53\n");
    EXPECT_EQ(uw.hotlink, l);

    // The pppoe program dies: down at the next supervision.
    const int pppoePid = pidIn("/var/run/pppoe-wanlink0.pid");
    ASSERT_GT(pppoePid, 0);
    kill(pppoePid, SIGKILL);
    ASSERT_TRUE(vgfix::waitUntil([pppoePid] { return !pid_alive(pppoePid); }));
    log.clear();
    link_supervise(l);
    EXPECT_EQ(log.priority("wanlink0: pppoe process has died"), LOG_INFO) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    notify_close();
}

TEST_F(Pppoe, StoppingOneLinkLeavesTheOthersPppd)
{
    wan_link *a = pppoe(0);
    wan_link *b = pppoe(1);
    link_turn_up(a);
    link_turn_up(b);
    ASSERT_EQ(a->state, LINK_STATE_DIALING) << log.all();
    ASSERT_EQ(b->state, LINK_STATE_DIALING) << log.all();
    const int pppdA = pidIn("/var/run/ppp20.pid"), pppdB = pidIn("/var/run/ppp21.pid");
    ASSERT_GT(pppdA, 0);
    ASSERT_GT(pppdB, 0);
    ASSERT_NE(pppdA, pppdB);
    EXPECT_EQ(pppdCalls().at(1).back(), "21");

    log.clear();
    link_down(a);
    EXPECT_TRUE(log.has("wanlink0: killing pppd pid " + std::to_string(pppdA))) << log.all();
    EXPECT_TRUE(vgfix::waitUntil([pppdA] { return !pid_alive(pppdA); }));
    EXPECT_TRUE(pid_alive(pppdB));
    EXPECT_TRUE(pid_alive(pidIn("/var/run/pppoe-wanlink1.pid")));
}

TEST_F(Pppoe, FailedStarts)
{
    wan_link *l = pppoe(0);
    // pppd that fails: the link stays down and the attempt counts.
    root.write("/pppd.fails", "");
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_EQ(l->attempts, 1);
    unlink(root.at("/pppd.fails").c_str());

    // No pppoe pid file within ten seconds.
    root.write("/pppoe.nopid", "");
    advance(6);
    log.clear();
    link_turn_up(l);
    EXPECT_EQ(log.priority("wanlink0: couldn't get ppp pidfile"), LOG_ERR) << log.all();
    EXPECT_EQ(l->state, LINK_STATE_DOWN);
    EXPECT_TRUE(log.has("wanlink0: killing pppd pid"));

    // No carrier on the device: dialing without pppd.
    unlink(root.at("/pppoe.nopid").c_str());
    peer.must({"ip", "link", "set", "p1", "down"});
    ASSERT_TRUE(vgfix::waitUntil([] { return if_has_carrier("eth1") == 0; }));
    const size_t runs = pppdCalls().size();
    advance(6);
    log.clear();
    link_turn_up(l);
    EXPECT_EQ(l->state, LINK_STATE_DIALING);
    EXPECT_TRUE(log.has("wanlink0: interface eth1 has no link yet"));
    EXPECT_EQ(pppdCalls().size(), runs);
}
