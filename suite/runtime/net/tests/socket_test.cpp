// Sockets on the loopback address: empty non-blocking reads, datagram limits of the
// transparent-proxy receive, short writes, connect and close outcomes, address reuse.
#include "net_fixture.h"

#include "kx_addr.h"
#include "kx_cnf_types.h"
#include "kx_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class Sockets : public NetTest {
protected:
    // A bound UDP record on an ephemeral loopback port.
    static void udpSocket(Socket_C &s, uint8_t nonBlocking = 1)
    {
        // Port 0 lets Bind take an ephemeral port; the record still holds 0, so the real port is
        // read back from the descriptor.
        s.Init(AF_INET, nonBlocking);
        s.SetAddr(kLoopback, 0, SOCK_DGRAM, 0);
        ASSERT_EQ(s.Socket(), 0);
        ASSERT_EQ(s.Bind(), 0);
        s.port = boundPort(s.fd);
    }
    static uint16_t boundPort(int fd)
    {
        // The getsockname result is not checked; the port is converted to host order by
        // sSAin_port.
        sSAin a;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return sSAin_port(a);
    }
    static sSAin to(uint16_t port)
    {
        sSAin a;
        Init_sSAin(&a, kLoopback, port);
        return a;
    }
    // Waits until fd has something to read (the datagram went through the loopback).
    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        // True only when the one descriptor is readable within 5 seconds.
        return poll(&p, 1, 5000) == 1;
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        // Each search restarts one character past the previous hit, so overlapping occurrences are
        // counted too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(Sockets, AddressRecordsAndTexts)
{
    sSAin a;
    // Filling with 0xFF shows any byte that Init_sSAin leaves untouched. Bytes 2–15 must be the
    // port in network order (502 = 0x01f6), the address, and eight zero bytes.
    std::memset(&a, 0xFF, sizeof a);
    EXPECT_EQ(Init_sSAin(&a, 0xC0A80001, 502, "test"), 0);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
    EXPECT_EQ(a.family, AF_INET);
    EXPECT_EQ(std::vector<uint8_t>(b + 2, b + 16), hexBytes("01f6 c0a80001 0000000000000000"));
    EXPECT_EQ(sSAin_addr(a), 0xC0A80001u);
    EXPECT_EQ(sSAin_port(a), 502);

    Socket_C s;
    s.Init(AF_INET, 0);
    EXPECT_EQ(s.fd, -1);
    // With no descriptor, fd is -1 and Fd() reports it as the 16-bit value 65535.
    EXPECT_EQ(s.Fd(), 65535);
    EXPECT_STREQ(s.AddrText(), "");
    s.SetAddr(0x0A000102, 5005, SOCK_DGRAM, 0);
    EXPECT_STREQ(s.AddrText(), "10.0.1.2");
    EXPECT_TRUE(s.IsUdp());
    EXPECT_FALSE(s.IsTcp());
    EXPECT_EQ(sSAin_port(s.sa), 5005);
    EXPECT_EQ(sSAin_addr(s.sa), 0x0A000102u);
}

TEST_F(Sockets, AddressTextsForLogLines)
{
    // The expected text is the maker prefix from KX_MAC_MAKER_PREFIX followed by the low three
    // bytes of the address.
    std::string mac = kxFormat("%02x:%02x:%02x:12:34:56", KX_MAC_MAKER_PREFIX[0], KX_MAC_MAKER_PREFIX[1],
                               KX_MAC_MAKER_PREFIX[2]);
    struct Case {
        uint32_t addr;
        std::string text;
    } cases[] = {
        {0x0A000001, "10.0.0.1"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0x00000000, "0.0.0.0"},
        {0x7FFFFFFF, "eth-bcast"},
        {0x7F123456, mac},
        {0x80000001, "128.0.0.1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::string(Addr_to_text(c.addr)), c.text);
    // The port follows the dotted address after one more dot. The 0x7F000001 row prints as a plain
    // address here, unlike the MAC-style row above.
    EXPECT_STREQ(Addr_port_to_text(0xC0A80001, 502), "192.168.0.1.502");
    EXPECT_STREQ(Addr_port_to_text(0x7F000001, 65535), "127.0.0.1.65535");
    // One buffer for every call: the second text replaces the first.
    const char *first = Addr_to_text(0x0A000001);
    const char *second = Addr_to_text(0x0A000002);
    // Both calls return the same pointer, so a caller must copy a text before the next call.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "10.0.0.2");
}

TEST_F(Sockets, EmptyNonBlockingReadIsNotAnError)
{
    Socket_C s;
    udpSocket(s);
    uint8_t buf[16];
    sSAin from;
    socklen_t len = 0;

    // Nothing queued: -1 with EAGAIN and only a trace line, at level 5.
    for (int level : {0, 5}) {
        kxCtx().verbSock = static_cast<uint8_t>(level);
        log.clear();
        errno = 0;
        // The receive still sets len to the size of the address record, even when nothing was
        // read.
        EXPECT_EQ(s.RecvFromData(buf, sizeof buf, &from, &len), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(len, sizeof(sSAin));
        EXPECT_EQ(log.text, level == 5 ? "KX_SOCK_TRACE: Recv from Socket: no data to read\n" : "");
        errno = 0;
        EXPECT_EQ(s.ReadData(buf, sizeof buf), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
    kxCtx().verbSock = 0;

    // A real error is written whatever the level.
    Socket_C closed = s;
    EXPECT_EQ(closed.Close(), 0);
    log.clear();
    EXPECT_EQ(s.RecvFromData(buf, sizeof buf, &from, &len), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(log.text, kxFormat("KX_SOCK_ERROR: Reading from Socket:127.0.0.1:%d\n", s.port));
    // The descriptor was already closed through the copy, so the record is marked as having none.
    s.fd = -1;
}

TEST_F(Sockets, PacketsTravelAsDatagrams)
{
    Socket_C a, b;
    udpSocket(a);
    udpSocket(b);
    Packet_C out;
    ASSERT_EQ(out.SetupCodeText(258, "hello", 8, DTYPE_DATA_ONLY, FTYPE_DATA), 0);
    sSAin dst = to(b.port);
    kxCtx().verbSock = 5;
    // SetupCodeText(258, "hello") yields 2 + 5 + 1 = 8 bytes, and all 8 are sent as one datagram.
    EXPECT_EQ(a.SendToData(out, &dst), 8);
    EXPECT_NE(log.text.find(kxFormat("KX_SOCK_DBG: SendToData a:7F000001 p:%hu\n", b.port)), std::string::npos);
    EXPECT_NE(log.text.find(kxFormat("KX_SOCK_TRACE: Send to Socket:127.0.0.1:%d (destination:127.0.0.1:%d) (8 bytes)",
                                     a.port, b.port)),
              std::string::npos);
    out.Free();
    kxCtx().verbSock = 0;

    ASSERT_TRUE(readable(b.fd));
    Packet_C in(100, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
    sSAin from;
    socklen_t len;
    int n = b.RecvFromData(in, &from, &len);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(sSAin_port(from), a.port);
    // The receive buffer has no frame until AnalyseAs marks the n received bytes as a data frame.
    ASSERT_EQ(in.AnalyseAs(n, 1), FTYPE_DATA);
    EXPECT_EQ(frameBytes(in), hexBytes("0102 68656c6c6f 00"));

    // A failed receive leaves the packet without a frame.
    EXPECT_EQ(b.RecvFromData(in, &from, &len), -1);
    EXPECT_FALSE(in.IsValid());
    EXPECT_EQ(in.FrameLen(), KX_SIZE_INVALID);
    in.Free();

    // A packet without a frame end is not sent.
    Packet_C unframed(10, 0, DTYPE_DATA_ONLY, FTYPE_NONE);
    log.clear();
    // A packet with no frame end is refused with EINVAL, without any send.
    EXPECT_EQ(a.SendToData(unframed, &dst), -1);
    EXPECT_EQ(errno, EINVAL);
    unframed.Free();
    a.Close();
    b.Close();
}

TEST_F(Sockets, TproxyReceiveLimitsAndDrops)
{
    TproxySock rx;
    ASSERT_EQ(SetupTSock(&rx, kLoopback, 0, SOCK_DGRAM), 0);
    rx.port = boundPort(rx.fd);
    Socket_C tx;
    udpSocket(tx, 0);
    sSAin dst = to(rx.port);
    std::vector<uint8_t> data(8193);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7);

    struct Case {
        size_t len;
        int result;
        std::string line;
    } cases[] = {
        {8192, 8192, ""},
        {8193, -1, "ERR: UDP Socket: frame 8193 too long. Allowed max:8192\n"},
        {1, 1, ""},
        {0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        ASSERT_EQ(tx.SendToData(data.data(), c.len, &dst), static_cast<int>(c.len));
        ASSERT_TRUE(readable(rx.fd));
        log.clear();
        Upak u;
        EXPECT_EQ(TproxySock_Recv(&rx, &u), c.result);
        EXPECT_EQ(log.text, c.line);
        if (c.result > 0) {
            ASSERT_EQ(u.Data.size, c.len);
            EXPECT_EQ(std::vector<uint8_t>(u.Data.data, u.Data.data + c.len),
                      std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(c.len)));
            u.Data.Free();
        } else {
            EXPECT_TRUE(u.Data.IsNull());
        }
        // Whatever happened, the datagram is gone and nothing else waits.
        Upak none;
        EXPECT_EQ(TproxySock_Recv(&rx, &none), 0);
        EXPECT_TRUE(none.Data.IsNull());
    }

    // With no pool block for it the datagram is dropped and counted as an error.
    DBuf hog1, hog2;
    // Holding these two blocks leaves the pool unable to give 8000 bytes, so the receive fails
    // with ENOBUFS.
    ASSERT_NE(hog1.Alloc(65000), nullptr);
    ASSERT_NE(hog2.Alloc(62000), nullptr);
    ASSERT_EQ(tx.SendToData(data.data(), 8000, &dst), 8000);
    ASSERT_TRUE(readable(rx.fd));
    log.clear();
    Upak u;
    EXPECT_EQ(TproxySock_Recv(&rx, &u), -1);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_TRUE(u.Data.IsNull());
    EXPECT_NE(log.text.find("ERR: UDP Socket: no buffer for frame 8000. Dropped.\n"), std::string::npos);
    hog1.Free();
    hog2.Free();
    // After the blocks are freed nothing is waiting: the dropped datagram was consumed, not left
    // queued.
    EXPECT_EQ(TproxySock_Recv(&rx, &u), 0);

    // A stream socket is refused.
    TproxySock tcp;
    ASSERT_EQ(SetupTSock(&tcp, kLoopback, 0, SOCK_STREAM), 0);
    log.clear();
    // On a stream socket both the datagram receive and the datagram send refuse with a line of
    // their own.
    EXPECT_EQ(TproxySock_Recv(&tcp, &u), -1);
    EXPECT_EQ(log.text, "ERR: Terrible. Read UDP from TCP TproxySock sock type.\n");
    log.clear();
    EXPECT_EQ(Send_prot_data_TP(&tcp, &u), -1);
    EXPECT_EQ(log.text, "ERR: Terrible. Write UDP data to TCP TproxySock sock type.\n");
    tcp.Close();
    rx.Close();
    tx.Close();
}

TEST_F(Sockets, TproxySendAndConnectRememberTheForeignEnd)
{
    TproxySock s;
    ASSERT_EQ(SetupTSock(&s, kLoopback, 0, SOCK_DGRAM), 0);
    EXPECT_EQ(s.foreignAddress, 0u);
    Socket_C peer;
    udpSocket(peer);

    uint8_t payload[3] = {7, 8, 9};
    Upak u;
    u.DstIp = kLoopback;
    u.DstPort = peer.port;
    u.Data.size = 3;
    u.Data.data = payload;
    // The send goes to DstIp/DstPort and records that destination as the foreign end, which starts
    // at zero.
    EXPECT_EQ(Send_prot_data_TP(&s, &u), 0);
    EXPECT_EQ(s.foreignAddress, kLoopback);
    EXPECT_EQ(s.foreignPort, peer.port);
    ASSERT_TRUE(readable(peer.fd));
    uint8_t got[8];
    EXPECT_EQ(peer.ReadData(got, sizeof got), 3);
    EXPECT_EQ(got[2], 9);

    // A stream socket connects once per destination.
    Socket_C listener;
    listener.Init(AF_INET, 0);
    listener.SetAddr(kLoopback, 0, SOCK_STREAM, 0);
    ASSERT_EQ(listener.Socket(), 0);
    ASSERT_EQ(listener.Bind(), 0);
    ASSERT_EQ(listener.Listen(4), 0);
    listener.port = boundPort(listener.fd);
    TproxySock t;
    ASSERT_EQ(SetupTSock(&t, kLoopback, 0, SOCK_STREAM), 0);
    Upak c;
    c.DstIp = kLoopback;
    c.DstPort = listener.port;
    kxCtx().verbSock = 5;
    log.clear();
    EXPECT_EQ(TproxySock_Connect(&t, &c), 0);
    // A second connect to the same destination returns 0 without connecting again, so only one
    // trace line appears.
    EXPECT_EQ(TproxySock_Connect(&t, &c), 0);
    EXPECT_EQ(count(log.text, "KX_SOCK_TRACE: Connect to 127.0.0.1:"), 1);
    kxCtx().verbSock = 0;
    EXPECT_EQ(t.foreignPort, listener.port);

    // The accepted side tells where the connection was addressed.
    TproxySock acc;
    sSAin from;
    socklen_t len;
    ASSERT_TRUE(readable(listener.fd));
    ASSERT_EQ(acc.AcceptSock(listener, &from, &len), 0);
    EXPECT_NE(acc.fd, listener.fd);
    uint32_t addr = 0;
    uint16_t port = 0;
    // The accepted socket reports the address and port the connection was made to, here the
    // listener's own.
    EXPECT_EQ(TproxySock_OrigDst(&acc, &addr, &port), 0);
    EXPECT_EQ(addr, kLoopback);
    EXPECT_EQ(port, listener.port);
    EXPECT_EQ(TproxySock_Release(&acc), 0);

    acc.Close();
    t.Close();
    listener.Close();
    peer.Close();
    s.Close();
}

TEST_F(Sockets, ConnectOutcomes)
{
    // A blocking connect to a port where nothing listens is refused.
    Socket_C probe;
    // The probe holds a UDP port, so no TCP listener is on it and the connect is refused. The log
    // line carries the system's error text.
    udpSocket(probe);
    uint16_t deadPort = probe.port;
    Socket_C c;
    c.Init(AF_INET, 0);
    c.SetAddr(kLoopback, 0, SOCK_STREAM, 0);
    ASSERT_EQ(c.Socket(), 0);
    sSAin dst = to(deadPort);
    log.clear();
    EXPECT_EQ(c.Connect(&dst), -1);
    EXPECT_EQ(log.text, "KX_SOCK_ERROR: Connect:Error: Connection refused\n");
    c.Close();

    // A datagram socket connected to a peer, then dissolved by connecting to a record of
    // family 0.
    Socket_C u, peer;
    udpSocket(u);
    udpSocket(peer);
    EXPECT_EQ(u.Connect(peer), 0);
    EXPECT_EQ(u.WriteData("x", 1), 1);
    Socket_C none;
    none.Init(0, 0);
    kxCtx().verbSock = 5;
    log.clear();
    // Connecting to a family-0 record dissolves the datagram association, so a later plain write
    // has no peer and fails with EDESTADDRREQ.
    EXPECT_EQ(u.Connect(none), 0);
    EXPECT_EQ(log.text, kxFormat("KX_SOCK_TRACE: Disconnect 127.0.0.1:%d\n", u.port));
    kxCtx().verbSock = 0;
    errno = 0;
    EXPECT_EQ(u.WriteData("x", 1), -1);   // no peer any more
    EXPECT_EQ(errno, EDESTADDRREQ);
    u.Close();
    peer.Close();
    probe.Close();
}

TEST_F(Sockets, ShortStreamWriteIsAnError)
{
    Socket_C listener;
    listener.Init(AF_INET, 0);
    listener.SetAddr(kLoopback, 0, SOCK_STREAM, 0);
    ASSERT_EQ(listener.Socket(), 0);
    ASSERT_EQ(listener.Bind(), 0);
    ASSERT_EQ(listener.Listen(1), 0);
    listener.port = boundPort(listener.fd);

    Socket_C client;
    client.Init(AF_INET, 1);
    client.SetAddr(kLoopback, 0, SOCK_STREAM, 0);
    ASSERT_EQ(client.Socket(), 0);
    int small = 4096;
    // A 4096-byte send buffer on a non-blocking socket makes an 8 MiB write certain to be only
    // partly accepted.
    ASSERT_EQ(client.SetSockOpt(SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    sSAin dst = to(listener.port);
    ASSERT_EQ(client.Connect(&dst), 0);
    pollfd p{client.fd, POLLOUT, 0};
    // The connect may still be in progress when it returns; waiting for POLLOUT ensures it has
    // finished before writing.
    ASSERT_EQ(poll(&p, 1, 5000), 1);

    Socket_C server;
    ASSERT_EQ(server.AcceptSock(listener, nullptr, nullptr), 0);
    EXPECT_TRUE(server.IsTcp());
    EXPECT_EQ(server.port, listener.port);

    std::vector<uint8_t> big(8 << 20, 0x55);
    log.clear();
    // A partial write counts as a failure, with one ERROR line.
    EXPECT_EQ(client.WriteData(big.data(), big.size()), -1);
    EXPECT_EQ(log.text, "KX_SOCK_ERROR: Write to Socket - short frame.\n");

    // With the buffers full the socket is not ready: EAGAIN, no error line.
    log.clear();
    int r;
    // Writes repeat until the full buffers give EAGAIN, which is reported without an error line.
    do {
        r = client.WriteData(big.data(), big.size());
    } while (r == -1 && errno != EAGAIN);
    EXPECT_EQ(errno, EAGAIN);
    // find equals rfind, so the log holds at most one short-frame line since it was cleared.
    EXPECT_EQ(log.text.find("short frame"), log.text.rfind("short frame"));

    // Writing to a connection whose peer has gone gives an error, not a signal.
    server.Close();
    // The loop retries up to 200 times, waiting 100 ms on each EAGAIN, until a write fails for
    // another reason. The process must survive and see EPIPE or ECONNRESET.
    int tries = 0;
    do {
        r = client.WriteData("x", 1);
        if (r == -1 && errno == EAGAIN)
            poll(&p, 1, 100);
    } while ((r != -1 || errno == EAGAIN) && ++tries < 200);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
    client.Close();
    listener.Close();
}

TEST_F(Sockets, CloseTwice)
{
    Socket_C s;
    udpSocket(s);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(s.Fd(), 65535);
    errno = 0;
    // A second close fails with EBADF and leaves fd at -1.
    EXPECT_EQ(s.Close(), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(s.fd, -1);
}

// The address-reuse option works only when it is set before the bind: a listening port
// left in TIME_WAIT by its own active close can be set up again at once.
TEST_F(Sockets, SetupTSockReusesAPortInTimeWait)
{
    TproxySock srv;
    ASSERT_EQ(SetupTSock(&srv, kLoopback, 0, SOCK_STREAM), 0);
    // The port is read before Listen because it was bound as port 0; the same number is set up
    // again later.
    uint16_t port = boundPort(srv.fd);
    ASSERT_EQ(srv.Listen(1), 0);
    int one = 1, got = 0;
    socklen_t len = sizeof got;
    ASSERT_EQ(srv.GetSockOpt(SOL_SOCKET, SO_REUSEADDR, &got, &len), 0);
    EXPECT_EQ(got, one);

    Socket_C client;
    client.Init(AF_INET, 0);
    client.SetAddr(kLoopback, 0, SOCK_STREAM, 0);
    ASSERT_EQ(client.Socket(), 0);
    sSAin dst = to(port);
    ASSERT_EQ(client.Connect(&dst), 0);
    TproxySock acc;
    ASSERT_TRUE(readable(srv.fd));
    ASSERT_EQ(acc.AcceptSock(srv, nullptr, nullptr), 0);
    acc.Close();   // the server side closes first and keeps the TIME_WAIT
    char c;
    // A read of 0 is the end of stream after the server's close.
    EXPECT_EQ(client.ReadData(&c, 1), 0);   // end of stream
    client.Close();
    srv.Close();

    TproxySock again;
    // Setting up the same port again succeeds, and so does listening on it.
    EXPECT_EQ(SetupTSock(&again, kLoopback, port, SOCK_STREAM), 0);
    EXPECT_EQ(again.Listen(1), 0);
    again.Close();
}

} // namespace
