// WLAN module test: the tools are stubs that record their arguments and print scripted
// output; the configuration tool answers its version and records the set command.
#include "tc_fixture.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using tctest::run;

namespace {

// ifconfig, iwconfig, iwlist and lspci in a PATH directory of the root. ifconfig without
// words prints "/listing"; with one word it prints "inet addr:<address>" from its n-th run
// on ("/inet-after" holds n, "/inet" the address). Every run is appended to "/calls.log".
class WlanRoot : public vgfix::BoardRoot {
public:
    // Builds the stub tools inside the board root and puts their directory first on PATH, so the
    // tool under test runs them instead of the real ones while this object lives.
    WlanRoot()
    {
        // The mac and radio commands save tool output to /tmp/1.txt under the root; a root without
        // this directory makes the mac command fail, as the last check of
        // MacAndHardwareInformation shows.
        dir("/tmp");
        // Single quotes keep a root path with blanks as one word in the stubs' shell text.
        const std::string log = "'" + at("/calls.log") + "'";
        // Every stub starts with this line: it appends the stub's name and its arguments joined by
        // blanks, so a call without arguments is logged with a trailing blank, e.g. "ifconfig " or
        // "lspci ".
        const std::string rec = "echo \"$(basename \"$0\") $*\" >> " + log + "\n";
        // Only one-word calls count runs; with the default threshold of 1000 no address line
        // appears unless a test writes "/inet-after". With "/inet-after" 3, runs 1 and 2 print
        // only the link line and run 3 adds the address. Calls with two or more words, such as
        // "wlan0 up", are only logged.
        script("/bin-stubs/ifconfig",
               rec + "if [ $# -eq 0 ]; then cat '" + at("/listing") + "' 2>/dev/null; exit 0; fi\n"
                     "if [ $# -eq 1 ]; then\n"
                     "  n=$(cat '" + at("/ifconfig-runs") + "' 2>/dev/null || echo 0); n=$((n+1))\n"
                     "  echo $n > '" + at("/ifconfig-runs") + "'\n"
                     "  after=$(cat '" + at("/inet-after") + "' 2>/dev/null || echo 1000)\n"
                     "  echo \"$1        Link encap:Ethernet  HWaddr 00:0B:6B:AA:BB:CC\"\n"
                     "  if [ $n -ge $after ]; then\n"
                     "    echo \"          inet addr:$(cat '" + at("/inet") + "')  Bcast:192.168.1.255  Mask:255.255.255.0\"\n"
                     "  fi\n"
                     "fi");
        // Prints nothing; the tests only check how it was called.
        script("/bin-stubs/iwconfig", rec);
        script("/bin-stubs/iwlist", rec + "cat '" + at("/scan") + "' 2>/dev/null");
        script("/bin-stubs/lspci", rec + "cat '" + at("/lspci") + "' 2>/dev/null");
        // Installed at a fixed path outside the PATH directory; it answers only "get", with the
        // text of "/version", and exits 0 for every call, so a set always succeeds.
        script("/usr/local/sbin/configd_if",
               rec + "[ \"$1\" = get ] && cat '" + at("/version") + "' 2>/dev/null\nexit 0");
        // When PATH is unset a default is used, so the stub directory is still followed by system
        // directories.
        const char *old = std::getenv("PATH");
        oldPath_ = old != nullptr ? old : "/usr/bin:/bin";
        ::setenv("PATH", (at("/bin-stubs") + ":" + oldPath_).c_str(), 1);
    }
    // The loops build one root per case; restoring here keeps stub directories from piling up in
    // PATH.
    ~WlanRoot() { ::setenv("PATH", oldPath_.c_str(), 1); }

    // An absent log file yields an empty vector, so an empty result means no stub tool ran.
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

// The usage text the tool prints after errors about missing or malformed words, with CRLF line
// ends; tests append it to the expected error line.
std::string help()
{
    return "PCIe Test Help.\r\n"
           "Options (MUST use wlan for the testing):\r\n"
           "     -p [feature] [interface]\r\n"
           "       feature:   [on|off|mac|sn|chip|ssid]\r\n"
           "       interface: [wlan0|wlan1], etc.\r\n"
           "     -p on [interface]     set WLAN ON\r\n"
           "     -p off [interface]    set WLAN OFF\r\n"
           "     -p mac [interface]    get the mac address of wlan\r\n"
           "     -p ver [interface]    get the wlan's hw version\r\n"
           "     -p sn                 get the wlan's serial number\r\n"
           "     -p chip               get the wlan's manufacturer name and chip model\r\n"
           "     -p ssid [interface]   get the wlan's SSID\r\n"
           "     -p ap [interface] [ssid] <key>    connect wlan to SSID\r\n"
           "examples:\r\n"
           "1)get pcie wlan's mac address\r\n"
           "     kvtestcase -p mac\r\n"
           "2)get pcie wlan's serial number\r\n"
           "     kvtestcase -p sn\r\n"
           "3)get pcie wlan's chip model\r\n"
           "     kvtestcase -p chip\r\n"
           "4)connect wlan to SSID <AP> (Open)\r\n"
           "     kvtestcase -p ap wlan0 AP\r\n"
           "5)connect wlan to SSID <AP> with wpa2-psk(ccmp) key <password>\r\n"
           "     kvtestcase -p ap wlan0 AP password\r\n";
}

} // namespace

TEST(Wlan, MacAndHardwareInformation)
{
    WlanRoot root;
    // The address is found under the interface's net directory whatever device path leads to it;
    // with no interface given, wlan0 is read.
    root.write("/sys/devices/pci0000:00/0000:00:01.0/net/wlan0/address", "00:0b:6b:aa:bb:cc\n");
    root.write("/sys/devices/pci0000:00/0000:00:01.0/net/wlan0/type", "1\n");
    // eth0 sits under a platform device, not a PCI one, yet its address is still reported when
    // named.
    root.write("/sys/devices/platform/fec/net/eth0/address", "00:11:22:33:44:55\n");
    EXPECT_EQ("pcie test: MAC address: 00:0b:6b:aa:bb:cc\r\n", run({"-p", "mac"}).out);
    // The address file's content is copied unchanged to the temp file.
    EXPECT_EQ("00:0b:6b:aa:bb:cc\n", root.read("/tmp/1.txt"));
    EXPECT_EQ("pcie test: MAC address: 00:11:22:33:44:55\r\n", run({"-p", "mac", "eth0"}).out);
    // An interface without an address file gives a failure, not a usage error.
    EXPECT_EQ("Error:  pcie test: get MAC failed\r\n", run({"-p", "mac", "wlan7"}).out);
    // A semicolon makes the name invalid; the error quotes the name and is followed by the usage
    // text.
    EXPECT_EQ("Error:  pcie test: interface \"wlan;x\" is no interface name\r\n" + help(),
              run({"-p", "mac", "wlan;x"}).out);

    root.write("/proc/sysinfo/wlan0/hwInfo", "AR9287 rev 2\n");
    // The format directives in this text come out literally, as the check below shows.
    root.write("/proc/sysinfo/wlan1/hwInfo", "50%s rev %d\n");
    EXPECT_EQ("AR9287 rev 2\n", run({"-p", "ver"}).out);
    EXPECT_EQ("50%s rev %d\n", run({"-p", "ver", "wlan1"}).out);
    // A missing hwInfo file prints nothing and reports no error.
    EXPECT_EQ("", run({"-p", "ver", "wlan5"}).out);
    // A name that would leave the sysinfo tree is refused.
    EXPECT_EQ("Error:  pcie test: interface \"../wlan0\" is no interface name\r\n" + help(),
              run({"-p", "ver", "../wlan0"}).out);
    // Neither mac nor ver calls a stub tool; both only read files.
    EXPECT_TRUE(root.log().empty());

    // A plain root without /tmp: the mac command now reports that it could not create its temp
    // file.
    vgfix::BoardRoot noTmp;
    noTmp.write("/sys/devices/x/wlan0/address", "00:0b:6b:aa:bb:cc\n");
    EXPECT_EQ("Error:  pcie test: create a temp file in /tmp failed\r\n", run({"-p", "mac"}).out);
}

TEST(Wlan, SerialNumberAndChip)
{
    WlanRoot root;
    root.write("/lspci", "00:00.0 PCI bridge: Freescale\n"
                         "01:00.0 Network controller: Atheros AR9287 Wireless (rev 01)\n"
                         "\tCapabilities: [100] Device Serial Number 00-11-22-ff-ff-33-44-55\n");
    EXPECT_EQ("pcie test: Device Serial Number 00-11-22-ff-ff-33-44-55\r\n", run({"-p", "sn"}).out);
    // The chip line is the controller description with the bus address in front of it cut off.
    EXPECT_EQ("pcie test: Network controller: Atheros AR9287 Wireless (rev 01)\r\n",
              run({"-p", "chip"}).out);
    // sn runs "lspci -v" and chip runs lspci without arguments, hence the trailing blank.
    EXPECT_EQ((std::vector<std::string>{"lspci -v", "lspci "}), root.log());
    root.write("/lspci", "02:00.0 Ethernet controller: Intel 82574L\n");
    // Any controller line counts, not only a network controller.
    EXPECT_EQ("pcie test: Ethernet controller: Intel 82574L\r\n", run({"-p", "chip"}).out);
    // Without a "Device Serial Number" line the sn command fails.
    EXPECT_EQ("Error:  pcie test: get SN failed\r\n", run({"-p", "sn"}).out);
    root.write("/lspci", "");
    EXPECT_EQ("Error:  pcie test: get Chip Model failed\r\n", run({"-p", "chip"}).out);
}

TEST(Wlan, RadioOnAndOff)
{
    // on succeeds when wlan0 appears in the listing from ifconfig without arguments, off when it
    // does not, and a "No such device" text gives its own error for both.
    const struct {
        const char *feature;
        std::string listing;
        std::string out;
    } cases[] = {
        {"on", "wlan0     Link encap:Ethernet\nlo        Link encap:Local Loopback\n",
         "pcie test: wlan0 is turned on\r\n"},
        {"on", "lo        Link encap:Local Loopback\n", "Error:  pcie test: set wlan0 ON failed\r\n"},
        {"on", "wlan0: error fetching interface information: No such device\n",
         "Error:  pcie test: wlan0, no such device\r\n"},
        {"off", "wlan0     Link encap:Ethernet\n", "Error:  pcie test: set wlan0 OFF failed\r\n"},
        {"off", "lo        Link encap:Local Loopback\n", "pcie test: wlan0 is turned off\r\n"},
        {"off", "No such device\n", "Error:  pcie test: wlan0, no such device\r\n"},
    };
    // A fresh root per case keeps the call log and /tmp/1.txt from carrying over.
    for (const auto &c : cases) {
        WlanRoot root;
        root.write("/listing", c.listing);
        std::vector<int> slept;
        // Each pause the tool asks for reaches the lambda, which records its milliseconds.
        tctest::FakeSleep s([&](int ms) { slept.push_back(ms); });
        EXPECT_EQ(c.out, run({"-p", c.feature, "wlan0"}).out) << c.feature << c.listing;
        const bool on = std::string(c.feature) == "on";
        // The order is fixed: transmit power, then the link up or down, then the listing that
        // decides the result; all three calls happen whether the check passes or not.
        EXPECT_EQ((std::vector<std::string>{on ? "iwconfig wlan0 txpower auto" : "iwconfig wlan0 txpower off",
                                            on ? "ifconfig wlan0 up" : "ifconfig wlan0 down",
                                            "ifconfig "}),
                  root.log());
        // Two pauses of 2000 ms for on and of 1000 ms for off.
        EXPECT_EQ((std::vector<int>{on ? 2000 : 1000, on ? 2000 : 1000}), slept);
        EXPECT_EQ(c.listing, root.read("/tmp/1.txt"));
    }
    WlanRoot root;
    // A name with a blank and a semicolon, and "wlan" without a number, are both refused before
    // any tool runs.
    EXPECT_EQ("Error:  pcie test: interface \"wlan0 up;x\" is no interface name\r\n" + help(),
              run({"-p", "on", "wlan0 up;x"}).out);
    EXPECT_EQ("Error:  pcie test: interface \"wlan\" is no interface name\r\n" + help(),
              run({"-p", "off", "wlan"}).out);
    EXPECT_TRUE(root.log().empty());
}

TEST(Wlan, ScanPrintsCellsSsidsAndLevels)
{
    WlanRoot root;
    // The first ESSID holds a control byte, a tab and two bytes above 0x7f; the second holds
    // format directives.
    root.write("/scan", "wlan0     Scan completed :\n"
                        "          Cell 01 - Address: 00:11:22:33:44:55\n"
                        "                    ESSID:\"Net\x01wo\trk\xc3\xa9\"\n"
                        "                    Quality=70/70  Signal level=-40 dBm  \n"
                        "          Cell 02 - Address: 00:11:22:33:44:66\n"
                        "                    ESSID:\"50%s\"\n"
                        "                    Quality=20/70  Signal level=-80 dBm  \n");
    // Cell lines are kept, ESSID becomes "SSID" followed by " \r\n", and only the part of the
    // quality line from "Signal level" on is kept. Each of the four unusual bytes becomes one
    // blank.
    EXPECT_EQ("pcie test: SSID, signal level:\r\n\r\n"
              "Cell 01 - Address: 00:11:22:33:44:55\n"
              "SSID:\"Net wo rk  \" \r\n"
              "Signal level=-40 dBm  \n"
              "Cell 02 - Address: 00:11:22:33:44:66\n"
              "SSID:\"50%s\" \r\n"
              "Signal level=-80 dBm  \n",
              run({"-p", "ssid", "wlan0"}).out);
    EXPECT_EQ(std::vector<std::string>{"iwlist wlan0 scanning"}, root.log());
    root.write("/scan", "wlan0     No scan results\n");
    // A scan without cells prints "no SSID found" instead.
    EXPECT_EQ("pcie test: no SSID found\r\n", run({"-p", "ssid", "wlan0"}).out);
}

TEST(Wlan, ConnectThroughTheConfiguration)
{
    // Every set argument ends with this text, which puts wlan0 on DHCP and makes it the first WAN
    // link.
    const std::string tail = "&network.wlan.0.mode=dhcp&network.wlan.0.address=&network.wlan.0."
                             "netmask=&wanlink.0.mode=1&wanlink.0.name=wlan0&wanlink.0.prio=1&"
                             "wanlink.0.weight=0";
    const struct {
        const char *version;
        std::vector<std::string> words;
        std::string setArg;
        std::string keyShown;
    } cases[] = {
        {"1.4\n", {"wlan0", "AP"},
         "wlan.0.client.ssid=AP&wlan.0.client.minsst=-100&wlan.0.status=1&wlan.0.regdom=HK" + tail,
         "(null)"},
        {"2.0\n", {"wlan0", "AP"},
         "wlan.0.client.0.ssid=AP&wlan.0.client.0.minsst=-100&wlan.0.status=1&wlan.0.regdom=HK" +
             tail,
         "(null)"},
        {"1.5", {"wlan0", "My AP", "pass word"},
         "wlan.0.client.0.ssid=My AP&wlan.0.client.0.minsst=-100&wlan.0.status=1&wlan.0.regdom=HK"
         "&wlan.0.client.0.secmode=wpa-psk&wlan.0.client.0.secproto=wpa2&wlan.0.client.0.cipher="
         "ccmp&wlan.0.client.0.psk=pass word" + tail,
         "********"},
        {"1.49\n", {"wlan0", "AP", ""},
         "wlan.0.client.ssid=AP&wlan.0.client.minsst=-100&wlan.0.status=1&wlan.0.regdom=HK" + tail,
         ""},
    };
    // Versions 1.4 and 1.49 select keys like wlan.0.client.ssid, 1.5 and 2.0 keys like
    // wlan.0.client.0.ssid, so 1.49 ranks below 1.5 and a trailing newline does not matter. A
    // non-empty key adds the WPA2-PSK CCMP fields and is echoed as eight stars whatever its
    // length; an empty key adds nothing and echoes empty; no key echoes "(null)".
    for (const auto &c : cases) {
        WlanRoot root;
        root.write("/version", c.version);
        root.write("/inet", "192.168.1.23");
        // The address appears on the third ifconfig query, so the tool waits twice before
        // reporting the connection.
        root.write("/inet-after", "3");
        std::vector<int> slept;
        tctest::FakeSleep s([&](int ms) { slept.push_back(ms); });
        std::vector<std::string> words = {"-p", "ap"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // The SSID is the word after the interface.
        const std::string ssid = c.words[1];
        EXPECT_EQ("inteface<wlan0> connecting to <" + ssid + "> with key <" + c.keyShown + ">\r\n"
                  "pcie test: updating config for WLAN\r\n"
                  "pcie test: waiting for connection to " + ssid + "...\r\n"
                  "pcie test: waiting for connection to " + ssid + "...\r\n"
                  "pcie test: connected to " + ssid + " with IP<192.168.1.23>\r\n",
                  run(words).out) << c.version;
        EXPECT_EQ((std::vector<int>{5000, 5000}), slept);
        auto log = root.log();
        // Five calls: the version query, the set, and three ifconfig queries of wlan0, the last of
        // which found the address.
        ASSERT_EQ(5u, log.size());
        EXPECT_EQ("configd_if get config.version", log[0]);
        EXPECT_EQ("configd_if set " + c.setArg, log[1]);
        EXPECT_EQ("ifconfig wlan0", log[4]);
    }
}

TEST(Wlan, ConnectRefusesAndGivesUp)
{
    WlanRoot root;
    root.write("/version", "2.0\n");
    // The connect line is printed before the interface check; only wlanN names pass, and the usage
    // text follows.
    EXPECT_EQ("inteface<eth0> connecting to <AP> with key <(null)>\r\n"
              "Error:  pcie test: interface should be wlan[0-9]!\r\n" + help(),
              run({"-p", "ap", "eth0", "AP"}).out);
    // An "&" would add a key of its own to the set argument, here wanlink.0.mode; it is refused in
    // the SSID and in the key alike.
    EXPECT_EQ("inteface<wlan0> connecting to <AP&wanlink.0.mode=0> with key <(null)>\r\n"
              "Error:  pcie test: SSID and key must not hold \"&\" or control characters\r\n",
              run({"-p", "ap", "wlan0", "AP&wanlink.0.mode=0"}).out);
    // The key is echoed masked even when it is refused.
    EXPECT_EQ("inteface<wlan0> connecting to <AP> with key <********>\r\n"
              "Error:  pcie test: SSID and key must not hold \"&\" or control characters\r\n",
              run({"-p", "ap", "wlan0", "AP", "k&wanlink.0.prio=9"}).out);
    run({"-p", "ap", "wlan0", "A\nP"});
    // Every refusal comes before the version query, so configd_if never ran.
    EXPECT_TRUE(root.log().empty());

    // No address ever: 20 tries, 20 pauses, then the test ends.
    std::vector<int> slept;
    tctest::FakeSleep s([&](int ms) { slept.push_back(ms); });
    // No "/inet-after" is written, so the stub's threshold of 1000 is never reached and no address
    // appears.
    auto out = run({"-p", "ap", "wlan1", "AP"}).out;
    // The tool gives up after 20 queries, with one pause and one waiting line for each.
    EXPECT_EQ(20u, slept.size());
    size_t waits = 0;
    // Moving one past each match start counts every occurrence once.
    for (size_t at = 0; (at = out.find("waiting for connection to AP...", at)) != std::string::npos; ++at)
        ++waits;
    EXPECT_EQ(20u, waits);
    EXPECT_EQ(std::string::npos, out.find("connected to"));

    // Without the configuration tool.
    ::unlink(root.at("/usr/local/sbin/configd_if").c_str());
    EXPECT_EQ("inteface<wlan0> connecting to <AP> with key <(null)>\r\n"
              "Error:  pcie test: failed to get config version by configd_if\r\n",
              run({"-p", "ap", "wlan0", "AP"}).out);
}

TEST(Wlan, MissingAndUnknownWords)
{
    WlanRoot root;
    const std::string empty = "Error:  pcie test: parameters cannot be empty!\r\n" + help();
    EXPECT_EQ(empty, run({"-p"}).out);
    // on, off and ssid need an interface and ap needs an SSID, unlike mac and ver, which fall back
    // to wlan0.
    EXPECT_EQ(empty, run({"-p", "on"}).out);
    EXPECT_EQ(empty, run({"-p", "off"}).out);
    EXPECT_EQ(empty, run({"-p", "ssid"}).out);
    EXPECT_EQ(empty, run({"-p", "ap", "wlan0"}).out);
    // An unknown command word gets its own error, followed by an empty line and the usage text.
    EXPECT_EQ("Error:  pcie test: cmd \"scan\", not found!!\r\n\r\n" + help(),
              run({"-p", "scan"}).out);
    // None of these reached a stub tool.
    EXPECT_TRUE(root.log().empty());
}
