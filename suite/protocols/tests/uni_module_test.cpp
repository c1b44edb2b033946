// The UNI module through the module fixture: the address in its four encodings, frames too
// short for their address field, the master's answer filter after requests and broadcasts,
// and the slave side. Every test gives the pool back.
#include "module_fixture.h"

#include "prot_uni.h"

using namespace kxsp;

namespace {

// Fixture that builds the protocol module under test as a Prot_UNI, so each test can reach its
// parameters and state fields directly.
class Uni : public ModuleFixture {
protected:
    // Puts the COM_PROT_MODE setting ahead of the caller's own settings, so each test only lists
    // what it changes beyond the role.
    Prot_UNI *buildUni(int mode, std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), "ComP_UNI.0.COM_PROT_MODE=" + std::to_string(mode));
        // dynamic_cast gives nullptr when build returns nothing or returns a module that is not a
        // Prot_UNI, so the tests ASSERT_NE on the result before touching it.
        return dynamic_cast<Prot_UNI *>(build(PROT_TYPE_UNI, extra));
    }
};

} // namespace

// Calls the static UniAddr directly with hand-set parameters, so no module is built. Positions
// count from 1: in 10 20 AB CD 01, position 3 is 0xAB. Mode 3 reads AB CD high byte first, giving
// 0xABCD, and mask 0x0FFF turns that into 0x0BCD. Mode 2 reads CD AB, giving 0xCDAB and then
// 0x0DAB. A two-byte field at position 5 would need a sixth byte, so that case fails.
TEST_F(Uni, AddressByPositionAndEncoding)
{
    const Bytes frame = {0x10, 0x20, 0xAB, 0xCD, 0x01};
    struct Case {
        const char *name;
        uint8_t mode;
        uint8_t poz;
        uint16_t mask;
        Bytes frame;
        bool ok;
        uint32_t addr;
    } cases[] = {
        {"mode 3, position 3, mask 0x0FFF", 3, 3, 0x0FFF, frame, true, 0x0BCD},
        {"mode 2 reads the low byte first", 2, 3, 0x0FFF, frame, true, 0x0DAB},
        {"mode 0: one byte", 0, 3, 0x0FFF, frame, true, 0xAB},
        {"mode 1: two hexadecimal characters", 1, 3, 0x0FFF, {0x10, 0x20, '1', 'F'}, true, 0x1F},
        {"mode 1 is not masked", 1, 1, 0x000F, {'f', 'f'}, true, 0xFF},
        {"mode 3, full mask", 3, 1, 0xFFFF, {0xAB, 0xCD}, true, 0xABCD},
        {"the field at the very end", 0, 5, 0xFFFF, frame, true, 0x01},
        {"two-byte field cut by the end", 3, 5, 0xFFFF, frame, false, 0},
        {"position past the end", 0, 6, 0xFFFF, frame, false, 0},
        {"position 0 holds no address", 0, 0, 0xFFFF, frame, false, 0},
        {"empty frame", 0, 1, 0xFFFF, {}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_Par_UNI_C par;
        par.UniAddrMode = c.mode;
        par.UniAddrPoz = c.poz;
        par.UniAddrMask = c.mask;
        DBuf b = poolBuf(c.frame);
        // Starts at 99 so a call that leaves the output untouched shows up. On failure the value
        // is not checked at all.
        uint32_t addr = 99;
        EXPECT_EQ(Prot_UNI::UniAddr(par, b, &addr), c.ok);
        if (c.ok) {
            EXPECT_EQ(addr, c.addr);
        }
        // Each case takes its own buffer from the pool and hands it back here, so the fixture
        // finds the pool full again at the end.
        Buf_release(&b);
    }

    // An unknown encoding is logged and gives address 0.
    Prot_Par_UNI_C par;
    // Mode 4 lies outside the four listed encodings. UniAddr still reports success, writes 0 and
    // logs the exact error line checked below.
    par.UniAddrMode = 4;
    DBuf b = poolBuf(frame);
    uint32_t addr = 99;
    KxLogCapture cap;
    EXPECT_TRUE(Prot_UNI::UniAddr(par, b, &addr));
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(cap.text, "ERR: Unsupported address mode 4 selected.\n");
    Buf_release(&b);
}

TEST_F(Uni, MasterSendsByTheConfiguredAddressAndDropsShortFrames)
{
    // Set before the module is built, so the INFO lines from setup and the DBG line for the
    // dropped frame both land in the capture.
    kxCtx().verbApp = 4;
    KxLogCapture cap;
    Prot_UNI *p = buildUni(UNI_MASTER, {"ComP_UNI.0.COM_PROT_UNI_ADDRPOZ=3", "ComP_UNI.0.COM_PROT_UNI_ADDRMODE=3",
                                        "ComP_UNI.0.COM_PROT_UNI_ADDRMASK=4095",
                                        "ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(has(cap.text, "INFO: AddrPoz 3\n")) << cap.text;
    EXPECT_TRUE(has(cap.text, "INFO: AddrMask 0FFF\n")) << cap.text;
    EXPECT_EQ(p->OutMode, OUT_TRANSLATE);
    // Same frame and parameters as the first address case, so the datagram goes to protocol
    // address 0x0BCD and carries the frame unchanged.
    fromDevice({0x10, 0x20, 0xAB, 0xCD, 0x01});
    EXPECT_EQ(sent(), std::vector<SentFrame>{sentTo(0x0BCD, {0x10, 0x20, 0xAB, 0xCD, 0x01})});
    EXPECT_EQ(p->LastDir, UNI_DIR_OUT);

    clearOut();
    cap.text.clear();
    // Three bytes end at position 3, but mode 3 also needs byte 4, so UniAddr fails. The frame is
    // dropped, nothing is sent, and the log names the size and the position.
    fromDevice({0x10, 0x20, 0xAB});
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(has(cap.text, "DBG: UNI: frame of 3 bytes holds no address at position 3. Dropped.\n")) << cap.text;
}

// Position 0 is stored as given, and UniAddr rejects position 0 for every frame. Nothing is sent
// and LastDir keeps its starting value.
TEST_F(Uni, StoredPositionZeroDropsEveryFrame)
{
    Prot_UNI *p = buildUni(UNI_MASTER, {"ComP_UNI.0.COM_PROT_UNI_ADDRPOZ=0"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Params()->UniAddrPoz, 0);
    fromDevice({0x01, 0x02, 0x03});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(p->LastDir, UNI_DIR_NONE);
}

TEST_F(Uni, MasterLetsOneAnswerThroughPerRequest)
{
    // D: a request from the device side to station 1 (unit 10.1.0.1); B: a broadcast request
    // (station 255); N: a frame from unit 10.1.0.1.
    struct Case {
        const char *name;
        const char *steps;
        size_t reachDevice;
        bool sourceCheck;
    } cases[] = {
        {"nothing before the first request", "N", 0, true},
        {"one answer per request", "DNN", 1, true},
        {"again after the next request", "DNNDN", 2, true},
        {"any number after a broadcast request", "DBNNN", 3, true},
        {"a request after the broadcast ends that", "DBDNN", 1, true},
        {"source check off: everything passes", "NNDNN", 4, false},
    };
    // Each case builds a fresh module, so the request state from one step string cannot leak into
    // the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> cnf = {"ComP_UNI.0.COM_PROT_BC=1", "ComP_UNI.0.COM_PROT_BCADDR=255",
                                        "ComTtMasking.0.COM_PROT_CHECK_NETNO=0"};
        if (!c.sourceCheck)
            cnf.push_back("ComTtMasking.0.COM_PROT_CHECK_SRCIP=0");
        Prot_UNI *p = buildUni(UNI_MASTER, cnf);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Params()->UniCheckSrcIp, c.sourceCheck ? 1 : 0);
        clearOut();
        for (const char *s = c.steps; *s; ++s) {
            if (*s == 'D')
                fromDevice({0x01, 0x10});
            else if (*s == 'B')
                fromDevice({0xFF, 0x10});
            else
                fromNet({0x01, 0x20});
        }
        // Trace "DBNNN": D lets one answer through, the broadcast B then opens the gate for any
        // number, so all three N arrive. In "DBDNN" the second D goes back to one answer per
        // request, so only one N arrives.
        EXPECT_EQ(device().size(), c.reachDevice);
        // After each run the module's queue must be empty; no frame may be left waiting in it.
        EXPECT_EQ(p->MQ.Count(), 0);
        // Cleanup must succeed and the pool must be refilled before the next case builds its
        // module.
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }
}

TEST_F(Uni, BroadcastsByRoleAndSetting)
{
    // The master marks requests to the broadcast address; a network broadcast reaches the
    // device side only when broadcasts are on.
    struct Case {
        const char *name;
        int mode;
        bool bcastOn;
        bool deviceGetsBroadcast;
    } cases[] = {
        {"slave, broadcasts on", UNI_SLAVE, true, true},
        {"slave, broadcasts off", UNI_SLAVE, false, false},
        {"master, broadcasts off", UNI_MASTER, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_UNI *p = buildUni(c.mode, {std::string("ComP_UNI.0.COM_PROT_BC=") + (c.bcastOn ? "1" : "0"),
                                        "ComP_UNI.0.COM_PROT_BCADDR=7"});
        ASSERT_NE(p, nullptr);
        clearOut();
        // The first byte 0x07 equals the configured broadcast address 7.
        fromNetBcast({0x07, 0x55});
        EXPECT_EQ(device().size(), c.deviceGetsBroadcast ? 1u : 0u);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }

    Prot_UNI *p = buildUni(UNI_MASTER, {"ComP_UNI.0.COM_PROT_BC=1", "ComP_UNI.0.COM_PROT_BCADDR=7"});
    ASSERT_NE(p, nullptr);
    clearOut();
    // 0x07 matches the broadcast address and is sent as a broadcast. 0x08 does not, so it goes as
    // a datagram to protocol address 8.
    fromDevice({0x07, 0x01});
    fromDevice({0x08, 0x01});
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].bcast);     // datagrams are listed before broadcasts
    EXPECT_EQ(out[0].protAddr, 8u);
    EXPECT_TRUE(out[1].bcast);
    EXPECT_EQ(out[1].bytes, (Bytes{0x07, 0x01}));
}

TEST_F(Uni, SlavePassesEveryFrameBothWays)
{
    // Net-number checking is switched off so the frames from unit kAddrBase + 3 are accepted. A
    // slave sends back to the last sender.
    Prot_UNI *p = buildUni(UNI_SLAVE, {"ComTtMasking.0.COM_PROT_CHECK_NETNO=0"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OutMode, OUT_LAST_SENDER);
    // Both frames come from the same address and port; the second becomes that last sender again.
    fromNet({0x01, 0x02}, 0, 0, kAddrBase + 3, 50006);
    advance(600);   // past the guard time
    fromNet({0x03}, 0, 0, kAddrBase + 3, 50006);
    EXPECT_EQ(device(), (std::vector<Bytes>{{0x01, 0x02}, {0x03}}));
    // Any device frame goes back to the last sender, whatever its address bytes.
    fromDevice({0x09});
    // Even an empty frame is sent back; the last sender does not depend on any address bytes in
    // the frame.
    fromDevice({});
    const std::vector<SentFrame> out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ip, kAddrBase + 3);
    EXPECT_EQ(out[0].port, 50006);
    EXPECT_EQ(out[0].bytes, (Bytes{0x09}));
    EXPECT_TRUE(out[1].bytes.empty());
}
