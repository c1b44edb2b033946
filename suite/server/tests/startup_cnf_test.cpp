// The start-up configuration: cnf files named on the command line, the ports file under the
// board root, the channel's items, option overrides and the checks.
#include "app_state.h"
#include "kx_log.h"
#include "kx_scc.h"
#include "startup_cnf.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each line is a service name, a port and a protocol; kxsp12 has both a tcp and a udp line, and
// the failure cases show that a tcp-only entry is not found.
const char kPorts[] =
    "kxadm 7000 udp\n"
    "kxlp 7001 udp\n"
    "kxmon 7002 udp\n"
    "kxsp1 7005 udp\n"
    "kxsp2 7006 udp\n"
    "kxsp11 7016 udp\n"
    "kxsp12 7017 tcp\n"
    "kxsp12 7017 udp\n"
    "kxsp21 7026 udp\n"
    "kxsp22 7028 udp\n";

// Each test gets a fresh temporary root holding the ports file; TearDown calls Set_defaults so one
// run's settings do not leak into the next.
class StartupCnf : public ::testing::Test {
protected:
    TempRoot root;

    // Tests that loop call SetUp again per case, restoring a ports file that an earlier case
    // replaced.
    void SetUp() override { root.write("/etc/kxconf/ports/ports_services.cnf", kPorts); }
    void TearDown() override { Set_defaults(); }

    // Writes the main cnf file and runs the start-up configuration with the arguments
    // (the -c option for the file is added in front).
    int run(const std::string &cnf, std::vector<std::string> args, KxLogCapture &cap)
    {
        // Overwrites the same main.cnf on every call.
        root.write("/cnf/main.cnf", cnf);
        std::vector<std::string> words = {"kxsp", "-c", root.at("/cnf/main.cnf")};
        words.insert(words.end(), args.begin(), args.end());
        // argv points into the strings of words, which stay alive until Main_cnf_init returns; the
        // trailing null ends argv as it does in main.
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        // Clears the capture so it holds only this run's log.
        cap.clear();
        return Main_cnf_init(static_cast<int>(words.size()), argv.data());
    }
};

// COM channel cnf: base port 5000 under Main_v1.0, then protocol type 4, the given idle value, MTU
// 512 and break length 100 under Kxsp<ch>Main_v1.0, followed by any extra lines.
std::string comCnf(const std::string &ch, const std::string &idle, const std::string &opt)
{
    return "kxsp." + ch + ".Main_v1.0.UDP_PORT_BASE=5000\n"
           "kxsp." + ch + ".Kxsp" + ch + "Main_v1.0.COM_PROT_TYPE=4\n"
           "kxsp." + ch + ".Kxsp" + ch + "Main_v1.0.COM_IDLE_SIZE=" + idle + "\n"
           "kxsp." + ch + ".Kxsp" + ch + "Main_v1.0.COM_MTU=512\n"
           "kxsp." + ch + ".Kxsp" + ch + "Main_v1.0.COM_BREAK_LEN=100\n" + opt;
}

// True when part occurs in text; an empty part always counts as found.
bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Per the cases, the idle value is raised to a per-rate minimum (50 to 120 at 115200, 3 to 5 at
// 1200, 10 to 20 at 19200), with a warning only at -v 1; an unknown or empty rate is logged and
// leaves index 13, the same as 19200.
TEST_F(StartupCnf, SerialLineTextsOfComChannels)
{
    AppState_S &app = App();
    const LineCnf_S &line = app.cnf.line;
    struct Case {
        std::string idle;
        std::string opt;                    // serial.opt lines
        std::vector<std::string> args;      // besides -c and --com1
        uint32_t rateIdx;
        uint16_t idleAfter;
        std::vector<std::string> logged;    // lines that must be in the log
        std::vector<std::string> absent;    // texts that must not be
        std::function<void()> check;
    } cases[] = {
        {"50", "serial.opt.baud_rate=115200\n", {"-v", "1"}, 16, 120,
         {"WARN: Idle value 50 for 115200 is too small. Correcting to 120\n"}, {}, nullptr},
        {"3", "serial.opt.baud_rate=1200\n", {"-v", "1"}, 8, 5,
         {"WARN: Idle value 3 for 1200 is too small. Correcting to 5\n"}, {}, nullptr},
        {"50", "serial.opt.baud_rate=9600\n", {"-v", "1"}, 12, 50, {}, {"WARN: Idle"}, nullptr},
        // Corrected also when the warning is not written.
        {"10", "serial.opt.baud_rate=19200\n", {}, 13, 20, {}, {"WARN:"}, nullptr},
        {"50", "serial.opt.baud_rate=12345\n", {}, 13, 50, {"Unknown bit_rate:12345\n"}, {}, nullptr},
        {"50", "serial.opt.baud_rate=\n", {}, 13, 50, {"Unknown bit_rate:\n"}, {}, nullptr},
        // The command line overrides the file (and is not corrected).
        {"50", "serial.opt.baud_rate=115200\n", {"-I", "7"}, 16, 7, {}, {}, nullptr},
        {"50", "serial.opt.baud_rate=9600\n", {"-B", "16"}, 16, 50, {}, {},
         [&] { EXPECT_EQ(kxSccSettings(0)->bitRate, 115200u); }},
        {"50", "serial.opt.parity=ODD\nserial.opt.databits=7\nserial.opt.stopbits=2\n", {}, 13, 50,
         {"Unknown bit_rate:\n"}, {"Unknown p", "Unknown d", "Unknown s"}, [&] {
             // ODD is parity code 1 and 7 data bits is code 3 in the line settings, while the SCC
             // settings hold 7 as a bit count.
             EXPECT_EQ(line.parity, 1u); EXPECT_EQ(line.dataBitsCode, 3); EXPECT_EQ(line.stopBits, 2);
             const SccSettings_S *s = kxSccSettings(0);
             EXPECT_EQ(s->parity, 1u); EXPECT_EQ(s->dataBits, 7); EXPECT_EQ(s->stopBits, 1);
         }},
        {"50", "serial.opt.parity=EVEN\n", {}, 13, 50, {}, {"Unknown p"}, [&] { EXPECT_EQ(line.parity, 2u); }},
        {"50", "serial.opt.parity=MARK\nserial.opt.databits=9\nserial.opt.stopbits=3\n", {}, 13, 50,
         {"Unknown parity:MARK\n", "Unknown databits:9\n", "Unknown stopbits:3\n"}, {}, [&] {
             // Unknown values fall back to parity 0, data bits code 4 and one stop bit, each with
             // its own log line.
             EXPECT_EQ(line.parity, 0u); EXPECT_EQ(line.dataBitsCode, 4); EXPECT_EQ(line.stopBits, 1);
         }},
        // Empty texts take their defaults without a message.
        {"50", "serial.opt.parity=\nserial.opt.databits=\nserial.opt.rtscts=\nserial.opt.phys_proto=\n", {}, 13,
         50, {}, {"Unknown p", "Unknown d", "rtscts:"}, [&] { EXPECT_EQ(line.parity, 0u); EXPECT_EQ(line.dataBitsCode, 4); }},
        {"50", "serial.opt.phys_proto=RS485\nserial.opt.rtscts=1\n", {}, 13, 50,
         {"Unknown phys_proto:RS485\n", "rtscts:1\n"}, {}, [&] {
             // RS485 and rtscts=1 from the file are logged and not applied: physType and handshake
             // stay 0.
             EXPECT_EQ(line.physType, 0); EXPECT_EQ(line.handshake, 0);
         }},
        {"50", "serial.opt.phys_proto=RS485\n", {"-X", "1", "-S", "2"}, 13, 50, {}, {}, [&] {
             // -X 1 sets port type 1 in both the line and the SCC settings, and -S 2 sets flow 2.
             EXPECT_EQ(line.physType, 1); EXPECT_EQ(kxSccSettings(0)->portType, 1);
             EXPECT_EQ(kxSccSettings(0)->flow, 2);
         }},
    };
    int i = 0;
    for (Case &c : cases) {
        // Numbers each case in the failure trace.
        SCOPED_TRACE("case " + std::to_string(i++));
        KxLogCapture cap;
        std::vector<std::string> args = c.args;
        // --com1 always comes after the case's options.
        args.push_back("--com1");
        ASSERT_EQ(run(comCnf("1", c.idle, c.opt), args, cap), 0) << cap.text;
        // Checks common to every case: the items comCnf writes and /dev/ttyS0 as com1's device.
        EXPECT_EQ(line.bitRateIdx, c.rateIdx);
        EXPECT_EQ(line.idle, c.idleAfter);
        EXPECT_EQ(line.comProtType, 4u);
        EXPECT_EQ(line.frameSize, 512);
        EXPECT_EQ(line.breakLen, 100);
        const SccSettings_S *s = kxSccSettings(0);
        EXPECT_EQ(s->idleChars, c.idleAfter);
        EXPECT_EQ(s->frameSize, 512);
        EXPECT_EQ(s->breakChars, 100);
        EXPECT_EQ(s->devIndex, 0);
        ASSERT_NE(s->devName, nullptr);
        EXPECT_STREQ(s->devName, "/dev/ttyS0");
        for (const std::string &l : c.logged)
            EXPECT_TRUE(has(cap.text, l)) << l << " in:\n" << cap.text;
        for (const std::string &l : c.absent)
            EXPECT_FALSE(has(cap.text, l)) << l << " in:\n" << cap.text;
        if (c.check)
            c.check();
    }
}

// The app number is the channel number read as hex (--ethts2 has "12", so app 0x12 = 18); own UDP
// and routing ports are 5000 plus the offset, ownId equals the offset, and the service port comes
// from the kxsp<channel> line of the ports file.
TEST_F(StartupCnf, ChannelGivesPortsAndEthernetSettings)
{
    AppState_S &app = App();
    const AppCnf_S &cnf = app.cnf;
    const std::string eth =
        "kxsp.%.Main_v1.0.UDP_PORT_BASE=5000\n"
        "network.lanInterface.0.address=10.1.2.3\n"
        "network.lanInterface.0.netmask=255.255.255.0\n"
        "kxsp.%.EthTermServer.0.ETHPROT_TS_TCPCN_MAX=3\n"
        "kxsp.%.EthProtTable_v1.0.COM_PROT_TYPE=4\n"
        "kxsp.%.EthProtTable_v1.0.ETHPROT_TYPE=1\n"
        "kxsp.%.EthProtTable_v1.0.ETHPROT_TIMEOUT=60\n"
        "kxsp.%.EthProtTable_v1.0.ETHPROT_DSTIP=192.168.0.7\n"
        "kxsp.%.EthProtTable_v1.0.ETHPROT_DSTPORT=502\n"
        "kxsp.%.EthProtTable_v1.0.ETHPROT_MYPORT=1502\n";
    struct Case {
        std::string option;
        std::string chHex;
        uint8_t app;
        uint8_t offset;
        uint16_t svcPort;
        std::function<void()> check;
    } cases[] = {
        {"--com1", "1", 1, 5, 7005, [&] { EXPECT_EQ(cnf.lan.addr, 0u); EXPECT_EQ(cnf.lan.maskLen, 24); }},
        {"--com2", "2", 2, 6, 7006, [&] {
             EXPECT_EQ(cnf.line.sccNo, 1); EXPECT_STREQ(kxSccSettings(0)->devName, "/dev/ttyS1");
             EXPECT_STREQ(cnf.files[FILE_CHAN_PROT], "/etc/kxconf/actual/com2_prot.cnf");
         }},
        {"--ethts2", "12", 18, 17, 7017, [&] {
             EXPECT_EQ(cnf.lan.addr, 0x0A010203u); EXPECT_EQ(cnf.lan.maskLen, 24);
             EXPECT_EQ(cnf.eth.TcpCnMax, 3); EXPECT_EQ(cnf.eth.TcpDCloseMax, 1);
             EXPECT_EQ(cnf.eth.ethProtType, 4); EXPECT_EQ(cnf.eth.sockType, 1);
             EXPECT_EQ(cnf.eth.sockTimeout, 60); EXPECT_EQ(cnf.eth.partnerIp, 0xC0A80007u);
             EXPECT_EQ(cnf.eth.partnerPort, 502); EXPECT_EQ(cnf.eth.ownSockPort, 1502);
             EXPECT_STREQ(cnf.files[FILE_CHAN_PROT], "/etc/kxconf/actual/eth_prot2.cnf");
             EXPECT_STREQ(cnf.files[FILE_ETH_CHAN], "/etc/kxconf/actual/eth_ts.cnf");
         }},
        // The Modbus-TCP channel's type is fixed whatever the table holds.
        {"--ethtcpmod1", "21", 33, 26, 7026, [&] {
             // The partner port is also 0 although the table gives 502.
             EXPECT_EQ(cnf.eth.ethProtType, 16); EXPECT_EQ(cnf.eth.partnerPort, 0);
         }},
        {"--tcp-proxy", "31", 49, 28, 7028, [&] {
             // Type 17, own port 5028 = 5000 + offset 28, at most 5 connections and timeout 30
             // despite the table's 3 and 60; the proxy IP is the LAN address.
             EXPECT_EQ(cnf.eth.ethProtType, 17); EXPECT_EQ(cnf.eth.localProxyIp, 0x0A010203u);
             EXPECT_EQ(cnf.eth.ownSockPort, 5028); EXPECT_EQ(cnf.eth.TcpCnMax, 5);
             EXPECT_EQ(cnf.eth.sockTimeout, 30);
         }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.option);
        // App numbers 1 and 2 are the COM channels and use comCnf; all others use the Ethernet
        // text.
        std::string text = c.app <= 2 ? comCnf(c.chHex, "50", "") : eth;
        // Replaces every %, one per pass, since find returns the next one left.
        for (size_t p; (p = text.find('%')) != std::string::npos;)
            text.replace(p, 1, c.chHex);
        KxLogCapture cap;
        ASSERT_EQ(run(text, {c.option}, cap), 0) << cap.text;
        EXPECT_EQ(cnf.appNo, c.app);
        EXPECT_EQ(cnf.udpPortBase, 5000);
        EXPECT_EQ(cnf.portOffset, c.offset);
        EXPECT_EQ(cnf.line.ownUdpPort, 5000 + c.offset);
        EXPECT_EQ(cnf.lan.routingPort, 5000 + c.offset);
        EXPECT_EQ(cnf.ownId, c.offset);
        EXPECT_EQ(cnf.svcPort, c.svcPort);
        EXPECT_EQ(cnf.admPort, 7000);
        EXPECT_EQ(cnf.lpPort, 7001);
        EXPECT_EQ(cnf.monPort, 7002);
        EXPECT_STREQ(app.termApps.dynList->name, "MON");
        c.check();
    }
}

TEST_F(StartupCnf, LanAddressAndMaskTexts)
{
    const AppCnf_S &cnf = App().cnf;
    struct Case {
        std::string address;
        std::string netmask;
        uint32_t addr;
        uint8_t maskLen;
        std::string logged;
    } cases[] = {
        {"10.0.0.1", "255.255.255.0", 0x0A000001u, 24, ""},
        {"10.0.0.1", "255.255.255.255", 0x0A000001u, 32, ""},
        {"10.0.0.1", "255.255.0.0", 0x0A000001u, 16, ""},
        {"10.0.0.1", "0.0.0.0", 0x0A000001u, 0, ""},
        {"10.0.0", "255.255.255.0", 0, 24, "Can't read IPaddr value:10.0.0\n"},
        {"10.0.0.1", "bad", 0x0A000001u, 0, "Can't read IPmask value:bad\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address + " " + c.netmask);
        KxLogCapture cap;
        std::string text = "kxsp.11.Main_v1.0.UDP_PORT_BASE=5000\n"
                           "network.lanInterface.0.address=" + c.address + "\n"
                           "network.lanInterface.0.netmask=" + c.netmask + "\n";
        // Start-up still succeeds when a value cannot be read.
        ASSERT_EQ(run(text, {"--ethts1"}, cap), 0) << cap.text;
        EXPECT_EQ(cnf.lan.addr, c.addr);
        EXPECT_EQ(cnf.lan.maskLen, c.maskLen);
        if (!c.logged.empty())
            EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
        else
            EXPECT_FALSE(has(cap.text, "Can't read")) << cap.text;
    }
}

// Each failure returns its CNF_ERR_ code and logs its reason; cases without a cnf file run without
// -c, so no main cnf is read.
TEST_F(StartupCnf, FailuresAndTheirResults)
{
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        bool withCnf;
        int result;
        std::string logged;
    } cases[] = {
        {"no channel", nullptr, {}, true, CNF_ERR_NO_CHANNEL,
         "ERR: Com port number not entered.\nParameter '--com1' or '--com2' is mandatory!\n"},
        {"option error", nullptr, {"--com1", "-v", "x"}, true, CNF_ERR_OPTION,
         "KX_CNF_ERROR: Invalid parameter \"--verbose\":x\n"},
        {"no cnf file", nullptr, {"--com1"}, false, CNF_ERR_READ, "ERR: Error while read default-parvo.cnf\n"},
        {"unreadable cnf file", nullptr, {"--com1", "-p", "/nonexistent/prot.cnf"}, false, CNF_ERR_READ,
         "ERR: Error while read default-parvo.cnf\n"},
        {"no kxmon", [&] { root.write("/etc/kxconf/ports/ports_services.cnf", "kxadm 7000 udp\nkxlp 7001 udp\n"); },
         {"--com1"}, true, CNF_ERR_READ, "ERR: Can't find services port of \"kxmon\" application\n"},
        {"own service only as tcp",
         [&] { root.write("/etc/kxconf/ports/ports_services.cnf", "kxadm 1 udp\nkxlp 2 udp\nkxmon 3 udp\nkxsp1 4 tcp\n"); },
         {"--com1"}, true, CNF_ERR_READ, "ERR: Can't find services port of \"kxsp1\" application\n"},
        {"ports file with a comment", [&] { root.write("/etc/kxconf/ports/ports_services.cnf", "# ports\n"); },
         {"--com1", "-v", "3"}, true, CNF_ERR_READ,
         "INFO: Parse services ports cnf file \"" + root.at("/etc/kxconf/ports/ports_services.cnf") + "\" failed: -3\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the ports file, since an earlier case's prepare may have replaced it.
        SetUp();
        if (c.prepare)
            c.prepare();
        KxLogCapture cap;
        int r;
        if (c.withCnf) {
            r = run(comCnf("1", "50", ""), c.args, cap);
        } else {
            // Same argv building as run(), but without the -c option.
            std::vector<std::string> words = {"kxsp"};
            words.insert(words.end(), c.args.begin(), c.args.end());
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(&w[0]);
            argv.push_back(nullptr);
            r = Main_cnf_init(static_cast<int>(words.size()), argv.data());
        }
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
    }
}

// Ports come from UDP_PORT_BASE plus an offset, from the ports file and from the Ethernet
// table; none may wrap or be 0 (the unit would bind a port no one reaches and say nothing).
// A value outside an item's declared range that is still a port is only warned about.
TEST_F(StartupCnf, PortsOutsideTheirRange)
{
    // The full path of the ports file appears in the expected error texts.
    const std::string portsFile = root.at("/etc/kxconf/ports/ports_services.cnf");
    auto base = [](const std::string &v) {
        return "kxsp.1.Main_v1.0.UDP_PORT_BASE=" + v + "\n" + comCnf("1", "50", "").substr(34);
    };
    // Channel 11 cnf with the given partner port (DSTPORT) and own port (MYPORT).
    auto eth = [](const std::string &dst, const std::string &my) {
        return "kxsp.11.Main_v1.0.UDP_PORT_BASE=5000\n"
               "kxsp.11.EthProtTable_v1.0.ETHPROT_DSTPORT=" + dst + "\n"
               "kxsp.11.EthProtTable_v1.0.ETHPROT_MYPORT=" + my + "\n";
    };
    struct Case {
        const char *what;
        std::string cnf;
        std::string ports;                  // replaces the ports file when not empty
        const char *channel;
        int result;
        std::string logged;
        uint16_t ownPort;                   // when the start-up succeeds
    } cases[] = {
        {"base in range", base("5000"), "", "--com1", 0, "", 5005},
        {"base below its declared range", base("4000"), "", "--com1", 0,
         "WARN: Cnf item UDP_PORT_BASE=4000 is outside its range 5000..63950\n", 4005},
        {"base whose interval wraps", base("65531"), "", "--com1", CNF_ERR_READ,
         "WARN: Cnf item UDP_PORT_BASE=65531 is outside its range 5000..63950\n"
         "ERR: Cnf item UDP_PORT_BASE=65531: the ports of its interval up to 65559 are out of the port range 1..65535\n", 0},
        {"base beyond 16 bits", base("100000"), "", "--com1", CNF_ERR_READ,
         "WARN: Cnf item UDP_PORT_BASE=100000 is outside its range 5000..63950\n"
         "ERR: Cnf item UDP_PORT_BASE=100000 is out of the port range 0..65535\n", 0},
        {"negative base", base("-1"), "", "--com1", CNF_ERR_READ,
         "WARN: Cnf item UDP_PORT_BASE=-1 is outside its range 5000..63950\n"
         "ERR: Cnf item UDP_PORT_BASE=-1 is out of the port range 0..65535\n", 0},
        {"ports file port beyond 16 bits", base("5000"), "kxadm 70003 udp\nkxlp 7001 udp\nkxmon 7002 udp\nkxsp1 7005 udp\n",
         "--com1", CNF_ERR_READ, "ERR: Services port of \"kxadm\" in \"" + portsFile + "\" is out of the port range 1..65535\n", 0},
        {"ports file port 0", base("5000"), "kxadm 7000 udp\nkxlp 7001 udp\nkxmon 7002 udp\nkxsp1 0 udp\n",
         "--com1", CNF_ERR_READ, "ERR: Services port of \"kxsp1\" in \"" + portsFile + "\" is out of the port range 1..65535\n", 0},
        {"ports file negative port", base("5000"), "kxadm 7000 udp\nkxlp -7001 udp\nkxmon 7002 udp\nkxsp1 7005 udp\n",
         "--com1", CNF_ERR_READ, "ERR: Services port of \"kxlp\" in \"" + portsFile + "\" is out of the port range 1..65535\n", 0},
        {"own Ethernet port beyond 16 bits", eth("502", "70000"), "", "--ethts1", CNF_ERR_READ,
         "WARN: Cnf item ETHPROT_MYPORT=70000 is outside its range 1..65535\n"
         "ERR: Cnf item ETHPROT_MYPORT=70000 is out of the port range 1..65535\n", 0},
        {"own Ethernet port 0", eth("502", "0"), "", "--ethts1", CNF_ERR_READ,
         "WARN: Cnf item ETHPROT_MYPORT=0 is outside its range 1..65535\n"
         "ERR: Cnf item ETHPROT_MYPORT=0 is out of the port range 1..65535\n", 0},
        {"partner port 0 means none", eth("0", "1502"), "", "--ethts1", 0, "", 5016},
        {"partner port beyond 16 bits", eth("65536", "1502"), "", "--ethts1", CNF_ERR_READ,
         "WARN: Cnf item ETHPROT_DSTPORT=65536 is outside its range 0..65535\n"
         "ERR: Cnf item ETHPROT_DSTPORT=65536 is out of the port range 0..65535\n", 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.ports.empty())
            root.write("/etc/kxconf/ports/ports_services.cnf", c.ports);
        KxLogCapture cap;
        // -v 1 so the WARN lines are written.
        EXPECT_EQ(run(c.cnf, {c.channel, "-v", "1"}, cap), c.result);
        EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
        // A range warning must appear exactly in the cases that expect one, and an ERR line only
        // when start-up fails; base 65531 fails because its interval reaches 65531 + 28 = 65559.
        EXPECT_EQ(has(cap.text, "WARN: Cnf item"), has(c.logged, "WARN: Cnf item")) << cap.text;
        EXPECT_EQ(has(cap.text, "ERR:"), c.result != 0) << cap.text;
        if (c.result == 0) {
            // Own port is base plus offset: 4000 + 5 = 4005 for com1, 5000 + 16 = 5016 for ethts1.
            EXPECT_EQ(App().cnf.line.ownUdpPort, c.ownPort);
        }
    }
}

TEST_F(StartupCnf, StartingLineAndCheckAtVerbosity)
{
    KxLogCapture cap;
    // At -v 4 the start-up logs the app and SCC numbers, a start line and each line setting; com2
    // pairs with SCC 1.
    ASSERT_EQ(run(comCnf("2", "50", ""), {"--com2", "-v", "4"}, cap), 0);
    EXPECT_TRUE(has(cap.text, "DBG: App:2 Scc:1\n")) << cap.text;
    EXPECT_TRUE(has(cap.text, "WARN: Starting kxsp on com2\n")) << cap.text;
    EXPECT_TRUE(has(cap.text, "INFO: protocol:4\nINFO: ptype:0\nINFO: handshake:0\nINFO: parity:0\n"
                              "INFO: stopbits:1\nINFO: bitrate:13\nINFO: databits:4\nINFO: idle:50\n"
                              "INFO: size:512\nINFO: breaklen:100\n"))
        << cap.text;

    // A mismatch of channel and serial port number is refused.
    App().cnf.appNo = 2;
    App().cnf.line.sccNo = 0;
    cap.clear();
    // App 2 with SCC 0 is refused with 1, and both the numbers and the reason are logged.
    EXPECT_EQ(Check_app_com(), 1);
    EXPECT_EQ(cap.text, "DBG: App:2 Scc:0\nERR: The application number 2 and com port number 0 does not fit.\n");
    App().cnf.appNo = 17;
    // App 17 passes with sccNo still 0.
    EXPECT_EQ(Check_app_com(), 0);
}
