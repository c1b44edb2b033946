// The DF1 module as scripted line dialogues through the module fixture: bytes in from the
// device, steps of the manual clock, bytes to the device and frames to the network, per link
// type and transparency. Every test gives the pool back.
#include "module_fixture.h"

#include "prot_df1.h"

using namespace kxsp;

namespace {

constexpr uint8_t DLE = 0x10;

// A data frame: DLE STX, the contents with every DLE doubled, DLE ETX, BCC or CRC.
Bytes df1(const Bytes &contents, bool crc = false)
{
    Bytes f = {DLE, 0x02};
    uint8_t sum = 0;
    uint16_t c = 0;
    for (uint8_t b : contents) {
        f.push_back(b);
        if (b == DLE)
            f.push_back(DLE);
        sum = static_cast<uint8_t>(sum + b);
        c = Prot_DF1::CrcStep(c, b);
    }
    f.push_back(DLE);
    f.push_back(0x03);
    if (crc) {
        c = Prot_DF1::CrcStep(c, 0x03);
        f.push_back(static_cast<uint8_t>(c));
        f.push_back(static_cast<uint8_t>(c >> 8));
    } else {
        f.push_back(static_cast<uint8_t>(-sum));
    }
    return f;
}

const Bytes ACK = {DLE, 0x06};
const Bytes NAK = {DLE, 0x15};
const Bytes ENQ = {DLE, 0x05};
const Bytes EOT = {DLE, 0x04};

class Df1 : public ModuleFixture {
protected:
    // Link type 1 unless halfDuplex; mode 1 with half duplex is type 2, mode 0 type 3.
    Prot_DF1 *buildDf1(bool fullTrans, bool crc = false, bool halfDuplex = false, int mode = 1,
                       std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {std::string("ComP_DF1.0.COM_PROT_FULLTRANS=") + (fullTrans ? "1" : "0"),
                                     std::string("ComP_DF1.0.COM_PROT_BCV=") + (crc ? "1" : "0"),
                                     std::string("ComP_DF1.0.COM_PROT_MODE_DF1=") + (halfDuplex ? "1" : "0"),
                                     "ComP_DF1.0.COM_PROT_MODE=" + std::to_string(mode),
                                     "ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
        return dynamic_cast<Prot_DF1 *>(build(PROT_TYPE_DF1, extra));
    }
};

} // namespace

TEST_F(Df1, FramesOfTheExamples)
{
    EXPECT_EQ(df1({0x01, 0x02, 0x03}), (Bytes{0x10, 0x02, 0x01, 0x02, 0x03, 0x10, 0x03, 0xFA}));
    EXPECT_EQ(df1({0x01, 0x02, 0x03}, true), (Bytes{0x10, 0x02, 0x01, 0x02, 0x03, 0x10, 0x03, 0xE0, 0xCD}));
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc);
        Prot_DF1 *p = buildDf1(false, crc);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->LinkType(), 1);
        clearOut();
        const Bytes f = df1({0x01, 0x02, 0x03}, crc);
        fromDevice(f);
        // Forwarded exactly as received to destination 1, and acknowledged on the line.
        EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(1, f)});
        EXPECT_EQ(device(), std::vector<Bytes>{ACK});
        // A damaged check gets no answer at all.
        clearOut();
        Bytes bad = f;
        bad.back() ^= 0x01;
        fromDevice(bad);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(device().empty());
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Df1, FrameSplitAnywhereIsForwardedOnce)
{
    Prot_DF1 *p = buildDf1(true);
    ASSERT_NE(p, nullptr);
    // A DLE in the contents (doubled on the line, counted once) and one as the check byte.
    const Bytes contents = {0x01, 0x02, DLE, 0xDD};     // BCC 0x10
    for (bool crc : {false, true}) {
        const Bytes f = df1(contents, crc);
        if (crc) {
            ASSERT_EQ(Protocol_cleanup(), 0);
            p = buildDf1(true, true);
            ASSERT_NE(p, nullptr);
        }
        for (size_t i = 1; i < f.size(); i++) {
            clearOut();
            fromDevice(Bytes(f.begin(), f.begin() + static_cast<long>(i)));
            fromDevice(Bytes(f.begin() + static_cast<long>(i), f.end()));
            ASSERT_EQ(sent().size(), 1u) << "split at " << i;
            EXPECT_EQ(sent()[0].bytes, f);
            EXPECT_EQ(p->RxState, 0);
        }
    }
    // Noise longer than RxData, then a frame: nothing is written past the buffers.
    clearOut();
    fromDevice(Bytes(1300, 0x55));
    fromDevice(df1({0x07, 0x08}, true));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].protAddr, 7u);
}

TEST_F(Df1, NetworkFrameWaitsForTheAcknowledgement)
{
    Prot_DF1 *p = buildDf1(false);
    ASSERT_NE(p, nullptr);
    const Bytes first = df1({0x05, 0x01, 0xAA});
    const Bytes second = df1({0x05, 0x01, 0xBB});
    fromNet(first);
    fromNet(second);            // waits in the MQ
    EXPECT_EQ(device(), std::vector<Bytes>{first});
    EXPECT_EQ(p->MQ.Count(), 1);
    // No ACK: ENQ at 2000 and 4000 ms, given up at 6000 ms and the next frame goes.
    advance(1999);
    EXPECT_EQ(device().size(), 1u);
    advance(1);
    advance(2000);
    EXPECT_EQ(device(), (std::vector<Bytes>{first, ENQ, ENQ}));
    advance(2000);
    EXPECT_EQ(device(), (std::vector<Bytes>{first, ENQ, ENQ, second}));
    EXPECT_EQ(p->MQ.Count(), 0);
    // A NAK repeats the frame without counting; the ACK ends it.
    clearOut();
    fromDevice(NAK);
    fromDevice(NAK);
    fromDevice(NAK);
    EXPECT_EQ(device(), (std::vector<Bytes>{second, second, second}));
    fromDevice(ACK);
    EXPECT_EQ(p->TxIdle, 1);
    advance(10000);
    EXPECT_EQ(device().size(), 3u);
}

TEST_F(Df1, TransparencyCarriesAcknowledgementsEndToEnd)
{
    Prot_DF1 *p = buildDf1(true);
    ASSERT_NE(p, nullptr);
    fromDevice(df1({0x01, 0x02, 0x03}));
    EXPECT_TRUE(device().empty());          // no local ACK
    fromDevice(ACK);
    fromDevice(NAK);
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].bytes, ACK);
    EXPECT_EQ(out[2].bytes, NAK);
    clearOut();
    fromNet(ACK);
    fromNet(NAK);
    fromNet({DLE, 0x04});                   // any other two bytes: nothing
    EXPECT_EQ(device(), (std::vector<Bytes>{ACK, NAK}));
    // Data frames are written and not waited for.
    fromNet(df1({0x05, 0x01, 0xAA}));
    fromNet(df1({0x05, 0x01, 0xBB}));
    EXPECT_EQ(device().size(), 4u);
    EXPECT_EQ(p->TxIdle, 1);
}

TEST_F(Df1, BroadcastsOnAndOff)
{
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        Prot_DF1 *p = buildDf1(false, false, false, 1, {"ComP_DF1.0.COM_PROT_BC=" + std::to_string(on)});
        ASSERT_NE(p, nullptr);
        clearOut();
        const Bytes bcast = df1({0xFF, 0x01, 0x09});
        fromDevice(bcast);
        const std::vector<SentFrame> out = sent();
        ASSERT_EQ(out.size(), on ? 1u : 0u);
        if (on) {
            EXPECT_TRUE(out[0].bcast);
        }
        EXPECT_TRUE(device().empty());      // a broadcast is never acknowledged
        // Reception goes on.
        fromDevice(df1({0x01, 0x02}));
        EXPECT_EQ(sent().size(), on ? 2u : 1u);
        // From the network a broadcast is written and not waited for, or dropped.
        clearOut();
        fromNetBcast(bcast);
        EXPECT_EQ(device().size(), on ? 1u : 0u);
        EXPECT_EQ(p->TxIdle, 1);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Df1, ShortFramesFromEitherSide)
{
    Prot_DF1 *p = buildDf1(false);
    ASSERT_NE(p, nullptr);
    // Contents of fewer than two bytes have no DST and SRC: dropped, not answered.
    fromDevice(df1({}));
    fromDevice(df1({0x01}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(device().empty());
    // Network payloads shorter than DLE STX DST SRC are dropped and the MQ goes on.
    for (const Bytes &b : {Bytes{}, Bytes{DLE}, Bytes{DLE, 0x02}, Bytes{DLE, 0x02, 0x05}})
        fromNet(b);
    EXPECT_TRUE(device().empty());
    EXPECT_EQ(p->TxIdle, 1);
    EXPECT_EQ(p->MQ.Count(), 0);
}

TEST_F(Df1, DeInitWithAFrameOutstanding)
{
    Prot_DF1 *p = buildDf1(false);
    ASSERT_NE(p, nullptr);
    fromNet(df1({0x05, 0x01, 0xAA}));
    EXPECT_EQ(p->TxIdle, 0);
    ASSERT_EQ(Protocol_cleanup(), 0);
    advance(10000);
    poolBack();
}

TEST_F(Df1, ModulePollsTheDeviceOnLinkType3)
{
    Prot_DF1 *p = buildDf1(false, false, true, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->LinkType(), 3);
    // The poll indication names station 5: the poll goes to the line.
    fromNet({0x05}, 1);
    EXPECT_EQ(device(), (std::vector<Bytes>{{DLE, 0x05, 0x05, 0xFB}}));
    // Unanswered: repeated at 2000 and 4000 ms, given up at 6000 ms.
    advance(2000);
    advance(2000);
    advance(2000);
    EXPECT_EQ(device().size(), 3u);
    // Answered with data: the frame goes to the network.
    clearOut();
    fromNet({0x05}, 1);
    fromDevice(df1({0x01, 0x05, 0x42}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].protAddr, 1u);
    // Answered with EOT: an EOT indication naming the station.
    clearOut();
    fromNet({0x07}, 1);
    fromDevice(EOT);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].type, 1);
    EXPECT_EQ(sent()[0].bytes, Bytes{0x07});
    // A station 0x10 is doubled in the poll.
    clearOut();
    fromNet({DLE}, 1);
    EXPECT_EQ(device(), (std::vector<Bytes>{{DLE, 0x05, DLE, DLE, 0xF0}}));
}

TEST_F(Df1, DevicePollsOnLinkType2)
{
    Prot_DF1 *p = buildDf1(false, false, true, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->LinkType(), 2);
    fromDevice({DLE, 0x05, 0x05, 0xFB});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].type, 1);
    EXPECT_EQ(sent()[0].bytes, Bytes{0x05});
    EXPECT_EQ(p->LastPolled, 5);
    // The far side's EOT indication for station 5 answers the poll; one for another
    // station does not; an empty one (an older unit) means station 0.
    fromNet({0x06}, 1);
    fromNet({}, 1);
    EXPECT_TRUE(device().empty());
    fromNet({0x05}, 1);
    EXPECT_EQ(device(), std::vector<Bytes>{EOT});
    // A poll with a wrong BCC is not forwarded.
    clearOut();
    fromDevice({DLE, 0x05, 0x05, 0xFA});
    EXPECT_TRUE(sent().empty());
    // Transparency on: the indication is the poll itself.
    ASSERT_EQ(Protocol_cleanup(), 0);
    p = buildDf1(true, false, true, 1);
    ASSERT_NE(p, nullptr);
    clearOut();
    fromDevice({DLE, 0x05, 0x05, 0xFB});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes, (Bytes{DLE, 0x05, 0x05, 0xFB}));
}
