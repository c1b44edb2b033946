// The PROFIBUS module through the module fixture: the walk over a frame's telegrams, the
// master's validation and addresses, the slave's pass-through, the newest of a backlog, no
// reassembly, a failed allocation mid-split and the network side. Every test gives the pool
// back.
#include "module_fixture.h"

#include "kx_dbuf.h"
#include "prot_profibus.h"

using namespace kxsp;

namespace {

// A valid SD1 telegram: the FCS 0x4C is the byte sum of DA, SA and FC (0x02 + 0x01 + 0x49),
// followed by the end byte 0x16.
const Bytes SD1 = {0x10, 0x02, 0x01, 0x49, 0x4C, 0x16};
// A valid SD2 telegram: LE and LEr are both 5, and the FCS 0xF1 is the sum of the five data bytes
// (0x82 + 0x01 + 0x6D + 0x00 + 0x01).
const Bytes SD2 = {0x68, 0x05, 0x05, 0x68, 0x82, 0x01, 0x6D, 0x00, 0x01, 0xF1, 0x16};
const Bytes SD4 = {0xDC, 0x05, 0x02};
const Bytes SC = {0xE5};

// Builds an SD1 telegram to any destination with a matching FCS, wrapped modulo 256; for example,
// da 0x85 gives 0x85 + 0x4A = 0xCF.
Bytes sd1(uint8_t da)
{
    Bytes f = {0x10, da, 0x01, 0x49, 0, 0x16};
    f[4] = static_cast<uint8_t>(da + 0x01 + 0x49);
    return f;
}

// Builds an SD2 telegram with four data bytes to the destination; for example, da 0xFF gives an
// FCS of 0xFF + 0x75 = 0x174, stored as 0x74.
Bytes sd2(uint8_t da)
{
    Bytes f = {0x68, 0x04, 0x04, 0x68, da, 0x01, 0x6D, 0x07, 0, 0x16};
    f[8] = static_cast<uint8_t>(da + 0x01 + 0x6D + 0x07);
    return f;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Profibus : public ModuleFixture {
protected:
    // The mode, net-number and slave-destination lines go first, so the caller's extra lines
    // follow them in the cnf file.
    Prot_PROFIBUS *buildPb(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"ComP_PROFIBUS.0.COM_PROT_MODE=" + std::to_string(mode),
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0",
                                     "ComTtMasking.0.COM_PROT_SLAVE_DST=1"});
        // Yields nullptr if the factory built something other than a PROFIBUS module, which the
        // tests catch with ASSERT_NE.
        return dynamic_cast<Prot_PROFIBUS *>(build(PROT_TYPE_PROFIBUS, extra));
    }
};

} // namespace

TEST_F(Profibus, TelegramsFromTheLine)
{
    Bytes badLen = SD2;
    // LEr no longer equals LE, while the FCS stays correct.
    badLen[2] = 0x06;
    Bytes badFcs = SD1;
    // Flipping the low bit is enough to break the sum check.
    badFcs[4] ^= 0x01;
    struct Case {
        const char *name;
        int mode;
        bool bcastOn;
        Bytes frame;
        std::vector<Bytes> out;
        std::vector<uint32_t> addrs;
        bool bcast;
    } cases[] = {
        {"master SD1", PROFIBUS_MASTER, false, SD1, {SD1}, {2}, false},
        {"master SD2 with the extension bit", PROFIBUS_MASTER, false, SD2, {SD2}, {2}, false},
        {"master SD1 to 0x85", PROFIBUS_MASTER, false, sd1(0x85), {sd1(0x85)}, {0x85}, false},
        {"master SD2 to 0xFF is 127", PROFIBUS_MASTER, false, sd2(0xFF), {sd2(0xFF)}, {127}, false},
        {"master SD2 to 127 as broadcast", PROFIBUS_MASTER, true, sd2(0xFF), {sd2(0xFF)}, {0}, true},
        {"master SD4 and SC stay", PROFIBUS_MASTER, false, cat({SD4, SC}), {}, {}, false},
        {"master bad FCS", PROFIBUS_MASTER, false, badFcs, {}, {}, false},
        {"LE and LEr differ: dropped whole", PROFIBUS_MASTER, false, badLen, {}, {}, false},
        {"slave: two SCs", PROFIBUS_SLAVE, false, cat({SC, SC}), {SC, SC}, {0, 0}, false},
        {"slave: SC, SD1, SD2 in order", PROFIBUS_SLAVE, false, cat({SC, SD1, SD2}), {SC, SD1, SD2}, {0, 0, 0}, false},
        {"slave: SD4 with address 0", PROFIBUS_SLAVE, false, SD4, {SD4}, {0}, false},
        {"SD1 and a trailing byte", PROFIBUS_SLAVE, false, cat({SD1, {0x00}}), {SD1}, {0}, false},
        {"slave: LE and LEr differ", PROFIBUS_SLAVE, false, badLen, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The broadcast option is switched on only for the one case that expects a broadcast.
        Prot_PROFIBUS *p = buildPb(c.mode, {std::string("ComP_PROFIBUS.0.COM_PROT_BC=") + (c.bcastOn ? "1" : "0")});
        ASSERT_NE(p, nullptr);
        clearOut();
        fromDevice(c.frame);
        const std::vector<SentFrame> out = sent();
        EXPECT_EQ(sentBytes(), c.out);
        // The loop is bounded by both lists, so cases whose frame is dropped check only the sent
        // bytes.
        for (size_t i = 0; i < out.size() && i < c.addrs.size(); i++) {
            EXPECT_EQ(out[i].bcast, c.bcast);
            if (!c.bcast) {
                // Slave telegrams go to the fixed destination 10.1.0.0: address 0.
                EXPECT_EQ(out[i].protAddr, c.addrs[i]);
            }
        }
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Profibus, OnlyTheNewestOfABacklogAndNoReassembly)
{
    Prot_PROFIBUS *p = buildPb(PROFIBUS_SLAVE);
    ASSERT_NE(p, nullptr);
    // Three telegrams are queued straight into CHQ, skipping the serial receive path, to form a
    // backlog.
    ASSERT_TRUE(p->CHQ.Push(poolBuf(sd1(1))));
    ASSERT_TRUE(p->CHQ.Push(poolBuf(sd1(2))));
    ASSERT_TRUE(p->CHQ.Push(poolBuf(sd1(3))));
    p->ch_inp(nullptr);
    // Only the last one queued goes out, and the older two are consumed without being sent.
    EXPECT_EQ(sentBytes(), std::vector<Bytes>{sd1(3)});
    EXPECT_EQ(p->CHQ.Count(), 0);
    // A telegram split over two pieces: the first fails its length test, the second has no
    // start delimiter.
    clearOut();
    // These five bytes end right after DA, so the telegram is shorter than LE requires.
    fromDevice(Bytes(SD2.begin(), SD2.begin() + 5));
    fromDevice(Bytes(SD2.begin() + 5, SD2.end()));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Profibus, NoBufferForTheRestOfASplit)
{
    // Without the peer header m_out needs no buffer of its own.
    Prot_PROFIBUS *p = buildPb(PROFIBUS_SLAVE, {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=0"});
    ASSERT_NE(p, nullptr);
    SccRxEntry_S e{};
    e.frame = poolBuf(cat({SD1, SD2}));
    e.status = SCC_RX_IDLE;
    // The pool filled: the rest of the frame cannot be copied.
    std::vector<uint8_t *> fill;
    // Take 64-byte buffers until the pool refuses, then 2-byte ones, so that no smaller remainder
    // is left free.
    while (uint8_t *b = kxDBufAlloc(64))
        fill.push_back(b);
    while (uint8_t *b = kxDBufAlloc(2))
        fill.push_back(b);
    {
        KxLogCapture quiet;
        p->RecvFromPort(&e);
    }
    // The buffers go back before the checks, so a failed expectation still leaves the pool whole.
    for (uint8_t *b : fill)
        kxDBufFree(b);
    EXPECT_EQ(sentBytes(), std::vector<Bytes>{SD1});
}

TEST_F(Profibus, NetworkSideTakesExactlyOneTelegram)
{
    Prot_PROFIBUS *p = buildPb(PROFIBUS_SLAVE);
    ASSERT_NE(p, nullptr);
    // The empty datagram and the multi-telegram or padded inputs must not reach the device.
    for (const Bytes &b : {SD1, SD2, SC, SD4, cat({SC, SC}), cat({SD1, {0x00}}), Bytes{}})
        fromNet(b);
    EXPECT_EQ(device(), (std::vector<Bytes>{SD1, SD2, SC}));
    // Slave: a broadcast only with ComProtBcast on.
    KxLogCapture cap;
    // Verbosity 4 makes the debug drop message visible to the capture.
    kxCtx().verbApp = 4;
    fromNetBcast(SD1);
    EXPECT_EQ(device().size(), 3u);
    EXPECT_TRUE(has(cap.text, "DBG: m_inp: Drop frame. Receive bcasts not allowed.\n")) << cap.text;
    fromNet(SD1, 1);    // another frame type
    EXPECT_EQ(device().size(), 3u);
}
