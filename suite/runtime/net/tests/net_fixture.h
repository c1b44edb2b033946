// Common fixture of the net area's tests: a fresh context and buffer pool per test, the
// log captured, and a check that no pool block is left behind.
#pragma once
#include "kx_context.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxContextReset();
        ASSERT_EQ(kxDBufSetup(), 0);
        log.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(kxDBufCount(), 0) << "pool blocks left behind";
        kxDBufCleanup(0);
        kxContextReset();
    }

    // Offset of a position inside the packet's block (-1 for null).
    static long at(const Packet_C &p, const uint8_t *q) { return q == nullptr ? -1 : static_cast<long>(q - p.data); }

    // A heap packet holding bytes behind a preheader, with spare room behind them.
    static Packet_C *packetWith(const std::vector<uint8_t> &bytes, uint16_t preheader = 8, uint16_t spare = 0,
                                int32_t dType = DTYPE_DATA_ONLY)
    {
        auto *p = new Packet_C(static_cast<uint32_t>(bytes.size()) + spare, preheader, dType, FTYPE_NONE);
        if (!bytes.empty())
            std::memcpy(p->frameStart, bytes.data(), bytes.size());
        return p;
    }

    KxLogCapture log;
};

// Hex text to bytes ("0a1B" -> {0x0a, 0x1b}); blanks are skipped.
inline std::vector<uint8_t> hexBytes(const std::string &hex)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> frameBytes(const Packet_C &p)
{
    int32_t n = p.FrameLen();
    if (n < 0)
        return {};
    return std::vector<uint8_t>(p.frameStart, p.frameStart + n);
}
