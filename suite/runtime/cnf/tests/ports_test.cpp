// Service ports file reader, lookups and the terminal application list.
#include "kx_context.h"
#include "kx_log.h"
#include "kx_path.h"
#include "kx_ports.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Comparable copy of one list node, so a whole list can be checked with one EXPECT_EQ.
struct Entry {
    std::string name;
    uint16_t port;
    uint32_t kind;
    bool operator==(const Entry &o) const { return name == o.name && port == o.port && kind == o.kind; }
};

// Walks the next links from the head; a null head gives an empty vector.
std::vector<Entry> entries(const PortEntry_S *l)
{
    std::vector<Entry> v;
    for (; l; l = l->next)
        v.push_back({l->name, l->port, l->kind});
    return v;
}

class PortsTest : public ::testing::Test {
protected:
    // The shared context is reset before and after each test so settings such as verbApp do not
    // carry over.
    void SetUp() override { kxContextReset(); }
    void TearDown() override { kxContextReset(); }
    // Writes the text as the services file under the temporary root, then reads it back from the
    // path that kxPath resolves.
    int read(const std::string &text, PortEntry_S **list)
    {
        root.write(KX_PORTS_SERVICES_FILE, text);
        return Read_ports_file(kxPath(KX_PORTS_SERVICES_FILE).c_str(), list);
    }
    TempRoot root;
};

TEST_F(PortsTest, ListRunsInReverseFileOrder)
{
    // A non-null marker shows that Read_ports_file overwrites the list pointer.
    PortEntry_S *l = reinterpret_cast<PortEntry_S *>(1);
    ASSERT_EQ(read("\n  kxadm 50001 udp\n"
                   "kxlp\t50002 tcp trailing words ignored\n"
                   "\n"
                   "kxmon 50003 sctp\n"
                   "kxadm 50004 tcp\n"
                   "kxsp1 50005 udp\n"
                   "kxsp1 50006 udp\n"
                   "longkind 1 udpudpudpudpudpudp more\n",
                   &l),
              0);
    // The head is the last line of the file. Blank lines, leading spaces or tabs and extra words
    // are tolerated; an unknown or overlong kind word gives KX_PORT_OTHER.
    std::vector<Entry> want = {
        {"longkind", 1, KX_PORT_OTHER}, {"kxsp1", 50006, KX_PORT_UDP}, {"kxsp1", 50005, KX_PORT_UDP},
        {"kxadm", 50004, KX_PORT_TCP}, {"kxmon", 50003, KX_PORT_OTHER}, {"kxlp", 50002, KX_PORT_TCP},
        {"kxadm", 50001, KX_PORT_UDP},
    };
    EXPECT_EQ(entries(l), want);

    // Same name, two kinds; and the later of two udp lines wins.
    EXPECT_EQ(Find_port(l, "kxadm", KX_PORT_UDP)->port, 50001);
    EXPECT_EQ(Find_port(l, "kxadm", KX_PORT_TCP)->port, 50004);
    EXPECT_EQ(Find_port(l, "kxsp1", KX_PORT_UDP)->port, 50006);
    EXPECT_EQ(Find_port(l, "kxsp", KX_PORT_UDP), nullptr);
    EXPECT_EQ(Find_port(l, "kxmon", KX_PORT_UDP), nullptr);
    // Find_port_by_name ignores kind, so the tcp entry 50004 is found first because it sits ahead
    // of 50001 in the list.
    EXPECT_EQ(Find_port_by_name(l, "kxadm")->port, 50004);

    uint16_t port = 7;
    EXPECT_EQ(Parse_ports(l, "kxlp", KX_PORT_TCP, &port), 0);
    EXPECT_EQ(port, 50002);
    kxCtx().verbApp = 3;
    KxLogCapture cap;
    // On a miss the port is set to 0 and -1 is returned; the not-found line is logged at verbApp 3
    // but not at 2.
    EXPECT_EQ(Parse_ports(l, "kxnone", KX_PORT_UDP, &port), -1);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(cap.text, "INFO: Parse ports: port for \"kxnone\" not found\n");
    kxCtx().verbApp = 2;
    cap.clear();
    EXPECT_EQ(Parse_ports(l, "kxnone", KX_PORT_UDP, &port), -1);
    EXPECT_EQ(cap.text, "");
    Free_ports_list(l);
}

// A port number is read wider than 16 bits: one outside 1..65535 never wraps into another
// port but is kept as 0, which no user takes for a port.
TEST_F(PortsTest, PortsOutsideTheRangeAreKeptAsZero)
{
    PortEntry_S *l = nullptr;
    ASSERT_EQ(read("a 65535 udp\nb 65536 udp\nc 70003 udp\nd 0 udp\ne -1 udp\nf 1 udp\n"
                   "g 99999999999999999999 udp\n", &l),
              0);
    // Each out-of-range value, including the 20-digit one, is stored as 0, and its line still
    // counts.
    std::vector<Entry> want = {
        {"g", 0, KX_PORT_UDP}, {"f", 1, KX_PORT_UDP}, {"e", 0, KX_PORT_UDP}, {"d", 0, KX_PORT_UDP},
        {"c", 0, KX_PORT_UDP}, {"b", 0, KX_PORT_UDP}, {"a", 65535, KX_PORT_UDP},
    };
    EXPECT_EQ(entries(l), want);
    Free_ports_list(l);
}

TEST_F(PortsTest, ErrorsLeaveAnEmptyList)
{
    struct Case { const char *text; int32_t rc; };
    // Any bad line, a "#" line included, fails the whole read with -3; a missing final newline, an
    // empty file and blank-only lines all succeed.
    Case cases[] = {
        {"kxadm 50001 udp\n# comment line\nkxlp 50002 udp\n", -3},
        {"kxadm 50001 udp\nkxlp notaport udp\n", -3},
        {"kxadm 50001 udp\nkxlp 50002\n", -3},          // a cut last line
        {"kxadm 50001 udp\nkxlp 50002 udp", 0},         // no line end at the end of the file
        {"", 0},
        {"\n\n   \n", 0},
    };
    for (auto &c : cases) {
        PortEntry_S *l = reinterpret_cast<PortEntry_S *>(1);
        EXPECT_EQ(read(c.text, &l), c.rc) << c.text;
        if (c.rc != 0) {
            EXPECT_EQ(l, nullptr) << c.text;
        }
        // Free_ports_list is also called on the null list left by a failed read.
        Free_ports_list(l);
    }
    PortEntry_S *l = reinterpret_cast<PortEntry_S *>(1);
    // A path that cannot be opened gives -1 and a directory gives -4; both leave the list null.
    EXPECT_EQ(Read_ports_file(root.at("/no/such/file").c_str(), &l), -1);
    EXPECT_EQ(l, nullptr);
    // A directory opens but cannot be read.
    root.mkdirs("/dir");
    EXPECT_EQ(Read_ports_file(root.at("/dir").c_str(), &l), -4);
    EXPECT_EQ(l, nullptr);
}

TEST(TermApps, DynamicToStaticList)
{
    kxContextReset();
    UtSvc_TermApps_C apps;
    EXPECT_EQ(apps.ConvertListDynToStat(), 0);   // nothing to convert
    EXPECT_EQ(apps.statList, nullptr);
    // Each id and name goes on the dynamic list, newest at the head; a name longer than 15
    // characters is cut.
    EXPECT_EQ(apps.DynListEatItem(12, "ADM"), 0);
    EXPECT_EQ(apps.DynListEatItem(10, "RF"), 0);
    EXPECT_EQ(apps.DynListEatItem(14, "A-NAME-OF-20-CHARS!!"), 0);
    EXPECT_STREQ(apps.dynList->name, "A-NAME-OF-20-CH");   // 15 characters and a NUL
    // minId starts at 0 and ids 10..14 do not raise it; maxId follows the largest id.
    EXPECT_EQ(apps.minId, 0);   // the range starts at 0/0
    EXPECT_EQ(apps.maxId, 14);
    // Converts to an array indexed by id from 0 to maxId and releases the dynamic list.
    ASSERT_EQ(apps.ConvertListDynToStat(), 0);
    EXPECT_EQ(apps.dynList, nullptr);
    EXPECT_STREQ(apps.NameOf(12), "ADM");
    EXPECT_STREQ(apps.NameOf(10), "RF");
    // An id inside the range with no entry has id 0 and the name "UNKNOWN"; an id past maxId gives
    // nullptr.
    EXPECT_STREQ(apps.NameOf(11), "UNKNOWN");
    EXPECT_EQ(apps.statList[11].id, 0);
    EXPECT_EQ(apps.statList[12].id, 12);
    EXPECT_EQ(apps.NameOf(15), nullptr);

    kxCtx().verbApp = 5;
    KxLogCapture cap;
    // Cleanup releases the static list and logs a trace line at verbApp 5.
    EXPECT_EQ(apps.Cleanup(), 0);
    EXPECT_EQ(cap.text, "TRACE: Cleanup UtSvc_TermApps_C\n");
    EXPECT_EQ(apps.statList, nullptr);
    kxContextReset();

    uint16_t counter = 0;
    // The allocation-failure counter pointer can be set and read back, and setting null replaces
    // it.
    kxSetAllocFailCounter(&counter);
    EXPECT_EQ(kxAllocFailCounter(), &counter);
    kxSetAllocFailCounter(nullptr);
    EXPECT_NE(kxAllocFailCounter(), &counter);
}

} // namespace
