// The COMLI module through the module fixture: device-side checks and the master's address,
// the slave's answer window on the manual clock, the network side, and ch_out failing with
// a frame behind it. Every test gives the pool back.
#include "module_fixture.h"

#include "module_kit.h"
#include "prot_comli.h"

using namespace kxsp;

namespace {

// STX, the two address characters, the message, ETX and the BCC over all but STX.
Bytes comli(const std::string &addr, const std::string &msg)
{
    Bytes f = {0x02};
    f.insert(f.end(), addr.begin(), addr.end());
    f.insert(f.end(), msg.begin(), msg.end());
    f.push_back(0x03);
    f.push_back(Xor8(f.data() + 1, f.size() - 1));
    return f;
}

class Comli : public ModuleFixture {
protected:
    Prot_COMLI *buildComli(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), "ComP_COMLI.0.COM_PROT_MODE=" + std::to_string(mode));
        return dynamic_cast<Prot_COMLI *>(build(PROT_TYPE_COMLI, extra));
    }
};

} // namespace

TEST_F(Comli, MasterRoutesCheckedFramesByTheirAddress)
{
    // Net numbers are not checked here, so every frame carries 0.
    Prot_COMLI *p = buildComli(COMLI_MASTER, {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OutMode, OUT_TRANSLATE);
    const Bytes literal = {0x02, 0x31, 0x46, 0x30, 0x30, 0x30, 0x03, 0x44};
    Bytes badEtx = comli("01", "000");
    badEtx[badEtx.size() - 2] = 0x04;
    badEtx.back() = Xor8(badEtx.data() + 1, badEtx.size() - 2);
    Bytes badBcc = comli("01", "000");
    badBcc.back() ^= 0x01;
    Bytes noStx = comli("01", "000");
    noStx[0] = 0x01;
    struct Case {
        const char *name;
        Bytes frame;
        int addr;       // -1: nothing goes out
    } cases[] = {
        {"the 8-byte frame 02 '1' 'F' '000' 03 44", literal, 0x1F},
        {"lower-case digits", comli("1f", "000"), 0x1F},
        {"a longer message", comli("A0", "0123456789"), 0xA0},
        {"lenient digits take any character", comli("G:", "000"), 16 * 16 + 10},
        {"wrong ETX", badEtx, -1},
        {"wrong BCC", badBcc, -1},
        {"no STX", noStx, -1},
        {"7 bytes", Bytes(literal.begin(), literal.end() - 1), -1},
        {"empty chunk", {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearOut();
        fromDevice(c.frame);
        if (c.addr < 0)
            EXPECT_TRUE(sent().empty());
        else
            EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(c.addr, c.frame)});
        EXPECT_EQ(p->CHQ.Count(), 0);
        poolBack();
    }

    // A frame the network refuses is freed by the module.
    refuseMOut(true);
    fromDevice(literal);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Comli, NetworkSideAnswersBroadcastsAndShortFrames)
{
    kxCtx().verbApp = 4;
    Prot_COMLI *p = buildComli(COMLI_MASTER, {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
    ASSERT_NE(p, nullptr);
    // A request to station 01 (unit 10.1.0.1): the answers come from there.
    fromDevice(comli("01", "REQ"));
    ASSERT_EQ(sent().size(), 1u);
    const Bytes answer = comli("01", "ANSWER");
    fromNet(answer);
    fromNet({0x02, 0x03});          // shorter than 3 bytes: dropped silently
    fromNet({0x02, 0x03, 0x01});
    KxLogCapture cap;
    fromNetBcast(comli("00", "ALL"));
    EXPECT_EQ(device(), (std::vector<Bytes>{answer, {0x02, 0x03, 0x01}}));
    EXPECT_TRUE(has(cap.text, "DBG: COMLI can't receive bcast: Drop frame. S:8\n")) << cap.text;
    EXPECT_EQ(p->MQ.Count(), 0);
    // The master keeps no answer state.
    EXPECT_EQ(p->AnswerPending, 0);
}

TEST_F(Comli, SlaveForwardsOneAnswerWithinTheWindow)
{
    const Bytes request = comli("05", "REQ");
    const Bytes answer = comli("05", "ANS");
    struct Case {
        const char *name;
        int64_t afterMs;
        bool forwarded;
    } cases[] = {
        {"at 2999 ms", 2999, true},
        {"at 3000 ms", 3000, false},
        {"at once", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_COMLI *p = buildComli(COMLI_SLAVE, {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->OutMode, OUT_LAST_SENDER);
        clearOut();
        // Unsolicited: nothing has been asked yet.
        fromDevice(answer);
        EXPECT_TRUE(sent().empty());

        fromNet(request, 0, 0, kAddrBase + 9, 50006);
        EXPECT_EQ(device(), std::vector<Bytes>{request});
        EXPECT_EQ(p->AnswerPending, 1);
        advance(c.afterMs);
        fromDevice(answer);
        fromDevice(answer);     // a second answer to the same request is dropped
        if (c.forwarded) {
            ASSERT_EQ(sent().size(), 1u);
            EXPECT_EQ(sent()[0].bytes, answer);
            EXPECT_EQ(sent()[0].ip, kAddrBase + 9);
            EXPECT_EQ(sent()[0].port, 50006);
        } else {
            EXPECT_TRUE(sent().empty());
        }
        EXPECT_EQ(p->AnswerPending, 0);
        // The timer runs on after an answer and closes the window entirely.
        if (c.forwarded) {
            EXPECT_EQ(p->RequestSent, 1);
            advance(3000);
        }
        EXPECT_EQ(p->RequestSent, 0);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Comli, SlaveRequestRestartsTheWindow)
{
    Prot_COMLI *p = buildComli(COMLI_SLAVE, {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
    ASSERT_NE(p, nullptr);
    fromNet(comli("05", "R1"));
    advance(2000);
    fromNet(comli("05", "R2"));     // not held back; the window starts again
    EXPECT_EQ(device().size(), 2u);
    advance(2500);                  // 4500 ms after the first request
    fromDevice(comli("05", "ANS2"));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Comli, FailedWriteHandsNoFrameOverTwice)
{
    Prot_COMLI *p = buildComli(COMLI_MASTER,
                               {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0", "ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"});
    ASSERT_NE(p, nullptr);
    const Bytes first = comli("01", "FIRST");
    const Bytes second = comli("02", "SECOND");
    queueNet(first);
    queueNet(second);
    refuseChOut(true);
    p->m_inp();
    // The transmit took the first frame; m_inp stopped there with the second still queued.
    EXPECT_EQ(device(), std::vector<Bytes>{first});
    EXPECT_EQ(p->MQ.Count(), 1);
    refuseChOut(false);
    p->m_inp();
    EXPECT_EQ(device(), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(p->MQ.Count(), 0);
}
