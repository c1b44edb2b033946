// The modem factory over board trees, with a recording class table.
#include "driver_support.h"
#include "fifo_wait.h"

#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> g_made; // "<class> <type text>"
bool g_openWorks = true;
ScriptedTransport g_transport;

class Recorded : public TestDriver {
public:
    Recorded() : TestDriver(&g_transport) {}
    bool open(WwanInterfaceObserver *o, const String &path, int slot) override
    {
        WwanInterfaceHayes::open(o, path, slot);
        return g_openWorks;
    }
};

template <int N>
WwanInterfaceHayes *make(const String &type)
{
    static const char *const kNames[] = {"me909", "em770", "mc509", "option", "sierra",
                                         "cellient"};
    g_made.push_back(std::string(kNames[N]) + " " + type.std());
    return new Recorded();
}

const WwanModelEntry kTable[] = {
    {"me909", make<0>}, {"mu609", make<0>}, {"em770", make<1>}, {"em820", make<1>},
    {"mc509", make<2>}, {"gtm", make<3>},   {"mc", make<4>},    {"mpn", make<5>},
};
const int kCount = sizeof kTable / sizeof kTable[0];

} // namespace

TEST(ModemFactory, TypeTextsToDrivers)
{
    struct Case {
        const char *type;      // nullptr: no type file
        const char *operModes; // nullptr: no operModes file
        const char *made;      // "" : no driver
    } cases[] = {
        {"mc509\n", "PPP\n", "mc509 mc509\n"},
        {"mc7710\n", "PPP,DIRECTIP\n", "sierra mc7710\n"},
        {"mu609\n", nullptr, "me909 mu609\n"},
        {"me909s-120\n", "PPP\n", "me909 me909s-120\n"},
        {"em820w\n", "PPP\n", "em770 em820w\n"},
        {"gtm661w\n", "PPP\n", "option gtm661w\n"},
        {"mpn200\n", "PPP\n", "cellient mpn200\n"},
        {"mc7304\n", "PPP,QMI\n", ""},
        {"xyz100\n", "PPP\n", ""},
        {"", "PPP\n", ""},
        {nullptr, "PPP\n", ""},
        // At most 19 characters of the type are read: the newline no longer fits.
        {"mc7710-abcdefghijklmnopqrstuvw\n", nullptr, "sierra mc7710-abcdefghijkl"},
    };
    int slot = 0;
    for (const Case &c : cases) {
        vgfix::BoardRoot root;
        std::string dir = "wwan" + std::to_string(slot);
        if (c.type != nullptr)
            root.write("/proc/sysinfo/" + dir + "/type", c.type);
        if (c.operModes != nullptr)
            root.write("/proc/sysinfo/" + dir + "/operModes", c.operModes);
        g_made.clear();
        RecordingObserver o;
        WwanInterface *w = createWwanInterface(slot, &o, "/var/run/modemd0/server", kTable, kCount);
        if (*c.made == '\0') {
            EXPECT_EQ(nullptr, w) << (c.type ? c.type : "(none)");
            EXPECT_TRUE(g_made.empty());
        } else {
            ASSERT_NE(nullptr, w) << c.type;
            ASSERT_EQ(1u, g_made.size());
            EXPECT_EQ(c.made, g_made[0]);
            EXPECT_EQ(&o, w->observer());
            EXPECT_EQ(slot, static_cast<WwanInterfaceHayes *>(w)->slot());
        }
        delete w;
        slot = (slot + 1) % 3;
    }
}

// The board's description of a slot is read as every settings file is: its type or its
// operating modes as a FIFO, or as a link to /proc/kmsg (regular to fstat, its read waits
// for the next kernel message), hold nothing up and are files that cannot be read, as
// missing ones: no type gives no driver, no modes a driver by the type.
TEST(ModemFactory, ABoardFileThatCannotBeReadIsNeverWaitedOn)
{
    const struct {
        const char *name;
        const char *file;
        bool kmsg;        // a link to /proc/kmsg, else a FIFO
        const char *made; // "" : no driver
    } cases[] = {
        {"type as a FIFO", "type", false, ""},
        {"type as a link to /proc/kmsg", "type", true, ""},
        {"operating modes as a FIFO", "operModes", false, "sierra mc7710\n"},
        {"operating modes as a link to /proc/kmsg", "operModes", true, "sierra mc7710\n"},
    };
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        vgfix::BoardRoot root("sysinfo wwan0/type = mc7710\nsysinfo wwan0/operModes = PPP,QMI");
        const std::string path = root.waitingFile(std::string("/proc/sysinfo/wwan0/") + c.file, c.kmsg);
        g_made.clear();
        RecordingObserver o;
        bool waited = false;
        WwanInterface *w = callPast(c.kmsg, path, [&] {
            return createWwanInterface(0, &o, "/var/run/modemd0/server", kTable, kCount);
        }, waited);
        EXPECT_FALSE(waited);
        if (*c.made == '\0') {
            EXPECT_EQ(nullptr, w);
            EXPECT_TRUE(g_made.empty());
        } else {
            EXPECT_NE(nullptr, w);
            EXPECT_EQ(std::vector<std::string>{c.made}, g_made);
        }
        delete w;
    }
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

TEST(ModemFactory, AFailedOpenOrAMissingClassGivesNoDriver)
{
    vgfix::BoardRoot root;
    root.write("/proc/sysinfo/wwan1/type", "mc7710\n");
    RecordingObserver o;
    g_openWorks = false;
    EXPECT_EQ(nullptr, createWwanInterface(1, &o, "", kTable, kCount));
    g_openWorks = true;
    // A null maker makes no driver, and "mc509"
    // never falls through to the "mc" entry.
    int n = 0;
    WwanModelEntry *table = wwanModelTable(&n);
    ASSERT_EQ(8, n);
    EXPECT_STREQ("mc509", table[4].prefix);
    EXPECT_STREQ("mc", table[6].prefix);
    root.write("/proc/sysinfo/wwan1/type", "mc509\n");
    WwanModelEntry copy[8];
    for (int i = 0; i < n; ++i)
        copy[i] = {table[i].prefix, i == 6 ? make<4> : nullptr};
    g_made.clear();
    EXPECT_EQ(nullptr, createWwanInterface(1, &o, "", copy, n));
    EXPECT_TRUE(g_made.empty());
}

TEST(ModemFactory, NamesOfTheCodes)
{
    EXPECT_STREQ("unknown", registrationStateName(0));
    EXPECT_STREQ("registeredRoaming", registrationStateName(6));
    EXPECT_STREQ("unknown", registrationStateName(7));
    EXPECT_STREQ("hspa+", serviceTypeName(8));
    EXPECT_STREQ("cdma", serviceTypeName(10));
    EXPECT_STREQ("unknown", serviceTypeName(11));
    EXPECT_STREQ("gsmOnly", requestedServiceTypeName(0));
    EXPECT_STREQ("lteFirst", requestedServiceTypeName(7));
    EXPECT_STREQ("unknown", requestedServiceTypeName(-1));
}
