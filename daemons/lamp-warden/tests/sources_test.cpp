// LED sources: status file trees give state, signal and LED value per source.
#include "lamp.h"
#include "lamp_test_util.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <net/if.h>
#include <string>

namespace {

// The off value under a short name, so the rows of the tables below read as kOff.
const led_value kOff = LED_MODE_OFF;

// Fake CAN interfaces: name -> up; a missing name does not answer.
std::map<std::string, bool> &canIfs()
{
    // A function-local static, so the map exists before any FakeCan fills it.
    static std::map<std::string, bool> m;
    return m;
}
// When set, opening the CAN socket fails as if the kernel had no CAN support.
bool canSocketFails = false;
// Counts of opens and closes; every test case expects them to be equal.
int canOpened = 0, canClosed = 0;

// Hands out the fixed descriptor 42, which the other fakes check they are given back.
int fakeCanOpen()
{
    if (canSocketFails)
        return -1;
    ++canOpened;
    return 42;
}
// A name missing from the map fails as an unknown interface would. A present one reports IFF_UP
// and IFF_RUNNING when marked up, and no flags otherwise.
int fakeCanFlags(int fd, const char *ifname, short *flags)
{
    EXPECT_EQ(42, fd);
    auto it = canIfs().find(ifname);
    if (it == canIfs().end())
        return -1;
    *flags = static_cast<short>(it->second ? (IFF_UP | IFF_RUNNING) : 0);
    return 0;
}
void fakeCanClose(int fd)
{
    EXPECT_EQ(42, fd);
    ++canClosed;
}
// Open, query and close, in the order of lamp_can_ops.
const lamp_can_ops kFakeCan = {fakeCanOpen, fakeCanFlags, fakeCanClose};

// Puts the fake operations in lamp_can for its lifetime, with the given interfaces, and puts the
// kernel operations back when it goes.
struct FakeCan {
    explicit FakeCan(std::map<std::string, bool> ifs, bool fails = false)
    {
        canIfs() = std::move(ifs);
        canSocketFails = fails;
        canOpened = canClosed = 0;
        lamp_can = &kFakeCan;
    }
    // Restores the kernel table, not any earlier value, so fakes must not be nested.
    ~FakeCan() { lamp_can = &lamp_can_kernel; }
};

// Builds the sources of a tree as one update of the given bank would.
lamp_sources update(int bank)
{
    lamp_sources s;
    lamp_find_sources(&s);
    lamp_update_activity(&s);
    lamp_collect_state(&s, bank);
    return s;
}

// A modem type in slot 0's sysinfo, which makes slot 0 present.
const char *kWwan0 = "sysinfo wwan0/type = MC7304\n";
const char *kWlan0 = "sysinfo wlan0/type = ath9k\n";

struct Row {
    const char *name;
    std::string tree;
    int bank;
    // A source code: 2..7 are the cellular slots wwan0..wwan5, the others come from the LAMP_SRC
    // names.
    int code;
    // For network sources, 0 is down, 1 connecting or dialing, 2 up.
    int state;  // -1: not a network source
    // 0 means no signal known, 1 to 3 rise from poor to good.
    int signal;
    // From the rows: up with signal 3 is solid green, 2 solid yellow, 1 or 0 solid red. Connecting
    // with signal 3 is slow green, 2 slow yellow, 1 slow red. Down is off.
    led_value value;
};

TEST(LampSources, TreeGivesStateSignalAndValue)
{
    const int R = LAMP_BANK_RIGHT, L = LAMP_BANK_LEFT;
    const std::string link0 = "status uplink-warden/wanlink0/type = wwan\n"
                              "status uplink-warden/wanlink0/card = 0\n";
    const std::string ap = std::string(kWlan0) + "status wlan/status-wlan0 = access-point\n";
    const std::string vpnOn = "status openvpn/status = 1\nstatus ipsec/status = 1\n"
                              "status pptp/status = 1\nstatus gre/status = 1\n";
    // Cellular rssi maps to signal as -98 to 1, -97 and -90 to 2, -81 and above to 3; WLAN rssi
    // maps -80 to 1, -75 to 2, -50 to 3. A slot's link is found among wanlink0..4 by its type
    // "wwan" and its card number. VPN, GNSS and voice report signal 3 whenever their service runs,
    // and 0 when it does not.
    const Row rows[] = {
        // Cellular slots.
        {"dialing, rssi -90: slow yellow",
         kWwan0 + link0 + "status uplink-warden/wanlink0/state = dialing\n"
                          "status uplink-warden/wanlink0/rssi = -90",
         R, 2, 1, 2, LED_MODE_SLOW | LED_YELLOW},
        {"up, rssi -70: solid green",
         kWwan0 + link0 + "status uplink-warden/wanlink0/state = up\n"
                          "status uplink-warden/wanlink0/rssi = -70",
         R, 2, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"up without rssi: solid red", kWwan0 + link0 + "status uplink-warden/wanlink0/state = up",
         R, 2, 2, 0, LED_MODE_SOLID | LED_RED},
        {"rssi -98 is poor",
         kWwan0 + link0 + "status uplink-warden/wanlink0/state = up\n"
                          "status uplink-warden/wanlink0/rssi = -98",
         R, 2, 2, 1, LED_MODE_SOLID | LED_RED},
        {"rssi -97 is fair",
         kWwan0 + link0 + "status uplink-warden/wanlink0/state = up\n"
                          "status uplink-warden/wanlink0/rssi = -97",
         R, 2, 2, 2, LED_MODE_SOLID | LED_YELLOW},
        {"rssi -81 is good",
         kWwan0 + link0 + "status uplink-warden/wanlink0/state = up\n"
                          "status uplink-warden/wanlink0/rssi = -81",
         R, 2, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"down: off", kWwan0 + link0 + "status uplink-warden/wanlink0/state = down", R, 2, 0, 0, kOff},
        {"slot 1 found on link 3 behind a link of card 0",
         "sysinfo wwan1/type = ME909u\n" + link0 +
             "status uplink-warden/wanlink0/state = dialing\n"
             "status uplink-warden/wanlink3/type = wwan\n"
             "status uplink-warden/wanlink3/card = 1\n"
             "status uplink-warden/wanlink3/state = up\n"
             "status uplink-warden/wanlink3/rssi = -60",
         R, 3, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"a link with an empty card file is no link of slot 0",
         std::string(kWwan0) + "status uplink-warden/wanlink0/type = wwan\n"
                               "status uplink-warden/wanlink0/state = up",
         R, 2, 0, 0, kOff},
        {"links 5 and above are never looked at",
         std::string(kWwan0) + "status uplink-warden/wanlink5/type = wwan\n"
                               "status uplink-warden/wanlink5/card = 0\n"
                               "status uplink-warden/wanlink5/state = up",
         R, 2, 0, 0, kOff},
        {"slot without a modem: off", link0 + "status uplink-warden/wanlink0/state = up", R, 2, 0,
         0, kOff},
        {"type of 3 characters is no modem",
         "sysinfo wwan0/type = abc\n" + link0 + "status uplink-warden/wanlink0/state = up", R, 2, 0,
         0, kOff},
        // WLAN.
        {"client up, rssi -75: solid yellow",
         std::string(kWlan0) + "status wlan/status-wlan0 = client\n"
                               "status uplink-warden/wanlink1/type = wlan\n"
                               "status uplink-warden/wanlink1/interface = wlan0\n"
                               "status uplink-warden/wanlink1/state = up\n"
                               "status uplink-warden/wanlink1/rssi = -75",
         R, LAMP_SRC_WLAN0, 2, 2, LED_MODE_SOLID | LED_YELLOW},
        {"client dialing, rssi -80: slow red",
         std::string(kWlan0) + "status wlan/status-wlan0 = client\n"
                               "status uplink-warden/wanlink1/type = wlan\n"
                               "status uplink-warden/wanlink1/interface = wlan0\n"
                               "status uplink-warden/wanlink1/state = dialing\n"
                               "status uplink-warden/wanlink1/rssi = -80",
         R, LAMP_SRC_WLAN0, 1, 1, LED_MODE_SLOW | LED_RED},
        {"client of module 1 on interface wlan1",
         "sysinfo wlan1/type = ath10k\nstatus wlan/status-wlan1 = client\n"
         "status uplink-warden/wanlink0/type = wlan\n"
         "status uplink-warden/wanlink0/interface = wlan0\n"
         "status uplink-warden/wanlink0/state = dialing\n"
         "status uplink-warden/wanlink2/type = wlan\n"
         "status uplink-warden/wanlink2/interface = wlan1\n"
         "status uplink-warden/wanlink2/state = up\n"
         "status uplink-warden/wanlink2/rssi = -50",
         R, LAMP_SRC_WLAN1, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"access point with stations: solid green",
         ap + "status wlan/apd-wlan0-status = 1\nstatus wlan/stations-wlan0 = 00:11:22:33:44:55",
         R, LAMP_SRC_WLAN0, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"access point without stations: slow green", ap + "status wlan/apd-wlan0-status = 1", R,
         LAMP_SRC_WLAN0, 1, 3, LED_MODE_SLOW | LED_GREEN},
        {"access point daemon down: off", ap + "status wlan/apd-wlan0-status = 0", R,
         LAMP_SRC_WLAN0, 0, 3, kOff},
        {"other WLAN mode: down without signal",
         std::string(kWlan0) + "status wlan/status-wlan0 = monitor", R, LAMP_SRC_WLAN0, 0, 0, kOff},
        {"WLAN switched off: not active", std::string(kWlan0) + "status wlan/status-wlan0 = off", R,
         LAMP_SRC_WLAN0, 0, 0, kOff},
        // VPN.
        {"OpenVPN client connecting beats an IPsec tunnel that is up",
         vpnOn + "status openvpn/tunnel1-running = 1\nstatus openvpn/tunnel1-state = 0\n"
                 "status openvpn/tunnel1-type = client\n"
                 "status ipsec/tunnel0-running = 1\nstatus ipsec/tunnel0-state = 2",
         R, LAMP_SRC_VPN, 1, 3, LED_MODE_SLOW | LED_GREEN},
        {"IPsec tunnel up", "status ipsec/status = 1\nstatus ipsec/tunnel2-running = 1\n"
                            "status ipsec/tunnel2-state = 2",
         R, LAMP_SRC_VPN, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"IPsec tunnel without state is connecting",
         "status ipsec/status = 1\nstatus ipsec/tunnel0-running = 1", R, LAMP_SRC_VPN, 1, 3,
         LED_MODE_SLOW | LED_GREEN},
        {"OpenVPN server waiting for its client counts as down",
         "status openvpn/status = 1\nstatus openvpn/tunnel0-running = 1\n"
         "status openvpn/tunnel0-state = 0\nstatus openvpn/tunnel0-type = server",
         R, LAMP_SRC_VPN, 0, 3, kOff},
        {"OpenVPN server then a connected client tunnel",
         "status openvpn/status = 1\nstatus openvpn/tunnel0-running = 1\n"
         "status openvpn/tunnel0-state = 0\nstatus openvpn/tunnel0-type = server\n"
         "status openvpn/tunnel3-running = 1\nstatus openvpn/tunnel3-state = 1",
         R, LAMP_SRC_VPN, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"PPTP tunnel up, GRE tunnel broken",
         "status pptp/status = 1\nstatus pptp/tunnel0-running = 1\nstatus pptp/tunnel0-state = 1\n"
         "status gre/status = 1\nstatus gre/tunnel1-running = 1\nstatus gre/tunnel1-state = 0",
         R, LAMP_SRC_VPN, 1, 3, LED_MODE_SLOW | LED_GREEN},
        {"services running without tunnels", vpnOn, R, LAMP_SRC_VPN, 0, 3, kOff},
        {"no VPN service runs", "status ipsec/status = 0", R, LAMP_SRC_VPN, 0, 0, kOff},
        // GNSS.
        {"two receivers, only the second with a signal",
         "sysinfo gnss0/type = ublox\nstatus gnss0/status = 1\nstatus gnss0/signal = 0\n"
         "status gnss1/status = 1\nstatus gnss1/signal = 1",
         R, LAMP_SRC_GNSS, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"receiver on, no signal", "sysinfo gnss2/type = ublox\nstatus gnss0/status = 1", R,
         LAMP_SRC_GNSS, 1, 3, LED_MODE_SLOW | LED_GREEN},
        {"receivers are examined while their directories exist",
         "sysinfo gnss0/type = ublox\nstatus gnss1/status = 1\nstatus gnss1/signal = 1", R,
         LAMP_SRC_GNSS, 0, 3, kOff},
        {"no receiver on", "sysinfo gnss0/type = ublox\nstatus gnss0/status = 0", R, LAMP_SRC_GNSS,
         0, 0, kOff},
        // Voice.
        {"first dialing channel before an active one",
         "sysinfo voice0/type = fxs1\nstatus voiced/status = 2\n"
         "status voiced/voice0-status = idle\nstatus voiced/voice1-status = dialing\n"
         "status voiced/voice2-status = active",
         R, LAMP_SRC_VOICE, 1, 3, LED_MODE_SLOW | LED_GREEN},
        {"an active call", "sysinfo voice0/type = fxs1\nstatus voiced/status = 1\n"
                           "status voiced/voice5-status = active",
         R, LAMP_SRC_VOICE, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"voice daemon off", "sysinfo voice0/type = fxs1\nstatus voiced/status = 0\n"
                             "status voiced/voice0-status = active",
         R, LAMP_SRC_VOICE, 0, 0, kOff},
        // PPPoE: only a link whose type begins with "pppoe".
        {"PPPoE link up", "status uplink-warden/wanlink2/type = pppoe\n"
                          "status uplink-warden/wanlink2/state = up",
         R, LAMP_SRC_PPPOE, 2, 3, LED_MODE_SOLID | LED_GREEN},
        {"an Ethernet link is no PPPoE link", "status uplink-warden/wanlink2/type = eth\n"
                                              "status uplink-warden/wanlink2/state = up",
         R, LAMP_SRC_PPPOE, 0, 0, kOff},
        // Digital I/O (left bank).
        {"IN1 on: din1 lit", "sysinfo pd/dio = in1,in2,out1,out2", L,
         LAMP_SRC_DIN1, -1, 0, LED_MODE_SOLID | LED_YELLOW},
        {"IN1 on: din2 dark", "sysinfo pd/dio = in1,in2,out1,out2", L, LAMP_SRC_DIN2, -1, 0, kOff},
        {"IN1 on: dout1 dark", "sysinfo pd/dio = in1,in2,out1,out2", L, LAMP_SRC_DOUT1, -1, 0, kOff},
        {"without digital I/O lines: dark", "file /proc/sysinfo/pd/dio =", L, LAMP_SRC_DIN1, -1, 0,
         kOff},
        // Others.
        {"IBIS never lights", "sysinfo uart1/type = rs485\nsysinfo uart1/proto = vdv-ibis", L,
         LAMP_SRC_IBIS, -1, 0, kOff},
        {"no source", "", R, LAMP_SRC_NONE, -1, 0, kOff},
        {"a code outside the table", "", R, 17, -1, 0, kOff},
    };
    // Each row builds its own board root, so no state leaks from one row to the next.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        vgfix::BoardRoot root(r.tree);
        // Digital I/O rows get a word with IN1 set and junk in the low bits, which must not light
        // din2 or dout1.
        if (r.code == LAMP_SRC_DIN1 || r.code == LAMP_SRC_DIN2 || r.code == LAMP_SRC_DOUT1)
            root.write("/dev/dio", lamptest::dioWord(0x80000000u | 0x12345u));
        lamp_sources s = update(r.bank);
        // Only network rows carry a state and a signal; the others check just the LED value.
        if (r.state >= 0) {
            int i = -1;
            // Codes 2..7 are slots wwan0..wwan5, so code 5 reads state index LAMP_NET_WWAN0 + 3.
            if (r.code >= 2 && r.code <= 7)
                i = LAMP_NET_WWAN0 + r.code - 2;
            else if (r.code == LAMP_SRC_WLAN0)
                i = LAMP_NET_WLAN0;
            else if (r.code == LAMP_SRC_WLAN1)
                i = LAMP_NET_WLAN1;
            else if (r.code == LAMP_SRC_VPN)
                i = LAMP_NET_VPN;
            else if (r.code == LAMP_SRC_GNSS)
                i = LAMP_NET_GNSS;
            else if (r.code == LAMP_SRC_VOICE)
                i = LAMP_NET_VOICE;
            else if (r.code == LAMP_SRC_PPPOE)
                i = LAMP_NET_PPPOE;
            // A row with a state but a code outside these cases is a table error and stops the
            // test.
            ASSERT_GE(i, 0);
            EXPECT_EQ(r.state, s.state[i]);
            EXPECT_EQ(r.signal, s.signal[i]);
        }
        // On failure the value actually produced is printed in readable form.
        EXPECT_EQ(r.value, lamp_source_value(&s, r.code)) << led_describe(lamp_source_value(&s, r.code));
    }
}

TEST(LampSources, DigitalIoBitsFollowTheWord)
{
    // All four digital lines are described, so every bit of the word can show.
    vgfix::BoardRoot root("sysinfo pd/dio = in1,in2,out1,out2");
    lamptest::LogTap log;
    const struct {
        uint32_t word;
        unsigned bits;
    } cases[] = {
        {0, 0},
        {0x80000000u, LAMP_DIO_IN1},
        {0x40000000u, LAMP_DIO_IN2},
        {0x20000000u, LAMP_DIO_OUT1},
        {0x10000000u, LAMP_DIO_OUT2},
        {0xF0000000u, LAMP_DIO_IN1 | LAMP_DIO_IN2 | LAMP_DIO_OUT1 | LAMP_DIO_OUT2},
        {0x0FFFFFFFu, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        root.write("/dev/dio", lamptest::dioWord(c.word));
        lamp_sources s = update(LAMP_BANK_LEFT);
        EXPECT_EQ(c.bits, s.dio_bits);
        const int codes[] = {LAMP_SRC_DIN1, LAMP_SRC_DIN2, LAMP_SRC_DOUT1, LAMP_SRC_DOUT2};
        const unsigned bits[] = {LAMP_DIO_IN1, LAMP_DIO_IN2, LAMP_DIO_OUT1, LAMP_DIO_OUT2};
        // Every set line shows solid yellow on its source and every clear line is off.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ((c.bits & bits[k]) ? (LED_MODE_SOLID | LED_YELLOW) : kOff,
                      lamp_source_value(&s, codes[k]));
    }
    char line[64];
    // The raw word is logged in hex, so 0x0FFFFFFF appears as "dio 0x0fffffff".
    std::snprintf(line, sizeof line, "lamp-warden: dio 0x%08x", 0x0FFFFFFFu);
    EXPECT_FALSE(log.matching(line).empty());

    // A word that cannot be read: no bits, and the failure is logged.
    root.write("/dev/dio", "ab");
    lamp_sources s = update(LAMP_BANK_LEFT);
    EXPECT_EQ(0u, s.dio_bits);
    EXPECT_FALSE(log.matching("lamp-warden: Unable to get dio status").empty());
}

TEST(LampSources, CanIsUpWhenAnyInterfaceIsUp)
{
    // A CAN type in sysinfo makes CAN present, so its interfaces are asked.
    vgfix::BoardRoot root("sysinfo can1/type = sja1000");
    lamptest::LogTap log;
    const struct {
        const char *name;
        std::map<std::string, bool> ifs;
        bool socketFails;
        led_value value;
    } cases[] = {
        {"can1 up behind can0 down", {{"can0", false}, {"can1", true}}, false,
         LED_MODE_SOLID | LED_YELLOW},
        {"can5 up", {{"can5", true}}, false, LED_MODE_SOLID | LED_YELLOW},
        {"can6 is not asked", {{"can6", true}}, false, kOff},
        {"all down", {{"can0", false}, {"can2", false}}, false, kOff},
        {"no interfaces", {}, false, kOff},
        {"no CAN socket", {{"can0", true}}, true, kOff},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCan fake(c.ifs, c.socketFails);
        log.clear();
        lamp_sources s = update(LAMP_BANK_LEFT);
        EXPECT_EQ(c.value, lamp_source_value(&s, LAMP_SRC_CAN));
        // Each opened socket is closed again, and with a failed open neither count moves.
        EXPECT_EQ(canOpened, canClosed);
        bool up = c.value != kOff;
        // The overall result is logged as "can is up" or "can is down".
        EXPECT_FALSE(log.matching(std::string("lamp-warden: can is ") + (up ? "up" : "down")).empty());
    }
    {
        // Each interface asked is also logged with its own state.
        FakeCan fake({{"can0", false}, {"can1", true}});
        log.clear();
        update(LAMP_BANK_LEFT);
        EXPECT_FALSE(log.matching("lamp-warden: can0 is down").empty());
        EXPECT_FALSE(log.matching("lamp-warden: can1 is up").empty());
    }
    // The kernel's own CAN socket: this machine has no CAN interface (or no CAN at all).
    lamp_sources s = update(LAMP_BANK_LEFT);
    EXPECT_EQ(0, s.can_state);
    EXPECT_EQ(kOff, lamp_source_value(&s, LAMP_SRC_CAN));
}

TEST(LampSources, PresenceIsFoundOnceAndLogged)
{
    // wwan4 with the three-character type "abc" does not count. A can0 type of "no" does not count
    // either, nor does uart0 with type "rs" and proto "ibis". gnss4 alone is enough for GNSS. VPN
    // and PPPoE count without any sysinfo entry.
    vgfix::BoardRoot root(R"(
        sysinfo wwan0/type = MC7304
        sysinfo wwan3/type = ME909u
        sysinfo wwan4/type = abc
        sysinfo wlan1/type = ath10k
        sysinfo gnss4/type = ublox
        sysinfo can0/type = no
        sysinfo uart0/type = rs
        sysinfo uart0/proto = ibis
        sysinfo uart2/type = rs232
        sysinfo uart2/proto = modbus
    )");
    lamptest::LogTap log;
    lamp_sources s;
    lamp_find_sources(&s);
    const bool expected[LAMP_FLAG_COUNT] = {
        true, false, false, true, false, false, // wwan0..5
        true,                                   // vpn
        false, true,                            // wlan0, wlan1
        true,                                   // gnss
        true,                                   // pppoe
        false,                                  // voice
        false, false, false,                    // can, ibis, dio
    };
    for (int i = 0; i < LAMP_FLAG_COUNT; ++i)
        EXPECT_EQ(expected[i], s.present[i]) << i;
    // Each present source is logged exactly once.
    for (const char *line : {"wwan0 is present", "wwan3 is present", "wlan1 is present",
                             "gnss is present"})
        EXPECT_EQ(1u, log.matching(std::string("lamp-warden: ") + line).size()) << line;
    EXPECT_TRUE(log.matching("ibis is present").empty());

    // Added entries: a uart with type "rs485" and a proto containing "ibis", a voice port, and a
    // digital I/O description.
    root.apply("sysinfo uart5/type = rs485\nsysinfo uart5/proto = x-ibis-y\n"
               "sysinfo voice1/type = fxs1\nsysinfo pd/dio = in1");
    // A second search over the same struct picks up the new sources and logs ibis once.
    lamp_find_sources(&s);
    EXPECT_TRUE(s.present[LAMP_FLAG_IBIS]);
    EXPECT_TRUE(s.present[LAMP_NET_VOICE]);
    EXPECT_TRUE(s.present[LAMP_FLAG_DIO]);
    EXPECT_EQ(1u, log.matching("lamp-warden: ibis is present").size());
}

TEST(LampSources, BanksRefreshOnlyTheirOwnSources)
{
    vgfix::BoardRoot root(std::string(kWwan0) +
                          "status uplink-warden/wanlink0/type = wwan\n"
                          "status uplink-warden/wanlink0/card = 0\n"
                          "status uplink-warden/wanlink0/state = up\n"
                          "status uplink-warden/wanlink0/rssi = -60\n"
                          "sysinfo pd/dio = in1\n");
    // IN1 is on for the left bank's din1.
    root.write("/dev/dio", lamptest::dioWord(0x80000000u));
    lamp_sources s;
    lamp_find_sources(&s);
    lamp_update_activity(&s);
    lamp_collect_state(&s, LAMP_BANK_RIGHT);
    EXPECT_EQ(LED_MODE_SOLID | LED_GREEN, lamp_source_value(&s, 2));
    // The right bank reads only right sources, so din1 keeps its initial off.
    EXPECT_EQ(kOff, lamp_source_value(&s, LAMP_SRC_DIN1)); // not read on the right bank

    // The link is dialing now, but the left bank does not look at it.
    root.status("uplink-warden/wanlink0/state", "dialing");
    lamp_update_activity(&s);
    lamp_collect_state(&s, LAMP_BANK_LEFT);
    EXPECT_EQ(LED_MODE_SOLID | LED_GREEN, lamp_source_value(&s, 2));
    EXPECT_EQ(LED_MODE_SOLID | LED_YELLOW, lamp_source_value(&s, LAMP_SRC_DIN1));

    // IN1 goes off, but the right bank does not look at it.
    root.write("/dev/dio", lamptest::dioWord(0));
    lamp_update_activity(&s);
    lamp_collect_state(&s, LAMP_BANK_RIGHT);
    EXPECT_EQ(LED_MODE_SLOW | LED_GREEN, lamp_source_value(&s, 2));
    EXPECT_EQ(LED_MODE_SOLID | LED_YELLOW, lamp_source_value(&s, LAMP_SRC_DIN1));

    // A source that is no longer active shows off at once, whatever state it kept.
    ::unlink(root.at("/tmp/status/uplink-warden/wanlink0/type").c_str());
    lamp_update_activity(&s);
    EXPECT_EQ(kOff, lamp_source_value(&s, 2));
}

TEST(LampSources, NamesAndCodes)
{
    const struct {
        const char *name;
        int code;
    } cases[] = {
        {"dout1", 20}, {"dout2", 21}, {"din1", 22},  {"din2", 23},  {"can", 24},
        {"ibis", 25},  {"wwan", 2},   {"wwan0", 2},  {"wwan1", 3},  {"wwan5", 7},
        {"wwan6", 1},  {"pppoe", 8},  {"vpn", 9},    {"wlan", 10},  {"wlan0", 10},
        {"wlan1", 11}, {"gnss", 12},  {"voice", 13}, {"", 1},       {"WWAN0", 1},
        {"gps", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.code, lamp_source_code(c.name)) << c.name;
    // Code 2 is named "wwan", not "wwan0". Code 5 is "wwan3". Codes 1 and 14 both give "none".
    EXPECT_STREQ("wwan", lamp_source_name(2));
    EXPECT_STREQ("wwan3", lamp_source_name(5));
    EXPECT_STREQ("can", lamp_source_name(24));
    EXPECT_STREQ("none", lamp_source_name(1));
    EXPECT_STREQ("none", lamp_source_name(14));
}

} // namespace
