// Protocol address translation: translation tables and masking items read from cnf lines,
// then protocol addresses translated to an IP address and port, or refused.
#include "app_state.h"
#include "com_prot.h"
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_log.h"
#include "startup_cnf.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Packs four octets into a 32-bit value with a highest, for example IP(10,0,0,42) = 0x0A00002A.
constexpr uint32_t IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// Each test gets a temporary root for the cnf file. SetUp fixes the UDP port base at 50000, so
// standard port 3 is 50005 and port 4 is 50006. TearDown restores the defaults and the context.
class Translation : public ::testing::Test {
protected:
    TempRoot root;

    void SetUp() override
    {
        kxContextReset();
        App().cnf.udpPortBase = 50000;
    }
    void TearDown() override
    {
        Set_defaults();
        kxContextReset();
    }

    // Loads the lines (each behind "kxsp.1.") into the store and reads the tables.
    void read(const std::vector<std::string> &lines, CnfStore_C &store, ComProt_C &com)
    {
        std::string text;
        for (const std::string &l : lines)
            text += "kxsp.1." + l + "\n";
        root.write("/cnf/prot.cnf", text);
        CnfFileNames_S names;
        names.Clear();
        // snprintf cuts the path to the size of mainCnf and always ends it with a null.
        std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/cnf/prot.cnf").c_str());
        ASSERT_EQ(Cnf_load(store, 1, names), 0);
        com.ReadTable16(store);
    }
};

// Rows of the three tables.
std::vector<std::string> row(const std::string &table, int n, const std::vector<std::string> &items)
{
    // Prefixes each item with the table and row, for example row(MAN, 0, {"COMTT_ITACT=1"}) →
    // "ComTtPortMan_16.0.COMTT_ITACT=1".
    std::vector<std::string> out;
    for (const std::string &i : items)
        out.push_back(table + "." + std::to_string(n) + "." + i);
    return out;
}
// Takes a by value and appends b, so list + row(...) builds a new list and leaves both inputs
// unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string MAN = "ComTtPortMan_16", STD = "ComTtPortStd_16", INT = "ComTtInt_16";
// COM_PROT_ATM=1 selects the translation tables. The first three cases leave it out or set it to
// 0, and they get the mask method.
const std::vector<std::string> kTable = {"ComTtMasking.0.COM_PROT_ATM=1"};
// One interval row covering 100..109 (start 100, 10 addresses) from 192.168.1.100. With IP_INT=1
// the IP steps with the address, so 105 → 192.168.1.105. Standard port 3 gives 50005.
const std::vector<std::string> kInterval = row(INT, 0,
    {"COMTT_ITACT=1", "COMTT_DADDR_16=100", "COMTT_DADDR_INT=10", "COMTT_IPADDR=192.168.1.100", "COMTT_IP_INT=1",
     "COMTT_PORTSTD=3"});

} // namespace

TEST_F(Translation, AddressesToIpAndPortOrRefusal)
{
    struct Case {
        const char *name;
        std::vector<std::string> cnf;
        uint32_t addr;
        bool found;
        uint32_t ip;
        uint16_t port;
        std::string log;            // expected in the log
    } cases[] = {
        {"mask method, prefix 24",
         {"ComTtMasking.0.COM_PROT_ATM=0", "ComTtMasking.0.COM_PROT_MIPBASE=10.0.0.1",
          "ComTtMasking.0.COM_PROT_MIPMASK=24", "ComTtMasking.0.COM_PROT_MIPPORTSTD=3"},
         0x2A, true, IP(10, 0, 0, 42), 50005, ""},
        {"mask method, no mask item: the address itself",
         {"ComTtMasking.0.COM_PROT_MIPBASE=10.0.0.1"}, 42, true, IP(0, 0, 0, 42), 50005, ""},
        {"mask method, manual port", {"ComTtMasking.0.COM_PROT_MIPMASK=16", "ComTtMasking.0.COM_PROT_MIPPORTSTD=0",
                                      "ComTtMasking.0.COM_PROT_MIPPORT=4001"},
         0x0102, true, IP(10, 0, 1, 2), 4001, ""},
        {"manual-port row",
         kTable + row(MAN, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=7", "COMTT_IPADDR=192.168.5.5", "COMTT_PORTMAN=6000"}),
         7, true, IP(192, 168, 5, 5), 6000, ""},
        {"standard-port row (COM2)",
         kTable + row(STD, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=8", "COMTT_IPADDR=192.168.5.8", "COMTT_PORTSTD=4"}),
         8, true, IP(192, 168, 5, 8), 50006, ""},
        {"interval with IP_INT", kTable + kInterval, 105, true, IP(192, 168, 1, 105), 50005, ""},
        {"first address after the interval", kTable + kInterval, 110, false, 0, 0, ""},
        {"interval without IP_INT", kTable + kInterval + row(INT, 0, {"COMTT_IP_INT=0"}), 105, true,
         IP(192, 168, 1, 100), 50005, ""},
        {"interval with its own manual port",
         kTable + kInterval + row(INT, 0, {"COMTT_PORTSTD=0", "COMTT_PORTMAN=7000"}), 109, true,
         IP(192, 168, 1, 109), 7000, ""},
        {"manual row before interval row",
         kTable + kInterval +
             row(MAN, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=105", "COMTT_IPADDR=10.1.1.1", "COMTT_PORTMAN=6001"}),
         105, true, IP(10, 1, 1, 1), 6001, ""},
        {"a gap ends the table",
         kTable + row(MAN, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=1"}) + row(MAN, 1, {"COMTT_ITACT=1", "COMTT_DADDR_16=2"}) +
             row(MAN, 3, {"COMTT_ITACT=1", "COMTT_DADDR_16=4"}),
         4, false, 0, 0, ""},
        {"inactive rows are skipped, the next still read",
         kTable + row(MAN, 0, {"COMTT_ITACT=0", "COMTT_DADDR_16=1", "COMTT_IPADDR=1.1.1.1"}) +
             row(MAN, 1, {"COMTT_ITACT=1", "COMTT_DADDR_16=1", "COMTT_IPADDR=2.2.2.2", "COMTT_PORTMAN=9"}),
         1, true, IP(2, 2, 2, 2), 9, ""},
        {"interval passing 65535 ends there",
         kTable + row(INT, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=65530", "COMTT_DADDR_INT=10",
                               "COMTT_IPADDR=10.0.0.0", "COMTT_IP_INT=1", "COMTT_PORTSTD=3"}),
         65535, true, IP(10, 0, 0, 5), 50005,
         "ERR: Translation interval 65530 (10 addresses) passes address 65535; it ends there.\n"},
        {"empty table", kTable, 1, false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store and ComProt_C per case, so no table survives from the case before.
        CnfStore_C store;
        ComProt_C com;
        KxLogCapture cap;
        read(c.cnf, store, com);
        // Sentinels: a refused address must return -1 and write neither output.
        uint32_t ip = 0xDEADBEEF;
        uint16_t port = 0xBEEF;
        EXPECT_EQ(com.Translate(c.addr, &ip, &port), c.found ? 0 : -1);
        EXPECT_EQ(ip, c.found ? c.ip : 0xDEADBEEF);
        EXPECT_EQ(port, c.found ? c.port : 0xBEEF);
        // An empty expected log always matches. Only the 65535 case checks a line: 65530 + 10
        // would pass 65535, so the interval is cut there and 65535 is its sixth address, 10.0.0.5.
        EXPECT_TRUE(cap.text.find(c.log) != std::string::npos) << cap.text;
        // None of these tables stops the program.
        EXPECT_EQ(kxCtx().stopFlag, 0);
    }
}

// Standard port ids map to fixed ports. Id 0 is AtrmUdpPort, and the others are offsets from the
// port base: 3 → +5, 4 → +6, 5 → +16, 9 → +20, 10 → +26.
TEST_F(Translation, StandardPortsAndUnknownIds)
{
    ComProt_C com;
    com.AtrmUdpPort = 4444;
    const struct {
        uint8_t id;
        uint16_t port;
    } known[] = {{0, 4444}, {3, 50005}, {4, 50006}, {5, 50016}, {9, 50020}, {10, 50026}};
    for (const auto &k : known)
        EXPECT_EQ(com.StdPort(k.id), k.port) << int(k.id);
    App().cnf.udpPortBase = 65530;
    // Base 65530: id 3 gives 65535, and id 4 would give 65536, which wraps to 0.
    EXPECT_EQ(com.StdPort(3), 65535);
    EXPECT_EQ(com.StdPort(4), 0);       // sums are taken modulo 65536

    // Ids outside the known set return 0, raise the stop flag and log two errors. The flag is
    // cleared first so each id is seen to raise it on its own.
    for (uint8_t id : {1, 2, 11, 31}) {
        kxCtx().stopFlag = 0;
        KxLogCapture cap;
        EXPECT_EQ(com.StdPort(id), 0);
        EXPECT_EQ(kxCtx().stopFlag, 1);
        EXPECT_EQ(cap.text, "ERR: Cannot determine standard port " + std::to_string(id) +
                                " to send data. Try com1 or com2 instead.\nERR: Trying to terminate kxsp app!\n");
    }

    // A standard-port row with such an id stops the program while the table is read.
    kxCtx().stopFlag = 0;
    CnfStore_C store;
    ComProt_C table;
    // A standard-port row with id 1 stops the program while the table is read. The row still stays
    // in the table and translates with port 0.
    read(kTable + row(STD, 0, {"COMTT_ITACT=1", "COMTT_DADDR_16=8", "COMTT_PORTSTD=1"}), store, table);
    EXPECT_EQ(kxCtx().stopFlag, 1);
    uint32_t ip;
    uint16_t port;
    EXPECT_EQ(table.Translate(8, &ip, &port), 0);
    EXPECT_EQ(port, 0);
}

TEST_F(Translation, NinthRowGrowsTheTableAndPrintShowsIt)
{
    // Nine manual rows: address i+1 → 10.0.0.(i+1), all on port 6000.
    std::vector<std::string> lines = kTable;
    for (int i = 0; i < 9; ++i)
        lines = lines + row(MAN, i, {"COMTT_ITACT=1", "COMTT_DADDR_16=" + std::to_string(i + 1),
                                     "COMTT_IPADDR=10.0.0." + std::to_string(i + 1), "COMTT_PORTMAN=6000"});
    CnfStore_C store;
    ComProt_C com;
    read(lines, store, com);
    // Nine rows fill a table whose capacity is then 16.
    EXPECT_EQ(com.Count(), 9);
    EXPECT_EQ(com.Capacity(), 16);
    uint32_t ip;
    uint16_t port;
    ASSERT_EQ(com.Translate(9, &ip, &port), 0);
    EXPECT_EQ(ip, IP(10, 0, 0, 9));

    kxCtx().verbApp = 3;
    KxLogCapture cap;
    com.Print();
    EXPECT_TRUE(cap.text.find("INFO: KX_CNFIT_ComProtBcastGrp 0\nINFO: KX_CNFIT_ComProtAtrMethod 1\n") == 0)
        << cap.text;
    EXPECT_TRUE(cap.text.find("INFO: KX_CNFIT_ComProtAtrmUdpPort c350\nINFO: KX_CNFIT_ComProtAtrmIpMask 0\n") !=
                std::string::npos)
        << cap.text;
    EXPECT_TRUE(cap.text.find("INFO: Type:8030 ProtAddr:0009 ProtAddrEnd:0000 DestIpAddr:0A000009 "
                              "DestIpAddrInt:0000 DestPort:1770 StdPort:00\n") != std::string::npos)
        << cap.text;
    // At level 2 Print logs nothing.
    kxCtx().verbApp = 2;
    cap.clear();
    com.Print();
    EXPECT_EQ(cap.text, "");

    // FreeTable drops the rows and the entry array.
    com.FreeTable();
    EXPECT_EQ(com.Count(), 0);
    EXPECT_EQ(com.Entries(), nullptr);
}
