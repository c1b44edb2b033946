// The Pipe module on the real framework: a real loopback TCP connection accepted by the
// Ethernet engine, its reads handed over as datagrams (the routing fixture records them).
#include "routing_fixture.h"

#include "app_state.h"
#include "kx_log.h"
#include "prot_pipe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kxsp::Prot_Par_Pipe_C;
using kxsp::Prot_Pipe;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

uint16_t portOf(int fd, bool peer = false)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (peer)
        getpeername(fd, reinterpret_cast<sockaddr *>(&a), &l);
    else
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

// A TCP port the kernel hands out now.
uint16_t freeTcpPort()
{
    int t = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(0);
    bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a);
    uint16_t p = portOf(t);
    close(t);
    return p;
}

class PipeModule : public RoutingFixture {
protected:
    Prot_Pipe *prot = nullptr;
    KxLogCapture log;
    uint16_t port = 0;

    void SetUp() override
    {
        RoutingFixture::SetUp();
        App().cnf.appNo = APP_ETHTS1;
        port = freeTcpPort();
        ASSERT_NE(port, 0);
        EthCnf_S &eth = App().cnf.eth;
        eth.localProxyIp = 0x7F000001;
        eth.ownSockPort = port;
        eth.sockTimeout = 30;
        eth.TcpCnMax = 4;
        eth.sockType = 1;   // the module always makes a TCP server
        prot = new Prot_Pipe();
        prot->Setup();
        kxCtx().curProt = prot;
    }
    void TearDown() override
    {
        if (prot != nullptr) {
            prot->DeInit();
            prot->FreePar();
            delete prot;
        }
        RoutingFixture::TearDown();
    }

    // Reads what waits on the connection into the module.
    void pump(TcpCon *con)
    {
        pollfd p{con->Sock.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        prot->IpRecv(con);
    }
};

TEST_F(PipeModule, EachTcpReadLeavesAsOneDatagramToTheConnectedAddress)
{
    ASSERT_EQ(prot->Init(new Prot_Par_Pipe_C()), 0) << log.text;
    EXPECT_EQ(prot->InMode, 1);
    EXPECT_EQ(prot->OutMode, kxsp::OUT_UPAK);
    EXPECT_EQ(prot->FrameFormat, 0);

    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(prot->TcpAccept(), 0) << log.text;
    TcpCon *con = prot->ConList;
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(con->PeerPort, portOf(c));
    EXPECT_EQ(con->LocalPort, port);

    // Reads of any length, no framing added: one datagram each.
    for (const std::string &chunk : {std::string("abc"), std::string(1, '\0'), std::string(5000, 'x')}) {
        io.routed.clear();
        ASSERT_EQ(send(c, chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
        size_t got = 0;
        while (got < chunk.size()) {
            pump(con);
            ASSERT_FALSE(io.routed.empty());
            got = 0;
            for (const FakeIo::Datagram &d : io.routed) {
                EXPECT_EQ(d.ip, 0x7F000001u);
                EXPECT_EQ(d.port, port);
                got += d.bytes.size();
            }
        }
        Bytes all;
        for (const FakeIo::Datagram &d : io.routed)
            all.insert(all.end(), d.bytes.begin(), d.bytes.end());
        EXPECT_EQ(all, Bytes(chunk.begin(), chunk.end()));
    }

    // The send fails: the line, and the payload is freed (the fixture checks the pool).
    io.routingResult = -1;
    log.clear();
    ASSERT_EQ(send(c, "fail", 4, 0), 4);
    pump(con);
    EXPECT_NE(log.text.find("ERR: PIPE: Can't sendUdp frame S:4\n"), std::string::npos) << log.text;
    close(c);
}

TEST_F(PipeModule, TcpProxyChannelNamesBothEnds)
{
    // On the TCP-proxy channel the datagram goes out of the routing socket from the peer's
    // address; with no routing socket open here the send fails and is reported.
    App().cnf.appNo = APP_TCPPROXY;
    kxCtx().verbApp = 4;
    ASSERT_EQ(prot->Init(new Prot_Par_Pipe_C()), 0) << log.text;
    TcpCon con;
    con.PeerIp = 0x0A000005;
    con.PeerPort = 40000;
    con.LocalIp = 0x0A000009;
    con.LocalPort = 502;
    DBuf b = poolBuf({1, 2, 3});
    log.clear();
    EXPECT_EQ(prot->ch_in(&b, &con), -1);
    EXPECT_NE(log.text.find("DBG: IpFrame\n"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("DBG: PIPE: SendUDP DST:10.0.0.9 SRC:10.0.0.5\n"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("ERR: PIPE: Can't sendUdp frame S:3\n"), std::string::npos) << log.text;
}

TEST_F(PipeModule, ErrorsAndTheOtherDirections)
{
    Prot_Par_Pipe_C *wrong = new Prot_Par_Pipe_C();
    wrong->ProtTypeId = 18;
    EXPECT_EQ(prot->Init(wrong), -1);
    EXPECT_NE(log.text.find("ERR: Protocol configuration mismatch (p:17 cnf:18).\n"), std::string::npos);
    EXPECT_EQ(prot->Params(), nullptr);

    // On a COM channel (no Ethernet socket) the network side goes to the serial port.
    App().cnf.appNo = APP_COM1;
    kxsp::OpiSetup_S s;
    s.Clear();
    s.InMode = 1;
    s.OutMode = kxsp::OUT_UPAK;
    ASSERT_EQ(prot->OPISetup(&s), 0);

    DBuf b = poolBuf({9, 9});
    log.clear();
    EXPECT_EQ(prot->ch_in(&b, nullptr), -1);
    EXPECT_EQ(log.text, "ERR: PIPE:ch_in: Unknown error. Need TCPconnection pointer.\n");

    EXPECT_EQ(fromNetwork(*prot, {0x41, 0x42}, 0x0A010001, 50005), 0);
    ASSERT_EQ(io.serial.size(), 1u);
    EXPECT_EQ(io.serial[0], (Bytes{0x41, 0x42}));
    EXPECT_EQ(prot->MQ.Count(), 0);

    // Serial frames are dropped.
    SccRxEntry_S e{};
    e.frame = poolBuf({1, 2, 3});
    prot->RecvFromPort(&e);
    EXPECT_EQ(prot->CHQ.Count(), 0);
    EXPECT_EQ(io.routed.size(), 0u);
    EXPECT_EQ(prot->Spare(), 0);
}

} // namespace
