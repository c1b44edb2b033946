// The Modbus module through the factory, with the framework's fake sockets and serial port:
// parameters and roles, the RTU checks on both sides, the RTU/TCP conversions of the slave
// side, automatic form detection, transaction ids of the TCP master side and broadcasts.
// Every case gives the pool back.
#include "routing_fixture.h"

#include "kx_cnf_store.h"
#include "modbus_codec.h"
#include "prot_factory.h"
#include "private_net.h"
#include "prot_modbus.h"
#include "temp_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace kxsp;

namespace {

// The RTU frame: the bytes and their CRC, low byte first.
Bytes rtu(Bytes b)
{
    uint16_t c = modbus::Crc16(b.data(), static_cast<uint16_t>(b.size()));
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
    return b;
}

// The Modbus TCP ADU of a PDU with unit id.
Bytes tcp(uint16_t ti, Bytes unitAndPdu, uint16_t pi = 0)
{
    Bytes b(6 + unitAndPdu.size());
    kxPutBe16(&b[0], ti);
    kxPutBe16(&b[2], pi);
    kxPutBe16(&b[4], static_cast<uint16_t>(unitAndPdu.size()));
    std::copy(unitAndPdu.begin(), unitAndPdu.end(), b.begin() + 6);
    return b;
}

const uint32_t kMasterUnit = IP(10, 1, 1, 1);
const uint32_t kSlaveUnit = IP(10, 1, 1, 17);

class ModbusModule : public RoutingFixture {
protected:
    TempRoot root;
    std::vector<TcpCon *> cons;

    void SetUp() override
    {
        // The Modbus-TCP channel's set-up listens on its TCP port for real.
        Private_loopback_net();
        RoutingFixture::SetUp();
    }

    void TearDown() override
    {
        for (TcpCon *c : cons)
            delete c;       // unlinks itself
        Protocol_cleanup();
        App().store.ClearItems();
        App().store.FreeBuffer();
        RoutingFixture::TearDown();
    }

    // Builds the protocol of the type from the cnf lines (each behind "kxsp.<app>.").
    Prot_Modbus *build(uint16_t type, const std::vector<std::string> &lines, uint8_t app = APP_COM1)
    {
        std::string text;
        char head[16];
        std::snprintf(head, sizeof head, "kxsp.%X.", app);
        for (const std::string &l : lines)
            text += head + l + "\n";
        root.write("/cnf/prot.cnf", text);
        CnfFileNames_S names;
        names.Clear();
        std::snprintf(names.mainCnf, sizeof names.mainCnf, "%s", root.at("/cnf/prot.cnf").c_str());
        App().store.ClearItems();
        App().store.FreeBuffer();
        EXPECT_EQ(Cnf_load(App().store, app, names), 0);
        App().cnf.appNo = app;
        App().cnf.line.comProtType = type;
        App().cnf.eth.ethProtType = static_cast<uint8_t>(type);
        EXPECT_EQ(Protocol_setup("/etc/kxconf/actual/com1_prot.cnf", type), 0);
        return dynamic_cast<Prot_Modbus *>(Current_prot());
    }

    // A master-side unit whose slave 17 (and the run 40..44) live on the slave unit.
    Prot_Modbus *master(std::vector<std::string> extra = {})
    {
        std::vector<std::string> l = {"ComP_Modbus.0.COM_PROT_MODE=0",
                                      "ComTtMasking.0.COM_PROT_ATM=1",
                                      "ComTtPortMan_16.0.COMTT_ITACT=1",
                                      "ComTtPortMan_16.0.COMTT_DADDR_16=17",
                                      "ComTtPortMan_16.0.COMTT_IPADDR=10.1.1.17",
                                      "ComTtPortMan_16.0.COMTT_PORTMAN=6005",
                                      "ComTtPortMan_16.0.COMTT_PORTSTD=0"};
        l.insert(l.end(), extra.begin(), extra.end());
        return build(PROT_TYPE_MODBUS, l);
    }

    // The TCP master role of the Modbus-TCP channel on a COM channel, whose device side is
    // observable: the answers that would go to a client connection are written to the fake
    // serial port. Unit 7 (and what the extra lines add) lives on the slave unit.
    Prot_Modbus *tcpMaster(std::vector<std::string> extra = {})
    {
        std::vector<std::string> l = {"ComTtPortMan_16.1.COMTT_ITACT=1", "ComTtPortMan_16.1.COMTT_DADDR_16=7",
                                      "ComTtPortMan_16.1.COMTT_IPADDR=10.1.1.17",
                                      "ComTtPortMan_16.1.COMTT_PORTMAN=6005", "ComTtPortMan_16.1.COMTT_PORTSTD=0"};
        l.insert(l.end(), extra.begin(), extra.end());
        Prot_Modbus *p = master(l);
        if (p != nullptr) {
            p->Par->ComProtMode = MODBUS_TCP_MASTER;
            p->CheckSrcIp = 0;
        }
        return p;
    }

    static void fromSerial(OldProtInterface *p, const Bytes &b)
    {
        SccRxEntry_S e{};
        e.frame = poolBuf(b);
        e.status = SCC_RX_IDLE;
        p->RecvFromPort(&e);
    }

    TcpCon *connection(Prot_Modbus *p)
    {
        TcpCon *c = new TcpCon(p);     // linked at the head of the list
        c->State = 1;
        cons.push_back(c);
        return c;
    }

    static int fromClient(Prot_Modbus *p, const Bytes &b, TcpCon *c)
    {
        DBuf d = poolBuf(b);
        return p->ch_in(&d, c);
    }

    // The connection's requests waiting for their answers, oldest first: {network id, id
    // the client gave}.
    static std::vector<std::pair<uint16_t, uint16_t>> open(const TcpCon *c)
    {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (uint8_t i = 0; i < c->TxnCount; ++i)
            out.emplace_back(c->Txn[i].NetTi, c->Txn[i].ClientTi);
        return out;
    }
};

} // namespace

// A TCP client's byte stream is cut into requests by the MBAP length, however the reads
// split or join them; a length no request can have closes the connection.
TEST_F(ModbusModule, TcpStreamIsCutIntoRequests)
{
    Prot_Modbus *p = tcpMaster();
    ASSERT_NE(p, nullptr);

    const Bytes r1 = tcp(0x0042, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes r2 = tcp(0x0043, {0x07, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02});
    const Bytes big = tcp(0x0044, Bytes(254, 0x07));          // the largest ADU, 260 bytes
    auto cut = [](const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); };
    auto join = [](Bytes x, const Bytes &y) { x.insert(x.end(), y.begin(), y.end()); return x; };
    Bytes bytewise;
    struct Case {
        const char *what;
        std::vector<Bytes> reads;
        std::vector<Bytes> out;
    } cases[] = {
        {"whole", {r1}, {r1}},
        {"header, then the PDU", {cut(r1, 0, 7), cut(r1, 7, 12)}, {r1}},
        {"split inside the header", {cut(r1, 0, 3), cut(r1, 3, 12)}, {r1}},
        {"two in one read", {join(r1, r2)}, {r1, r2}},
        {"one and a half, then the rest", {join(r1, cut(r2, 0, 4)), cut(r2, 4, r2.size())}, {r1, r2}},
        {"the rest and a whole one", {cut(r2, 0, 9), join(cut(r2, 9, r2.size()), r1)}, {r2, r1}},
        {"largest ADU in pieces", {cut(big, 0, 100), cut(big, 100, 259), cut(big, 259, 260)}, {big}},
        {"one byte per read", {}, {r2}},
    };
    for (uint8_t c : r2)
        cases[7].reads.push_back(Bytes{c});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from a client of its own: the requests of the one before still hold
        // their ids, after its connection closed too, until their guard time has ended.
        TcpCon *a = connection(p);
        io.routed.clear();
        KxLogCapture cap;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(fromClient(p, c.reads[i], a), 0);
            if (i + 1 < c.reads.size()) {
                EXPECT_LT(io.routed.size(), c.out.size());      // nothing goes out early
            }
        }
        ASSERT_EQ(io.routed.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(io.routed[i], (FakeIo::Datagram{c.out[i], kSlaveUnit, 6005})) << i;
        EXPECT_EQ(a->StreamRestLen, 0);
        std::vector<std::pair<uint16_t, uint16_t>> waiting;
        for (const Bytes &o : c.out)
            waiting.emplace_back(kxGetBe16(o.data()), kxGetBe16(o.data()));
        EXPECT_EQ(open(a), waiting);
        EXPECT_FALSE(has(cap.text, "WARN:")) << cap.text;
        EXPECT_FALSE(has(cap.text, "ERR:")) << cap.text;
        cons.erase(std::find(cons.begin(), cons.end(), a));
        delete a;
        advance(1001);      // two guard times: the second waits behind the first
        poolBack();
    }

    // A length below 2 or above 254: where the next request starts is unknown, so the
    // connection is closed; requests before it still go out.
    struct Bad {
        const char *what;
        Bytes read;
        size_t routed;
        unsigned len;
    } bad[] = {
        {"length 1", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07}, 0, 1},
        {"length 0 behind a request", join(r1, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}), 1, 0},
        {"length 255", {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x07, 0x03}, 0, 255},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.what);
        io.routed.clear();
        TcpCon *victim = new TcpCon(p);                 // the engine deletes it
        victim->State = 1;
        victim->PeerIp = IP(10, 1, 1, 9);
        victim->PeerPort = 40000;
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        victim->Sock.fd = sv[0];
        const int before = p->TcpCN;
        KxLogCapture cap;
        EXPECT_EQ(fromClient(p, c.read, victim), -1);
        EXPECT_EQ(p->TcpCN, before - 1);
        EXPECT_EQ(io.routed.size(), c.routed);
        EXPECT_EQ(cap.text, "ERR: TCPMod:ch_in: Length " + std::to_string(c.len) +
                                " in the MBAP header from 10.1.1.9.40000 is outside 2..254. Closing the connection.\n");
        // The peer sees the connection closed.
        char byte;
        EXPECT_EQ(::read(sv[1], &byte, 1), 0);
        ::close(sv[1]);
        poolBack();
    }
}

TEST_F(ModbusModule, ParametersDefaultsAndItems)
{
    Prot_Par_Modbus_C d;
    EXPECT_EQ(d.ProtTypeId, 4);
    EXPECT_EQ(d.ComProtMode, 1);
    EXPECT_EQ(d.ComProtBcast, 0);
    EXPECT_EQ(d.ComProtBcastAddr, 255);
    EXPECT_EQ(d.EthTcpModbusPort, 502);
    EXPECT_EQ(d.EthProtTimeout, 120);
    EXPECT_EQ(d.EthTcpModForceMyTi, 0);
    EXPECT_EQ(d.ComProtInMstation, 0);
    EXPECT_EQ(d.ComProtDecideMode, 0);
    EXPECT_EQ(d.Cp.GuardTimeout, 500);
    EXPECT_EQ(d.Cp.AtrmIpBase, IP(10, 0, 0, 1));

    kxCtx().verbApp = 3;
    KxLogCapture cap;
    Prot_Modbus *p = build(PROT_TYPE_MODBUS,
                           {"ComP_Modbus.0.COM_PROT_MODE=0", "ComP_Modbus.0.COM_PROT_BC=1",
                            "ComP_Modbus.0.COM_PROT_BCADDR=0", "ComP_Modbus.0.COM_PROT_MSTATION=1",
                            "ComP_Modbus.0.COM_PROT_DECIDE_MODE=1", "ComP_Modbus.0.COM_PROT_BCAVIS=1",
                            "ComP_Modbus.0.COM_PROT_PCLOSING=1", "ComP_Modbus.0.COM_PROT_SLDSTMODE=1",
                            // Items of the TCP channel are not read for type 4.
                            "ComP_Modbus.0.ETHPROT_TCPMOD_PORT=1502",
                            "ComTtMasking.0.COM_PROT_GUARD_TIMEOUT=250"});
    ASSERT_NE(p, nullptr);
    const Prot_Par_Modbus_C &par = *p->Par;
    EXPECT_EQ(par.ComProtMode, 0);
    EXPECT_EQ(par.ComProtBcast, 1);
    EXPECT_EQ(par.ComProtBcastAddr, 0);
    EXPECT_EQ(par.ComProtInMstation, 1);
    EXPECT_EQ(par.ComProtDecideMode, 1);
    EXPECT_EQ(par.EthTcpModbusPort, 502);
    EXPECT_EQ(par.Cp.GuardTimeout, 250);
    EXPECT_TRUE(has(cap.text, "INFO: KX_CNFIT_ComProtMode 0\nINFO: KX_CNFIT_ComProtBcastAddr 0\n"
                              "INFO: KX_CNFIT_ComProtBcast 1\nINFO: KX_CNFIT_ComProtInMstation 1\n"))
        << cap.text;
    ASSERT_EQ(Protocol_cleanup(), 0);

    // The TCP channel's group: its own items, and the connection limits of the channel.
    cap.clear();
    App().cnf.eth.TcpCnMax = 0;
    App().cnf.eth.TcpDCloseMax = 0;
    p = build(PROT_TYPE_MODBUS_TCP,
              {"EthTcpModbus.0.ETHPROT_TCPMOD_FORCEMYTI=1", "EthTcpModbus.0.ETHPROT_TIMEOUT=30",
               "EthTcpModbus.0.ETHPROT_TCP_DCLOSE_MAX=2", "EthTcpModbus.0.COM_PROT_BC=1",
               "EthTcpModbus.0.COM_PROT_BCADDR=7", "EthTcpModbus.0.ETHPROT_TCPMOD_PORT=1502",
               "EthTcpModbus.0.ETHPROT_TCPMOD_TCPCN_MAX=3",
               // Translation items are not read on the TCP channel.
               "ComTtMasking.0.COM_PROT_GUARD_TIMEOUT=250"},
              APP_ETHTCPMOD1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Par->EthTcpModForceMyTi, 1);
    EXPECT_EQ(p->Par->EthProtTimeout, 30);
    EXPECT_EQ(p->Par->ComProtBcast, 1);
    EXPECT_EQ(p->Par->ComProtBcastAddr, 7);
    EXPECT_EQ(p->Par->EthTcpModbusPort, 1502);
    EXPECT_EQ(p->Par->Cp.GuardTimeout, 500);
    EXPECT_EQ(App().cnf.eth.TcpCnMax, 3);
    EXPECT_EQ(App().cnf.eth.TcpDCloseMax, 2);
    EXPECT_EQ(p->TcpMaxCN, 3u);
    EXPECT_EQ(p->TcpDCloseMax, 2);
    EXPECT_EQ(p->TcpTimeout, 30);
    EXPECT_EQ(p->LocPort, 1502);
    EXPECT_TRUE(has(cap.text, "INFO: KX_CNFIT_EthProtTimeout:30\nINFO: KX_CNFIT_ComProtBcast:1\n"
                              "INFO: KX_CNFIT_ComProtBcastAddr:7\nINFO: KX_CNFIT_EthTcpModbusPort:1502\n"))
        << cap.text;
}

TEST_F(ModbusModule, InitChoosesTheRoleBlock)
{
    struct Case {
        const char *name;
        uint8_t app;
        uint16_t type;
        std::vector<std::string> cnf;
        uint8_t mode, outMode, inMode, checkNetNo, checkSrcIp;
    } cases[] = {
        {"master", APP_COM1, 4, {"ComP_Modbus.0.COM_PROT_MODE=0", "ComTtMasking.0.COM_PROT_FRAME_FORMAT=1"}, 0, 2, 0, 1, 1},
        {"master without net numbers", APP_COM1, 4,
         {"ComP_Modbus.0.COM_PROT_MODE=0", "ComTtMasking.0.COM_PROT_FRAME_FORMAT=1",
          "ComTtMasking.0.COM_PROT_CHECK_NETNO=0", "ComTtMasking.0.COM_PROT_CHECK_SRCIP=0"},
         0, 2, 0, 0, 0},
        {"slave answers the last sender", APP_COM1, 4, {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=1"}, 1, 1, 0, 2, 0},
        {"slave with a fixed target and forced source check", APP_COM1, 4,
         {"ComTtMasking.0.COM_PROT_FRAME_FORMAT=1", "ComTtMasking.0.COM_PROT_SLAVE_DST=1",
          "ComTtMasking.0.COM_PROT_CHECK_SRCIP_F=1"},
         1, 0, 0, 2, 1},
        {"transparent frames check no net numbers", APP_COM1, 4, {}, 1, 1, 0, 0, 0},
        {"TCP channel", APP_ETHTCPMOD1, 16, {}, 2, 2, 1, 0, 0},
        {"TCP channel ignores COM_PROT_MODE", APP_ETHTCPMOD1, 16, {"EthTcpModbus.0.COM_PROT_MODE=1"}, 2, 2, 1, 0, 0},
        {"type 4 on the TCP channel", APP_ETHTCPMOD1, 4, {"ComP_Modbus.0.COM_PROT_MODE=1"}, 2, 2, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prot_Modbus *p = build(c.type, c.cnf, c.app);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Par->ComProtMode, c.mode);
        EXPECT_EQ(p->OutMode, c.outMode);
        EXPECT_EQ(p->InMode, c.inMode);
        EXPECT_EQ(p->CheckNetNo, c.checkNetNo);
        EXPECT_EQ(p->CheckSrcIp, c.checkSrcIp);
        // Destination: the mask base on the peer's COM1 port.
        EXPECT_EQ(p->DstIp, IP(10, 0, 0, 1));
        EXPECT_EQ(p->DstPort, 50005);
        EXPECT_EQ(p->Heuristic.Count(), 0);
        ASSERT_EQ(Protocol_cleanup(), 0);
    }

    // Parameter objects that are not Modbus ones are refused and deleted by Init.
    struct Bad {
        const char *name;
        std::function<Prot_Par_C *()> par;
        std::string log;
    } bad[] = {
        {"another id", [] { auto *q = new Prot_Par_Modbus_C(); q->ProtTypeId = 3; return q; },
         "ERR: Protocol configuration mismatch (p:4 cnf:3).\n"},
        {"another class claiming id 4", [] { auto *q = new Prot_Par_C(); q->ProtTypeId = 4; return q; },
         "ERR: Protocol configuration mismatch (p:4 cnf:4).\n"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        Prot_Modbus p;
        p.Setup();
        KxLogCapture cap;
        EXPECT_EQ(p.Init(b.par()), -1);
        EXPECT_EQ(cap.text, b.log);
        EXPECT_EQ(p.Par, nullptr);
        p.DeInit();
        p.FreePar();
    }
}

TEST_F(ModbusModule, MasterSideChecksAndRoutesLineRequests)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = master();
    ASSERT_NE(p, nullptr);
    struct Case {
        const char *name;
        Bytes frame;
        bool routed;
        const char *log;
    } cases[] = {
        {"4 bytes are too short", {0x11, 0x03, 0x00, 0x00}, false,
         "WARN: RTUMod:ch_inp: Drop frame. Require at least 5 byte instead of 4."},
        {"empty chunk", {}, false, "WARN: RTUMod:ch_inp: Drop frame. Require at least 5 byte instead of 0."},
        {"5 bytes with a good CRC", rtu({0x11, 0x07, 0x00}), true, "DBG: m_out pdst:11"},
        {"read request", rtu({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}), true, "DBG: m_out pdst:11"},
        {"bad CRC", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x88}, false,
         "DBG: Test for incoming packet CRC 8876 doesn't match computed 8776."},
        {"slave without a row", rtu({0x12, 0x03, 0x00, 0x00, 0x00, 0x01}), false, "MSG: m_out rejected frame 8."},
        {"address 0 without broadcasts is an address", rtu({0x00, 0x06, 0x00, 0x01, 0x00, 0x03}), false,
         "MSG: m_out rejected frame 8."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.routed.clear();
        KxLogCapture cap;
        fromSerial(p, c.frame);
        if (c.routed)
            EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{{c.frame, kSlaveUnit, 6005}}));
        else
            EXPECT_TRUE(io.routed.empty());
        EXPECT_TRUE(io.local.empty());
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        EXPECT_EQ(p->CHQ.Count(), 0);
    }
}

TEST_F(ModbusModule, MasterSideTakesOnlyGoodAnswers)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = master();
    ASSERT_NE(p, nullptr);
    fromSerial(p, rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x01}));
    ASSERT_EQ(io.routed.size(), 1u);
    struct Case {
        const char *name;
        Bytes frame;
        uint8_t source;
        bool toLine;
        const char *log;
    } cases[] = {
        {"good answer", rtu({0x11, 0x03, 0x02, 0x00, 0x2A}), SRC_ROUTING, true, "DBG: ch_out(DBuf) S:7"},
        {"exception answer", rtu({0x11, 0x83, 0x02}), SRC_ROUTING, true, "DBG: ch_out(DBuf) S:5"},
        {"bad CRC", {0x11, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}, SRC_ROUTING, false, "WARN: RTUMod:m_in: about CRC"},
        {"too short", {0x11, 0x83, 0x02, 0x00}, SRC_ROUTING, false,
         "WARN: Mod:m_in: Drop frame. Require at least 5 byte instead of 4."},
        {"broadcast", rtu({0x00, 0x06, 0x00, 0x01, 0x00, 0x03}), SRC_BCAST, false,
         "DBG: RTUMod:m_in: Drop frame. Received bcast at RTU Master."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.serial.clear();
        KxLogCapture cap;
        EXPECT_EQ(fromNetwork(*p, c.frame, kSlaveUnit, 6005, c.source), 0);
        EXPECT_EQ(io.serial, c.toLine ? std::vector<Bytes>{c.frame} : std::vector<Bytes>{});
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
    }
}

TEST_F(ModbusModule, BroadcastsByAddress)
{
    // Master side with broadcasts on address 0: the request goes to the radio-link process.
    Prot_Modbus *p = master({"ComP_Modbus.0.COM_PROT_BC=1", "ComP_Modbus.0.COM_PROT_BCADDR=0"});
    ASSERT_NE(p, nullptr);
    const Bytes write0 = rtu({0x00, 0x06, 0x00, 0x01, 0x00, 0x03});
    fromSerial(p, write0);
    EXPECT_TRUE(io.routed.empty());
    ASSERT_EQ(io.local.size(), 1u);
    EXPECT_EQ(io.localDst[0], 7001u);
    // IMC header (service 0x3105), origin, counter, then the frame itself.
    const Bytes &f = io.local[0];
    ASSERT_EQ(f.size(), 8u + 6u + write0.size());
    EXPECT_EQ(f[4], 0x31);
    EXPECT_EQ(f[5], 0x05);
    EXPECT_EQ(Bytes(f.begin() + 8, f.begin() + 12), (Bytes{0x00, 0xAB, 0xCD, 0x05}));
    EXPECT_EQ(Bytes(f.begin() + 14, f.end()), write0);
    // Other addresses still go by translation.
    fromSerial(p, rtu({0x11, 0x06, 0x00, 0x01, 0x00, 0x03}));
    EXPECT_EQ(io.routed.size(), 1u);
    ASSERT_EQ(Protocol_cleanup(), 0);

    // Slave side: broadcasts from another unit reach the line only when accepted.
    for (int on = 0; on < 2; on++) {
        SCOPED_TRACE(on);
        io.serial.clear();
        p = build(PROT_TYPE_MODBUS, {on ? "ComP_Modbus.0.COM_PROT_BC=1" : "ComP_Modbus.0.COM_PROT_BC=0"});
        ASSERT_NE(p, nullptr);
        // Broadcast header of another unit: origin, counter.
        Bytes payload = {0x00, 0x99, 0x00, 0x01, 0x00, 0x07};
        payload.insert(payload.end(), write0.begin(), write0.end());
        Upak u = makeUpak(payload);
        EXPECT_EQ(p->RecvFromService(&u, SVC_BCAST_DATA), 0);
        EXPECT_EQ(io.serial, on ? std::vector<Bytes>{write0} : std::vector<Bytes>{});
        ASSERT_EQ(Protocol_cleanup(), 0);
    }
}

TEST_F(ModbusModule, SlaveSideManualForms)
{
    kxCtx().verbApp = 4;
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const Bytes answer = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};

    // RTU master on the far side: both directions unchanged.
    Prot_Modbus *p = build(PROT_TYPE_MODBUS, {});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fromNetwork(*p, request, kMasterUnit, 5005), 0);
    EXPECT_EQ(io.serial, std::vector<Bytes>{request});
    fromSerial(p, answer);
    EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{{answer, kMasterUnit, 5005}}));
    {
        advance(1);     // the answer cut the guard time short
        KxLogCapture cap;
        io.serial.clear();
        fromNetwork(*p, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0B}, kMasterUnit, 5005);
        EXPECT_TRUE(io.serial.empty());
        EXPECT_TRUE(has(cap.text, "WARN: RTUMod:m_in: about CRC")) << cap.text;
    }
    ASSERT_EQ(Protocol_cleanup(), 0);

    // Modbus TCP master on the far side.
    io.serial.clear();
    io.routed.clear();
    p = build(PROT_TYPE_MODBUS, {"ComP_Modbus.0.COM_PROT_MSTATION=1"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fromNetwork(*p, tcp(0x0007, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), kMasterUnit, 5026), 0);
    EXPECT_EQ(io.serial, std::vector<Bytes>{request});
    fromSerial(p, answer);
    EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{
                             {{0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x2A}, kMasterUnit, 5026}}));
    struct Bad {
        Bytes frame;
        const char *log;
    } bad[] = {
        {{0x00, 0x07, 0x00, 0x00, 0x00}, "Drop frame. Incomming packet size 5 dosn't match head info"}, // no header
        {{0x00, 0x08, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
         "WARN: TCPMod:m_in: Drop frame. Incomming packet size 12 dosn't match head info 7."},
    };
    for (const Bad &b : bad) {
        advance(600);   // a dropped request holds the guard time
        io.serial.clear();
        KxLogCapture cap;
        fromNetwork(*p, b.frame, kMasterUnit, 5026);
        EXPECT_TRUE(io.serial.empty());
        EXPECT_TRUE(has(cap.text, b.log)) << cap.text;
    }
    // An answer after the last request still carries that request's identifiers.
    advance(600);
    EXPECT_EQ(fromNetwork(*p, tcp(0xBEEF, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x0001), kMasterUnit, 5026), 0);
    advance(600);   // the guard time ends without an answer
    io.routed.clear();
    fromSerial(p, rtu({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}));
    ASSERT_EQ(io.routed.size(), 1u);
    EXPECT_EQ(io.routed[0].bytes, tcp(0xBEEF, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x0001));
}

TEST_F(ModbusModule, SlaveSideDetectsTheFormPerSender)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = build(PROT_TYPE_MODBUS, {"ComP_Modbus.0.COM_PROT_DECIDE_MODE=1",
                                              "ComTtMasking.0.COM_PROT_GUARD_TIMEOUT=0"});
    ASSERT_NE(p, nullptr);
    const uint32_t rtuHost = IP(10, 1, 1, 1), tcpHost = IP(10, 1, 1, 2), newHost = IP(10, 1, 1, 3);

    // 11 bytes that are a good RTU frame and a consistent TCP ADU at once.
    Bytes both = {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x00};
    both = rtu(both);
    ASSERT_EQ(both.size(), 11u);
    const Bytes bothAsRtu = rtu(Bytes(both.begin() + 6, both.end()));

    // A 10-byte ADU is too short to be taken for the TCP form; 11 bytes are enough.
    const Bytes tcp10 = tcp(3, {0x01, 0x06, 0x00, 0x01});
    const Bytes tcp11 = tcp(3, {0x01, 0x06, 0x00, 0x01, 0x00});
    ASSERT_FALSE(modbus::CrcOk(DBuf{static_cast<uint16_t>(tcp11.size()), const_cast<uint8_t *>(tcp11.data())}));

    struct Case {
        const char *name;
        Bytes frame;
        uint32_t src;
        Bytes line;             // what reaches the slave (empty: dropped)
        uint32_t lastDetect;
        const char *log;
    } cases[] = {
        {"RTU request", rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), rtuHost, rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}),
         0, "DBG: Probably RTU Modbus frame."},
        {"TCP request", tcp(0x0102, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), tcpHost,
         rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 2, "DBG: Probably TCP Modbus frame. TI:0102 PI:0000 SI:0006"},
        {"10-byte ADU is neither", tcp10, tcpHost, {}, 2,
         "WARN: No RTU and no TCP Modbus frame. Drop frame 10 from 10.1.1.2.5026"},
        {"11-byte ADU is TCP", tcp11, tcpHost, rtu({0x01, 0x06, 0x00, 0x01, 0x00}), 2, "DBG: Probably TCP"},
        {"both forms from an RTU sender", both, rtuHost, both, 0,
         "DBG: Heuristic table decided that this is probably RTU Modbus frame."},
        {"both forms from a TCP sender", both, tcpHost, bothAsRtu, 2,
         "DBG: Heuristic table decided that this is probably TCP Modbus frame. TI:0001 PI:0000 SI:0005"},
        {"both forms from an unknown sender", both, newHost, {}, 2, "WARN: Very strange. Allmost not possible."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        io.serial.clear();
        KxLogCapture cap;
        EXPECT_EQ(fromNetwork(*p, c.frame, c.src, 5026), 0);
        EXPECT_EQ(io.serial, c.line.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.line});
        EXPECT_EQ(p->LastDetect, c.lastDetect);
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
    }
    // A frame of both forms leaves the table as it was.
    EXPECT_EQ(p->Heuristic.Count(), 2);
    EXPECT_EQ(p->Heuristic.Find(rtuHost, 5026), 0);
    EXPECT_EQ(p->Heuristic.Find(tcpHost, 5026), 2);
    EXPECT_EQ(p->Heuristic.Find(newHost, 5026), -1);

    // The slave's answer goes back in the form of the last request.
    io.routed.clear();
    fromNetwork(*p, tcp(0x0A0B, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), tcpHost, 5026);
    fromSerial(p, rtu({0x01, 0x03, 0x02, 0x00, 0x2A}));
    fromNetwork(*p, rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), rtuHost, 5026);
    fromSerial(p, rtu({0x01, 0x03, 0x02, 0x00, 0x2B}));
    EXPECT_EQ(io.routed, (std::vector<FakeIo::Datagram>{
                             {tcp(0x0A0B, {0x01, 0x03, 0x02, 0x00, 0x2A}), tcpHost, 5026},
                             {rtu({0x01, 0x03, 0x02, 0x00, 0x2B}), rtuHost, 5026}}));

    // More than eight senders: the table stays at eight, the clock picks the entry to reuse.
    for (uint8_t i = 0; i < 6; i++)
        fromNetwork(*p, rtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), IP(10, 2, 0, i), 5026);
    ASSERT_EQ(p->Heuristic.Count(), 8);
    fakeNow() = (fakeNow() & ~int64_t(7)) | 5;
    uint32_t gone = p->Heuristic.At(5).ip;
    fromNetwork(*p, tcp(9, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), IP(10, 3, 0, 9), 5026);
    EXPECT_EQ(p->Heuristic.Count(), 8);
    EXPECT_EQ(p->Heuristic.At(5).ip, IP(10, 3, 0, 9));
    EXPECT_EQ(p->Heuristic.Find(IP(10, 3, 0, 9), 5026), 2);
    EXPECT_EQ(p->Heuristic.Find(gone, 5026), -1);
}

TEST_F(ModbusModule, TcpMasterKeepsTransactionsPerConnection)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = tcpMaster({"ComP_Modbus.0.COM_PROT_BC=1", "ComP_Modbus.0.COM_PROT_BCADDR=0"});
    ASSERT_NE(p, nullptr);
    TcpCon *a = connection(p);
    TcpCon *b = connection(p);      // b is first in the list now

    // Request checks.
    struct Bad {
        Bytes frame;
        TcpCon *con;
        const char *log;
    } bad[] = {
        {tcp(1, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), nullptr,
         "ERR: TCPMod:ch_in: Unknown error. Need TCPconnection pointer."},
    };
    for (const Bad &c : bad) {
        KxLogCapture cap;
        EXPECT_EQ(fromClient(p, c.frame, c.con), -1);
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
    }
    EXPECT_TRUE(io.routed.empty());

    // The smallest request (8 bytes) goes out by its unit id.
    EXPECT_EQ(fromClient(p, tcp(0x0042, {0x07, 0x07}), a), 0);
    ASSERT_EQ(io.routed.size(), 1u);
    EXPECT_EQ(io.routed[0], (FakeIo::Datagram{tcp(0x0042, {0x07, 0x07}), kSlaveUnit, 6005}));
    EXPECT_EQ(open(a), (std::vector<std::pair<uint16_t, uint16_t>>{{0x42, 0x42}}));
    // Unit id 0 with broadcasts on goes to the radio-link process.
    EXPECT_EQ(fromClient(p, tcp(0x0043, {0x00, 0x06, 0x00, 0x01, 0x00, 0x05}), b), 0);
    EXPECT_EQ(io.local.size(), 1u);

    // Without forced ids a client's id goes out as it is, unless an open request of another
    // client holds it already: then an own id goes out, and the answer gets 5 back.
    p->MyTi = 0x0300;
    io.routed.clear();
    EXPECT_EQ(fromClient(p, tcp(5, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), a), 0);
    EXPECT_EQ(fromClient(p, tcp(5, {0x07, 0x03, 0x00, 0x01, 0x00, 0x01}), b), 0);
    ASSERT_EQ(io.routed.size(), 2u);
    EXPECT_EQ(kxGetBe16(io.routed[0].bytes.data()), 5);
    EXPECT_EQ(kxGetBe16(io.routed[1].bytes.data()), 0x0300);
    EXPECT_EQ(p->TcpFind(5), a);
    EXPECT_EQ(p->TcpFind(0x0300), b);
    EXPECT_EQ(fromNetwork(*p, tcp(0x0300, {0x07, 0x03, 0x02, 0x00, 0x02}), kSlaveUnit, 6005), 0);
    EXPECT_EQ(fromNetwork(*p, tcp(5, {0x07, 0x03, 0x02, 0x00, 0x01}), kSlaveUnit, 6005), 0);
    EXPECT_EQ(io.serial, (std::vector<Bytes>{tcp(5, {0x07, 0x03, 0x02, 0x00, 0x02}), tcp(5, {0x07, 0x03, 0x02, 0x00, 0x01})}));
    EXPECT_EQ(p->TcpFind(5), nullptr);

    // Id 0 from a client: an own id goes out, 0 comes back. Own ids skip 0 when they wrap.
    p->MyTi = 0xFFFF;
    io.routed.clear();
    io.serial.clear();
    EXPECT_EQ(fromClient(p, tcp(0, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), a), 0);
    EXPECT_EQ(fromClient(p, tcp(0, {0x07, 0x03, 0x00, 0x00, 0x00, 0x02}), b), 0);
    ASSERT_EQ(io.routed.size(), 2u);
    EXPECT_EQ(kxGetBe16(io.routed[0].bytes.data()), 0xFFFF);
    EXPECT_EQ(kxGetBe16(io.routed[1].bytes.data()), 0x0001);
    EXPECT_EQ(p->MyTi, 2);
    EXPECT_EQ(open(a).back(), (std::pair<uint16_t, uint16_t>{0xFFFF, 0}));
    EXPECT_EQ(open(b).back(), (std::pair<uint16_t, uint16_t>{0x0001, 0}));
    fromNetwork(*p, tcp(0x0001, {0x07, 0x03, 0x02, 0x00, 0x02}), kSlaveUnit, 6005);
    fromNetwork(*p, tcp(0xFFFF, {0x07, 0x03, 0x02, 0x00, 0x01}), kSlaveUnit, 6005);
    EXPECT_EQ(io.serial, (std::vector<Bytes>{tcp(0, {0x07, 0x03, 0x02, 0x00, 0x02}), tcp(0, {0x07, 0x03, 0x02, 0x00, 0x01})}));

    // Forced own ids: both clients' id 5 go out apart and come back restored.
    p->Par->EthTcpModForceMyTi = 1;
    p->MyTi = 0x1000;
    io.routed.clear();
    io.serial.clear();
    EXPECT_EQ(fromClient(p, tcp(5, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), a), 0);
    EXPECT_EQ(fromClient(p, tcp(5, {0x07, 0x03, 0x00, 0x01, 0x00, 0x01}), b), 0);
    ASSERT_EQ(io.routed.size(), 2u);
    EXPECT_EQ(kxGetBe16(io.routed[0].bytes.data()), 0x1000);
    EXPECT_EQ(kxGetBe16(io.routed[1].bytes.data()), 0x1001);
    EXPECT_EQ(p->TcpFind(0x1000), a);
    EXPECT_EQ(p->TcpFind(0x1001), b);
    fromNetwork(*p, tcp(0x1001, {0x07, 0x03, 0x02, 0x00, 0x0B}), kSlaveUnit, 6005);
    fromNetwork(*p, tcp(0x1000, {0x07, 0x03, 0x02, 0x00, 0x0A}), kSlaveUnit, 6005);
    EXPECT_EQ(io.serial, (std::vector<Bytes>{tcp(5, {0x07, 0x03, 0x02, 0x00, 0x0B}), tcp(5, {0x07, 0x03, 0x02, 0x00, 0x0A})}));

    // Answers no connection waits for, or that are malformed or broadcast, are dropped.
    struct Drop {
        Bytes frame;
        uint8_t source;
        const char *log;
    } drops[] = {
        {tcp(0x2222, {0x07, 0x03, 0x02, 0x00, 0x0B}), SRC_ROUTING,
         "WARN: TCPMod:m_in: Drop frame. Incoming packet TI 2222 doesn't exists."},
        // No client ever holds transaction 0.
        {tcp(0, {0x07, 0x03, 0x02, 0x00, 0x0B}), SRC_ROUTING, "Incoming packet TI 0000 doesn't exists."},
        {{0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07}, SRC_ROUTING,
         "WARN: TCPMod:m_in: Drop frame. Require at least 8 byte instead of 7."},
        {{0x10, 0x00, 0x00, 0x00, 0x00, 0x09, 0x07, 0x03}, SRC_ROUTING,
         "WARN: TCPMod:m_in: Drop frame. Incomming packet size 8 dosn't match head info 9."},
        {tcp(0x1000, {0x07, 0x03, 0x02, 0x00, 0x0B}), SRC_BCAST,
         "DBG: TCPMod:m_in: Drop frame. Received bcast at TCP Master."},
    };
    for (const Drop &d : drops) {
        io.serial.clear();
        KxLogCapture cap;
        fromNetwork(*p, d.frame, kSlaveUnit, 6005, d.source);
        EXPECT_TRUE(io.serial.empty());
        EXPECT_TRUE(has(cap.text, d.log)) << cap.text;
    }
}

// A client may send several requests without waiting: each answer returns with the id of the
// request it answers, in the order the remote side answers. A request that gets no answer
// never lends its id to a later answer.
TEST_F(ModbusModule, TcpMasterAnswersPipelinedRequestsEachWithItsOwnId)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = tcpMaster({"ComTtPortMan_16.2.COMTT_ITACT=1", "ComTtPortMan_16.2.COMTT_DADDR_16=8",
                                "ComTtPortMan_16.2.COMTT_IPADDR=10.1.1.18", "ComTtPortMan_16.2.COMTT_PORTMAN=6005",
                                "ComTtPortMan_16.2.COMTT_PORTSTD=0"});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->GuardTimeout, 500);

    // Steps: 'q' a request (requests in a row go in one read), 'a' an answer from the
    // network under the id the remote side gives it, 't' milliseconds passing. Each answer
    // carries its own register value, so that the client's answers show which is which.
    struct Step {
        char op;
        uint16_t ti;
        uint8_t unit;
        uint8_t value;      // 'a': the register value; 't': milliseconds / 10
    };
    auto answer = [](uint16_t ti, uint8_t unit, uint8_t value) { return tcp(ti, {unit, 0x03, 0x02, 0x00, value}); };
    struct Out {
        uint16_t ti;
        uint8_t unit;
        uint8_t value;
    };
    struct Case {
        const char *what;
        bool force;
        std::vector<Step> steps;
        std::vector<Out> client;        // what the client reads
        const char *log;                // a line that must be logged ("" none)
    } cases[] = {
        {"two in one write", false, {{'q', 259, 7, 0}, {'q', 260, 7, 0}, {'a', 259, 7, 1}, {'a', 260, 7, 2}},
         {{259, 7, 1}, {260, 7, 2}}, ""},
        {"five in one write", false,
         {{'q', 0x101, 7, 0}, {'q', 0x102, 7, 0}, {'q', 0x103, 7, 0}, {'q', 0x104, 7, 0}, {'q', 0x105, 7, 0},
          {'a', 0x101, 7, 1}, {'a', 0x102, 7, 2}, {'a', 0x103, 7, 3}, {'a', 0x104, 7, 4}, {'a', 0x105, 7, 5}},
         {{0x101, 7, 1}, {0x102, 7, 2}, {0x103, 7, 3}, {0x104, 7, 4}, {0x105, 7, 5}}, ""},
        {"own ids, a client id used twice and id 0", true,
         {{'q', 5, 7, 0}, {'q', 5, 7, 0}, {'q', 0, 7, 0}, {'a', 0x2000, 7, 1}, {'a', 0x2001, 7, 2},
          {'a', 0x2002, 7, 3}},
         {{5, 7, 1}, {5, 7, 2}, {0, 7, 3}}, ""},
        // No two open requests share an id on the network: the second goes out as an own id.
        {"a client id used twice", false, {{'q', 9, 7, 0}, {'q', 9, 7, 0}, {'a', 9, 7, 1}, {'a', 0x2000, 7, 2}},
         {{9, 7, 1}, {9, 7, 2}}, "DBG: TCPMod:ch_in: Prideluji TI:2000."},
        {"the second gets no answer", false,
         {{'q', 10, 7, 0}, {'q', 11, 7, 0}, {'q', 12, 7, 0}, {'a', 10, 7, 1}, {'a', 12, 7, 3}},
         {{10, 7, 1}, {12, 7, 3}}, "DBG: TCPMod: TI 000B of 10.1.1.9.40000 got no answer; TI 000C did."},
        {"an answer after the later one's", false, {{'q', 20, 7, 0}, {'q', 21, 7, 0}, {'a', 21, 7, 2}, {'a', 20, 7, 1}},
         {{21, 7, 2}}, "WARN: TCPMod:m_in: Drop frame. Incoming packet TI 0014 doesn't exists."},
        {"units answer apart", false, {{'q', 30, 7, 0}, {'q', 31, 8, 0}, {'a', 31, 8, 2}, {'a', 30, 7, 1}},
         {{31, 8, 2}, {30, 7, 1}}, ""},
        {"each answer restarts the guard time of the next", false,
         {{'q', 40, 7, 0}, {'q', 41, 7, 0}, {'q', 42, 7, 0}, {'t', 0, 0, 40}, {'a', 40, 7, 1}, {'t', 0, 0, 40},
          {'a', 41, 7, 2}, {'t', 0, 0, 40}, {'a', 42, 7, 3}},
         {{40, 7, 1}, {41, 7, 2}, {42, 7, 3}}, ""},
        // A client that waits for each answer: one whose wait ended sends the next request,
        // and the late answer of the earlier one is dropped.
        {"the next request after the guard time", false,
         {{'q', 50, 7, 0}, {'t', 0, 0, 60}, {'q', 51, 7, 0}, {'a', 50, 7, 1}, {'a', 51, 7, 2}}, {{51, 7, 2}},
         "WARN: TCPMod:m_in: Drop frame. Incoming packet TI 0032 doesn't exists."},
        {"the latest request waits as long as it takes", false, {{'q', 60, 7, 0}, {'t', 0, 0, 250}, {'a', 60, 7, 1}},
         {{60, 7, 1}}, ""},
        {"one at a time", false, {{'q', 70, 7, 0}, {'a', 70, 7, 1}, {'q', 71, 7, 0}, {'a', 71, 7, 2}},
         {{70, 7, 1}, {71, 7, 2}}, ""},
        // The remote side serves the requests in the order they went out, whatever their
        // units: each waits its guard time from the answer to the one before it.
        {"two units answered in turn", false,
         {{'q', 80, 7, 0}, {'q', 81, 8, 0}, {'q', 82, 7, 0}, {'q', 83, 8, 0}, {'t', 0, 0, 30}, {'a', 80, 7, 1},
          {'t', 0, 0, 30}, {'a', 81, 8, 2}, {'t', 0, 0, 30}, {'a', 82, 7, 3}, {'t', 0, 0, 30}, {'a', 83, 8, 4}},
         {{80, 7, 1}, {81, 8, 2}, {82, 7, 3}, {83, 8, 4}}, ""},
        // ... but a lost answer still ends the wait: the guard time passes after the last
        // answer to an earlier request, and a late answer is dropped.
        {"two units, one answer lost", false,
         {{'q', 90, 7, 0}, {'q', 91, 8, 0}, {'q', 92, 7, 0}, {'t', 0, 0, 30}, {'a', 90, 7, 1}, {'t', 0, 0, 30},
          {'a', 92, 7, 3}, {'t', 0, 0, 21}, {'a', 91, 8, 2}},
         {{90, 7, 1}, {92, 7, 3}}, "DBG: TCPMod: TI 005B of 10.1.1.9.40000 got no answer in time."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p->Par->EthTcpModForceMyTi = c.force ? 1 : 0;
        p->MyTi = 0x2000;
        TcpCon *con = connection(p);
        con->PeerIp = IP(10, 1, 1, 9);
        con->PeerPort = 40000;
        io.serial.clear();
        KxLogCapture cap;
        Bytes write;
        auto flush = [&] {
            if (!write.empty()) {
                EXPECT_EQ(fromClient(p, write, con), 0);
            }
            write.clear();
        };
        for (const Step &s : c.steps) {
            if (s.op == 'q') {
                const Bytes r = tcp(s.ti, {s.unit, 0x03, 0x00, 0x00, 0x00, 0x01});
                write.insert(write.end(), r.begin(), r.end());
                continue;
            }
            flush();
            if (s.op == 'a')
                EXPECT_EQ(fromNetwork(*p, answer(s.ti, s.unit, s.value), IP(10, 1, 1, s.unit + 10), 6005), 0);
            else
                advance(s.value * 10);
        }
        flush();
        std::vector<Bytes> want;
        for (const Out &o : c.client)
            want.push_back(answer(o.ti, o.unit, o.value));
        EXPECT_EQ(io.serial, want) << cap.text;
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        EXPECT_TRUE(open(con).empty());
        poolBack();
    }
}

// More than 16 requests waiting for their answers on one connection: the excess is dropped.
// Answers and the passing of the guard time make room again; a closed connection's requests
// keep their ids until answered, and their answers reach no client.
TEST_F(ModbusModule, TcpMasterBoundsTheRequestsWaitingPerConnection)
{
    kxCtx().verbApp = 4;
    Prot_Modbus *p = tcpMaster({"ComP_Modbus.0.COM_PROT_BC=1", "ComP_Modbus.0.COM_PROT_BCADDR=0"});
    ASSERT_NE(p, nullptr);
    auto request = [](uint16_t ti, uint8_t unit = 7) { return tcp(ti, {unit, 0x03, 0x00, 0x00, 0x00, 0x01}); };

    // Broadcasts (unit 0) are never answered, and a request to a unit without a route never
    // went out: neither waits for an answer.
    TcpCon *c = connection(p);
    {
        KxLogCapture cap;
        for (uint16_t ti = 1; ti <= 20; ++ti)
            EXPECT_EQ(fromClient(p, request(ti, ti % 2 == 0 ? 0 : 9), c), 0);
        EXPECT_EQ(io.local.size(), 10u);
        EXPECT_TRUE(io.routed.empty());
        EXPECT_TRUE(open(c).empty());
        EXPECT_FALSE(has(cap.text, "WARN:")) << cap.text;
    }

    TcpCon *a = connection(p);
    a->PeerIp = IP(10, 1, 1, 9);
    a->PeerPort = 40000;
    auto answer = [](uint16_t ti) { return tcp(ti, {0x07, 0x03, 0x02, 0x00, static_cast<uint8_t>(ti)}); };

    Bytes all;
    for (uint16_t ti = 1; ti <= 17; ++ti) {
        const Bytes r = request(ti);
        all.insert(all.end(), r.begin(), r.end());
    }
    {
        KxLogCapture cap;
        EXPECT_EQ(fromClient(p, all, a), 0);
        EXPECT_EQ(io.routed.size(), 16u);
        EXPECT_EQ(open(a).size(), 16u);
        EXPECT_TRUE(has(cap.text, "WARN: TCPMod:ch_in: Drop frame. TI 0011 from 10.1.1.9.40000: 16 requests wait "
                                  "for their answers already.\n"))
            << cap.text;
    }
    // Another connection is not held up.
    TcpCon *b = connection(p);
    EXPECT_EQ(fromClient(p, request(100), b), 0);
    EXPECT_EQ(io.routed.size(), 17u);

    // An answer makes room for one more.
    EXPECT_EQ(fromNetwork(*p, answer(1), kSlaveUnit, 6005), 0);
    EXPECT_EQ(io.serial, std::vector<Bytes>{answer(1)});
    EXPECT_EQ(fromClient(p, request(18), a), 0);
    EXPECT_EQ(io.routed.size(), 18u);
    EXPECT_EQ(fromClient(p, request(19), a), 0);
    EXPECT_EQ(io.routed.size(), 18u);

    // Once the line is done with them, the requests a later one followed wait no longer; the
    // latest does. (The broadcasts and fifteen unanswered requests stand in line here, so
    // that takes four guard times: three waiting behind others in the remote side's queue,
    // then its own.)
    advance(2001);
    {
        KxLogCapture cap;
        EXPECT_EQ(p->TcpFind(18), a);
        EXPECT_TRUE(has(cap.text, "DBG: TCPMod: TI 0002 of 10.1.1.9.40000 got no answer in time.")) << cap.text;
        EXPECT_TRUE(has(cap.text, "DBG: TCPMod: TI 0010 of 10.1.1.9.40000 got no answer in time.")) << cap.text;
    }
    EXPECT_EQ(open(a), (std::vector<std::pair<uint16_t, uint16_t>>{{18, 18}}));
    {
        KxLogCapture cap;
        EXPECT_EQ(fromClient(p, request(20), a), 0);
        EXPECT_EQ(io.routed.size(), 19u);
        EXPECT_TRUE(has(cap.text, "DBG: TCPMod: TI 0012 of 10.1.1.9.40000 got no answer in time.")) << cap.text;
    }
    EXPECT_EQ(open(a), (std::vector<std::pair<uint16_t, uint16_t>>{{20, 20}}));

    // A closed connection's request keeps its id until its answer comes, which reaches no
    // client.
    cons.erase(std::find(cons.begin(), cons.end(), a));
    delete a;       // as the engine does when a connection closes
    EXPECT_EQ(p->NetIds.Count(), 2u);
    io.serial.clear();
    KxLogCapture cap;
    EXPECT_EQ(fromNetwork(*p, answer(20), kSlaveUnit, 6005), 0);
    EXPECT_TRUE(io.serial.empty());
    EXPECT_TRUE(has(cap.text, "DBG: TCPMod:m_in: Drop frame. TI 0014 answers a request of a closed connection."))
        << cap.text;
    EXPECT_EQ(p->NetIds.Count(), 1u);       // b's request
    poolBack();
}

// Open requests can hold every transaction id (4096 clients with 16 waiting each): one more
// request finds no free own id after one round of the counter, and is dropped.
TEST_F(ModbusModule, TcpMasterDropsARequestWhenEveryIdIsHeld)
{
    kxCtx().verbApp = 1;
    Prot_Modbus *p = tcpMaster();
    ASSERT_NE(p, nullptr);
    p->Par->EthTcpModForceMyTi = 1;
    Bytes sixteen;
    for (uint16_t ti = 1; ti <= TCP_TXN_MAX; ++ti) {
        const Bytes r = tcp(ti, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01});
        sixteen.insert(sixteen.end(), r.begin(), r.end());
    }
    TcpCon *last = nullptr;
    for (int n = 0; n < 4096; ++n) {
        last = connection(p);
        last->PeerIp = IP(10, 1, 1, 9);
        last->PeerPort = static_cast<uint16_t>(n);
        fromClient(p, sixteen, last);
    }
    // The last connection's last request found no id: 65535 went out, each under its own.
    EXPECT_EQ(io.routed.size(), 0xFFFFu);
    EXPECT_EQ(p->NetIds.Count(), 0xFFFFu);
    EXPECT_EQ(last->TxnCount, TCP_TXN_MAX - 1);
    {
        KxLogCapture cap;
        EXPECT_EQ(fromClient(p, tcp(0x77, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), connection(p)), 0);
        EXPECT_EQ(cap.text, "WARN: TCPMod:ch_in: Drop frame. TI 0077 from 0.0.0.0.0: every transaction id is held.\n");
    }
    EXPECT_EQ(io.routed.size(), 0xFFFFu);
    // An answer (to the first request of a client) frees its id for the next request.
    io.serial.clear();
    EXPECT_EQ(fromNetwork(*p, tcp(0x1231, {0x07, 0x03, 0x02, 0x00, 0x01}), kSlaveUnit, 6005), 0);
    EXPECT_EQ(io.serial.size(), 1u);
    EXPECT_EQ(fromClient(p, tcp(0x78, {0x07, 0x03, 0x00, 0x00, 0x00, 0x01}), cons.back()), 0);
    ASSERT_EQ(io.routed.size(), 0x10000u);
    EXPECT_EQ(kxGetBe16(io.routed.back().bytes.data()), 0x1231);
    io.routed.clear();
    io.serial.clear();
}

// The Modbus-TCP channel itself (application 33) with clients that connect for real to its
// listening port, driven by steps. Each step: op, client ('a' to 'c'; a client connects at its
// first step, and again at its first step after it has gone), id, unit, value.
//   'q' the client sends a request (id `ti`, unit, register `v`) and the channel reads it
//   'a' an answer comes from the unit's address under network id `ti`, holding the value `v`
//   't' `v` milliseconds pass (the channel's timers run)
//   'F' the client closes its end (FIN), 'R' resets it, 'L' sends a header with a length no
//       request has (the channel closes the connection): the channel reads until it is gone
//   'x' the channel deletes the connection
//   'r' m_out refuses (v 1) or sends (0); 'f' own ids forced (v 1) or not (0); 'm' the own-id
//       counter is set to `ti`
struct ChannelStep {
    char op;
    char con;
    uint16_t ti;
    uint8_t unit;
    uint16_t v;
};
using Got = std::vector<std::pair<uint16_t, uint8_t>>;     // client id, register value

struct ChannelRun {
    std::vector<uint16_t> net;      // the ids the requests went out with, in order
    Got got[3];                     // what clients a, b and c read
    std::string log;
};

class ModbusChannel : public ModbusModule {
protected:
    static constexpr uint16_t kPort = 502;

    static bool linked(const Prot_Modbus *p, const TcpCon *con)
    {
        for (const TcpCon *c = p->ConList; c != nullptr; c = c->Next) {
            if (c == con)
                return true;
        }
        return false;
    }

    // Hands what waits on the connection to the channel, as the event loop does.
    static void pump(Prot_Modbus *p, TcpCon *con)
    {
        pollfd w{con->Sock.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&w, 1, 5000), 1);
        p->IpRecv(con);
    }

    // The channel reads from the connection until it has gone (a close is taken after the
    // configured number of empty reads).
    static void pumpUntilGone(Prot_Modbus *p, TcpCon *con)
    {
        for (int i = 0; i < 10 && linked(p, con); ++i)
            pump(p, con);
        ASSERT_FALSE(linked(p, con));
    }

    // Runs the steps on a channel built with the lines (each behind "kxsp.21.") on top of
    // broadcasts to unit 0; clients read what came after the last step.
    ChannelRun runChannel(const std::vector<ChannelStep> &steps, std::vector<std::string> lines = {})
    {
        lines.push_back("EthTcpModbus.0.COM_PROT_BC=1");
        lines.push_back("EthTcpModbus.0.COM_PROT_BCADDR=0");
        ChannelRun run;
        Prot_Modbus *p = build(PROT_TYPE_MODBUS_TCP, lines, APP_ETHTCPMOD1);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return run;
        EXPECT_EQ(p->GuardTimeout, 500);
        p->MyTi = 0x0010;
        struct Client {
            int fd = -1;
            TcpCon *con = nullptr;
        } clients[3];
        io.routed.clear();
        KxLogCapture cap;
        for (const ChannelStep &s : steps) {
            Client *k = s.con != 0 ? &clients[s.con - 'a'] : nullptr;
            if (k != nullptr && k->fd < 0) {
                k->fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(kPort);
                EXPECT_EQ(::connect(k->fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
                EXPECT_EQ(p->TcpAccept(), 0);
                k->con = p->ConList;
                // A fixed address in the log lines.
                k->con->PeerIp = IP(10, 1, 1, 9);
                k->con->PeerPort = static_cast<uint16_t>(40000 + (s.con - 'a'));
            }
            switch (s.op) {
            case 'q': {
                const Bytes r = tcp(s.ti, {s.unit, 0x03, 0x00, static_cast<uint8_t>(s.v), 0x00, 0x01});
                EXPECT_EQ(::send(k->fd, r.data(), r.size(), 0), static_cast<ssize_t>(r.size()));
                pump(p, k->con);
                break;
            }
            case 'a':
                EXPECT_EQ(fromNetwork(*p, tcp(s.ti, {s.unit, 0x03, 0x02, 0x00, static_cast<uint8_t>(s.v)}),
                                      IP(10, 0, 0, s.unit), 50005),
                          0);
                break;
            case 't':
                advance(s.v);
                break;
            case 'F':
            case 'R':
            case 'L':
                if (s.op == 'L') {
                    const uint8_t bad[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x03};
                    EXPECT_EQ(::send(k->fd, bad, sizeof bad, 0), static_cast<ssize_t>(sizeof bad));
                } else {
                    if (s.op == 'R') {
                        linger l{1, 0};     // closing sends a reset
                        EXPECT_EQ(::setsockopt(k->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
                    }
                    ::close(k->fd);
                    k->fd = -1;
                }
                pumpUntilGone(p, k->con);
                if (k->fd >= 0)
                    ::close(k->fd);
                *k = Client{};
                break;
            case 'x':
                p->TcpDelete(k->con);
                ::close(k->fd);
                *k = Client{};
                break;
            case 'r':
                io.routingResult = s.v != 0 ? -1 : 0;
                break;
            case 'f':
                p->Par->EthTcpModForceMyTi = s.v;
                break;
            default:
                p->MyTi = s.ti;
                break;
            }
        }
        for (const FakeIo::Datagram &d : io.routed)       // (a refused send is recorded too)
            run.net.push_back(kxGetBe16(d.bytes.data()));
        for (int i = 0; i < 3; ++i) {
            if (clients[i].fd < 0)
                continue;
            uint8_t buf[4096];
            const ssize_t n = ::recv(clients[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            for (ssize_t at = 0; at + 6 <= n; at += 6 + kxGetBe16(buf + at + 4))
                run.got[i].emplace_back(kxGetBe16(buf + at), buf[at + 6 + kxGetBe16(buf + at + 4) - 1]);
        }
        run.log = cap.text;
        EXPECT_EQ(Protocol_cleanup(), 0);       // closes the connections
        for (const Client &k : clients) {
            if (k.fd >= 0)
                ::close(k.fd);
        }
        io.routingResult = 0;
        return run;
    }
};

// The Modbus-TCP channel with several clients: no two open requests hold one transaction id
// on the network, so that every answer reaches the client whose request it answers. A
// client's id goes out as it is unless an open request holds it; own ids skip held ones. An
// id is free again exactly when its request stops waiting: answered, past its guard time
// once followed, and so once its connection has gone; a request that never went out
// (dropped, refused, broadcast) holds none.
TEST_F(ModbusChannel, NoTwoOpenRequestsShareAnId)
{
    kxCtx().verbApp = 4;
    struct Case {
        const char *what;
        std::vector<ChannelStep> steps;
        std::vector<uint16_t> net;
        Got a, b;
        const char *log;
    } cases[] = {
        {"two clients send one id at once",
         {{'q', 'a', 0x0701, 1, 100}, {'q', 'b', 0x0701, 1, 200}, {'a', 0, 0x0701, 1, 1}, {'a', 0, 0x0010, 1, 2}},
         {0x0701, 0x0010}, {{0x0701, 1}}, {{0x0701, 2}}, "DBG: TCPMod:ch_in: Prideluji TI:0010."},
        {"... answered in the other order",
         {{'q', 'a', 0x0701, 1, 100}, {'q', 'b', 0x0701, 1, 200}, {'a', 0, 0x0010, 1, 2}, {'a', 0, 0x0701, 1, 1}},
         {0x0701, 0x0010}, {{0x0701, 1}}, {{0x0701, 2}}, ""},
        {"own ids skip the ids clients use",
         {{'m', 0, 1, 0, 0}, {'q', 'a', 0, 1, 100}, {'q', 'b', 1, 1, 200}, {'q', 'a', 0, 1, 101}, {'q', 'b', 2, 1, 201},
          {'a', 0, 1, 1, 1}, {'a', 0, 2, 1, 2}, {'a', 0, 3, 1, 3}, {'a', 0, 4, 1, 4}},
         {1, 2, 3, 4}, {{0, 1}, {0, 3}}, {{1, 2}, {2, 4}}, ""},
        {"forced own ids wrap past an id still waiting",
         {{'f', 0, 0, 0, 1}, {'m', 0, 0xFFFF, 0, 0}, {'q', 'a', 7, 2, 100}, {'t', 0, 0, 0, 9000},
          {'m', 0, 0xFFFF, 0, 0}, {'q', 'b', 7, 1, 200}, {'a', 0, 1, 1, 2}},
         {0xFFFF, 1}, {}, {{7, 2}}, ""},
        {"an answered id is free",
         {{'q', 'a', 5, 1, 100}, {'a', 0, 5, 1, 1}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 5}, {{5, 1}}, {{5, 2}}, ""},
        {"a latest request holds its id as long as it waits",
         {{'q', 'a', 5, 1, 100}, {'t', 0, 0, 0, 9000}, {'q', 'b', 5, 1, 200}, {'a', 0, 0x0010, 1, 2},
          {'a', 0, 5, 1, 1}},
         {5, 0x0010}, {{5, 1}}, {{5, 2}}, ""},
        {"a followed request holds its id for its guard time",
         {{'q', 'a', 5, 1, 100}, {'q', 'a', 6, 1, 101}, {'t', 0, 0, 0, 500}, {'q', 'b', 5, 1, 200},
          {'a', 0, 0x0010, 1, 2}},
         {5, 6, 0x0010}, {}, {{5, 2}}, ""},
        {"... and no longer",
         {{'q', 'a', 5, 1, 100}, {'q', 'a', 6, 1, 101}, {'t', 0, 0, 0, 501}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 6, 5}, {}, {{5, 2}}, "DBG: TCPMod: TI 0005 of 10.1.1.9.40000 got no answer in time."},
        {"a request m_out refused holds no id",
         {{'r', 0, 0, 0, 1}, {'q', 'a', 5, 1, 100}, {'r', 0, 0, 0, 0}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 5}, {}, {{5, 2}}, ""},
        {"a broadcast holds no id",
         {{'q', 'a', 5, 0, 100}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}}, {5}, {}, {{5, 2}}, ""},
        {"a request dropped at the bound holds no id",
         {{'q', 'a', 1, 1, 1}, {'q', 'a', 2, 1, 2}, {'q', 'a', 3, 1, 3}, {'q', 'a', 4, 1, 4}, {'q', 'a', 5, 1, 5},
          {'q', 'a', 6, 1, 6}, {'q', 'a', 7, 1, 7}, {'q', 'a', 8, 1, 8}, {'q', 'a', 9, 1, 9}, {'q', 'a', 10, 1, 10},
          {'q', 'a', 11, 1, 11}, {'q', 'a', 12, 1, 12}, {'q', 'a', 13, 1, 13}, {'q', 'a', 14, 1, 14},
          {'q', 'a', 15, 1, 15}, {'q', 'a', 16, 1, 16}, {'q', 'a', 17, 1, 17}, {'q', 'b', 17, 1, 200},
          {'a', 0, 17, 1, 2}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {}, {{17, 2}},
         "WARN: TCPMod:ch_in: Drop frame. TI 0011 from 10.1.1.9.40000: 16 requests wait for their answers already."},
        // When its connection goes, a request keeps its id no longer than it would have
        // waited: until its answer comes, the end of its guard time, or the answer to a later
        // request of its unit from the same client. One whose guard time has ended frees its
        // id with its connection.
        {"a closed connection's request holds its id until its answer comes",
         {{'q', 'a', 5, 1, 100}, {'x', 'a', 0, 0, 0}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 1}, {'a', 0, 0x0010, 1, 2}},
         {5, 0x0010}, {}, {{5, 2}}, "DBG: TCPMod:m_in: Drop frame. TI 0005 answers a request of a closed connection."},
        {"... or for its guard time",
         {{'q', 'a', 5, 1, 100}, {'x', 'a', 0, 0, 0}, {'t', 0, 0, 0, 500}, {'q', 'b', 5, 1, 200},
          {'a', 0, 0x0010, 1, 2}},
         {5, 0x0010}, {}, {{5, 2}}, ""},
        {"... and no longer",
         {{'q', 'a', 5, 1, 100}, {'x', 'a', 0, 0, 0}, {'t', 0, 0, 0, 501}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 5}, {}, {{5, 2}}, "DBG: TCPMod: TI 0005 of a closed connection got no answer in time."},
        {"a closed connection's followed request for its guard time after the one before it",
         {{'q', 'a', 5, 2, 100}, {'q', 'a', 6, 1, 101}, {'x', 'a', 0, 0, 0}, {'t', 0, 0, 0, 1000},
          {'q', 'b', 6, 1, 200}, {'t', 0, 0, 0, 1}, {'q', 'b', 6, 1, 201}, {'a', 0, 6, 1, 2}},
         {5, 6, 0x0010, 6}, {}, {{6, 2}}, "DBG: TCPMod: TI 0006 of a closed connection got no answer in time."},
        {"a closed connection's request whose guard time had ended frees its id",
         {{'q', 'a', 5, 1, 100}, {'t', 0, 0, 0, 600}, {'x', 'a', 0, 0, 0}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 5}, {}, {{5, 2}}, ""},
        {"an answer to a later request of its unit frees a closed connection's id",
         {{'q', 'a', 5, 1, 100}, {'q', 'a', 6, 1, 101}, {'x', 'a', 0, 0, 0}, {'a', 0, 6, 1, 1},
          {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5, 6, 5}, {}, {{5, 2}}, "DBG: TCPMod: TI 0005 of a closed connection got no answer; TI 0006 did."},
        {"... from the same client only",
         {{'q', 'a', 5, 1, 100}, {'q', 'c', 6, 1, 101}, {'x', 'a', 0, 0, 0}, {'x', 'c', 0, 0, 0}, {'a', 0, 6, 1, 1},
          {'q', 'b', 5, 1, 200}, {'a', 0, 0x0010, 1, 2}},
         {5, 6, 0x0010}, {}, {{5, 2}}, ""},
        {"a closed connection's broadcast never held an id",
         {{'q', 'a', 5, 0, 100}, {'x', 'a', 0, 0, 0}, {'q', 'b', 5, 1, 200}, {'a', 0, 5, 1, 2}},
         {5}, {}, {{5, 2}}, ""},
        // One remote line serves the requests of both clients in the order they went out:
        // each waits its guard time from the answer to the one before it, whoever sent it.
        {"two clients on one line",
         {{'q', 'a', 10, 1, 100}, {'q', 'b', 20, 2, 200}, {'q', 'a', 11, 2, 101}, {'q', 'b', 21, 1, 201},
          {'t', 0, 0, 0, 300}, {'a', 0, 10, 1, 1}, {'t', 0, 0, 0, 300}, {'a', 0, 20, 2, 2}, {'t', 0, 0, 0, 300},
          {'a', 0, 11, 2, 3}, {'t', 0, 0, 0, 300}, {'a', 0, 21, 1, 4}},
         {10, 20, 11, 21}, {{10, 1}, {11, 3}}, {{20, 2}, {21, 4}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ChannelRun r = runChannel(c.steps);
        EXPECT_EQ(r.net, c.net);
        EXPECT_EQ(r.got[0], c.a) << r.log;
        EXPECT_EQ(r.got[1], c.b) << r.log;
        EXPECT_TRUE(has(r.log, c.log)) << r.log;
        poolBack();
    }
}

// A client that leaves while its request is on the line: however its connection ends, the
// request's id stays held, owned by nobody, until its answer comes (and is dropped). Another
// client's request with that id (the same explicit id, or the own id that the first client's
// id 0 went out with) goes out under an own id meanwhile and gets its own answer back.
// The inactivity time-out (1 s) ends the first connection while its request waits behind two
// requests to a unit that never answers (one guard time each).
TEST_F(ModbusChannel, AnIdStaysHeldAfterItsClientLeaves)
{
    kxCtx().verbApp = 4;
    const struct End {
        const char *what;
        std::vector<ChannelStep> steps;     // after client a's request
    } ends[] = {
        {"FIN", {{'F', 'a', 0, 0, 0}}},
        {"reset", {{'R', 'a', 0, 0, 0}}},
        {"a length no request has", {{'L', 'a', 0, 0, 0}}},
        {"the TCP time-out", {{'t', 0, 0, 0, 1001}}},
    };
    const struct Back {
        const char *what;
        uint16_t aTi, aNet, bTi, bNet;      // each client's id and the id it went out with
    } backs[] = {
        {"the same explicit id", 9, 9, 9, 0x0010},
        {"the own id of a's id 0", 0, 0x0010, 0x0010, 0x0011},
    };
    for (const End &e : ends) {
        for (const Back &k : backs) {
            SCOPED_TRACE(std::string(e.what) + ", " + k.what);
            const bool timeOut = e.steps[0].op == 't';
            std::vector<ChannelStep> steps;
            std::vector<uint16_t> net;
            if (timeOut) {
                steps = {{'q', 'c', 0x31, 2, 31}, {'q', 'c', 0x32, 2, 32}};
                net = {0x31, 0x32};
            }
            steps.push_back({'q', 'a', k.aTi, 1, 100});
            steps.insert(steps.end(), e.steps.begin(), e.steps.end());
            steps.push_back({'q', 'b', k.bTi, 1, 200});
            steps.push_back({'t', 0, 0, 0, 200});
            steps.push_back({'a', 0, k.aNet, 1, 1});        // a's answer: nobody waits for it
            steps.push_back({'a', 0, k.bNet, 1, 2});
            net.push_back(k.aNet);
            net.push_back(k.bNet);
            const ChannelRun r = runChannel(steps, {"EthTcpModbus.0.ETHPROT_TIMEOUT=1"});
            EXPECT_EQ(r.net, net);
            EXPECT_EQ(r.got[1], (Got{{k.bTi, 2}})) << r.log;
            char line[96];
            std::snprintf(line, sizeof line, "DBG: TCPMod:m_in: Drop frame. TI %04X answers a request of a closed connection.",
                          k.aNet);
            EXPECT_TRUE(has(r.log, line)) << r.log;
            poolBack();
        }
    }
}

// The remote line serves the channel's requests in the order they went out. A request that a
// later one followed waits its guard time from the moment the line is done with every request
// sent before it: each one's answer (whether a client still waits for it or not), or, for one
// that gets none, the end of its own guard time. The remote side queues no more than three
// requests ahead of one, so none waits longer than four guard times in all. Client a
// pipelines 0x21 and 0x22 to unit 1, which answers 300 ms after the line reaches each; unit 2
// never answers (guard time 500 ms).
TEST_F(ModbusChannel, APipelinedRequestWaitsUntilTheLineIsDoneWithEveryOneBefore)
{
    kxCtx().verbApp = 4;
    const ChannelStep a21{'a', 0, 0x21, 1, 0x21}, a22{'a', 0, 0x22, 1, 0x22};
    auto after = [](uint16_t ms) { return ChannelStep{'t', 0, 0, 0, ms}; };
    const ChannelStep toUnit2b{'q', 'b', 0x31, 2, 0}, toUnit2c{'q', 'c', 0x33, 2, 0};
    struct Case {
        const char *what;
        std::vector<ChannelStep> before;    // ahead of the pair
        std::vector<ChannelStep> then;      // after it
        Got a;                              // what client a reads
    } cases[] = {
        {"nothing", {}, {after(300), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"an answered request of another client", {{'q', 'b', 0x31, 1, 0}},
         {after(300), {'a', 0, 0x31, 1, 0x31}, after(300), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"another client's request to a unit that never answers", {toUnit2b},
         {after(800), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"its own request to a unit that never answers", {{'q', 'a', 0x20, 2, 0}},
         {after(800), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"two that get no answer", {toUnit2b, {'q', 'b', 0x32, 2, 0}},
         {after(1300), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"three that get no answer", {toUnit2b, {'q', 'b', 0x32, 2, 0}, toUnit2c},
         {after(1800), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"four that get no answer: three at most wait ahead at the remote side",
         {toUnit2b, {'q', 'b', 0x32, 2, 0}, toUnit2c, {'q', 'c', 0x34, 2, 0}},
         {after(1800), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"... so none waits longer than four guard times",
         {toUnit2b, {'q', 'b', 0x32, 2, 0}, toUnit2c, {'q', 'c', 0x34, 2, 0}},
         {after(2001), a21, after(300), a22}, {{0x22, 0x22}}},
        {"a broadcast", {{'q', 'b', 0x31, 0, 0}}, {after(800), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        {"the answered request of a client that closed at once", {{'q', 'b', 5, 1, 0}, {'F', 'b', 0, 0, 0}},
         {after(300), {'a', 0, 5, 1, 5}, after(300), a21, after(300), a22}, {{0x21, 0x21}, {0x22, 0x22}}},
        // Own ids forced: b's request went out as 0x0010, the pair as 0x0011 and 0x0012.
        {"... with own ids forced", {{'f', 0, 0, 0, 1}, {'q', 'b', 5, 1, 0}, {'F', 'b', 0, 0, 0}},
         {after(300), {'a', 0, 0x0010, 1, 5}, after(300), {'a', 0, 0x0011, 1, 0x21}, after(300),
          {'a', 0, 0x0012, 1, 0x22}},
         {{0x21, 0x21}, {0x22, 0x22}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ChannelStep> steps = c.before;
        steps.push_back({'q', 'a', 0x21, 1, 0x21});
        steps.push_back({'q', 'a', 0x22, 1, 0x22});
        steps.insert(steps.end(), c.then.begin(), c.then.end());
        const ChannelRun r = runChannel(steps);
        EXPECT_EQ(r.got[0], c.a) << r.log;
        poolBack();
    }
}

TEST_F(ModbusModule, RoleNumbersFromTheConfigurationOutsideTheChannelsRoles)
{
    // COM_PROT_MODE is not range-checked when read. On a COM channel, mode 2 (the TCP master
    // role of the Modbus-TCP channel) gets RTU frames from the line, and modes above 2 have
    // no role: frames are dropped and freed, never read past their end.
    kxCtx().verbApp = 1;
    struct Case {
        const char *mode;
        Bytes frame;
        const char *log;
    } cases[] = {
        {"2", rtu({0x11, 0x07, 0x00}), "WARN: TCPMod:ch_pass: Drop frame. Require at least 8 byte instead of 5."},
        {"2", rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x01}), ""},
        {"5", rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x01}), ""},
        {"255", rtu({0x11, 0x07, 0x00}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Prot_Modbus *p = build(PROT_TYPE_MODBUS, {std::string("ComP_Modbus.0.COM_PROT_MODE=") + c.mode});
        ASSERT_NE(p, nullptr);
        KxLogCapture cap;
        fromSerial(p, c.frame);
        EXPECT_EQ(fromNetwork(*p, c.frame, kMasterUnit, 5005), 0);
        EXPECT_TRUE(io.serial.empty());
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        EXPECT_EQ(p->CHQ.Count(), 0);
        ASSERT_EQ(Protocol_cleanup(), 0);
        io.serial.clear();
    }
}
