// The IP-routing socket on loopback: datagram sizes up to the limit and beyond, short
// frames with the frame format on, the monitor points, and who owns a frame after a send.
#include "routing_fixture.h"

#include "kx_loop.h"
#include "routing_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kxsp;

namespace {

// Fixture that runs the server's routing-socket setup with port 0, reads back the port the kernel
// chose, and opens a separate UDP client socket bound to loopback, so tests can send datagrams to
// the server and read what it sends back.
class RoutingSocket : public RoutingFixture {
protected:
    int client = -1;
    uint16_t serverPort = 0;
    uint16_t clientPort = 0;

    // Order matters: the sleep facility is set up before the socket, routingPort is zeroed before
    // Setup_sock_ux so any free port is taken, and serverPort can only be read once the routing
    // socket exists.
    void SetUp() override
    {
        RoutingFixture::SetUp();
        ASSERT_EQ(kxSleepSetup(), 0);
        App().cnf.lan.routingPort = 0;      // any free port
        ASSERT_EQ(Setup_sock_ux(), 0);
        serverPort = boundPort(Routing_socket().fd);
        client = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(client, 0);
        sockaddr_in a = loopback(0);
        ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        clientPort = boundPort(client);
    }
    // Undoes SetUp in reverse order, and checks that Cleanup_sock_ux reports success and resets
    // the routing descriptor to -1.
    void TearDown() override
    {
        close(client);
        EXPECT_EQ(Cleanup_sock_ux(), 0);
        EXPECT_EQ(Routing_socket().fd, -1);
        kxSleepCleanup();
        RoutingFixture::TearDown();
    }

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    // Reads back the port a socket was bound to, in host order; needed because both sockets bind
    // to port 0.
    static uint16_t boundPort(int fd)
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        return ntohs(a.sin_port);
    }
    // The assertion requires the whole buffer to leave in one sendto, so each call is exactly one
    // datagram.
    void sendToServer(const Bytes &b)
    {
        sockaddr_in a = loopback(serverPort);
        ASSERT_EQ(sendto(client, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
                  static_cast<ssize_t>(b.size()));
    }
    // Non-blocking read of at most one datagram of up to 9000 bytes; an empty result means nothing
    // was waiting or recv failed.
    Bytes receiveAtClient()
    {
        Bytes b(9000);
        ssize_t n = recv(client, b.data(), b.size(), MSG_DONTWAIT);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
};

} // namespace

// Per the cases, 8192 bytes is accepted and 8193 refused with -1 and an error; with frame format
// 1, frames of 0 or 1 bytes are dropped with a warning, and a 3-byte frame is delivered without
// its first two bytes.
TEST_F(RoutingSocket, DatagramSizesAndShortFrames)
{
    kxCtx().verbApp = 1;
    struct Case {
        uint8_t frameFormat;
        size_t size;
        int result;
        bool delivered;
        std::string log;
    } cases[] = {
        {0, 8192, 0, true, ""},
        {0, 8193, -1, false, "ERR: UDP Socket: frame 8193 too long. Allowed max:8192\n"},
        {0, 1, 0, true, ""},
        {0, 0, 0, true, ""},
        {1, 1, 0, false, "WARN: RecvFromRouting: frame of 1 bytes from 127.0.0.1."},
        {1, 0, 0, false, "WARN: RecvFromRouting: frame of 0 bytes from 127.0.0.1."},
        {1, 3, 0, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.frameFormat) << " size " << c.size);
        TestProt p;
        // The case's frame format goes into the protocol block that OPISetup applies to p.
        auto s = block(OUT_FIXED, c.frameFormat, 0, 0);
        p.OPISetup(&s);
        // Recv_routing hands frames to kxCtx().curProt, so p must be installed before the call for
        // p.taken to record anything.
        kxCtx().curProt = &p;
        Bytes data(c.size);
        // Byte i is i*7+1 truncated to 8 bits (1, 8, 15, ...), so a lost or shifted byte shows up
        // in the comparison.
        for (size_t i = 0; i < c.size; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        sendToServer(data);
        // Capture starts after the send, so only Recv_routing's log is checked; an empty expected
        // text always matches, since find of "" returns 0.
        KxLogCapture cap;
        EXPECT_EQ(Recv_routing(nullptr), c.result);
        EXPECT_TRUE(has(cap.text, c.log)) << cap.text;
        ASSERT_EQ(p.taken.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            // In the 3-byte case with format 1 only data[2] = 2*7+1 = 15 is expected.
            Bytes expected = c.frameFormat ? Bytes(data.begin() + 2, data.end()) : data;
            EXPECT_EQ(p.taken[0].bytes, expected);
            EXPECT_EQ(p.taken[0].srcIp, IP(127, 0, 0, 1));
            EXPECT_EQ(p.taken[0].srcPort, clientPort);
        }
        // Nothing is left in the socket: the next call finds nothing and says nothing.
        cap.clear();
        EXPECT_EQ(Recv_routing(nullptr), 0);
        EXPECT_EQ(cap.text, "");
        // p is detached before DeInit so no call reaches a torn-down protocol.
        kxCtx().curProt = nullptr;
        p.DeInit();
        poolBack();
    }
}

// Modes 'h', '-' and 0 are tried in turn; only 'h' logs a receive line, a hex dump and a send
// line, each with peer and length, yet the traffic flows in all three modes.
TEST_F(RoutingSocket, MonitorPointsShowTrafficOnlyWhenOn)
{
    TestProt p;
    auto s = block(OUT_FIXED, 0, 0, 0);
    p.OPISetup(&s);
    kxCtx().curProt = &p;
    for (uint8_t mode : {uint8_t('h'), uint8_t('-'), uint8_t(0)}) {
        SCOPED_TRACE(int(mode));
        App().verb.mon[MON_IPR].mode = mode;
        KxLogCapture cap;
        sendToServer({0xAB, 0xCD, 0xEF});
        EXPECT_EQ(Recv_routing(nullptr), 0);
        DBuf out = poolBuf({0x01, 0x02});
        // The two bytes must reach the client whatever the monitor mode.
        EXPECT_EQ(Send_routing(&out, IP(127, 0, 0, 1), clientPort), 0);
        const std::string rx = " ipr-rx 127.0.0.1:" + std::to_string(clientPort) + " l:3\n";
        const std::string tx = " ipr-tx 127.0.0.1:" + std::to_string(clientPort) + " l:2\n";
        if (mode == 'h') {
            EXPECT_TRUE(has(cap.text, rx)) << cap.text;
            EXPECT_TRUE(has(cap.text, "ABCD EF")) << cap.text;
            EXPECT_TRUE(has(cap.text, tx)) << cap.text;
        } else {
            EXPECT_EQ(cap.text, "");
        }
        EXPECT_EQ(receiveAtClient(), (Bytes{0x01, 0x02}));
    }
    // One received datagram per mode, three in all, reached the protocol.
    EXPECT_EQ(p.taken.size(), 3u);
    kxCtx().curProt = nullptr;
    p.DeInit();
}

TEST_F(RoutingSocket, SendReleasesTheFrameOnlyWhenItWentOut)
{
    struct Case {
        uint32_t ip;
        uint16_t port;
        int result;
    } cases[] = {
        {IP(127, 0, 0, 1), 0, 0},               // to the client (port filled in below)
        {IP(255, 255, 255, 255), 9, -1},        // refused: broadcasting is not switched on
    };
    // Each case is copied by value so its port can be set to clientPort, known only after SetUp.
    for (Case c : cases) {
        if (c.port == 0)
            c.port = clientPort;
        DBuf f = poolBuf({0x42, 0x43, 0x44});
        // Kept to show afterwards that a failed send leaves the caller the same block.
        uint8_t *block = f.data;
        EXPECT_EQ(Send_routing(&f, c.ip, c.port), c.result);
        // On success Send_routing takes the frame and clears f.data; on failure the caller still
        // owns it and frees it itself.
        if (c.result == 0) {
            EXPECT_EQ(f.data, nullptr);
            EXPECT_EQ(receiveAtClient(), (Bytes{0x42, 0x43, 0x44}));
        } else {
            // The caller still holds the frame, unchanged.
            EXPECT_EQ(f.data, block);
            EXPECT_EQ(bytesOf(f), (Bytes{0x42, 0x43, 0x44}));
            f.Free();
        }
        poolBack();
    }
    DBuf g = poolBuf({7});
    // The 32-bit port 0x10000 + clientPort still reaches clientPort, so only the low 16 bits
    // count: with clientPort 40000 the value 105536 sends to port 40000.
    EXPECT_EQ(Send_routing_p32(&g, IP(127, 0, 0, 1), 0x10000u + clientPort), 0);
    EXPECT_EQ(receiveAtClient(), (Bytes{7}));
}
