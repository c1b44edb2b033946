// Ethernet test: the commands and files of the switch, port, regression and ping methods,
// recorded by stub programs in the temporary root and a PATH directory.
#include "tc_fixture.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using tctest::run;

namespace {

// Stub programs that append "<name> <arguments>" to one log, so that the order across
// programs shows: the init scripts in the root, ifconfig, ifrename and ping in a PATH
// directory of the root.
class EthRoot : public vgfix::BoardRoot {
public:
    // Builds a board of the given type with both MAC files, the second without a line end, applies
    // the extra description, then puts /bin-stubs first in PATH, using /usr/bin:/bin when PATH is
    // unset.
    explicit EthRoot(const char *kvhw, const std::string &extra = "")
    {
        sysinfo("kvhw", kvhw);
        write("/proc/sysinfo/bd/0/eth_mac0", "00:11:22:33:44:55\n");
        write("/proc/sysinfo/bd/0/eth_mac1", "00:11:22:33:44:56");
        // Each stub appends its basename and arguments to one shared log, so calls across all
        // programs keep their order.
        const std::string body = "echo \"$(basename \"$0\") $*\" >> '" + at("/calls.log") + "'";
        for (const char *s : {"firewall", "network", "dnsmasq"})
            script(std::string("/etc/init.d/") + s, body);
        for (const char *p : {"ifconfig", "ifrename", "ping"})
            script(std::string("/bin-stubs/") + p, body);
        apply(extra);
        const char *old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "/usr/bin:/bin";
        ::setenv("PATH", (at("/bin-stubs") + ":" + oldPath_).c_str(), 1);
    }
    // Restores the PATH saved at construction. Where several EthRoot objects live at once, locals
    // die in reverse order, so the first made restores last and the outer PATH returns.
    ~EthRoot() { ::setenv("PATH", oldPath_.c_str(), 1); }

    // Log lines in call order; empty when no stub ran and the log file was never made.
    std::vector<std::string> log() const
    {
        std::ifstream f(at("/calls.log"));
        std::vector<std::string> lines;
        std::string l;
        while (std::getline(f, l))
            lines.push_back(l);
        return lines;
    }

private:
    std::string oldPath_;
};

// The renames of lan0 and lan1 to eth0 and eth1 that type 9 runs before a method.
const std::vector<std::string> kRename = {
    "ifconfig lan0 down", "ifrename -i lan0 -n eth0", "ifconfig eth0 up",
    "ifconfig lan1 down", "ifrename -i lan1 -n eth1", "ifconfig eth1 up",
};

// Help shown on boards other than type 9, types 12 and 8 here.
std::string switchHelp()
{
    return "ETH Test Submenu.\n\n"
           "Options:\n"
           "    -e [eth] [method] [ip]\n"
           "       eth:      [eth0|eth1|eth2|eth3|eth4]\r\n"
           "       method:   [ping|port]\r\n"
           "       ip:       ip address\r\n"
           "examples:\n"
           "1) eth0 ping test to 192.168.1.254\n"
           "    kvtestcase -e eth0 ping 192.168.1.254\n"
           "    kvtestcase -e eth4 ping 192.168.1.200\n"
           "2) enable eth1 only and set to ip 192.168.1.1\n"
           "    kvtestcase -e eth1 port 192.168.1.1\n"
           "\n"
           "    -e switch [mount] [restart] \n"
           "       mount:    path to mount data parition (use in recovery mode)\r\n"
           "       restart:  restart network service immediately\r\n"
           "examples:\n"
           "    kvtestcase -e switch /mnt/swupdate\n"
           "\n"
           "    -e regression [ip] [mode] [last_inf] \n"
           "       ip:       ip address\r\n"
           "       mode:     0 for set ip address, else number of ping in each port\r\n"
           "       last_inf: number of the last lan interface + 1 (4 on 4-port boards)\r\n"
           "examples:\n"
           "    kvtestcase -e regression 8 0 4      #set lan0-lan4 to 192.168.n.8\n"
           "    kvtestcase -e regression 254 200 4  #ping 200 times from lan0-lan4 to "
           "192.168.n.254\n";
}

std::string type9Help()
{
    return "ETH Test Submenu.\n\n"
           "Options:\n"
           "    -e [eth] [method] [optional1]\n"
           "       eth:      [eth0|eth1|lan0|lan1]\r\n"
           "       method:   [link|drv|ping|udp]\r\n"
           "       optional: ip (only with method:ping)\r\n"
           "examples:\n"
           "1) eth0 check link status\n"
           "    kvtestcase -e eth0 link\n"
           "2) eth1 get driver info\n"
           "    kvtestcase -e eth1 drv\n"
           "3) eth0 ping test to 192.168.1.3\n"
           "    kvtestcase -e eth1 ping 192.168.1.3\n"
           "4) eth1 udp test, loop back to 127.0.0.1\n"
           "    kvtestcase -e eth1 udp\n\n\n";
}

// Error for a refused pair of words, followed by the board's help.
std::string notFound(const std::string &a, const std::string &b, const std::string &help)
{
    return "Error:  eth test: cmd \"" + a + ", " + b + "\", not found!!\r\n\r\n" + help;
}

} // namespace

// switch writes one line per port from NR_ETH_PHY0_PORTS, then a last line mapping the count to
// eth0: 4 ports give "0 eth0" to "3 eth3" plus "4 eth0", 2 give "0 eth0", "1 eth1", "2 eth0", and
// 0 gives only "0 eth0". Only restart runs an init script.
TEST(EthSwitch, PortFileFromSystemInfo)
{
    EthRoot root("12", "file /etc/default/system-info = MODEL=x\\nNR_ETH_PHY0_PORTS=4\\n");
    auto r = run({"-e", "switch"});
    EXPECT_EQ("", r.out);
    EXPECT_EQ("0 eth0\n1 eth1\n2 eth2\n3 eth3\n4 eth0\n", root.read("/etc/default/switchports"));
    EXPECT_TRUE(root.log().empty());

    // A mount path and restart: the mounted tree's own file, and the network restarted.
    root.write("/mnt/x/etc/default/systeminfo", "NR_ETH_PHY0_PORTS=2\n");
    r = run({"-e", "switch", "/mnt/x", "restart"});
    EXPECT_EQ("", r.out);
    EXPECT_EQ("0 eth0\n1 eth1\n2 eth0\n", root.read("/mnt/x/etc/default/switchports"));
    EXPECT_EQ(std::vector<std::string>{"network restart"}, root.log());

    // A path that would be shell syntax is only a path now.
    root.mkdirs("/mnt/$(touch hacked)/etc/default");
    // The mount word is used only as a path, so the file lands in the oddly named directory and no
    // /hacked appears.
    run({"-e", "switch", "/mnt/$(touch hacked)"});
    EXPECT_EQ("0 eth0\n", root.read("/mnt/$(touch hacked)/etc/default/switchports"));
    EXPECT_FALSE(root.exists("/hacked"));

    // Without a system-info file the count is 0; a control character is refused.
    vgfix::BoardRoot type8("sysinfo kvhw = 08\ndir /etc/default");
    // run acts on the newest root, as the read from type8 shows.
    EXPECT_EQ("", run({"-e", "switch"}).out);
    EXPECT_EQ("0 eth0\n", type8.read("/etc/default/switchports"));
    // A mount word holding a newline is refused with the not-found error.
    EXPECT_EQ(notFound("switch", "/mnt\n", switchHelp()), run({"-e", "switch", "/mnt\n"}).out);
    // No directory to write into.
    EXPECT_EQ("Error:  eth test: write /none/etc/default/switchports failed\r\n",
              run({"-e", "switch", "/none"}).out);

    vgfix::BoardRoot type9("sysinfo kvhw = 09");
    EXPECT_EQ("switch command does not support on this product!\r\n" + type9Help(),
              run({"-e", "switch"}).out);
}

TEST(EthSwitch, PortOnly)
{
    EthRoot root("12", "file /etc/default/system-info = NR_ETH_PHY0_PORTS=4\\n");
    root.mkdirs("/proc/net");
    // port stops the network, takes eth0 to eth4 down and brings only the chosen port up with the
    // address, then writes the port table to /proc/net/dsa.
    auto r = run({"-e", "eth1", "port", "10.0.0.1"});
    EXPECT_EQ("", r.out);
    EXPECT_EQ((std::vector<std::string>{"network stop", "ifconfig eth0 down", "ifconfig eth1 down",
                                        "ifconfig eth2 down", "ifconfig eth3 down",
                                        "ifconfig eth4 down", "ifconfig eth1 up 10.0.0.1"}),
              root.log());
    EXPECT_EQ("PORT0=eth0,PORT1=eth1,PORT2=eth2,PORT3=eth3\n", root.read("/proc/net/dsa"));

    const struct {
        std::vector<std::string> words;
        std::string out;
    } refused[] = {
        {{"eth1", "port"}, "Errorr: eth test: IP Address cannot be empty\r\n" + switchHelp()},
        {{"eth1", "port", "10.0.0.1;reboot"}, notFound("eth1", "port", switchHelp())},
        {{"eth1", "port", "10.0.0.256"}, notFound("eth1", "port", switchHelp())},
        {{"eth1;x", "port", "10.0.0.1"}, notFound("eth1;x", "port", switchHelp())},
        {{"eth5", "port", "10.0.0.1"}, notFound("eth5", "port", switchHelp())},
        {{"eth1"}, "eth test: parameters cannot be empty\r\n" + switchHelp()},
        {{}, "eth test: parameters cannot be empty\r\n" + switchHelp()},
    };
    // Each refusal (missing address, shell text, an octet above 255, a bad or out-of-range port,
    // too few words) must run nothing: the log stays at the 7 lines above.
    for (const auto &c : refused) {
        std::vector<std::string> words = {"-e"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(c.out, run(words).out) << words.size();
    }
    EXPECT_EQ(7u, root.log().size());

    // A second root made while root lives; type 9 refuses port before calling anything.
    EthRoot type9("09");
    EXPECT_EQ("port command does not support on this product!\r\n" + type9Help(),
              run({"-e", "eth1", "port", "10.0.0.1"}).out);
    EXPECT_TRUE(type9.log().empty());
}

TEST(EthSwitch, Regression)
{
    EthRoot root("09");
    EXPECT_EQ("", run({"-e", "regression", "8", "0", "4"}).out);
    EXPECT_EQ((std::vector<std::string>{"ifconfig lan0 192.168.1.8", "ifconfig lan1 192.168.2.8",
                                        "ifconfig lan2 192.168.3.8", "ifconfig lan3 192.168.4.8"}),
              root.log());

    EthRoot pings("12");
    EXPECT_EQ("", run({"-e", "regression", "254", "200", "4"}).out);
    auto log = pings.log();
    // 200 rounds over 4 ports make 800 pings, round by round: entry k uses lan(k%4), so k=5 pings
    // from lan1 to 192.168.2.254.
    ASSERT_EQ(800u, log.size());
    for (size_t k = 0; k < log.size(); ++k) {
        const size_t i = k % 4;
        EXPECT_EQ("ping -c 1 -W 2 -I lan" + std::to_string(i) + " 192.168." +
                      std::to_string(i + 1) + ".254",
                  log[k]);
    }

    EthRoot bad("12");
    // Refused address words: non-digit, above 255, signed, shell text and empty; mode and last_inf
    // must be digits too, and all three words are needed.
    for (const char *b : {"8x", "256", "-1", "8;reboot", ""}) {
        EXPECT_EQ(notFound("regression", b, switchHelp()), run({"-e", "regression", b, "0", "4"}).out);
    }
    EXPECT_EQ(notFound("regression", "8", switchHelp()), run({"-e", "regression", "8", "x", "4"}).out);
    EXPECT_EQ(notFound("regression", "8", switchHelp()), run({"-e", "regression", "8", "0", "4x"}).out);
    EXPECT_EQ("eth test: parameters cannot be empty\r\n" + switchHelp(),
              run({"-e", "regression", "8", "0"}).out);
    EXPECT_TRUE(bad.log().empty());
}

TEST(EthPing, SwitchTableOnType12)
{
    EthRoot root("12");
    root.mkdirs("/proc/net");
    EXPECT_EQ("", run({"-e", "eth2", "ping", "192.168.3.10"}).out);
    // On type 12, ping stops three services, renames lan0 to eth0 and lan1 to eth4, takes each of
    // eth0 to eth4 down and gives it MAC 00:00:11:22:33:4N, brings lo up, gives the chosen port
    // 192.168.(N+1).1 before pinging, then sets every port to its own address.
    std::vector<std::string> expect = {
        "firewall stop", "network stop", "dnsmasq stop",
        "ifrename -i lan0 -n eth0", "ifrename -i lan1 -n eth4",
    };
    for (int i = 0; i <= 4; ++i) {
        expect.push_back("ifconfig eth" + std::to_string(i) + " down");
        expect.push_back("ifconfig eth" + std::to_string(i) + " hw ether 00:00:11:22:33:4" +
                         std::to_string(i));
    }
    expect.push_back("ifconfig lo up");
    expect.push_back("ifconfig eth2 192.168.3.1 netmask 255.255.0.0 up");
    expect.push_back("ping -I eth2 192.168.3.10 -c 3 -W 2");
    for (int i = 0; i <= 4; ++i)
        expect.push_back("ifconfig eth" + std::to_string(i) + " 192.168." +
                         std::to_string(i + 1) + ".1 netmask 255.255.0.0 up");
    EXPECT_EQ(expect, root.log());
    EXPECT_EQ("PORT0=eth0,PORT1=eth1,PORT2=eth2,PORT3=eth3\n", root.read("/proc/net/dsa"));
}

TEST(EthPing, Type8AndRefusedWords)
{
    EthRoot root("08");
    // Type 8 pings from the matching lan port with no renames or service stops.
    EXPECT_EQ("", run({"-e", "eth3", "ping", "10.1.1.1"}).out);
    EXPECT_EQ(std::vector<std::string>{"ping -I lan3 10.1.1.1 -c 3 -W 2"}, root.log());

    // Refused words across types: a port out of range or of the wrong name, a missing address,
    // extra or shell text in it, an address of 200 characters, and link on type 12.
    const struct {
        const char *kvhw;
        std::vector<std::string> words;
        std::string out;
    } refused[] = {
        {"08", {"eth5", "ping", "1.2.3.4"}, notFound("eth5", "ping", switchHelp())},
        {"12", {"lan0", "ping", "1.2.3.4"}, notFound("lan0", "ping", switchHelp())},
        {"08", {"eth0", "ping"}, "Errorr: eth test: IP Address cannot be empty\r\n" + switchHelp()},
        {"12", {"eth0", "ping", "1.2.3.4 -f"}, notFound("eth0", "ping", switchHelp())},
        {"12", {"eth0", "ping", "-f"}, notFound("eth0", "ping", switchHelp())},
        {"12", {"eth0", "link"}, notFound("eth0", "link", switchHelp())},
        {"09", {"eth0", "ping"}, "Errorr: eth test: IP Address cannot be empty\r\n" + type9Help()},
        {"09", {"eth0", "ping", "1.2.3.4$(x)"}, notFound("eth0", "ping", type9Help())},
        {"09", {"eth0", "ping", std::string(200, '1')}, notFound("eth0", "ping", type9Help())},
    };
    for (const auto &c : refused) {
        // A fresh root per case, so the log holds only this run's calls, none of them a ping.
        EthRoot r(c.kvhw);
        std::vector<std::string> words = {"-e"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(c.out, run(words).out) << c.kvhw << " " << c.words[0];
        for (const std::string &l : r.log())
            EXPECT_EQ(std::string::npos, l.find("ping")) << l;
    }
}

TEST(EthType9, RenameMacAndPing)
{
    EthRoot root("09");
    // Type 9 renames lan0 and lan1 before a method; mac prints the address from eth_macN, with or
    // without a line end.
    EXPECT_EQ("eth test: eth0 mac address:\t  00:11:22:33:44:55\r\n", run({"-e", "eth0", "mac"}).out);
    EXPECT_EQ(kRename, root.log());
    EXPECT_EQ("eth test: eth1 mac address:\t  00:11:22:33:44:56\r\n", run({"-e", "eth1", "mac"}).out);

    EthRoot ping("09");
    EXPECT_EQ("", run({"-e", "eth1", "ping", "192.168.1.3"}).out);
    auto expect = kRename;
    expect.push_back("ping -I eth1 192.168.1.3 -c 3 -W 2");
    EXPECT_EQ(expect, ping.log());

    EthRoot refused("09");
    // lan0 link and eth2 mac are refused before any rename, leaving the log empty, while eth0
    // blink is refused only after the renames.
    EXPECT_EQ(notFound("lan0", "link", type9Help()), run({"-e", "lan0", "link"}).out);
    EXPECT_EQ(notFound("eth2", "mac", type9Help()), run({"-e", "eth2", "mac"}).out);
    EXPECT_TRUE(refused.log().empty());
    EXPECT_EQ(notFound("eth0", "blink", type9Help()), run({"-e", "eth0", "blink"}).out);
    EXPECT_EQ(kRename, refused.log());

    vgfix::BoardRoot noMac("sysinfo kvhw = 09");
    // Without the MAC file, mac reports the failed open with the board path.
    EXPECT_EQ("Error: eth test: open \"/proc/sysinfo/bd/0/eth_mac1\" failed\r\n",
              run({"-e", "eth1", "mac"}).out);
}
