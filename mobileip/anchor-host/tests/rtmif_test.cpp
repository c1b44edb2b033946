// The route cache: fixture tables printed by little- and big-endian kernels, and the
// network namespace's real table.
#include "anchorhost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const char *HEADING = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

FILE *table(const std::string &text)
{
    FILE *f = tmpfile();
    fputs(text.c_str(), f);
    rewind(f);
    return f;
}

} // namespace

TEST(AnchorHostRtmIf, BothByteOrders)
{
    // 10.9.8.0/24 via 10.1.0.2 and 10.9.0.0/16 via 10.1.0.3 on mip0; other lines are
    // skipped: another interface, no gateway.
    struct Form {
        bool littleEndian;
        std::string lines;
    } forms[] = {
        {true, std::string(HEADING) +
                   "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                   "mip0\t0000010A\t00000000\t0001\t0\t0\t6\t00FFFFFF\t0\t0\t0\n"
                   "mip0\t0000090A\t0300010A\t0003\t0\t0\t6\t0000FFFF\t0\t0\t0\n"
                   "mip0\t0008090A\t0200010A\t0003\t0\t0\t6\t00ffffff\t0\t0\t0\n"},
        {false, std::string(HEADING) +
                    "eth0\t00000000\tC0A80001\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                    "mip0\t0A010000\t00000000\t0001\t0\t0\t6\tFFFFFF00\t0\t0\t0\n"
                    "mip0\t0A090000\t0A010003\t0003\t0\t0\t6\tFFFF0000\t0\t0\t0\n"
                    "mip0\t0A090800\t0A010002\t0003\t0\t0\t6\tFFFFFF00\t0\t0\t0\n"},
    };
    for (const Form &form : forms) {
        AnchorHostRtmIf rt("mip0");
        FILE *f = table(form.lines);
        ASSERT_TRUE(rt.loadFrom(f, form.littleEndian));
        fclose(f);
        ASSERT_EQ(2u, rt.getCount());
        EXPECT_EQ(0x0A090800u, rt.getRoute(0).destination); // longest prefix first
        EXPECT_EQ(24u, rt.getRoute(0).prefixLength);
        EXPECT_EQ(0xFFFFFF00u, rt.getRoute(0).mask);
        EXPECT_EQ(0x0A010002u, rt.getRoute(0).gateway);
        EXPECT_EQ(16u, rt.getRoute(1).prefixLength);
        EXPECT_EQ(0x0A010002u, rt.findGateway(0x0A090805u));
        EXPECT_EQ(0x0A010003u, rt.findGateway(0x0A090905u));
        EXPECT_EQ(0u, rt.findGateway(0x0A010005u)); // the tunnel network has no gateway
        EXPECT_EQ(0u, rt.findGateway(0x08080808u));
    }
}

TEST(AnchorHostRtmIf, BrokenTables)
{
    AnchorHostRtmIf rt("mip0");
    FILE *f = table("");
    EXPECT_FALSE(rt.loadFrom(f, true)); // no heading
    fclose(f);
    f = table(std::string(HEADING) + "mip0\t0000090A\t0300010A\t0003\n"); // ends before the mask
    EXPECT_FALSE(rt.loadFrom(f, true));
    fclose(f);
    // Many routes: the array grows past its first ten records.
    std::string many = HEADING;
    for (int i = 0; i < 25; ++i) {
        char line[128];
        snprintf(line, sizeof line, "mip0\t%08X\t0200010A\t0003\t0\t0\t6\t00FFFFFF\t0\t0\t0\n", (i << 16) | 0x0A);
        many += line;
    }
    // A line far longer than 200 characters does not break the table.
    many += "eth1\t" + std::string(400, 'F') + "\n";
    f = table(many);
    ASSERT_TRUE(rt.loadFrom(f, true));
    fclose(f);
    EXPECT_EQ(25u, rt.getCount());
    EXPECT_EQ(0x0A010002u, rt.findGateway(0x0A001801u));
}

TEST(AnchorHostRtmIf, RealTableOfThisMachine)
{
    // Whatever the machine's routes are, the real file loads (no mip0 routes here).
    AnchorHostRtmIf rt("mip0");
    EXPECT_TRUE(rt.load());
}
