// Frame routing through a recording protocol double with fake sockets and serial port: the
// peer frame header, net numbers and source checks, the four output modes and their
// refusals, the guard time, full queues, broadcasts, flow control and the device side.
// Every case gives the pool back.
#include "routing_fixture.h"

#include "kx_addr.h"

using namespace kxsp;

namespace {

// Each case builds its own TestProt and sets it up with block(), then ends with DeInit and
// poolBack, so no state is carried from one case into the next.
class FrameRouting : public RoutingFixture {};

// This is the fixed destination of the channels that need one. An answer from any other address or
// port fails the source check.
const uint32_t kPeer = IP(10, 0, 0, 2);
const uint16_t kPeerPort = 50005;

} // namespace

// The two-byte header has type bits 1 to 8 in the first byte, type bit 0 in the top bit of the
// second byte and the net number in the low seven bits of the second byte. Type 5 with number 0
// gives 0x02 0x80, and type 0x3FF keeps only 0x1FF, giving 0xFF 0x81.
TEST_F(FrameRouting, PeerHeaderGoesInFrontByNetNumberRule)
{
    struct Case {
        uint8_t checkNetNo;
        uint8_t netNoBefore;
        uint16_t type;
        uint16_t upakNetNo;
        Bytes header;
        uint8_t netNoAfter;
    } cases[] = {
        {1, 127, 5, 0, {0x02, 0x80}, 0},        // a request takes the next number, 127 wraps to 0
        {1, 4, 0, 0, {0x00, 0x05}, 5},
        {2, 9, 1, 0x33, {0x00, 0x89}, 9},       // an answer keeps the adopted number
        {0, 3, 0x1FF, 0x85, {0xFF, 0x85}, 5},   // unchecked: the record's own number, 7 bits
        {0, 0, 0x3FF, 1, {0xFF, 0x81}, 1},      // type bits above the ninth are lost
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "check " << int(c.checkNetNo) << " type " << c.type);
        TestProt p;
        // As these tests call it, block() takes the output mode, frame format, net number check,
        // source check, destination address and port, in that order.
        auto s = block(OUT_FIXED, 1, c.checkNetNo, 0, kPeer, kPeerPort);
        ASSERT_EQ(p.OPISetup(&s), 0);
        // NetNo is forced after set-up so each case starts from its own number. A requester (check
        // 1) sends NetNo + 1, so 4 gives 5 and 127 gives 0. An answerer (check 2) sends NetNo
        // unchanged. With no check, the record's own number is sent and stored, masked to seven
        // bits, so 0x85 becomes 5.
        p.NetNo = c.netNoBefore;
        io.routed.clear();
        Upak u = makeUpak({0xAA, 0xBB, 0xCC});
        u.SetType(c.type);
        u.SetNetNo(c.upakNetNo);
        // m_out returns 1 when the frame went out. The datagram must hold the header followed by
        // the record's payload, unchanged.
        EXPECT_EQ(p.m_out(&u), 1);
        Bytes expected = c.header;
        expected.insert(expected.end(), {0xAA, 0xBB, 0xCC});
        ASSERT_EQ(io.routed.size(), 1u);
        EXPECT_EQ(io.routed[0], (FakeIo::Datagram{expected, kPeer, kPeerPort}));
        EXPECT_EQ(p.NetNo, c.netNoAfter);
        // SentToIp and SentToPort record where the last frame was sent.
        EXPECT_EQ(p.SentToIp, kPeer);
        EXPECT_EQ(p.SentToPort, kPeerPort);
        p.DeInit();
        poolBack();
    }
}

TEST_F(FrameRouting, PeerHeaderIsReadAndCutFromReceivedFrames)
{
    // Verbosity 1 is enough for the WARN lines that the short-frame cases look for.
    kxCtx().verbApp = 1;
    struct Case {
        uint8_t frameFormat;
        Bytes datagram;
        int result;
        Bytes payload;
        uint16_t type;
        uint16_t netNo;
        std::string log;
    } cases[] = {
        {1, {0x02, 0x85, 0xAA, 0xBB}, 0, {0xAA, 0xBB}, 5, 5, ""},
        {1, {0xFF, 0xFF}, 0, {}, 511, 127, ""},
        {1, {0x00, 0x00, 0x01}, 0, {0x01}, 0, 0, ""},
        {0, {0x02, 0x85}, 0, {0x02, 0x85}, 0, 0, ""},
        {0, {0x7E}, 0, {0x7E}, 0, 0, ""},
        // Too short to hold a header: dropped, never queued.
        {1, {0x02}, -1, {}, 0, 0, "WARN: RecvFromRouting: frame of 1 bytes from 10.0.0.2"},
        {1, {}, -1, {}, 0, 0, "WARN: RecvFromRouting: frame of 0 bytes from 10.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.frameFormat) << " size " << c.datagram.size());
        TestProt p;
        // Frame format 1 reads a header. Format 0 passes every byte through as payload with type
        // and number 0, so 0x02 0x85 is plain data there.
        auto s = block(OUT_FIXED, c.frameFormat, 0, 0);
        p.OPISetup(&s);
        KxLogCapture cap;
        // fromNetwork returns 0 for a queued frame and -1 for a dropped one. With format 1, 0x02
        // 0x85 decodes to type 5 (0x02 shifted up one bit, plus the top bit of 0x85) and number 5.
        EXPECT_EQ(fromNetwork(p, c.datagram, kPeer, kPeerPort), c.result);
        if (c.result == 0) {
            ASSERT_EQ(p.taken.size(), 1u);
            EXPECT_EQ(p.taken[0].bytes, c.payload);
            EXPECT_EQ(p.taken[0].type, c.type);
            EXPECT_EQ(p.taken[0].netNo, c.netNo);
            EXPECT_FALSE(p.taken[0].bcast);
        } else {
            // A dropped frame never reaches m_inp. The log line names its size and its source
            // address.
            EXPECT_EQ(p.mInpCalls, 0);
            EXPECT_TRUE(p.taken.empty());
            EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        }
        p.DeInit();
        poolBack();
    }
}

TEST_F(FrameRouting, NetNumbersAndSourcesOfAnswers)
{
    kxCtx().verbApp = 1;
    struct In {
        uint32_t ip;
        uint16_t port;
        uint8_t netNo;
        bool accepted;
    };
    struct Case {
        const char *name;
        uint8_t checkNetNo;
        uint8_t checkSrcIp;
        uint8_t netNoBefore;        // before the request goes out
        std::vector<In> answers;
        uint8_t netNoAfter;
        std::string log;
    } cases[] = {
        {"requester takes only the current number", 1, 0, 6,
         {{kPeer, kPeerPort, 6, false}, {kPeer, kPeerPort, 8, false}, {kPeer, kPeerPort, 7, true}}, 7,
         "WARN: NetNo:7 p.netNo:6 doesn't match.\n"},
        {"number wraps after 127", 1, 0, 127, {{kPeer, kPeerPort, 127, false}, {kPeer, kPeerPort, 0, true}}, 0,
         "WARN: NetNo:0 p.netNo:127 doesn't match.\n"},
        {"source port must match too", 0, 1, 0,
         {{kPeer, kPeerPort + 1, 0, false}, {IP(10, 0, 0, 3), kPeerPort, 0, false}, {kPeer, kPeerPort, 0, true}}, 0,
         "WARN: CheckSrcIp:   SendTo:10.0.0.2.50005\n"
         "WARN: CheckSrcIp: RecvFrom:10.0.0.2.50006 doesn't match. Frame 1 discarted.\n"},
        {"answerer adopts numbers of accepted frames only", 2, 1, 9,
         {{kPeer, kPeerPort, 33, true}, {IP(10, 0, 0, 9), kPeerPort, 44, false}}, 33, "RecvFrom:10.0.0.9.50005"},
        // Unchecked: the request carried its own number (0) and answers pass as they are.
        {"unchecked frames pass as they are", 0, 0, 3, {{IP(1, 2, 3, 4), 9, 100, true}}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestProt p;
        auto s = block(OUT_FIXED, 1, c.checkNetNo, c.checkSrcIp, kPeer, kPeerPort);
        p.OPISetup(&s);
        // With check 1, the request leaves with NetNo + 1 (6 becomes 7), and only an answer
        // carrying 7 is taken. In the second case, 127 wraps to 0, so an answer numbered 127 is
        // refused.
        p.NetNo = c.netNoBefore;
        Upak req = makeUpak({0x01});
        ASSERT_EQ(p.m_out(&req), 1);
        KxLogCapture cap;
        size_t accepted = 0;
        for (const In &in : c.answers) {
            // Each answer is a format-1 frame of type 0 with the given number and one payload
            // byte. The taken list grows only for accepted answers.
            fromNetwork(p, {0x00, in.netNo, 0x5A}, in.ip, in.port);
            if (in.accepted)
                ++accepted;
            ASSERT_EQ(p.taken.size(), accepted) << "frame with number " << int(in.netNo);
            if (in.accepted) {
                EXPECT_EQ(p.taken.back().srcIp, in.ip);
                EXPECT_EQ(p.taken.back().netNo, in.netNo);
            }
        }
        // An answerer copies the number of a frame it accepts (33) and ignores the number of one
        // it discards (44). Unchecked, the request stored its own number 0 as NetNo.
        EXPECT_EQ(p.NetNo, c.netNoAfter);
        // Only part of the log is compared, so a case with several warnings checks just one of
        // them.
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        p.DeInit();
        poolBack();
    }
}

TEST_F(FrameRouting, OutputModesAndTheirRefusals)
{
    // Verbosity 2 shows the MSG line logged for each refused frame.
    kxCtx().verbApp = 2;
    const uint32_t lastSender = IP(10, 9, 9, 9);
    struct Case {
        const char *name;
        uint8_t outMode;
        uint32_t dstIp;             // the channel's fixed destination
        uint32_t protAddr;
        uint32_t upakDstIp;
        uint16_t upakDstPort;
        int routingResult;
        int result;
        std::vector<FakeIo::Datagram> sent;
        std::string log;
    } cases[] = {
        {"fixed", OUT_FIXED, kPeer, 0, 0, 0, 0, 1, {{{1, 2, 3}, kPeer, kPeerPort}}, ""},
        {"fixed without destination", OUT_FIXED, 0, 0, 0, 0, 0, 0, {}, "MSG: m_out rejected frame 3.\n"},
        {"back to the last sender", OUT_LAST_SENDER, 0, 0, 0, 0, 0, 1, {{{1, 2, 3}, lastSender, 40000}}, ""},
        {"translated (low 16 bits)", OUT_TRANSLATE, 0, 0x1002A, 0, 0, 0, 1,
         {{{1, 2, 3}, IP(10, 0, 0, 42), 50005}}, ""},
        {"no translation", OUT_TRANSLATE, kPeer, 7, 0, 0, 0, 0, {}, "MSG: m_out rejected frame 3.\n"},
        {"translated to 0.0.0.0", OUT_TRANSLATE, kPeer, 5, 0, 0, 0, 0, {}, "MSG: m_out rejected frame 3.\n"},
        {"carried in the record", OUT_UPAK, IP(1, 1, 1, 1), 0, IP(10, 0, 0, 7), 50006, 0, 1,
         {{{1, 2, 3}, IP(10, 0, 0, 7), 50006}}, ""},
        {"carried, channel without destination", OUT_UPAK, 0, 0, IP(10, 0, 0, 7), 50006, 0, 0, {},
         "MSG: m_out rejected frame 3.\n"},
        {"invalid mode", 7, kPeer, 0, 0, 0, 0, 0, {},
         "ERR: kxsp: mout: invalid interface OutMode 7\nMSG: m_out rejected frame 3.\n"},
        {"send fails", OUT_FIXED, kPeer, 0, 0, 0, -1, 0, {{{1, 2, 3}, kPeer, kPeerPort}},
         "MSG: m_out rejected frame 3.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestProt p;
        p.table[0x2A] = {IP(10, 0, 0, 42), 50005};
        p.table[5] = {0, 50005};
        // Frame format 0 adds no header, so each datagram is just the three payload bytes.
        auto s = block(c.outMode, 0, 0, 0, c.dstIp, kPeerPort);
        p.OPISetup(&s);
        if (c.outMode == OUT_LAST_SENDER)
            fromNetwork(p, {0x10}, lastSender, 40000);
        io.routed.clear();
        // A failed send still leaves its datagram in the record, but m_out then returns 0 and logs
        // the refusal.
        io.routingResult = c.routingResult;
        KxLogCapture cap;
        Upak u = makeUpak({1, 2, 3});
        u.ProtAddr = c.protAddr;
        u.DstIp = c.upakDstIp;
        u.DstPort = c.upakDstPort;
        // OUT_UPAK sends to the record's DstIp and DstPort, yet it still refuses when the channel
        // has no fixed destination. Mode 7 matches no mode and is logged as an error before the
        // refusal.
        EXPECT_EQ(p.m_out(&u), c.result);
        EXPECT_EQ(io.routed, c.sent);
        EXPECT_EQ(cap.text, c.log);
        if (c.result == 0) {
            // A refused frame is still the caller's, unchanged.
            EXPECT_EQ(bytesOf(u.Data), (Bytes{1, 2, 3}));
            u.Data.Free();
        } else if (!c.sent.empty()) {
            // Only a frame that went out updates the last destination.
            EXPECT_EQ(p.SentToIp, c.sent[0].ip);
            EXPECT_EQ(p.SentToPort, c.sent[0].port);
        }
        p.DeInit();
        poolBack();
    }
}

// Two requests from different sources arrive together: the second waits until the answer to
// the first has gone out (or the guard time has passed), and its answer goes to its source.
TEST_F(FrameRouting, GuardTimeServesOneSourceAtATime)
{
    // Verbosity 4 shows the DBG line for the frame the guard timer holds back.
    kxCtx().verbApp = 4;
    const uint32_t a = IP(10, 0, 0, 1), b = IP(10, 0, 0, 2);
    for (bool answerFirst : {true, false}) {
        SCOPED_TRACE(answerFirst ? "first answered" : "first not answered");
        TestProt p;
        kxCtx().curProt = &p;
        // The seventh argument sets a guard time of 500, counted in the same steps that advance()
        // takes.
        auto s = block(OUT_LAST_SENDER, 0, 0, 0, 0, 0, 500);
        p.OPISetup(&s);
        KxLogCapture cap;
        fromNetwork(p, {0xA1}, a, 1000);
        // The frame from b arrives while a is being served, so it waits in MQ and only a's frame
        // reaches the taken list.
        fromNetwork(p, {0xB1, 0xB2}, b, 2000);
        ASSERT_EQ(p.taken.size(), 1u);
        EXPECT_EQ(p.taken[0].srcIp, a);
        EXPECT_EQ(p.MQ.Count(), 1);
        EXPECT_TRUE(has(cap.text, "DBG: Guard timer delayed frame s:2 from 10.0.0.2.2000.\n")) << cap.text;

        if (answerFirst) {
            Upak ans = makeUpak({0xA2});
            ASSERT_EQ(p.m_out(&ans), 1);
            // Once the answer to a has gone out, one step is enough to release b's frame.
            advance(1);
        } else {
            // Unanswered, b waits the full guard time: it is still held after 499 steps and
            // delivered at 500.
            advance(499);
            EXPECT_EQ(p.taken.size(), 1u);
            advance(1);
        }
        ASSERT_EQ(p.taken.size(), 2u);
        EXPECT_EQ(p.taken[1].srcIp, b);
        Upak ans = makeUpak({0xB3});
        // The answer goes to b:2000, because b is now the last sender. With answerFirst, the
        // earlier answer went to a:1000.
        ASSERT_EQ(p.m_out(&ans), 1);
        std::vector<FakeIo::Datagram> expected;
        if (answerFirst)
            expected.push_back({{0xA2}, a, 1000});
        expected.push_back({{0xB3}, b, 2000});
        EXPECT_EQ(io.routed, expected);
        io.routed.clear();
        p.DeInit();
        // curProt points at this iteration's p and is cleared before p is destroyed at the end of
        // the loop body, so it never points at a dead object.
        kxCtx().curProt = nullptr;
        poolBack();
    }
}

TEST_F(FrameRouting, FullQueuesDropAndFreeTheFrame)
{
    struct Case {
        const char *name;
        std::function<int(TestProt &, const Bytes &)> feed;
        std::string log;
    } cases[] = {
        {"MQ, from the network", [](TestProt &p, const Bytes &b) { return fromNetwork(p, b, kPeer, kPeerPort); },
         "ERR: MQ full. Drop frame S:4\n"},
        {"CHQ, from the serial port",
         [](TestProt &p, const Bytes &b) {
             SccRxEntry_S e{};
             e.frame = poolBuf(b);
             // The status SCC_RX_IDLE marks an ordinary frame for the channel queue, unlike the
             // break status used in DeviceSideInputAndOutput.
             e.status = SCC_RX_IDLE;
             return p.RecvFromPort(&e);
         },
         "ERR: 2 CHQ full. Drop frame S:4\n"},
        {"CHQ, from a local peer",
         [](TestProt &p, const Bytes &b) {
             DBuf f = poolBuf(b);
             return p.IpReceive(&f, nullptr);
         },
         "ERR: 1 CHQ full. Drop frame S:4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestProt p;
        // hold is set so that accepted frames stay queued. With this set-up, three frames fill
        // each queue, and the fourth is refused with -1.
        p.hold = true;
        auto s = block(OUT_FIXED, 0, 0, 0);
        p.OPISetup(&s);
        for (uint8_t i = 0; i < 3; ++i)
            EXPECT_EQ(c.feed(p, {i, i, i}), 0);
        KxLogCapture cap;
        // The fourth frame has four bytes, so the S:4 in the log shows that this frame, not one of
        // the three-byte frames, was dropped.
        EXPECT_EQ(c.feed(p, {9, 9, 9, 9}), -1);
        EXPECT_EQ(cap.text, c.log);
        // Each of the three accepted frames reached an input handler once, and the dropped frame
        // never did.
        EXPECT_EQ(p.mInpCalls + p.chInpCalls, 3);
        // The queued frames are released with the set-up.
        p.DeInit();
        poolBack();
    }
}

TEST_F(FrameRouting, BroadcastsGoThroughTheRadioLinkProcess)
{
    TestProt p;
    // Frame format 1 with check 1 gives the broadcast a peer header carrying the requester's next
    // number.
    auto s = block(OUT_FIXED, 1, 1, 0, kPeer, kPeerPort);
    p.OPISetup(&s);

    Upak u = makeUpak({0xC1, 0xC2});
    u.SetBcast();
    // A broadcast record skips the routed socket and goes as an IMC frame to local port 7001.
    EXPECT_EQ(p.m_out(&u), 1);
    EXPECT_TRUE(io.routed.empty());
    ASSERT_EQ(io.local.size(), 1u);
    EXPECT_EQ(io.localDst[0], 7001u);
    Bytes f = io.local[0];
    // The frame is an 8-byte IMC header, 6 bytes of origin and counter, the 2-byte peer header and
    // the 2 payload bytes.
    ASSERT_EQ(f.size(), 8u + 6 + 2 + 2);
    // IMC header: protocol 4, frame type 2, flags, sender, service 0x3105, request id.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{4, 2, 0, 0, 0x31, 0x05}));
    // Origin, counter (0xFFFF + 1), then the peer frame with its header.
    EXPECT_EQ(Bytes(f.begin() + 8, f.end()), (Bytes{0x00, 0xAB, 0xCD, 0x05, 0x00, 0x00, 0x00, 0x01, 0xC1, 0xC2}));
    // The counter kept in the configuration has wrapped to 0 as well.
    EXPECT_EQ(App().cnf.bcastCounter, 0);

    // Refused by the socket: the caller keeps the frame.
    io.localResult = 1;
    KxLogCapture cap;
    Upak v = makeUpak({0xD1});
    v.SetBcast();
    // On refusal, m_out returns 0, and the peer header 0x00 0x02 (number 2, for the second
    // request) stays in front of the caller's data.
    EXPECT_EQ(p.m_out(&v), 0);
    EXPECT_TRUE(has(cap.text, "ERR: Send Bcast:Cannot send data to rfc\n")) << cap.text;
    EXPECT_EQ(bytesOf(v.Data), (Bytes{0x00, 0x02, 0xD1}));
    v.Data.Free();

    // Too large for an IMC frame: the transmitter has already released the packet, nothing
    // is released twice, nothing is sent and the caller keeps its frame.
    io.localResult = 0;
    io.local.clear();
    cap.text.clear();
    Upak big = makeUpak(Bytes(16400, 0x5A));
    big.SetBcast();
    EXPECT_EQ(p.m_out(&big), 0);
    EXPECT_TRUE(has(cap.text, "ERR: Send Bcast:IMC frame creating problem.\n")) << cap.text;
    EXPECT_TRUE(io.local.empty());
    // The caller's buffer is longer by exactly the two header bytes.
    EXPECT_EQ(big.Data.size, 16400 + 2);
    big.Data.Free();
    p.DeInit();
    poolBack();
}

TEST_F(FrameRouting, ReceivedBroadcastsSkipTheChecks)
{
    kxCtx().verbApp = 1;
    struct Case {
        const char *name;
        Bytes payload;
        int result;
        std::vector<Bytes> taken;
        std::string log;
    } cases[] = {
        {"own broadcast coming back", {0x00, 0xAB, 0xCD, 0x05, 0x00, 0x07, 0x00, 0x33, 0xEE}, 0, {}, ""},
        // Neither the net number (33, current 0) nor the source is compared.
        {"another unit's", {0x00, 0xAB, 0xCD, 0x06, 0x00, 0x07, 0x00, 0x33, 0xEE}, 0, {{0xEE}}, ""},
        {"shorter than its header", {0x00, 0xAB, 0xCD, 0x06, 0x00}, -1, {},
         "WARN: RecvFromService: broadcast of 5 bytes has no header. Dropped.\n"},
        {"header but no peer header", {0x00, 0xAB, 0xCD, 0x06, 0x00, 0x07, 0x00}, -1, {},
         "WARN: RecvFromRouting: frame of 1 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestProt p;
        auto s = block(OUT_FIXED, 1, 1, 1, kPeer, kPeerPort);
        p.OPISetup(&s);
        KxLogCapture cap;
        Upak u = makeUpak(c.payload, IP(127, 0, 0, 1), 7001);
        // A 7-byte broadcast is header only, which leaves one byte for RecvFromRouting, and that
        // drops it as too short.
        EXPECT_EQ(p.RecvFromService(&u, SVC_BCAST_DATA), c.result);
        ASSERT_EQ(p.taken.size(), c.taken.size());
        for (size_t i = 0; i < c.taken.size(); ++i) {
            EXPECT_EQ(p.taken[i].bytes, c.taken[i]);
            EXPECT_TRUE(p.taken[i].bcast);
        }
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        p.DeInit();
        poolBack();
    }
}

TEST_F(FrameRouting, FlowControlWords)
{
    // Verbosity 5 shows the TRACE lines for CTS changes.
    kxCtx().verbApp = 5;
    struct Case {
        const char *name;
        uint8_t handshake;
        uint8_t appNo;
        uint16_t task;
        Bytes payload;
        int result;
        int rtsSet;
        int rtsClr;
        std::string log;
    } cases[] = {
        {"CTS off", 1, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x02}, 0, 1, 0, "TRACE: RecvFromService: CTS off\n"},
        {"CTS on", 2, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x03}, 0, 0, 1, "TRACE: RecvFromService: CTS on\n"},
        {"QINFO", 1, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x04}, 0, 0, 0,
         "WARN: RecvFromService: service QINFO not implemented.\n"},
        {"unknown command", 1, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x05}, -2, 0, 0,
         "WARN: RecvFromService:Unknown format (cmd:8709) of CMD_KXSP_FLOW_CTRL frame.\n"},
        {"three bytes", 1, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x02, 0x00}, -1, 0, 0,
         "WARN: RecvFromService:Unknown format (size:3) of CMD_KXSP_FLOW_CTRL frame.\n"},
        {"unknown task", 1, APP_COM1, 0x3101, {0x22, 0x02}, -3, 0, 0,
         "WARN: RecvFromService:Unknown service (type:12545) frame.\n"},
        {"handshake off", 0, APP_COM1, SVC_FLOW_CTRL, {0x22, 0x02}, 0, 0, 0, ""},
        {"Ethernet channel", 1, APP_ETHTS1, SVC_FLOW_CTRL, {0x22, 0x02}, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is set before TestProt is built. RecvFromService is then called
        // directly, with no OPISetup.
        App().cnf.line.handshake = c.handshake;
        App().cnf.appNo = c.appNo;
        TestProt p;
        io.rtsSet = io.rtsClr = 0;
        KxLogCapture cap;
        Upak u = makeUpak(c.payload);
        // The two payload bytes form a command word. 0x2202 turns CTS off, which sets RTS once
        // under handshake 1, and 0x2203 clears it under handshake 2. 0x2205 is 8709 and unknown,
        // giving -2. Three bytes give -1, and task 0x3101 (12545) gives -3.
        EXPECT_EQ(p.RecvFromService(&u, c.task), c.result);
        EXPECT_EQ(io.rtsSet, c.rtsSet);
        EXPECT_EQ(io.rtsClr, c.rtsClr);
        // With handshake 0, or on the APP_ETHTS1 channel, the word is accepted with 0 and neither
        // the RTS line nor the log changes.
        EXPECT_EQ(cap.text, c.log);
        poolBack();
    }
}

TEST_F(FrameRouting, DeviceSideInputAndOutput)
{
    kxCtx().verbApp = 2;
    TestProt p;
    auto s = block(OUT_FIXED, 0, 0, 0);
    p.OPISetup(&s);

    // Serial input: a break is freed, frames reach ch_inp.
    SccRxEntry_S brk{};
    // The break entry's buffer goes back to the pool without reaching ch_inp, while the cut frame
    // is passed on as it stands.
    brk.frame = poolBuf({0, 0});
    brk.status = SCC_RX_BREAK;
    EXPECT_EQ(p.RecvFromPort(&brk), 0);
    SccRxEntry_S e{};
    e.frame = poolBuf({0x31, 0x32});
    e.status = SCC_RX_CUT;
    EXPECT_EQ(p.RecvFromPort(&e), 0);
    // device lists every frame that ch_inp received.
    EXPECT_EQ(p.device, (std::vector<Bytes>{{0x31, 0x32}}));
    EXPECT_EQ(p.chInpCalls, 1);

    struct Case {
        const char *name;
        Bytes frame;
        int serialResult;
        bool tcpMod;
        int result;
        std::vector<Bytes> serial;
        std::string log;
    } cases[] = {
        {"frame", {1, 2}, 0, false, 1, {{1, 2}}, ""},
        {"empty frame", {}, 0, false, 1, {}, ""},
        {"port refuses", {1, 2}, -2, false, 0, {{1, 2}}, "MSG: ch_out problem -2.\n"},
        {"to a connection on a COM channel", {3}, 0, true, 1, {{3}}, ""},
        {"connection, port refuses", {3}, -1, true, 0, {{3}}, "MSG: ch_out TCP mod problem -1.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.serial.clear();
        io.serialResult = c.serialResult;
        KxLogCapture cap;
        DBuf b = poolBuf(c.frame);
        // ch_out returns 1 when the port takes the frame and 0 when it refuses. An empty frame
        // counts as sent but writes nothing. The two-argument form logs its own "TCP mod" message.
        EXPECT_EQ(c.tcpMod ? p.ch_out(&b, nullptr) : p.ch_out(&b), c.result);
        EXPECT_EQ(io.serial, c.serial);
        EXPECT_EQ(cap.text, c.log);
        // poolBack runs per case, while the set-up stays in place until the DeInit after the loop.
        poolBack();
    }
    p.DeInit();
}

TEST_F(FrameRouting, BaseSlotsAndBreaks)
{
    // A bare Prot_Base_C: each data slot logs a "Virtual ... called" line and returns 0, while the
    // set-up slots add up to 0 and log nothing.
    kxsp::Prot_Base_C base;
    struct Case {
        std::function<int()> call;
        std::string text;
    } cases[] = {
        {[&] { return base.RecvFromPort(nullptr); }, "Virtual RecvFromPort called!!!\n"},
        {[&] { return base.SendToPort(); }, "Virtual SendToPort called!!!\n"},
        {[&] { return base.RecvFromRouting(nullptr, 4); }, "Virtual RecvFromRouting called!!!\n"},
        {[&] { return base.RecvFromService(nullptr, 0x3105); }, "Virtual RecvFromService called!!!\n"},
        {[&] { return base.SendToRouting(); }, "Virtual SendToRouting called!!!\n"},
        {[&] { return base.Setup() + base.FreePar() + base.Init(nullptr) + base.DeInit() + base.Spare(); }, ""},
    };
    for (const Case &c : cases) {
        KxLogCapture cap;
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(cap.text, c.text);
    }

    // SendBreakToPort passes the break length of 100 straight to the serial port.
    EXPECT_EQ(base.SendBreakToPort(100), 0);
    EXPECT_EQ(io.breaks, (std::vector<uint16_t>{100}));

    // SendBreakToRouting sends a 10-byte IMC frame to port 7001 with service 0x3104, carrying the
    // length as two big-endian bytes: 100 is 0x00 0x64.
    EXPECT_EQ(base.SendBreakToRouting(100), 0);
    ASSERT_EQ(io.local.size(), 1u);
    EXPECT_EQ(io.localDst[0], 7001u);
    Bytes f = io.local[0];
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{4, 2, 0, 0, 0x31, 0x04}));
    EXPECT_EQ(Bytes(f.begin() + 8, f.end()), (Bytes{0x00, 0x64}));

    io.localResult = 1;
    KxLogCapture cap;
    // When the local send is refused, SendBreakToRouting returns 1 and logs the error.
    EXPECT_EQ(base.SendBreakToRouting(5), 1);
    EXPECT_EQ(cap.text, "ERR: Error sending IMC frame\n");
}
