// The module kit's 8-bit checks and its three hexadecimal digit rules, which differ on
// purpose: each protocol's peers rely on its own.
#include "module_kit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace kxsp;

TEST(ModuleKit, SumAndXorOfBytes)
{
    const std::vector<uint8_t> none;
    EXPECT_EQ(Sum8(none.data(), 0), 0);
    EXPECT_EQ(Xor8(none.data(), 0), 0);
    const uint8_t comli[] = {0x31, 0x46, 0x30, 0x30, 0x30, 0x03};
    EXPECT_EQ(Xor8(comli, sizeof comli), 0x44);
    EXPECT_EQ(Sum8(comli, sizeof comli), 0x0A);     // 0x10A modulo 256
    std::vector<uint8_t> ff(257, 0xFF);
    EXPECT_EQ(Sum8(ff.data(), ff.size()), 0xFF);     // 257 * 255 wraps to 255
    EXPECT_EQ(Xor8(ff.data(), ff.size()), 0xFF);
}

TEST(ModuleKit, HexDigitRules)
{
    struct Case {
        uint8_t c;
        int lenient;    // COMLI/UNI
        int strict;     // C24
        int upper;      // CACTUS
    } cases[] = {
        {'0', 0, 0, 0},     {'9', 9, 9, 9},     {'A', 10, 10, 10},  {'F', 15, 15, 15},
        {'a', 10, 10, -1},  {'f', 15, 15, -1},
        // Outside the digits the lenient rule still gives a value; the others refuse.
        {'G', 16, -1, -1},  {'g', 16, -1, -1},  {'Z', 19, -1, -1},  {':', 10, -1, -1},
        {' ', 0, -1, -1},   {0x00, 0, -1, -1},  {0xFF, 24, -1, -1}, {'@', 9, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(HexDigitLenient(c.c), c.lenient);
        EXPECT_EQ(HexDigitStrict(c.c), c.strict);
        EXPECT_EQ(HexDigitUpper(c.c), c.upper);
    }
}
