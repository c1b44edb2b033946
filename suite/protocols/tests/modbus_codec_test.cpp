// Modbus frame work without a channel: the CRC routines against catalogue values and the
// standard's tables, the header and conversions on byte vectors, round trips, boundary
// sizes and the table of detected sender forms on a fake clock; the bookkeeping of open
// requests (ids held on the network, answers by request order); the module kit's set-up
// block by role and its mismatch check.
#include "app_state.h"
#include "com_prot.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "modbus_codec.h"
#include "modbus_txn.h"
#include "module_kit.h"
#include "prot_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace kxsp;
using namespace kxsp::modbus;
using Bytes = std::vector<uint8_t>;

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kxDBufSetup(), 0); }
    void TearDown() override { EXPECT_EQ(kxDBufCount(), 0u) << "pool blocks left"; }

    static DBuf make(const Bytes &b)
    {
        DBuf d;
        d.Clear();
        if (b.empty())
            return d;
        EXPECT_NE(d.Alloc(static_cast<uint16_t>(b.size())), nullptr);
        if (d.data != nullptr && !b.empty())
            std::memcpy(d.data, b.data(), b.size());
        return d;
    }
    static Bytes bytes(const DBuf &d) { return Bytes(d.data, d.data + d.size); }
};

int64_t g_fakeNow = 0;
int64_t fakeClock() { return g_fakeNow; }

} // namespace

TEST(ModuleKitCrc, CatalogueCheckValues)
{
    static const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char *name;
        Crc16Params p;
        uint16_t value;
    } cases[] = {
        {"CRC-16/MODBUS", kCrc16Modbus, 0x4B37},
        {"CRC-16/DNP", kCrc16Dnp, 0xEA82},
        {"CRC-16/ARC", kCrc16Arc, 0xBB3D},
        // Unreflected members of the family, to keep the other branch honest.
        {"CRC-16/XMODEM", {0x1021, 0x0000, 0x0000, false}, 0x31C3},
        {"CRC-16/IBM-3740", {0x1021, 0xFFFF, 0x0000, false}, 0x29B1},
        {"CRC-16/GENIBUS", {0x1021, 0xFFFF, 0xFFFF, false}, 0xD64E},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Crc16(c.p, check, sizeof check), c.value) << c.name;
        // The table form gives the same register updates as the bitwise routine.
        auto t = Crc16Table(c.p);
        uint16_t crc = c.p.reflected ? Crc16Reflect(c.p.init) : c.p.init;
        for (uint8_t b : check)
            crc = c.p.reflected ? static_cast<uint16_t>((crc >> 8) ^ t[(crc ^ b) & 0xFF])
                                : static_cast<uint16_t>((crc << 8) ^ t[((crc >> 8) ^ b) & 0xFF]);
        EXPECT_EQ(static_cast<uint16_t>(crc ^ c.p.xorOut), c.value) << c.name << " (table)";
    }
    EXPECT_EQ(Crc16(kCrc16Modbus, check, 0), 0xFFFF);
}

TEST(ModbusCrc, TwoTableFormMatchesStandardTablesAndGenericRoutine)
{
    // First and last entries of the standard's tables.
    const uint8_t hiHead[] = {0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41};
    const uint8_t loHead[] = {0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2};
    const uint8_t hiTail[] = {0x01, 0xC0, 0x80, 0x41, 0x00, 0xC1, 0x81, 0x40};
    const uint8_t loTail[] = {0x82, 0x42, 0x43, 0x83, 0x41, 0x81, 0x80, 0x40};
    EXPECT_EQ(0, std::memcmp(CrcHiTable(), hiHead, 8));
    EXPECT_EQ(0, std::memcmp(CrcLoTable(), loHead, 8));
    EXPECT_EQ(0, std::memcmp(CrcHiTable() + 248, hiTail, 8));
    EXPECT_EQ(0, std::memcmp(CrcLoTable() + 248, loTail, 8));

    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(modbus::Crc16(check, sizeof check), 0x4B37);
    std::mt19937 rng(7);
    for (int n = 0; n < 300; n += 7) {
        Bytes b(n);
        for (auto &x : b)
            x = static_cast<uint8_t>(rng());
        EXPECT_EQ(modbus::Crc16(b.data(), static_cast<uint16_t>(n)), kxsp::Crc16(kCrc16Modbus, b.data(), n)) << n;
    }
}

TEST_F(PoolTest, FrameVectors)
{
    // RTU frames with the CRC their peers expect (low byte first).
    struct Rtu {
        Bytes frame;
        bool ok;
    } rtu[] = {
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, true},
        {{0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}, true},
        {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}, true},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84}, false},     // bytes swapped
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x84, 0x0A}, false},     // data changed
        {{0x01, 0x80, 0x00}, false},
        {{0x40, 0xBF, 0x00}, false},
        {{0x00, 0xFF, 0xFF}, false},        // 3 bytes: CRC over one byte
        {{0xFF, 0xFF}, false},              // too short to carry data and CRC
        {{}, false},
    };
    for (const Rtu &c : rtu) {
        DBuf d = make(c.frame);
        EXPECT_EQ(CrcOk(d), c.ok) << ::testing::PrintToString(c.frame);
        if (!c.frame.empty())
            d.Free();
    }
    {
        // A 3-byte frame whose CRC covers its single address byte.
        uint16_t crc = modbus::Crc16(reinterpret_cast<const uint8_t *>("\x07"), 1);
        DBuf d = make({0x07, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
        EXPECT_TRUE(CrcOk(d));
        d.Free();
    }

    // TCP request to RTU, in place.
    DBuf t = make({0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    MbapHeader h{};
    ASSERT_TRUE(ReadMbap(t, h));
    EXPECT_EQ(h.ti, 7);
    EXPECT_EQ(h.pi, 0);
    EXPECT_EQ(h.len, 6);
    ASSERT_TRUE(MbapConsistent(t, h));
    TcpToRtu(t);
    EXPECT_EQ(bytes(t), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    t.Free();

    // RTU answer to TCP with the request's identifiers.
    DBuf r = make({0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B});
    ASSERT_EQ(RtuToTcp(r, 0x0007, 0x0000), 0);
    EXPECT_EQ(bytes(r), (Bytes{0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x2A}));
    EXPECT_EQ(kxDBufCount(), 1u) << "the RTU buffer is given back";
    r.Free();

    // Identifiers are written big-endian whatever the host order.
    DBuf q = make({0x05, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00});
    ASSERT_EQ(RtuToTcp(q, 0xA1B2, 0xC3D4), 0);
    EXPECT_EQ(bytes(q), (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x06, 0x05, 0x06, 0x00, 0x01, 0x00, 0x03}));
    q.Free();
}

TEST_F(PoolTest, HeaderBoundaries)
{
    struct Case {
        Bytes frame;
        bool readable;
        bool consistent;
    } cases[] = {
        {{0x00, 0x01, 0x00, 0x00, 0x00}, false, false},                  // 5: no header
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, true, true},              // 6: empty ADU body
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x11}, true, true},        // 7
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x11, 0x03}, true, true},  // 8
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x11, 0x03}, true, false}, // length one too big
        {{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x11, 0x03}, true, false}, // one too small
        {{0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x11, 0x03}, true, false}, // high byte counts
    };
    for (const Case &c : cases) {
        DBuf d = make(c.frame);
        MbapHeader h{0xEEEE, 0xEEEE, 0xEEEE};
        EXPECT_EQ(ReadMbap(d, h), c.readable) << c.frame.size();
        if (!c.readable)
            EXPECT_EQ(h.ti, 0xEEEE) << "fields untouched";
        else
            EXPECT_EQ(MbapConsistent(d, h), c.consistent) << ::testing::PrintToString(c.frame);
        d.Free();
    }
}

TEST_F(PoolTest, RoundTripsKeepEveryByte)
{
    std::mt19937 rng(42);
    for (uint16_t n = 3; n <= 260; n++) {
        Bytes body(n - 2);
        for (auto &x : body)
            x = static_cast<uint8_t>(rng());
        uint16_t crc = modbus::Crc16(body.data(), static_cast<uint16_t>(body.size()));
        Bytes rtu = body;
        rtu.push_back(static_cast<uint8_t>(crc));
        rtu.push_back(static_cast<uint8_t>(crc >> 8));

        DBuf d = make(rtu);
        uint16_t ti = static_cast<uint16_t>(rng());
        uint16_t pi = static_cast<uint16_t>(rng());
        ASSERT_EQ(RtuToTcp(d, ti, pi), 0);
        ASSERT_EQ(d.size, n + 4);
        MbapHeader h{};
        ASSERT_TRUE(ReadMbap(d, h));
        EXPECT_EQ(h.ti, ti);
        EXPECT_EQ(h.pi, pi);
        ASSERT_TRUE(MbapConsistent(d, h)) << n;
        Bytes tcp = bytes(d);
        TcpToRtu(d);
        EXPECT_EQ(bytes(d), rtu) << n;
        EXPECT_TRUE(CrcOk(d));
        // And back again: the TCP form is reproduced byte for byte.
        ASSERT_EQ(RtuToTcp(d, ti, pi), 0);
        EXPECT_EQ(bytes(d), tcp) << n;
        d.Free();
    }
}

TEST_F(PoolTest, ConversionRefusalsLeaveTheFrame)
{
    // Too short to hold an address and a CRC.
    DBuf d = make({0x01, 0x02});
    uint8_t *before = d.data;
    EXPECT_EQ(RtuToTcp(d, 1, 0), -1);
    EXPECT_EQ(d.data, before);
    EXPECT_EQ(d.size, 2);
    d.Free();

    // No room in the pool for the larger buffer: the RTU frame stays with the caller.
    DBuf big;
    ASSERT_NE(big.Alloc(0xFFF0), nullptr);
    DBuf big2;
    ASSERT_NE(big2.Alloc(0xFF00), nullptr);
    DBuf f = make({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
    KxLogCapture cap;   // the pool reports the failed allocation
    std::vector<DBuf> filler;
    for (;;) {
        DBuf x;
        if (x.Alloc(64) == nullptr)
            break;
        filler.push_back(x);
    }
    before = f.data;
    EXPECT_EQ(RtuToTcp(f, 1, 0), -1);
    EXPECT_EQ(f.data, before);
    EXPECT_EQ(f.size, 8);
    EXPECT_TRUE(CrcOk(f));
    for (DBuf &x : filler)
        x.Free();
    f.Free();
    big.Free();
    big2.Free();
}

TEST(ModbusHeuristicTable, EightEntriesThenClockPicksTheVictim)
{
    kxClockInject(fakeClock);
    HeuristicTable t;
    t.Clear();
    EXPECT_EQ(t.Find(0x0A000001, 502), -1);

    for (uint8_t i = 0; i < 8; i++)
        t.Set(i % 2 ? HeuristicTable::KIND_TCP : HeuristicTable::KIND_RTU, 0x0A000001 + i, 5000);
    EXPECT_EQ(t.Count(), 8);
    for (uint8_t i = 0; i < 8; i++)
        EXPECT_EQ(t.Find(0x0A000001 + i, 5000), i % 2 ? 2 : 0);
    // Same address, other port: a different sender.
    EXPECT_EQ(t.Find(0x0A000001, 5001), -1);

    // A known sender changes its kind in place, whatever the clock says.
    g_fakeNow = 3;
    t.Set(HeuristicTable::KIND_TCP, 0x0A000001, 5000);
    EXPECT_EQ(t.Count(), 8);
    EXPECT_EQ(t.Find(0x0A000001, 5000), 2);
    EXPECT_EQ(t.At(0).ip, 0x0A000001u);

    // The ninth sender goes into the entry named by the low 3 bits of the clock.
    struct Case {
        int64_t now;
        uint8_t slot;
    } cases[] = {{0x1234560D, 5}, {8, 0}, {0x7FFFFFFFFFFFFFFF, 7}, {2, 2}};
    uint32_t ip = 0xC0A80001;
    for (const Case &c : cases) {
        g_fakeNow = c.now;
        uint32_t gone = t.At(c.slot).ip;
        uint16_t gonePort = t.At(c.slot).port;
        t.Set(HeuristicTable::KIND_RTU, ip, 7000);
        EXPECT_EQ(t.Count(), 8);
        EXPECT_EQ(t.At(c.slot).ip, ip);
        EXPECT_EQ(t.At(c.slot).port, 7000);
        EXPECT_EQ(t.Find(ip, 7000), 0);
        EXPECT_EQ(t.Find(gone, gonePort), -1);
        ip++;
    }
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Find(0xC0A80001, 7000), -1);
    kxClockInject(nullptr);
}

// The id table against a plain map through long runs of inserts and erases: dense runs of
// ids (a client counting), ids spread over the whole range, ids whose home slots coincide,
// growth from empty to thousands of ids and back. Every id is found exactly while it is held.
TEST(ModbusTiIndex, FindsExactlyTheHeldIdsThroughGrowthAndErasure)
{
    struct Case {
        const char *what;
        uint32_t held;      // ids held at most at once
        uint32_t range;     // ids drawn from 1..range
        uint32_t steps;
    } cases[] = {
        {"a few, dense", 16, 40, 20000},
        {"many, dense", 3000, 4000, 60000},
        {"many, whole range", 5000, 65535, 60000},
        {"nearly every id of a small range", 60, 64, 20000},
    };
    std::mt19937 rng(63);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiIndex ix;
        std::map<uint16_t, std::pair<TcpCon *, uint32_t>> want;      // holder, place
        auto con = [](uint32_t n) { return reinterpret_cast<TcpCon *>(static_cast<uintptr_t>(0x1000 + 8 * n)); };
        for (uint32_t step = 0; step < c.steps; ++step) {
            const uint16_t ti = static_cast<uint16_t>(1 + rng() % c.range);
            const bool add = want.size() < c.held && (want.empty() || rng() % 3 != 0);
            if (add && want.count(ti) == 0) {
                ASSERT_TRUE(ix.Reserve());
                // Every fifth request's connection has gone.
                TcpCon *const owner = step % 5 == 0 ? nullptr : con(step);
                ix.Insert(ti, owner, step);
                want[ti] = {owner, step};
            } else if (!add) {
                // Erase a held id, or one that is not held (nothing happens).
                auto it = want.lower_bound(ti);
                const uint16_t gone = it != want.end() && rng() % 4 != 0 ? it->first : ti;
                ix.Erase(gone);
                want.erase(gone);
            } else if (rng() % 7 == 0 && !want.empty()) {
                // A held id's connection goes.
                auto it = want.lower_bound(ti);
                if (it == want.end())
                    it = want.begin();
                ix.Rebind(it->first, nullptr);
                it->second.first = nullptr;
            }
            ASSERT_EQ(ix.Count(), want.size());
            if (step % 4999 == 0) {
                for (uint32_t t = 0; t <= 0xFFFF; ++t) {
                    auto it = want.find(static_cast<uint16_t>(t));
                    TcpCon *holder = con(1);
                    uint32_t seq = 1;
                    ASSERT_EQ(ix.Find(static_cast<uint16_t>(t), &holder, &seq), it != want.end()) << t;
                    if (it != want.end()) {
                        ASSERT_EQ(holder, it->second.first) << t;
                        ASSERT_EQ(seq, it->second.second) << t;
                    }
                }
            }
        }
        for (const auto &w : want) {
            TcpCon *holder = con(1);
            EXPECT_TRUE(ix.Find(w.first, &holder));
            EXPECT_EQ(holder, w.second.first);
        }
        ix.Clear();
        EXPECT_EQ(ix.Count(), 0u);
        for (const auto &w : want)
            EXPECT_FALSE(ix.Find(w.first));
    }
    // A table that was never used finds nothing, erases and rebinds nothing.
    TiIndex empty;
    EXPECT_FALSE(empty.Find(5));
    empty.Erase(5);
    empty.Rebind(5, nullptr);
    EXPECT_EQ(empty.Count(), 0u);
}

// The line reaches each request when it is done with every one before it: at the answer of
// one that got an answer in time, else at the end of its guard time; never before the request
// went out, never later than three guard times after. Times in ms; guard time 500 ms.
TEST(ModbusRequestLine, ReachesEachRequestWhenDoneWithEveryOneBefore)
{
    using L = RequestLine;
    struct Op {
        char op;        // 'w' a request went out at `at` (waiting), 'u' one nobody waits for,
                        // 'a' request `seq` answered at `at`, 'r' request `seq` given up
        uint32_t seq;
        int64_t at;
    };
    struct Case {
        const char *what;
        std::vector<Op> ops;
        std::vector<int64_t> ends;      // each request's `done` afterwards
        std::vector<uint8_t> states;
    } cases[] = {
        {"one at a time", {{'w', 0, 0}, {'w', 0, 1000}, {'w', 0, 2000}}, {500, 1500, 2500},
         {L::WAITING, L::WAITING, L::WAITING}},
        {"in a row", {{'w', 0, 0}, {'w', 0, 0}, {'w', 0, 100}}, {500, 1000, 1500}, {L::WAITING, L::WAITING, L::WAITING}},
        {"three at most before its own", {{'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'w', 0, 10}},
         {500, 1000, 1500, 2000, 2000, 2010}, {L::WAITING, L::WAITING, L::WAITING, L::WAITING, L::WAITING, L::WAITING}},
        {"an answer moves the rest up", {{'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'a', 0, 300}}, {300, 800, 1300},
         {L::ANSWERED, L::WAITING, L::WAITING}},
        {"an answer to a later one counts for those after it", {{'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'a', 1, 200}},
         {500, 200, 1000}, {L::WAITING, L::ANSWERED, L::WAITING}},
        {"... and so does a late answer to an earlier one",
         {{'w', 0, 0}, {'w', 0, 0}, {'w', 0, 0}, {'a', 1, 200}, {'a', 0, 450}}, {450, 200, 950},
         {L::ANSWERED, L::ANSWERED, L::WAITING}},
        {"an answer after its guard time changes nothing", {{'w', 0, 0}, {'w', 0, 0}, {'a', 0, 501}}, {500, 1000},
         {L::UNHELD, L::WAITING}},
        {"a request given up keeps its place", {{'w', 0, 0}, {'w', 0, 0}, {'r', 0, 0}, {'a', 0, 100}}, {500, 1000},
         {L::UNHELD, L::WAITING}},
        {"one nobody waits for takes its guard time", {{'u', 0, 0}, {'w', 0, 0}}, {500, 1000},
         {L::UNHELD, L::WAITING}},
        {"an answer given up no more", {{'w', 0, 0}, {'a', 0, 100}, {'r', 0, 0}, {'a', 0, 200}}, {100},
         {L::ANSWERED}},
    };
    TcpCon *const con = reinterpret_cast<TcpCon *>(static_cast<uintptr_t>(0x1000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RequestLine line;
        line.Reset(500000, 3);
        for (const Op &o : c.ops) {
            switch (o.op) {
            case 'w':
            case 'u':
                ASSERT_TRUE(line.Reserve());
                line.Add(o.at * 1000, o.op == 'w' ? L::WAITING : L::UNHELD, o.op == 'w' ? con : nullptr, 1, 1);
                break;
            case 'a':
                line.Answered(o.seq, con, o.at * 1000);
                break;
            default:
                line.Release(o.seq, con);
                break;
            }
        }
        ASSERT_EQ(line.Count(), c.ends.size());
        for (uint32_t i = 0; i < line.Count(); ++i) {
            EXPECT_EQ(line.At(i)->done, c.ends[i] * 1000) << i;
            EXPECT_EQ(line.At(i)->state, c.states[i]) << i;
        }
    }
}

// What the line is done with leaves its front: at once when nobody waits for it or it was
// answered, at the end of its guard time when somebody waits (and is handed back then); the
// requests behind it are reached as before. Places count on, also across growth.
TEST(ModbusRequestLine, ExpiresFromTheFrontAndGrows)
{
    using L = RequestLine;
    TcpCon *const con = reinterpret_cast<TcpCon *>(static_cast<uintptr_t>(0x1000));
    RequestLine line;
    line.Reset(500000, 3);
    auto add = [&](int64_t ms, L::State st, uint16_t ti) {
        EXPECT_TRUE(line.Reserve());
        return line.Add(ms * 1000, st, st == L::WAITING ? con : nullptr, ti, 1);
    };
    EXPECT_EQ(add(0, L::UNHELD, 1), 0u);
    EXPECT_EQ(add(0, L::WAITING, 2), 1u);
    EXPECT_EQ(add(0, L::ORPHAN, 3), 2u);
    EXPECT_EQ(add(0, L::WAITING, 4), 3u);
    line.Answered(3, nullptr, 100000);      // not held by nobody: no answer
    EXPECT_EQ(line.At(3)->state, L::WAITING);
    line.Answered(3, con, 100000);
    uint32_t seq = 0;
    L::Entry e{};
    EXPECT_FALSE(line.Expire(1000000, seq, e));     // the second ends at 1000 ms
    EXPECT_EQ(line.Front(), 1u);                    // the first went at once
    EXPECT_TRUE(line.Expire(1000001, seq, e));
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(e.netTi, 2);
    EXPECT_FALSE(line.Expire(1000001, seq, e));     // the third ends at 1500 ms
    EXPECT_TRUE(line.Expire(1500001, seq, e));
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(e.state, L::ORPHAN);
    EXPECT_FALSE(line.Expire(1500001, seq, e));     // the fourth was answered
    EXPECT_EQ(line.Count(), 0u);
    EXPECT_EQ(line.At(3), nullptr);
    // The next is reached when the line was done with all before: the third's end.
    EXPECT_EQ(add(1200, L::WAITING, 5), 4u);
    EXPECT_EQ(line.At(4)->done, 2000000);

    // Past the first storage: every place is found and keeps its times.
    for (uint32_t n = 0; n < 1000; ++n)
        add(5000 + n, L::UNHELD, static_cast<uint16_t>(n));
    ASSERT_EQ(line.Count(), 1001u);
    EXPECT_EQ(line.At(5)->netTi, 0);
    EXPECT_EQ(line.At(1004)->netTi, 999);
    EXPECT_EQ(line.At(1004)->done, (5000 + 999 + 1500 + 500) * 1000);
    EXPECT_EQ(line.At(1005), nullptr);
    line.Answered(4, con, 1300000);
    while (line.Expire(10000000, seq, e)) {
    }
    EXPECT_EQ(line.Count(), 0u);
    EXPECT_EQ(line.Front(), 1005u);

    // The storage ends at kMaxEntries places.
    RequestLine full;
    full.Reset(500000, 3);
    for (uint32_t n = 0; n < RequestLine::kMaxEntries; ++n) {
        ASSERT_TRUE(full.Reserve());
        full.Add(0, L::WAITING, nullptr, 1, 1);
    }
    EXPECT_FALSE(full.Reserve());
    EXPECT_TRUE(full.Expire(2000001, seq, e));
    EXPECT_TRUE(full.Reserve());
}

TEST(ModuleKitSetup, StandardBlockByRole)
{
    App().cnf.udpPortBase = 40000;
    EthCnf_S eth;
    eth.Reset();
    eth.sockType = 1;
    eth.ownSockPort = 4001;
    eth.sockTimeout = 77;
    eth.TcpCnMax = 9;
    eth.TcpDCloseMax = 3;
    struct Case {
        const char *name;
        ModuleRole role;
        uint8_t slaveDst, checkNetNo, checkSrcIp, checkSrcIpF, portStd;
        uint8_t outMode, wantNetNo, wantSrcIp;
        uint16_t port;
    } cases[] = {
        {"master", ModuleRole::Master, 0, 1, 1, 0, 3, 2, 1, 1, 40005},
        {"master, SlaveDst has no say", ModuleRole::Master, 1, 1, 0, 1, 4, 2, 1, 0, 40006},
        {"master without net numbers", ModuleRole::Master, 0, 0, 1, 0, 10, 2, 0, 1, 40026},
        {"slave answers the last sender", ModuleRole::Slave, 0, 1, 1, 0, 3, 1, 2, 0, 40005},
        {"slave with a fixed target", ModuleRole::Slave, 1, 1, 0, 1, 5, 0, 2, 1, 40016},
        {"slave without net numbers", ModuleRole::Slave, 1, 0, 1, 1, 0, 0, 0, 1, 50000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComProt_C cp;
        cp.SlaveDst = c.slaveDst;
        cp.CheckNetNo = c.checkNetNo;
        cp.CheckSrcIp = c.checkSrcIp;
        cp.CheckSrcIpF = c.checkSrcIpF;
        cp.AtrmPortStd = c.portStd;
        cp.AtrmIpBase = 0xC0A80101;
        cp.FrameFormat = 1;
        cp.GuardTimeout = 321;
        OpiSetup_S s;
        std::memset(&s, 0xAB, sizeof s);
        FillStandardSetup(s, cp, eth, c.role);
        EXPECT_EQ(s.InMode, 0);
        EXPECT_EQ(s.OutMode, c.outMode);
        EXPECT_EQ(s.CheckNetNo, c.wantNetNo);
        EXPECT_EQ(s.CheckSrcIp, c.wantSrcIp);
        EXPECT_EQ(s.DstIp, 0xC0A80101u);
        EXPECT_EQ(s.DstPort, c.port);
        EXPECT_EQ(s.FrameFormat, 1);
        EXPECT_EQ(s.GuardTimeout, 321);
        EXPECT_EQ(s.LocIp, 0u);
        EXPECT_EQ(s.IsUdp, 1);
        EXPECT_EQ(s.LocPort, 4001);
        EXPECT_EQ(s.TcpTimeout, 77);
        EXPECT_EQ(s.TcpMaxCN, 9);
        EXPECT_EQ(s.TcpDCloseMax, 3);
    }
    App().cnf.Reset();
}

TEST(ModuleKitSetup, BaseBlockLeavesDestinationOutputAndChecksToTheModule)
{
    EthCnf_S eth;
    eth.Reset();
    eth.sockType = 1;
    eth.ownSockPort = 4001;
    eth.sockTimeout = 77;
    eth.TcpCnMax = 9;
    eth.TcpDCloseMax = 3;
    ComProt_C cp;
    cp.SlaveDst = 1;
    cp.CheckNetNo = 1;
    cp.CheckSrcIp = 1;
    cp.CheckSrcIpF = 1;
    cp.AtrmPortStd = 1;         // no port: the base block never looks it up
    cp.AtrmIpBase = 0xC0A80101;
    cp.FrameFormat = 1;
    cp.GuardTimeout = 321;
    OpiSetup_S s;
    std::memset(&s, 0xAB, sizeof s);
    KxLogCapture cap;
    FillBaseSetup(s, cp, eth);
    EXPECT_EQ(cap.text, "");
    EXPECT_EQ(s.InMode, 0);
    EXPECT_EQ(s.OutMode, 0);
    EXPECT_EQ(s.CheckNetNo, 0);
    EXPECT_EQ(s.CheckSrcIp, 0);
    EXPECT_EQ(s.DstIp, 0u);
    EXPECT_EQ(s.DstPort, 0);
    EXPECT_EQ(s.FrameFormat, 1);
    EXPECT_EQ(s.GuardTimeout, 321);
    EXPECT_EQ(s.LocIp, 0u);
    EXPECT_EQ(s.IsUdp, 1);
    EXPECT_EQ(s.LocPort, 4001);
    EXPECT_EQ(s.TcpTimeout, 77);
    EXPECT_EQ(s.TcpMaxCN, 9);
    EXPECT_EQ(s.TcpDCloseMax, 3);
}

TEST(ModuleKitMismatch, RefusesAndDeletesForeignParameters)
{
    struct Case {
        uint16_t own;
        uint16_t id;
        int result;
        const char *log;
    } cases[] = {
        {4, 4, 0, ""},
        {4, 6, -1, "ERR: Protocol configuration mismatch (p:4 cnf:6).\n"},
        {6, 4, -1, "ERR: Protocol configuration mismatch (p:6 cnf:4).\n"},
    };
    for (const Case &c : cases) {
        Prot_Par_C *p = new Prot_Par_C();
        p->ProtTypeId = c.id;
        KxLogCapture cap;
        EXPECT_EQ(CheckParMismatch(c.own, p), c.result);
        EXPECT_EQ(cap.text, c.log);
        if (c.result == 0) {
            ASSERT_NE(p, nullptr);
            delete p;
        } else {
            EXPECT_EQ(p, nullptr) << "deleted and cleared";
        }
    }
    Prot_Par_C *none = nullptr;
    EXPECT_EQ(CheckParMismatch(4, none), -1);
}
