// System information, board identity, names and families, providers, WAN links,
// bridges and the reboot request.
#include "vgutils.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <syslog.h>
#include <vector>

// The board file's lines become key/value pairs: blanks around keys and values are trimmed, quotes
// come off ("4" reads as 4), text after a closing quote is dropped (Q2 gives "a b"), and a line
// without "=" is not stored.
TEST(SystemInfo, TableFromTheBoardFile)
{
    vgfix::BoardRoot root(R"(
        file /etc/default/system-info = MAX_WAN_LINKS=4\nQUOTED="4"\n  # comment\nKEY=\nNOEQ\n  SPACED=  x y\nQ2="a b" tail\nEMPTYQ=""\n\nMAX_IPSEC_IFC=8\nTRAIL=
    )");
    systeminfo_table *t = systeminfo_init();
    ASSERT_NE(nullptr, t);
    // Eight lines hold "=", but the count is 7. KEY, EMPTYQ and TRAIL all read back as "" and -1,
    // just like a missing key, so these cases cannot show which one was not stored.
    EXPECT_EQ(7, t->count);
    const struct {
        const char *key;
        const char *value;
        int number;
    } cases[] = {
        {"MAX_WAN_LINKS", "4", 4}, {"QUOTED", "4", 4},        {"KEY", "", -1},
        {"SPACED", "x y", 0},      {"Q2", "a b", 0},          {"EMPTYQ", "", -1},
        {"MAX_IPSEC_IFC", "8", 8}, {"TRAIL", "", -1},         {"NOEQ", "", -1},
        {"missing", "", -1},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.value, systeminfo_getvar(t, c.key)) << c.key;
        // The number is -1 for an empty or missing value and 0 for text that is not a number, such
        // as "x y".
        EXPECT_EQ(c.number, systeminfo_getint(t, c.key)) << c.key;
    }
    // A null key or a null table reads as "" and -1 rather than failing, and systeminfo_free
    // accepts null.
    EXPECT_STREQ("", systeminfo_getvar(t, nullptr));
    systeminfo_free(t);
    systeminfo_free(nullptr);
    EXPECT_STREQ("", systeminfo_getvar(nullptr, "MAX_WAN_LINKS"));
    EXPECT_EQ(-1, systeminfo_getint(nullptr, "MAX_WAN_LINKS"));

    // 128 entries fit; a 129th fails the whole read. A missing file gives no table.
    for (int n : {128, 129}) {
        std::string content;
        for (int i = 0; i < n; ++i)
            content += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        // Each pass rewrites the whole file, so the 129-line pass does not keep the earlier 128
        // lines.
        root.write("/etc/default/system-info", content);
        t = systeminfo_init();
        if (n == 128) {
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(128, t->count);
            // K127 is the last of K0..K127, which shows the 128th entry is stored.
            EXPECT_EQ(127, systeminfo_getint(t, "K127"));
            systeminfo_free(t);
        } else {
            EXPECT_EQ(nullptr, t);
        }
    }
    ::unlink(root.at("/etc/default/system-info").c_str());
    // With the file removed, the result is a null table rather than an empty one.
    EXPECT_EQ(nullptr, systeminfo_init());
}

// The board's settings files hold no value when they cannot be opened or read, and none is
// waited on: a FIFO (its open would wait for a writer) or a link to /proc/kmsg (regular to
// fstat, its read waits for the next kernel message) at the path reads as a missing file.
TEST(SystemInfo, SettingsFilesThatCannotBeReadHoldNoValue)
{
    vgfix::BoardRoot root("dir /etc/default\ndir /etc/oem");
    const struct {
        const char *name;
        const char *path;
        bool kmsg; // a link to /proc/kmsg, else a FIFO
        // The check returns true when the read produced no value: a null table, or an empty string
        // from oem.
        std::function<bool()> noValue;
    } cases[] = {
        {"system-info as a FIFO", "/etc/default/system-info", false, [] { return systeminfo_init() == nullptr; }},
        {"system-info as a link to /proc/kmsg", "/etc/default/system-info", true,
         [] { return systeminfo_init() == nullptr; }},
        {"oem.conf as a FIFO", "/etc/oem/oem.conf", false, [] { return *oem("Other") == '\0'; }},
        {"oem.conf as a link to /proc/kmsg", "/etc/oem/oem.conf", true, [] { return *oem("Other") == '\0'; }},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed kmsgDrained skips this row. Once noKmsg holds text, every later kmsg row is
        // skipped without another call, and the whole test ends as skipped.
        if (c.kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        ::unlink(root.at(c.path).c_str());
        if (c.kmsg)
            root.link(c.path, "/proc/kmsg");
        else
            root.fifo(c.path);
        bool waited = false;
        // The row passes only if the check held and callPastKmsg left waited false.
        EXPECT_TRUE(callPastKmsg(c.noValue, waited));
        EXPECT_FALSE(waited);
        ::unlink(root.at(c.path).c_str());
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

TEST(SystemInfo, BoardIdentityOemAndDio)
{
    vgfix::BoardRoot root;
    // The hardware type is read once it can be, then kept.
    EXPECT_EQ(-1, kvhw());
    root.sysinfo("kvhw", "5");
    EXPECT_EQ(5, kvhw());
    root.sysinfo("kvhw", "6");
    EXPECT_EQ(5, kvhw());

    root.sysinfo("bd/0/prod_name0", "R1000");
    // The product name from sysinfo comes back with "KV" in front.
    EXPECT_STREQ("KVR1000", get_product());
    // A ProductType.<product> key wins over plain ProductType, and its leading blanks are trimmed.
    root.write("/etc/oem/oem.conf", "ProductType=Generic\nProductType.KVR1000=  Custom Box\n");
    EXPECT_STREQ("Custom Box", get_product());
    // ProductTypeX does not match ProductType; with neither key present, get_product gives "".
    root.write("/etc/oem/oem.conf", "ProductTypeX=no\nProductType=   Generic\n");
    EXPECT_STREQ("Generic", get_product());
    root.write("/etc/oem/oem.conf", "Other=1\n");
    EXPECT_STREQ("", get_product());
    EXPECT_STREQ("1", oem("Other"));
    // Keys match only as whole names, so "Oth" does not find "Other".
    EXPECT_STREQ("", oem("Oth"));
    EXPECT_STREQ("", oem(nullptr));

    uint32_t word = 77;
    EXPECT_EQ(-1, dio_status(&word));
    // The word is set to 0 on failure, overwriting the 77 placed there before.
    EXPECT_EQ(0u, word);
    const uint32_t in1AndOut2 = 0x90000000u;
    char raw[4];
    // The memcpy writes the word in host byte order, so dio_status must read it back unchanged to
    // match.
    std::memcpy(raw, &in1AndOut2, 4);
    root.write("/dev/dio", std::string(raw, 4));
    EXPECT_EQ(0, dio_status(&word));
    EXPECT_EQ(in1AndOut2, word);
    // A two-byte file is too short for the word and fails the same way as a missing one.
    root.write("/dev/dio", "ab");
    word = 77;
    EXPECT_EQ(-1, dio_status(&word));
    EXPECT_EQ(0u, word);
    EXPECT_EQ(-1, dio_status(nullptr));
}

TEST(SystemInfo, NamesFamiliesAndGenerations)
{
    vgfix::BoardRoot root;
    const struct {
        const char *name;
        const char *oneWlan;
        const char *twoWlans;
    } names[] = {
        {"ppp10", "SERIAL1", nullptr},  {"ppp19", "SERIAL10", nullptr},
        {"ppp20", "PPPOE1", nullptr},   {"ppp29", "PPPOE10", nullptr},
        {"ppp0", "PPP1", nullptr},      {"ppp30", "PPP31", nullptr},
        {"gretun0", "GRE1", nullptr},   {"eth1", "ETH2", nullptr},
        {"lo", "LO", nullptr},          {"wlan0-1", "WLAN2", "WLAN1-2"},
        {"wlan1", "WLAN2", nullptr},    {"tun0-3", "TUN1-4", nullptr},
        {"br-lan", "BRLAN", nullptr},   {"averyveryverylongname0", "AVERYVERYVERYL", nullptr},
        {"eth1234567", "ETH123457", nullptr}, {"", "", nullptr},
    };
    // The second pass adds wlan1/type; only rows with a twoWlans entry change, so wlan0-1 becomes
    // WLAN1-2 instead of WLAN2.
    for (int modules : {1, 2}) {
        if (modules == 2)
            root.sysinfo("wlan1/type", "ath10k");
        // ppp10..ppp19 map to SERIAL1..SERIAL10 and ppp20..ppp29 to PPPOE1..PPPOE10; other ppp
        // names, like most names, get their number plus one (ppp30 gives PPP31, tun0-3 gives
        // TUN1-4), and "-" is dropped from br-lan.
        for (const auto &n : names) {
            const char *want = modules == 2 && n.twoWlans ? n.twoWlans : n.oneWlan;
            EXPECT_STREQ(want, interfaceize(n.name)) << n.name << " with " << modules;
        }
    }
    EXPECT_STREQ("", interfaceize(nullptr));

    const struct {
        const char *type;
        uint32_t family;
    } families[] = {
        {"gtm601", 0x10001}, {"mc509", 0x100004}, {"mc7710", 0x20002}, {"em7345", 0x40004},
        {"me909", 0x80004},  {"mu609", 0x80004},  {"mpn1", 0x200008},  {"xyz", 0},
        {"", 0},             {"MC7710", 0},
    };
    // Only exact lower-case type names match: "MC7710" gives 0, like an unknown type.
    for (const auto &f : families)
        EXPECT_EQ(f.family, card2family(f.type)) << f.type;
    EXPECT_EQ(0u, card2family(nullptr));

    const struct {
        const char *type;
        int generation;
    } gens[] = {
        {"csd", 2},   {"GPRS", 2},  {"edge", 2},  {"umts", 3}, {"hsdpa", 3}, {"hsupa", 3},
        {"hspa", 3},  {"hspa+", 3}, {"cdma", 3},  {"LTE", 4},  {"5g", -1},   {"", -1},
    };
    // Here letter case does not matter ("GPRS", "LTE"), and an unknown type gives -1.
    for (const auto &g : gens)
        EXPECT_EQ(g.generation, get_generation(g.type)) << g.type;
    EXPECT_EQ(-1, get_generation(nullptr));
}

TEST(SystemInfo, ProviderLookupTakesOnlyNetworkIds)
{
    vgfix::BoardRoot root;
    // Without the pdb tool, the result is null.
    EXPECT_EQ(nullptr, pdb_find_provider("24001"));
    root.stub("/usr/local/sbin/pdb", "network: 24001\nprovider: Example Mobile  \nprovider: second\n");
    const char *p = pdb_find_provider("24001");
    ASSERT_NE(nullptr, p);
    // The first provider line wins and its value is trimmed at both ends.
    EXPECT_STREQ("Example Mobile", p);
    ASSERT_NE(nullptr, pdb_find_provider("310410"));

    // Anything but 5 or 6 digits never reaches the tool.
    for (const char *bad : {"2400", "2400123", "24001; reboot", "$(reboot)", "24a01", "24001\n",
                            " 24001", ""}) {
        EXPECT_EQ(nullptr, pdb_find_provider(bad)) << bad;
    }
    EXPECT_EQ(nullptr, pdb_find_provider(nullptr));
    auto calls = root.calls("/usr/local/sbin/pdb");
    ASSERT_EQ(2u, calls.size());
    // Only two calls were recorded, so none of the rejected ids ran the tool; each call passes
    // "-n" and the id.
    EXPECT_EQ((std::vector<std::string>{"-n", "24001"}), calls[0]);
    EXPECT_EQ((std::vector<std::string>{"-n", "310410"}), calls[1]);

    const struct {
        const char *output;
        std::string provider;
    } outputs[] = {
        {"nothing here\n", ""},
        {"provider:", ""},
        {"provider: \n", ""},
        {"provider:  padded \r\n", "padded"},
        {"", ""},
    };
    // Output with no usable provider line gives an empty string, not null, unlike a missing tool.
    for (const auto &o : outputs) {
        root.stub("/usr/local/sbin/pdb", o.output);
        EXPECT_EQ(o.provider, pdb_find_provider("24002")) << o.output;
    }
    root.stub("/usr/local/sbin/pdb", "provider: " + std::string(100, 'p') + "\n");
    // A 100-character provider name comes back cut to 63 characters.
    EXPECT_EQ(std::string(63, 'p'), pdb_find_provider("24002"));
}

TEST(SystemInfo, WanLinksAndBridges)
{
    vgfix::BoardRoot root;
    EXPECT_EQ(0, wanlink_count());
    EXPECT_EQ(0, wanlink_is_up());
    root.apply(R"(
        status uplink-warden/wanlink0/state = up
        status uplink-warden/wanlink1/state = disabled
        status uplink-warden/wanlink2/state = \t
        dir /tmp/status/uplink-warden/wanlink3
        status uplink-warden/wanlink4/state = down
        status uplink-warden/other/state = up
    )");
    // Only 2 of the five wanlinkN directories count, whatever their states.
    EXPECT_EQ(2, wanlink_count());
    EXPECT_EQ(0, wanlink_is_up());
    root.link("/tmp/status/uplink-warden/hotlink", "wanlink0");
    // The up state of wanlink0 alone gives 0; the result becomes 1 only once hotlink names
    // wanlink0.
    EXPECT_EQ(1, wanlink_is_up());

    char buf[80];
    // Without brctl, the result is 0 and the buffer holds an empty string.
    EXPECT_EQ(0, bridge_members("br0", buf, 64));
    EXPECT_STREQ("", buf);
    root.stub("/usr/sbin/brctl",
              "bridge name\tbridge id\t\tSTP enabled\tinterfaces\n"
              "br0\t\t8000.001122334455\tno\t\teth0\n"
              "\t\t\t\t\t\t\teth1\n"
              "br1\t\t8000.00aabbccddee\tno\t\teth2\n"
              "\t\t\t\t\t\t\teth3\n"
              "br2\t\t8000.000000000000\tno\t\t\n");
    const struct {
        const char *bridge;
        size_t size;
        int rc;
        const char *members;
    } cases[] = {
        {"br0", 64, 10, "eth0 eth1 "},
        {"br1", 64, 10, "eth2 eth3 "},
        {"br2", 64, 0, ""},
        {"br9", 64, 0, ""},
        {"br", 64, 0, ""},
        {"br0", 6, 4, "eth0"},
        {"br0", 1, 0, ""},
        {"br0", 0, -1, nullptr},
        {"", 64, -1, nullptr},
        {nullptr, 64, -1, nullptr},
    };
    // The result is the length written: names are joined with a trailing blank ("eth0 eth1 " is
    // 10); size 6 keeps only "eth0" (4); "br" matches no bridge; a size of 0 or an empty or null
    // name gives -1.
    for (const auto &c : cases) {
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(c.rc, bridge_members(c.bridge, buf, c.size)) << (c.bridge ? c.bridge : "NULL");
        if (c.members != nullptr) {
            EXPECT_STREQ(c.members, buf);
            // The 'Z' at index size shows nothing was written past the given size.
            EXPECT_EQ('Z', buf[c.size]);
        }
    }
    // brctl is run with the single argument "show".
    EXPECT_EQ((std::vector<std::string>{"show"}), root.calls("/usr/sbin/brctl")[0]);
}

TEST(SystemInfo, RebootIsHandedToTheToolAndNeverDoneHere)
{
    vgfix::SyslogCapture capture;
    vgfix::BoardRoot root("dir /etc/nvstatus");

    // Without the tool a host build only logs.
    EXPECT_EQ(-1, system_reboot(5, -1));
    // The test waits until the message is captured before checking its priority.
    ASSERT_TRUE(capture.waitFor("no reboot tool"));
    EXPECT_EQ(LOG_ERR, capture.matching("no reboot tool")[0].priority);

    root.stub("/usr/local/sbin/system-reboot", "");
    EXPECT_EQ(0, system_reboot(3, 20));
    ASSERT_TRUE(root.waitForCalls("/usr/local/sbin/system-reboot", 1));
    // Both numbers reach the tool as decimal arguments, in the order given.
    EXPECT_EQ((std::vector<std::string>{"3", "20"}), root.calls("/usr/local/sbin/system-reboot")[0]);

    root.write("/etc/nvstatus/skip-reboot", "");
    EXPECT_EQ(0, system_reboot(10, -1));
    ASSERT_TRUE(capture.waitFor("skipping reboot"));
    EXPECT_EQ(LOG_ERR, capture.matching("skipping reboot")[0].priority);
    // With skip-reboot present, the call still returns 0, but the tool's call count stays at 1.
    EXPECT_EQ(1u, root.calls("/usr/local/sbin/system-reboot").size());
}
