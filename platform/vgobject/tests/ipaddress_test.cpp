/*
 * Table-driven checks of IpAddress: dotted address and net mask texts that are accepted or
 * refused, proof that a refusal leaves the earlier value in place, and the static mask helpers
 * maskOfLength and prefixLength.
 */
#include "vgobject/ipaddress.h"

#include <gtest/gtest.h>

TEST(IpAddress, AddressTexts)
{
    struct Case {
        const char *text;
        bool valid;
        uint32_t value;
    } cases[] = {
        {"192.168.1.2", true, 0xC0A80102u}, {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu}, {"010.1.1.1", true, 0x0A010101u},
        {"1.2.3", false, 0},                {"1.2.3.4.5", false, 0},
        {"1.2.3.256", false, 0},            {"1.2.3.4x", false, 0},
        {"1.2.3.4 ", false, 0},             {" 1.2.3.4", false, 0},
        {"1..3.4", false, 0},               {"1.2.3.0004", false, 0},
        {"", false, 0},                     {"-1.2.3.4", false, 0},
        {"a.b.c.d", false, 0},              {"1.2.3.", false, 0},
    };
    for (const Case &c : cases) {
        IpAddress a(0x01020304u);
        // Leading zeros are read as decimal, so "010" gives 0x0A; a fourth digit ("0004") is
        // refused, as is any blank around the text.
        EXPECT_EQ(c.valid ? 0 : -1, a.setAddress(c.text)) << c.text;
        EXPECT_EQ(c.valid ? c.value : 0x01020304u, a.getAddress()) << c.text;
    }
    IpAddress a;
    EXPECT_EQ(-1, a.setAddress(static_cast<const char *>(nullptr)));
    a.setAddress(0x0A000001u);
    EXPECT_STREQ("10.0.0.1", a.getAddressString().buffer());
}

TEST(IpAddress, NetMasks)
{
    struct Case {
        const char *text;
        int size; // -1: refused
    } cases[] = {
        {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},   {"128.0.0.0", 1},
        {"255.255.254.0", 23}, {"255.0.255.0", -1},     {"255.255.255.1", -1}, {"0.255.255.255", -1},
        {"255.255.255", -1},   {"255.255.255.256", -1},
    };
    for (const Case &c : cases) {
        IpAddress a;
        // The mask is preset to /16, so each refused text must leave the size at 16.
        ASSERT_EQ(0, a.setNetMask(0xFFFF0000u));
        EXPECT_EQ(c.size >= 0 ? 0 : -1, a.setNetMask(c.text)) << c.text;
        EXPECT_EQ(c.size >= 0 ? c.size : 16, a.getNetMaskSize()) << c.text;
        if (c.size >= 0) {
            // An accepted mask prints back as the same text.
            EXPECT_STREQ(c.text, a.getNetMaskString().buffer());
        }
    }
    IpAddress b;
    EXPECT_EQ(-1, b.setNetMask(0xFF00FF00u));
    // Lengths above 32 give all ones.
    EXPECT_EQ(0xFFFFFFFFu, IpAddress::maskOfLength(40));
    EXPECT_EQ(0u, IpAddress::maskOfLength(0));
    EXPECT_EQ(0xFFFFFF00u, IpAddress::maskOfLength(24));
    // prefixLength counts only the leading run of ones, even for a mask that setNetMask refuses.
    EXPECT_EQ(8, IpAddress::prefixLength(0xFF00FF00u)); // leading one bits only
}
