// Configuration store on cnf fixture files: kept and skipped lines, override across files,
// the restart with a larger buffer, overlong lines, missing files, lookups and traces.
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_log.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class CnfStoreTest : public ::testing::Test {
protected:
    void SetUp() override { kxContextReset(); }
    void TearDown() override { kxContextReset(); }

    // Writes the files and loads them (main, then protocol) for the channel.
    int load(uint8_t ch, const std::string &mainText, const std::string &protText = std::string(),
             bool withProt = false)
    {
        CnfFileNames_S names;
        names.Clear();
        if (!mainText.empty() || !withProt) {
            root.write("/main.cnf", mainText);
            std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/main.cnf").c_str());
        }
        if (withProt) {
            root.write("/prot.cnf", protText);
            std::snprintf(names.protCnf, sizeof names.protCnf, "%s", root.at("/prot.cnf").c_str());
        }
        return Cnf_load(store, ch, names);
    }

    std::string raw(const char *group, const char *inst, const char *key)
    {
        store.SetGroup(group);
        store.SetInstance(inst);
        CnfToken_C k, v;
        k.Set(key);
        if (Cnf_get_raw(store, &k, &v) != 0)
            return "<none>";
        return std::string(v.p, v.len);
    }

    TempRoot root;
    CnfStore_C store;
};

TEST_F(CnfStoreTest, KeptAndSkippedLinesByChannel)
{
    const std::string text =
        "kxsp.1.Main_v1.0.UDP_PORT_BASE=5000\n"
        "kxsp.11.EthTermServer.0.ETHPROT_TS_TCPCN_MAX=3\n"
        "kxsp.1.EthTermServer.0.ETHPROT_TS_TCPCN_MAX=4\n"
        "kxsp.10.Main_v1.0.UDP_PORT_BASE=6000\n"
        "kxsp.0x11.Main_v1.0.UDP_PORT_BASE=7000\n"
        "kxsp.1.G.0.EMPTY= 12\n"                   // value starts with a blank: skipped
        "kxsp.1.G.0.SPACED=12 34\n"                // value ends at the blank
        "kxsp.1.G.0.DOTS=10.1.2.3\r\n"             // a value may hold dots; CR ends it
        "kxsp.1.G..NOINST=1\n"                     // empty instance
        "kxsp.1.G.0.NOEQ 5\n"
        "kxsp.1.G.0.LATER  junk =9\n"              // anything before the "="
        "KXSP.1.G.0.UPPER=1\n"
        "serial.opt.baud_rate=9600\n"
        "serial.opt.parity=\n"                     // empty value kept for serial lines
        "serial.0.opt.databits=8\n"
        "network.lanInterface.0.address=10.0.0.1\n"
        "network.lanInterface.1.address=10.0.0.2\n"
        "network.lanInterface.0.netmask= 255\n"
        "network.wan.0.address=1.1.1.1\n"
        "# comment\n"
        "\n";

    ASSERT_EQ(load(1, text), 0);
    EXPECT_EQ(raw("Main_v1", "0", "UDP_PORT_BASE"), "5000");
    EXPECT_EQ(raw("EthTermServer", "0", "ETHPROT_TS_TCPCN_MAX"), "4");
    EXPECT_EQ(raw("G", "0", "EMPTY"), "<none>");
    EXPECT_EQ(raw("G", "0", "SPACED"), "12");
    EXPECT_EQ(raw("G", "0", "DOTS"), "10.1.2.3");
    EXPECT_EQ(raw("G", "0", "NOEQ"), "<none>");
    EXPECT_EQ(raw("G", "0", "LATER"), "9");
    EXPECT_EQ(raw("G", "0", "UPPER"), "<none>");
    EXPECT_EQ(raw("opt", "0", "baud_rate"), "9600");
    EXPECT_EQ(raw("opt", "0", "parity"), "");
    EXPECT_EQ(raw("opt", "0", "databits"), "<none>");
    EXPECT_EQ(raw("lanInterface", "0", "address"), "10.0.0.1");
    EXPECT_EQ(raw("lanInterface", "0", "netmask"), "<none>");
    EXPECT_EQ(raw("wan", "0", "address"), "<none>");
    EXPECT_EQ(store.count, 8);

    // Channel 0x11 is written "11" and keeps only its own line.
    CnfStore_C other;
    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/main.cnf").c_str());
    ASSERT_EQ(Cnf_load(other, 0x11, names), 0);
    other.SetGroup("EthTermServer");
    other.SetInstance("0");
    uint8_t cn = 0;
    EXPECT_EQ(Cnf_get_item(other, CNF_ID_ETHPROT_TS_TCPCN_MAX, &cn), 0);
    EXPECT_EQ(cn, 3);
    other.SetGroup("Main_v1");
    uint16_t base = 1;
    EXPECT_EQ(Cnf_get_item(other, CNF_ID_UDP_PORT_BASE, &base), -1);
    EXPECT_EQ(base, 1);
}

TEST_F(CnfStoreTest, LaterLineWinsAcrossFiles)
{
    ASSERT_EQ(load(2,
                   "kxsp.2.Kxsp2Main_v1.0.COM_MTU=100\n"
                   "kxsp.2.Kxsp2Main_v1.0.COM_MTU=200\n"
                   "kxsp.2.Kxsp2Main_v1.1.COM_MTU=300\n"
                   "kxsp.2.Kxsp2Main_v1.0.COM_IDLE_SIZE=5\n",
                   "kxsp.2.Kxsp2Main_v1.0.COM_MTU=400\n"
                   "kxsp.2.Other.0.COM_MTU=500\n",
                   true),
              0);
    EXPECT_EQ(store.count, 4);
    store.SetGroup("Kxsp2Main_v1");
    store.SetInstance("0");
    uint16_t mtu = 0;
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_COM_MTU, &mtu), 0);
    EXPECT_EQ(mtu, 400);
    store.SetInstance("1");
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_COM_MTU, &mtu), 0);
    EXPECT_EQ(mtu, 300);
    store.SetGroup("Other");
    store.SetInstance("0");
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_COM_MTU, &mtu), 0);
    EXPECT_EQ(mtu, 500);
}

// Every value type of the items the server reads comes back through Cnf_get_item at the
// width of its variable.
TEST_F(CnfStoreTest, TypedLookupsOfServerItems)
{
    ASSERT_EQ(load(17,
                   "kxsp.11.Main_v1.0.UDP_PORT_BASE=5000\n"
                   "kxsp.11.EthTermServer.0.ETHPROT_TCP_DCLOSE_MAX=5\n"
                   "kxsp.11.EthProtTable_v1.0.COM_PROT_TYPE=19\n"
                   "kxsp.11.EthProtTable_v1.0.ETHPROT_ENABLE=1\n"
                   "kxsp.11.EthProtTable_v1.0.ETHPROT_DSTIP=192.168.1.20\n"
                   "kxsp.11.EthProtTable_v1.0.ETHPROT_TIMEOUT=0x78\n"
                   "kxsp.11.ComP_RP570.0.COM_PROT_RP570_RB_NET_PERIOD=8190\n"
                   "kxsp.11.ComP_X.0.WV_THV_TEMP_MAX=-500\n"
                   "kxsp.11.ComP_X.0.STATION_NAME=abc\n"),
              0);
    struct Case { const char *group; uint16_t id; uint8_t width; uint32_t want; };
    Case cases[] = {
        {"Main_v1", CNF_ID_UDP_PORT_BASE, 2, 5000},
        {"EthTermServer", CNF_ID_ETHPROT_TCP_DCLOSE_MAX, 1, 5},   // no mask, no range
        {"EthProtTable_v1", CNF_ID_COM_PROT_TYPE_27, 1, 19},      // the scan ignores the list
        {"EthProtTable_v1", CNF_ID_ETHPROT_ENABLE, 2, 1},
        {"EthProtTable_v1", CNF_ID_ETHPROT_DSTIP, 4, 0xC0A80114},
        {"EthProtTable_v1", CNF_ID_ETHPROT_TIMEOUT, 2, 120},
        {"ComP_RP570", CNF_ID_COM_PROT_RP570_RB_NET_PERIOD, 4, 8190},
        {"ComP_X", CNF_ID_WV_THV_TEMP_MAX_105, 2, 0xFE0C},
    };
    store.SetInstance("0");
    for (auto &c : cases) {
        SCOPED_TRACE(c.id);
        store.SetGroup(c.group);
        uint8_t var[8];
        std::memset(var, 0xEE, sizeof var);
        ASSERT_EQ(Cnf_get_item(store, c.id, var + 2), 0);
        uint32_t got = c.width == 1 ? var[2] : c.width == 2 ? [&] { uint16_t v; std::memcpy(&v, var + 2, 2); return uint32_t(v); }()
                                                           : [&] { uint32_t v; std::memcpy(&v, var + 2, 4); return v; }();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(var[2 + c.width], 0xEE);
        uint32_t wide = 0;
        ASSERT_EQ(Cnf_get_value(store, c.id, &wide), 0);
        EXPECT_EQ(wide, c.id == CNF_ID_WV_THV_TEMP_MAX_105 ? static_cast<uint32_t>(-500) : c.want);
    }
    // A string item cannot be scanned: the variable is left, the lookup still finds it.
    store.SetGroup("ComP_X");
    char name[8] = "keep";
    KxLogCapture cap;
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_STATION_NAME, name), 0);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(cap.text, "NotImplemented.");
    // Ids without an item.
    EXPECT_EQ(Cnf_get_item(store, 7, name), -1);
    EXPECT_EQ(Cnf_get_item(store, 848, name), -1);
    EXPECT_EQ(Cnf_get_item(store, 5000, name), -1);
}

TEST_F(CnfStoreTest, RestartsWithLargerBufferAndKeepsEveryLine)
{
    // About 90 KB of kept lines: one restart (50000 -> 100000).
    std::string text;
    const int n = 1000;
    for (int i = 0; i < n; ++i)
        text += "kxsp.1.Big." + std::to_string(i) + ".COM_BREAK_LEN=" + std::to_string(1000 + i) +
                std::string(20, ' ') + "trailing text to make the line longer\n";
    ASSERT_GT(text.size(), 60000u);
    ASSERT_LT(text.size(), 95000u);
    kxCtx().verbApp = 4;
    KxLogCapture cap;
    ASSERT_EQ(load(1, text), 0);
    EXPECT_NE(cap.text.find("DBG: CNF buffer 50000 to small\n"), std::string::npos);
    EXPECT_NE(cap.text.find("DBG: No more place in cnf buffer.\n"), std::string::npos);
    EXPECT_NE(cap.text.find("DBG: CNF buffer allocated:100000\n"), std::string::npos);
    EXPECT_EQ(cap.text.find("DBG: CNF buffer 100000 to small"), std::string::npos);
    kxCtx().verbApp = 0;
    ASSERT_EQ(store.count, n);
    store.SetGroup("Big");
    for (int i : {0, 1, n / 2, n - 1}) {
        std::string inst = std::to_string(i);
        store.SetInstance(inst.c_str());
        uint16_t v = 0;
        ASSERT_EQ(Cnf_get_item(store, CNF_ID_COM_BREAK_LEN, &v), 0);
        EXPECT_EQ(v, 1000 + i);
    }
}

TEST_F(CnfStoreTest, OverlongLinesAreNeverKeptCutShort)
{
    // A 3000-character value is kept whole (the buffer holds it); a line longer than the
    // whole buffer is skipped whole and none of its pieces is read as a line of its own.
    std::string longValue(3000, '7');
    std::string hugeTail(60000, 'x');
    std::string text = "kxsp.1.G.0.A=1\n"
                       "kxsp.1.G.0.LONG=" + longValue + "\n"
                       "kxsp.1.G.0.HUGE=" + hugeTail.substr(0, 1500) + "kxsp.1.G.0.INNER=5" + hugeTail + "\n"
                       "kxsp.1.G.0.B=2\n";
    ASSERT_EQ(load(1, text), 0);
    EXPECT_EQ(raw("G", "0", "A"), "1");
    EXPECT_EQ(raw("G", "0", "LONG"), longValue);
    EXPECT_EQ(raw("G", "0", "HUGE"), "<none>");
    EXPECT_EQ(raw("G", "0", "INNER"), "<none>");
    EXPECT_EQ(raw("G", "0", "B"), "2");

    // Many long lines near the end of the first buffer: the load restarts instead of cutting.
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "kxsp.1.L." + std::to_string(i) + ".V=" + std::string(1400, 'a' + i % 26) + "\n";
    CnfStore_C s2;
    CnfFileNames_S names;
    names.Clear();
    root.write("/many.cnf", many);
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/many.cnf").c_str());
    ASSERT_EQ(Cnf_load(s2, 1, names), 0);
    ASSERT_EQ(s2.count, 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(s2.records[i].value.len, 1400u) << i;
}

// A long file loads in time linear in its length (it took minutes before), with the same
// winners as ever: the last line for a key, wherever it stands.
TEST_F(CnfStoreTest, LargeFileKeepsTheLastLineOfEachKey)
{
    const int n = 100000;
    std::string text;
    text.reserve(static_cast<size_t>(n) * 40);
    for (int i = 0; i < n; ++i) {
        int inst = i % 10 == 9 ? i - 9 : i;     // every tenth line overrides an earlier key
        text += "kxsp.1.Big." + std::to_string(inst) + ".COM_BREAK_LEN=" + std::to_string(i % 60000) + "\n";
    }
    ASSERT_LT(text.size(), static_cast<size_t>(KX_CNF_TEXT_MAX));
    ASSERT_EQ(load(1, text), 0);
    EXPECT_EQ(store.count, n - n / 10);
    store.SetGroup("Big");
    for (int inst : {0, 1, 8, 10, 4998, 50000, 99990, 99998}) {
        std::string name = std::to_string(inst);
        store.SetInstance(name.c_str());
        const int last = inst % 10 == 0 ? inst + 9 : inst;   // the last line naming it
        uint16_t v = 0;
        ASSERT_EQ(Cnf_get_item(store, CNF_ID_COM_BREAK_LEN, &v), 0) << inst;
        EXPECT_EQ(v, last % 60000) << inst;
    }
    store.SetInstance("9");
    EXPECT_EQ(raw("Big", "9", "COM_BREAK_LEN"), "<none>");
}

// More configuration text than any real file (a runaway file, or a device such as
// /dev/zero that never ends) is refused with an ERR line naming the file instead of hanging.
TEST_F(CnfStoreTest, TextBeyondTheLimitIsRefused)
{
    const std::string line = "# " + std::string(1021, 'c') + "\n";   // 1024 bytes, not kept
    const std::string atLimit = "kxsp.1.G.0.A=1\n";
    std::string full;
    for (uint32_t i = 0; i < KX_CNF_TEXT_MAX / 1024; ++i)
        full += line;
    full.replace(0, atLimit.size(), atLimit);   // exactly the limit, a kept line first

    struct Row {
        const char *what;
        std::string main, prot;
        bool withProt;
        int result;
        const char *named;                      // the file the ERR line names
    } rows[] = {
        {"exactly the limit", full, "", false, 0, nullptr},
        {"one byte more", full + "x", "", false, -1, "/main.cnf"},
        {"the limit counts both files", full, "kxsp.1.G.0.B=2\n", true, -1, "/prot.cnf"},
        {"one endless line", std::string(KX_CNF_TEXT_MAX + 10, 'z'), "", false, -1, "/main.cnf"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        KxLogCapture cap;
        EXPECT_EQ(load(1, r.main, r.prot, r.withProt), r.result);
        if (r.named) {
            EXPECT_EQ(cap.text, "ERR: Cnf file " + root.at(r.named) + ": more than 4194304 bytes of "
                                "configuration text, refused\n");
        } else {
            EXPECT_EQ(cap.text, "");
            EXPECT_EQ(raw("G", "0", "A"), "1");
        }
    }

    // A device that never ends.
    CnfFileNames_S names;
    names.Clear();
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "/dev/zero");
    KxLogCapture cap;
    EXPECT_EQ(Cnf_load(store, 1, names), -1);
    EXPECT_EQ(cap.text, "ERR: Cnf file /dev/zero: more than 4194304 bytes of configuration text, refused\n");
}

TEST_F(CnfStoreTest, MissingFilesAndNoNames)
{
    CnfFileNames_S names;
    names.Clear();
    EXPECT_EQ(Cnf_load(store, 1, names), -1);   // no name given

    kxCtx().verbApp = 4;
    KxLogCapture cap;
    std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/absent.cnf").c_str());
    root.write("/prot.cnf", "kxsp.1.G.0.A=1\n");
    std::snprintf(names.protCnf, sizeof names.protCnf, "%s", root.at("/prot.cnf").c_str());
    EXPECT_EQ(Cnf_load(store, 1, names), -1);
    EXPECT_NE(cap.text.find("DBG: " + root.at("/absent.cnf") + ":No such file or directory\n"), std::string::npos);
    EXPECT_EQ(store.count, 0);   // the protocol file is not read

    names.mainCnf[0] = 0;   // only a protocol file
    EXPECT_EQ(Cnf_load(store, 1, names), 0);
    EXPECT_EQ(store.count, 1);

    // The process-wide names record is what the one-argument load reads.
    kxCnfFileNames().Clear();
    EXPECT_EQ(Cnf_load(store, 1), -1);
}

TEST_F(CnfStoreTest, TracesMaskSecrets)
{
    ASSERT_EQ(load(1,
                   "kxsp.1.Radio.0.RADIO_ENCRYPT_PHRASE=topsecret\n"
                   "kxsp.1.Radio.0.RADIO_ENCRYPT_AES256_KEY=c0ffee42\n"
                   "kxsp.1.Snmp.0.SNMP_COMMUNITY_NAME=private\n"
                   "kxsp.1.Wifi.0.SVCWIFI_PASSPHRASE=wifipass\n"
                   "kxsp.1.Main_v1.0.UDP_PORT_BASE=5000\n"),
              0);
    kxCtx().verbApp = 5;
    KxLogCapture cap;
    ASSERT_EQ(load(1, root.read("/main.cnf")), 0);
    store.SetGroup("Radio");
    store.SetInstance("0");
    CnfToken_C k, v;
    k.Set("RADIO_ENCRYPT_PHRASE");
    EXPECT_EQ(Cnf_get_raw(store, &k, &v), 0);
    EXPECT_EQ(std::string(v.p, v.len), "topsecret");   // the value itself is intact
    store.SetGroup("Main_v1");
    uint16_t base = 0;
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_UDP_PORT_BASE, &base), 0);
    EXPECT_EQ(Cnf_get_item(store, CNF_ID_COM_MTU, &base), -1);

    for (const char *secret : {"topsecret", "c0ffee42", "private", "wifipass"})
        EXPECT_EQ(cap.text.find(secret), std::string::npos) << secret;
    EXPECT_NE(cap.text.find("TRACE: Print:5\n"), std::string::npos);
    EXPECT_NE(cap.text.find("Radio.0.RADIO_ENCRYPT_PHRASE=********\n"), std::string::npos);
    EXPECT_NE(cap.text.find("Reading:Radio.0.RADIO_ENCRYPT_PHRASE=********\n"), std::string::npos);
    EXPECT_NE(cap.text.find("Reading:Main_v1.0.UDP_PORT_BASE=5000\n"), std::string::npos);
    EXPECT_NE(cap.text.find("Not find:Main_v1.0.COM_MTU\n"), std::string::npos);
}

TEST(CnfToken, SetCompareAndCopyOut)
{
    CnfToken_C t;
    EXPECT_EQ(t.Set("abc.def=1"), 3u);
    EXPECT_TRUE(t.EqualsText("abc"));
    EXPECT_FALSE(t.EqualsText("abcd"));
    EXPECT_EQ(t.SetValue("1.2.3 x"), 5u);
    CnfToken_C u;
    u.Set("1.2.3");
    EXPECT_FALSE(u.Equals(t));
    u.SetValue("1.2.3\n");
    EXPECT_TRUE(u.Equals(t));

    char buf[6];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(t.CopyOut(buf, 6), 5);
    EXPECT_STREQ(buf, "1.2.3");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(t.CopyOut(buf, 5), -1);   // no room for the NUL: refused
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(t.CopyOut(buf, 0), -1);

    CnfStore_C s;
    EXPECT_STREQ(Cnf_error_text(s), "No error.");
    s.errorCode = 21;
    EXPECT_STREQ(Cnf_error_text(s), "Fction \"skip to item\" can be used only for group of items");
    s.errorCode = 99;
    EXPECT_STREQ(Cnf_error_text(s), "Unknown error.");
    EXPECT_EQ(Cnf_select_group(s, 0, 0x801B), 0);
}

} // namespace
