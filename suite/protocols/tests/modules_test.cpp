// The None and Async modules built by the factory from cnf lines, with fake sockets and
// serial port: where Async sends device chunks, what reaches the device side, what None
// discards, and parameter objects that do not fit. Every case gives the pool back.
#include "routing_fixture.h"

#include "kx_cnf_store.h"
#include "prot_async.h"
#include "prot_factory.h"
#include "prot_none.h"
#include "temp_root.h"

#include <cstdio>

using namespace kxsp;

namespace {

class Modules : public RoutingFixture {
protected:
    TempRoot root;

    void TearDown() override
    {
        Protocol_cleanup();
        App().store.ClearItems();
        App().store.FreeBuffer();
        RoutingFixture::TearDown();
    }

    // Builds the protocol of the type from the cnf lines (each behind "kxsp.1.").
    OldProtInterface *build(uint16_t type, const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &l : lines)
            text += "kxsp.1." + l + "\n";
        root.write("/cnf/prot.cnf", text);
        CnfFileNames_S names;
        names.Clear();
        std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/cnf/prot.cnf").c_str());
        App().store.ClearItems();
        App().store.FreeBuffer();
        EXPECT_EQ(Cnf_load(App().store, 1, names), 0);
        App().cnf.line.comProtType = type;
        EXPECT_EQ(Protocol_setup("/etc/kxconf/actual/com1_prot.cnf", type), 0);
        return Current_prot();
    }

    static void fromSerial(OldProtInterface *p, const Bytes &b)
    {
        SccRxEntry_S e{};
        e.frame = poolBuf(b);
        e.status = SCC_RX_IDLE;
        p->RecvFromPort(&e);
    }
};

} // namespace

TEST_F(Modules, AsyncSendsEachChunkToItsPeer)
{
    struct Case {
        const char *name;
        std::vector<std::string> cnf;
        uint32_t ip;
        uint16_t port;
    } cases[] = {
        {"defaults: 192.168.0.0 on the peer's COM1 port", {}, IP(192, 168, 0, 0), 50005},
        {"manual port",
         {"ComP_AsyncLink.0.COM_PAS_IP=10.0.0.9", "ComP_AsyncLink.0.COM_PAS_PORTSTD=0",
          "ComP_AsyncLink.0.COM_PAS_PORTMAN=6123"},
         IP(10, 0, 0, 9), 6123},
        {"the peer's COM2 channel", {"ComP_AsyncLink.0.COM_PAS_IP=10.0.0.9", "ComP_AsyncLink.0.COM_PAS_PORTSTD=4"},
         IP(10, 0, 0, 9), 50006},
        {"the peer's Modbus-TCP channel", {"ComP_AsyncLink.0.COM_PAS_PORTSTD=10"}, IP(192, 168, 0, 0), 50026},
        // Translation items are not read by this module.
        {"masking items ignored", {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=1", "ComTtMasking.0.COM_PROT_MIPPORTSTD=4"},
         IP(192, 168, 0, 0), 50005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.routed.clear();
        OldProtInterface *p = build(3, c.cnf);
        ASSERT_NE(p, nullptr);
        fromSerial(p, {0x01});
        fromSerial(p, {});
        fromSerial(p, {0x7E, 0x00, 0xFF});
        EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{{{0x01}, c.ip, c.port}, {{0x7E, 0x00, 0xFF}, c.ip, c.port}}));
        EXPECT_EQ(p->CHQ.Count(), 0);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }

    // A chunk the socket refuses is freed by the module.
    OldProtInterface *p = build(3, {});
    io.routed.clear();
    io.routingResult = -1;
    fromSerial(p, {0x55, 0x56});
    EXPECT_EQ(io.routed.size(), 1u);
}

TEST_F(Modules, AsyncPassesNetworkDataUnchangedButNoBroadcasts)
{
    kxCtx().verbApp = 4;
    OldProtInterface *p = build(3, {"ComP_AsyncLink.0.COM_PAS_IP=10.0.0.9"});
    const Bytes datagrams[] = {{0x42}, {0x02, 0x85, 0x00}, Bytes(1600, 0xA5)};
    for (const Bytes &d : datagrams)
        EXPECT_EQ(fromNetwork(*p, d, IP(10, 0, 0, 77), 50005), 0);
    // Any sender is taken: the module does not check sources.
    EXPECT_EQ(io.serial, (std::vector<Bytes>(std::begin(datagrams), std::end(datagrams))));

    io.serial.clear();
    KxLogCapture cap;
    Upak b = makeUpak({0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x33});
    EXPECT_EQ(p->RecvFromService(&b, SVC_BCAST_DATA), 0);
    EXPECT_TRUE(io.serial.empty());
    EXPECT_TRUE(has(cap.text, "DBG: Async link can't receive bcast: Drop frame. S:1\n")) << cap.text;
}

TEST_F(Modules, NoneDiscardsBothSides)
{
    OldProtInterface *p = build(0, {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=1"});
    for (int i = 0; i < 5; ++i) {
        fromSerial(p, {1, 2, 3});
        fromNetwork(*p, {4, 5, 6}, IP(10, 0, 0, 1), 50005 + i);
        advance(600);       // the guard time of its output mode
    }
    EXPECT_TRUE(io.routed.empty());
    EXPECT_TRUE(io.serial.empty());
    EXPECT_EQ(p->CHQ.Count(), 0);
    EXPECT_EQ(p->MQ.Count(), 0);
    EXPECT_EQ(p->OutMode, OUT_LAST_SENDER);
    EXPECT_EQ(p->FrameFormat, 0);       // its parameters read no masking items
}

TEST_F(Modules, ParameterObjectsAndInit)
{
    Prot_Par_Async_C a;
    EXPECT_EQ(a.ProtTypeId, 3);
    EXPECT_EQ(a.DstIp, IP(192, 168, 0, 0));
    EXPECT_EQ(a.PortMan, 50000);
    EXPECT_EQ(a.PortStd, 3);
    EXPECT_EQ(a.Com.AtrmIpBase, IP(10, 0, 0, 1));
    EXPECT_EQ(a.Com.GuardTimeout, 500);
    EXPECT_EQ(a.Com.FrameFormat, 0);
    Prot_Par_None_C n;
    EXPECT_EQ(n.ProtTypeId, 0);

    struct Case {
        const char *name;
        std::function<OldProtInterface *()> prot;
        std::function<Prot_Par_C *()> par;
        std::string log;
    } cases[] = {
        {"None given Async parameters", [] { return new Prot_None(); }, [] { return new Prot_Par_Async_C(); },
         "ERR: Protocol configuration mismatch (p:0 cnf:3).\n"},
        {"Async given None parameters", [] { return new Prot_Async(); }, [] { return new Prot_Par_None_C(); },
         "ERR: Protocol configuration mismatch (p:3 cnf:0).\n"},
        {"Async parameters with a changed id",
         [] { return new Prot_Async(); },
         [] {
             auto *q = new Prot_Par_Async_C();
             q->ProtTypeId = 4;
             return q;
         },
         "ERR: Protocol configuration mismatch (p:3 cnf:4).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OldProtInterface *p = c.prot();
        p->Setup();
        KxLogCapture cap;
        // The protocol deletes the parameters it rejects.
        EXPECT_EQ(p->Init(c.par()), -1);
        EXPECT_EQ(cap.text, c.log);
        p->DeInit();
        p->FreePar();
        delete p;
        poolBack();
    }

    // A port mode without a port ends the program.
    KxLogCapture cap;
    build(3, {"ComP_AsyncLink.0.COM_PAS_PORTSTD=1"});
    EXPECT_EQ(kxCtx().stopFlag, 1);
    EXPECT_TRUE(has(cap.text, "ERR: Cannot determine standard port 1 to send data.")) << cap.text;
    EXPECT_EQ(Current_prot()->DstPort, 0);
}

// Neither module takes the standard destination of the common part (10.0.0.1 on the
// peer's COM1 port by default): None answers the last sender only, Async sends to its own
// peer without a frame header; neither checks net numbers.
TEST_F(Modules, SetUpBlocksKeepTheirOwnDestinationAndOutput)
{
    struct Case {
        const char *name;
        uint16_t type;
        uint8_t outMode;
        uint32_t dstIp;
        uint16_t dstPort;
    } cases[] = {
        {"None", 0, OUT_LAST_SENDER, 0, 0},
        {"Async", 3, OUT_FIXED, IP(192, 168, 0, 0), 50005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OldProtInterface *p = build(c.type, {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=1",
                                             "ComTtMasking.0.COM_PROT_CHECK_NETNO=1"});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->InMode, 0);
        EXPECT_EQ(p->OutMode, c.outMode);
        EXPECT_EQ(p->DstIp, c.dstIp);
        EXPECT_EQ(p->DstPort, c.dstPort);
        EXPECT_EQ(p->FrameFormat, 0);
        EXPECT_EQ(p->CheckNetNo, 0);
        EXPECT_EQ(p->CheckSrcIp, 0);
        EXPECT_EQ(p->GuardTimeout, 500);
        ASSERT_EQ(Protocol_cleanup(), 0);
        poolBack();
    }

    // A parameter object of another class that claims the module's id is refused too.
    struct Foreign {
        const char *name;
        std::function<OldProtInterface *()> prot;
        uint16_t id;
        std::string log;
    } foreign[] = {
        {"None", [] { return new Prot_None(); }, 0, "ERR: Protocol configuration mismatch (p:0 cnf:0).\n"},
        {"Async", [] { return new Prot_Async(); }, 3, "ERR: Protocol configuration mismatch (p:3 cnf:3).\n"},
    };
    for (const Foreign &f : foreign) {
        SCOPED_TRACE(f.name);
        OldProtInterface *p = f.prot();
        p->Setup();
        auto *par = new Prot_Par_C();
        par->ProtTypeId = f.id;
        KxLogCapture cap;
        EXPECT_EQ(p->Init(par), -1);
        EXPECT_EQ(cap.text, f.log);
        p->FreePar();
        delete p;
        poolBack();
    }
}
