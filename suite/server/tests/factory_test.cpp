// The protocol factory: which types it builds and refuses, how a failed set-up step is
// reported and leaves nothing behind, cleanup, and the serial receive pump.
#include "routing_fixture.h"

#include "kx_cnf_store.h"
#include "kx_loop.h"
#include "kx_scc.h"
#include "prot_factory.h"
#include "setup_faults.h"
#include "temp_root.h"

#include <cstdio>
#include <unistd.h>

using namespace kxsp;

namespace {

class Factory : public RoutingFixture {
protected:
    TempRoot root;

    void SetUp() override
    {
        RoutingFixture::SetUp();
        ASSERT_EQ(kxSleepSetup(), 0);
        kxSccTablesInit();
        // The board's serial device is the machine's /dev/null: nothing is read or written.
        root.mkdirs("/dev");
        ASSERT_EQ(symlink("/dev/null", root.at("/dev/null").c_str()), 0);
        kxSccSetDevName(kxSccSettings(0), "/dev/null");
        ASSERT_EQ(kxSccOpen(0, 0), 0);
    }
    void TearDown() override
    {
        Protocol_cleanup();
        kxSccClose(0);
        kxSccTablesInit();
        kxSleepCleanup();
        App().store.ClearItems();
        App().store.FreeBuffer();
        RoutingFixture::TearDown();
    }

    // Cnf lines in the application's store.
    void loadCnf(const std::string &lines)
    {
        root.write("/cnf/prot.cnf", lines);
        CnfFileNames_S names;
        names.Clear();
        std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/cnf/prot.cnf").c_str());
        ASSERT_EQ(Cnf_load(App().store, 1, names), 0);
    }

    // A frame in serial port 0's receive queue.
    static void queueFrame(const Bytes &bytes, uint32_t status = SCC_RX_IDLE)
    {
        SccRxEntry_S e{};
        e.frame = poolBuf(bytes);
        e.status = status;
        ASSERT_EQ(kxSccRxQueue(0)->Push(e), 1);
    }
};

// A protocol that keeps every frame the pump offers it at the head of the queue.
struct Refuser : Prot_Base_C {
    int offered = 0;
    int RecvFromPort(SccRxEntry_S *) override { return ++offered, 1; }
};

} // namespace

TEST_F(Factory, BuildsTheTypesWithAClassAndRefusesTheOthers)
{
    kxCtx().verbApp = 4;
    struct Case {
        uint16_t type;
        int result;
        std::string log;
    } cases[] = {
        {0, 0, "DBG: Protocol (0).\nDBG: Cnf pt:0 rt:0\n"},
        {3, 0, "DBG: Protocol (3).\nDBG: Cnf pt:3 rt:3\n"},
        {1, -1, "DBG: Protocol (1).\nERR: Unknown protocol type (1).\n"},
        {2, -1, "DBG: Protocol (2).\nERR: Unknown protocol type (2).\n"},
        {11, -1, "DBG: Protocol (11).\nERR: Unknown protocol type (11).\n"},
        {17, -1, "DBG: Protocol (17).\nERR: Unknown protocol type (17).\n"},
        {18, -1, "DBG: Protocol (18).\nERR: Unknown protocol type (18).\n"},
        {20, -1, "DBG: Protocol (20).\nERR: Unknown protocol type (20).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        App().cnf.line.comProtType = c.type;
        KxLogCapture cap;
        EXPECT_EQ(Protocol_setup("/etc/kxconf/actual/com1_prot.cnf", c.type), c.result);
        EXPECT_TRUE(cap.text.rfind(c.log, 0) == 0) << cap.text;
        EXPECT_EQ(kxCtx().curProt != nullptr, c.result == 0);
        EXPECT_EQ(Protocol_cleanup(), 0);
        EXPECT_EQ(kxCtx().curProt, nullptr);
        poolBack();
    }
}

TEST_F(Factory, ReplacingAndReleasingTheProtocolObject)
{
    // Nothing to release.
    KxLogCapture cap;
    EXPECT_EQ(Protocol_cleanup(), 0);
    EXPECT_EQ(cap.text, "");

    // A second set-up releases the first object before it builds the next.
    App().cnf.line.comProtType = 3;
    ASSERT_EQ(Protocol_setup("p.cnf", 3), 0);
    Prot_Base_C *first = kxCtx().curProt;
    App().cnf.line.comProtType = 0;
    ASSERT_EQ(Protocol_setup("p.cnf", 0), 0);
    EXPECT_NE(kxCtx().curProt, nullptr);
    EXPECT_NE(dynamic_cast<OldProtInterface *>(kxCtx().curProt), nullptr);
    (void)first;

    // The channel's type has no class: reported, but the object is still released.
    App().cnf.line.comProtType = 1;
    EXPECT_EQ(Protocol_cleanup(), -1);
    EXPECT_EQ(kxCtx().curProt, nullptr);

    // A set-up step forced to fail by the seam builds nothing.
    struct Hook {
        static int fail(int step, bool cleanup, void *) { return step == STEP_PROTOCOL && !cleanup ? -7 : 0; }
    };
    Setup_set_hook(Hook::fail, nullptr);
    EXPECT_EQ(Protocol_setup("p.cnf", 3), -7);
    Setup_set_hook(nullptr, nullptr);
    EXPECT_EQ(kxCtx().curProt, nullptr);
}

TEST_F(Factory, ParametersComeFromTheTypesGroup)
{
    loadCnf("kxsp.1.ComP_AsyncLink.0.COM_PAS_IP=10.1.2.3\n"
            "kxsp.1.ComP_AsyncLink.0.COM_PAS_PORTSTD=0\n"
            "kxsp.1.ComP_AsyncLink.0.COM_PAS_PORTMAN=6123\n");
    struct Case {
        uint16_t type;
        int result;
        const char *log;
    } cases[] = {
        {3, 0, ""},
        {0, 0, ""},
        {1, -1, "ERR: Unknown protocol type:1.\n"},
        {17, -1, "ERR: Unknown protocol type:17.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Prot_Par_C *par = nullptr;
        KxLogCapture cap;
        EXPECT_EQ(Protocol_Cnf("p.cnf", c.type, &par), c.result);
        EXPECT_EQ(cap.text, c.log);
        EXPECT_EQ(par != nullptr, c.result == 0);
        if (par == nullptr)
            continue;
        EXPECT_EQ(par->ProtTypeId, c.type);
        par->Clear();
        delete par;
    }
}

TEST_F(Factory, ReceivePumpFeedsTheProtocolOrDropsFrames)
{
    kxCtx().verbApp = 4;
    // No protocol object: queued frames are popped and freed.
    queueFrame({1, 2, 3});
    queueFrame({4});
    Recv_pack_from_scc(0);
    EXPECT_EQ(kxSccRxQueue(0)->Count(), 0);

    // A protocol that answers above 0 keeps the frame at the head.
    Refuser r;
    kxCtx().curProt = &r;
    queueFrame({5});
    queueFrame({6});
    KxLogCapture cap;
    Recv_pack_from_scc(0);
    EXPECT_EQ(r.offered, 1);
    EXPECT_EQ(kxSccRxQueue(0)->Count(), 2);
    EXPECT_EQ(cap.text, "DBG: recv_pack_from_scc\nDBG: Nechame paket ve fronte\n");
    kxCtx().curProt = nullptr;
    Recv_pack_from_scc(0);
    EXPECT_EQ(kxSccRxQueue(0)->Count(), 0);

    // The Async module sends each queued chunk as one datagram.
    loadCnf("kxsp.1.ComP_AsyncLink.0.COM_PAS_IP=10.1.2.3\n"
            "kxsp.1.ComP_AsyncLink.0.COM_PAS_PORTSTD=0\n"
            "kxsp.1.ComP_AsyncLink.0.COM_PAS_PORTMAN=6123\n");
    App().cnf.line.comProtType = 3;
    ASSERT_EQ(Protocol_setup("p.cnf", 3), 0);
    queueFrame({0x10, 0x11});
    queueFrame({0x00}, SCC_RX_BREAK);
    queueFrame({0x12});
    Recv_pack_from_scc(0);
    EXPECT_EQ(kxSccRxQueue(0)->Count(), 0);
    EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{{{0x10, 0x11}, IP(10, 1, 2, 3), 6123},
                                                        {{0x12}, IP(10, 1, 2, 3), 6123}}));
}
