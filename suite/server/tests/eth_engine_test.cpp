// The Ethernet engine against real TCP and UDP peers on loopback: connection limit, close
// counter, idle time-out, outgoing connections with their waiting queue, refusals, datagram
// limits, the status table, and a peer that does not read.
#include "svc_env.h"

#include "ip_engine.h"
#include "kx_loop_doubles.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <netinet/tcp.h>
#include <regex>

using namespace svcenv;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        n++;
    return n;
}

// The library clock can be moved forward: timers then fall due at once.
int64_t g_clockOffset = 0;
int64_t shiftedClock() { return kxClockMonotonic() + g_clockOffset; }

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

uint16_t localPort(int fd)
{
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    return ntohs(a.sin_port);
}

// A port on which the engine can open both its TCP listener and its UDP socket. A port that
// is merely free for UDP may still be held for TCP, for instance by a closed client's
// connection in TIME_WAIT, which a listener cannot take over even with SO_REUSEADDR; so the
// port comes from a TCP bind made like the engine's (SO_REUSEADDR) and is then checked for
// UDP.
uint16_t portForBoth()
{
    for (int tries = 0; tries < 100; tries++) {
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(0);
        uint16_t port = 0;
        if (bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            port = localPort(t);
        int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in b = loopback(port);
        bool ok = port != 0 && bind(u, reinterpret_cast<sockaddr *>(&b), sizeof b) == 0;
        close(u);
        close(t);
        if (ok)
            return port;
    }
    return 0;
}

// A TCP client of the engine (blocking connect: the kernel completes it before any accept).
struct Client {
    int fd = -1;
    explicit Client(uint16_t port, int rcvbuf = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a = loopback(port);
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    uint16_t port() const { return localPort(fd); }
    // 1: the engine closed the connection; 0: nothing yet; data is appended to *got.
    int poll(Bytes *got = nullptr) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return 0;
        uint8_t buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && got)
            got->insert(got->end(), buf, buf + n);
        return n == 0 || (n < 0 && errno != EAGAIN) ? 1 : 0;
    }
};

// A TCP listener of the test that accepts only when told to.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 5);
        port = localPort(fd);
    }
    ~Listener() { close(fd); }
    int acceptOne() const { return accept(fd, nullptr, nullptr); }
};

// A frame of the pool tagged with its stream and its place in it, filled with a pattern of
// the place: a receiver can tell whole frames, their order and their stream.
bool tagged(DBuf *b, uint16_t len, uint32_t stream, uint32_t seq)
{
    if (b->Alloc(len) == nullptr)
        return false;
    std::memset(b->data, static_cast<int>(seq & 0xFF), len);
    kxPutBe32(b->data, 0xF0000000u | (stream << 16) | seq);
    return true;
}

// Checks that the stream is whole tagged frames of the stream in order (gaps allowed), with
// part of one more at its end when tailAllowed. The number of whole frames.
size_t checkFrames(const Bytes &got, uint16_t len, uint32_t stream, bool tailAllowed)
{
    const size_t whole = got.size() / len * len;
    if (!tailAllowed) {
        EXPECT_EQ(whole, got.size()) << "stream " << stream << " ends inside a frame";
    }
    int64_t last = -1;
    for (size_t off = 0; off < whole; off += len) {
        uint32_t tag = kxGetBe32(&got[off]);
        EXPECT_EQ(tag & 0xFFFF0000u, 0xF0000000u | (stream << 16)) << "stream " << stream << " at " << off;
        int64_t seq = tag & 0xFFFF;
        EXPECT_GT(seq, last) << "stream " << stream;
        last = seq;
        for (size_t k = 4; k < len; k++) {
            if (got[off + k] != static_cast<uint8_t>(seq & 0xFF)) {
                ADD_FAILURE() << "stream " << stream << " frame " << seq << " is not whole";
                break;
            }
        }
    }
    return whole / len;
}

int blocksHeld()
{
    uint32_t st[3];
    kxDBufStats(st);
    return static_cast<int>(st[0]);
}

// The blocks in use that "status dbi" reports.
int dbiBlocks(const Reply &r)
{
    int cn = -1, maxCn = 0;
    if (std::sscanf(r.text.c_str(), "DBuf info: CN:%d  MaxCN:%d", &cn, &maxCn) != 2 || maxCn != 256)
        return -1;
    return cn;
}


class EthEngine : public SvcEnv {
protected:
    uint16_t ethPort = 0;

    void SetUp() override
    {
        SvcEnv::SetUp();
        g_clockOffset = 0;
        kxClockInject(shiftedClock);
        AppState_S &app = App();
        app.cnf.appNo = APP_ETHTS1;
        app.cnf.lan.addr = 0x7F000001;
        ethPort = portForBoth();
        ASSERT_NE(ethPort, 0);
    }
    void TearDown() override
    {
        prot->IpEnDeSetup();
        kxClockInject(nullptr);
        SvcEnv::TearDown();
    }

    void setUp(bool udp, uint16_t maxCn = 0, uint8_t dcloseMax = 0, uint16_t timeout = 30)
    {
        kxsp::OpiSetup_S s;
        s.Clear();
        s.IsUdp = udp ? 1 : 0;
        s.LocIp = 0x7F000001;
        s.LocPort = ethPort;
        s.TcpMaxCN = maxCn;
        s.TcpDCloseMax = dcloseMax;
        s.TcpTimeout = timeout;
        ASSERT_EQ(prot->IpEnSetup(&s), 0);
    }

    // After a flood of frames for peers: the pool keeps its reserve (frames dropped with
    // WARN lines, no pool error), a command is answered and the server goes on.
    void expectServedWithReserve(const std::string &log)
    {
        EXPECT_LE(blocksHeld() + KX_DBUF_RESERVE_BLOCKS, KX_DBUF_MAX_BLOCKS);
        EXPECT_TRUE(kxDBufReserveKept());
        EXPECT_TRUE(has(log, "WARN: EthProt: pool reserve reached. Drop frame ")) << log.substr(0, 2000);
        EXPECT_FALSE(has(log, "Error No:"));
        Reply r = request({"status", "dbi"});
        EXPECT_TRUE(r.got);
        EXPECT_EQ(r.service, 258);
        EXPECT_GE(dbiBlocks(r), 0) << r.text;
        EXPECT_LT(dbiBlocks(r), 256) << r.text;
        EXPECT_EQ(kxStopFlag, 0);
    }

    // An outgoing frame for the destination.
    int send(uint16_t port, const std::string &text, uint32_t ip = 0x7F000001)
    {
        Upak u;
        kxsp::Upak_clear(&u);
        u.DstIp = ip;
        u.DstPort = port;
        u.SrcIp = 0x7F000001;
        u.SrcPort = ethPort;
        u.Data.Alloc(static_cast<uint16_t>(text.size()));
        std::memcpy(u.Data.data, text.data(), text.size());
        return prot->IpSend(&u);
    }
};

} // namespace

TEST_F(EthEngine, ConnectionLimitClosesTheExtraClient)
{
    struct Case {
        uint16_t maxCn;
        int clients;
        int kept;
    } cases[] = {{2, 3, 2}, {1, 3, 1}, {0, 6, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxCn);
        setUp(false, c.maxCn);
        KxLogCapture cap;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < c.clients; i++) {
            clients.emplace_back(new Client(ethPort));
            // One at a time, so that the refused ones are the last.
            ASSERT_TRUE(runUntil([&] {
                return prot->TcpCN == std::min(i + 1, c.kept) && (i < c.kept || has(cap.text, "not allowed"));
            }));
        }
        for (int i = 0; i < c.clients; i++) {
            if (i < c.kept)
                EXPECT_EQ(clients[i]->poll(), 0) << i;
            else
                EXPECT_TRUE(runUntil([&] { return clients[i]->poll() == 1; })) << i;
        }
        EXPECT_EQ(countOf(cap.text, "ERR: TA:Open new TCP CN:" + std::to_string(c.kept) + " not allowed. Close!"),
                  static_cast<size_t>(c.clients - c.kept));
        EXPECT_EQ(prot->TcpReachMaxCN, c.kept);
        clients.clear();
        prot->IpEnDeSetup();
        EXPECT_EQ(prot->TcpCN, 0);
        EXPECT_EQ(prot->ConList, nullptr);
    }
}

TEST_F(EthEngine, CloseCounterAndIdleTimeout)
{
    struct Case {
        uint8_t dcloseMax;
        uint16_t timeout;
        bool clientCloses;
        bool closed;            // the engine ends the connection
    } cases[] = {
        {0, 30, true, true}, {1, 30, true, true}, {3, 30, true, true},
        {1, 1, false, true},            // idle for longer than the time-out
        {1, 0, false, false},           // no time-out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dcloseMax) + "/" + std::to_string(c.timeout));
        setUp(false, 0, c.dcloseMax, c.timeout);
        Client client(ethPort);
        ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 1; }));
        TcpCon *con = prot->ConList;
        EXPECT_EQ(con->CloseCount, c.dcloseMax);
        EXPECT_EQ(con->Timer.Id() != KX_TIMER_NONE, c.timeout != 0);
        KxLogCapture cap;
        if (c.clientCloses)
            shutdown(client.fd, SHUT_WR);
        else
            g_clockOffset += 3600LL * 1000000;     // an hour without traffic
        bool gone = runUntil([&] { return prot->TcpCN == 0; }, c.closed ? 5000 : 200);
        EXPECT_EQ(gone, c.closed) << cap.text;
        if (c.clientCloses) {
            // Each zero-length read is logged with the count left before it.
            EXPECT_EQ(countOf(cap.text, "DBG: EthProt: TcpDClose: "), c.dcloseMax + 1u) << cap.text;
            EXPECT_TRUE(has(cap.text, "DBG: EthProt: TcpDClose: 0\n"));
        } else if (c.closed) {
            EXPECT_TRUE(has(cap.text, "DBG: TCP delete TcpConCN:1")) << cap.text;
            EXPECT_TRUE(runUntil([&] { return client.poll() == 1; }));
        } else {
            EXPECT_EQ(client.poll(), 0);
        }
        prot->IpEnDeSetup();
    }
}

TEST_F(EthEngine, ReceivedDataReachesTheProtocolWithItsConnection)
{
    setUp(false, 0, 1, 30);
    Client client(ethPort);
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 1; }));
    ASSERT_EQ(::send(client.fd, "hello", 5, 0), 5);
    ASSERT_TRUE(runUntil([&] { return prot->count("ipreceive") == 1; }));
    EXPECT_EQ(prot->calls[0].data, bytesOf("hello"));
    EXPECT_EQ(prot->calls[0].con, prot->ConList);
    EXPECT_EQ(prot->LastRcvIp, 0x7F000001u);
    EXPECT_EQ(prot->LastRcvPort, client.port());
    EXPECT_EQ(prot->ConList->LocalPort, ethPort);

    // The status table shows the connection.
    Reply r = request({"status", "qtcp"});
    EXPECT_EQ(r.service, 258);
    std::string head = "TCP server info: CN:1 MaxCN:0 ReachMaxCN:1\nlast received IP:127.0.0.1." +
                       std::to_string(client.port()) + "\n";
    EXPECT_EQ(r.text.compare(0, head.size(), head), 0) << r.text;
    std::regex row("  0  (29|30) 127\\.0\\.0\\.1\\." + std::to_string(client.port()) + " 127\\.0\\.0\\.1\\." +
                   std::to_string(ethPort) + " connected tcpq:0\n$");
    EXPECT_TRUE(std::regex_search(r.text, row)) << r.text;

    // An answer goes back over the same connection.
    DBuf b;
    b.Alloc(3);
    std::memcpy(b.data, "ack", 3);
    EXPECT_EQ(prot->IpSend(&b, prot->ConList), 0);
    Bytes got;
    ASSERT_TRUE(runUntil([&] {
        client.poll(&got);
        return got.size() == 3;
    }));
    EXPECT_EQ(got, bytesOf("ack"));
}

TEST_F(EthEngine, OutgoingConnectionQueuesFourFramesUntilConnected)
{
    setUp(false);
    Listener late;
    KxLogCapture cap;
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(send(late.port, "frame" + std::to_string(i) + ";"), 0);
    EXPECT_EQ(send(late.port, "frame5;"), -1);
    EXPECT_TRUE(has(cap.text, "ERR: Send to 127.0.0.1." + std::to_string(late.port) + " err, no place in tcpq."));
    ASSERT_EQ(prot->TcpCN, 1);
    Reply r = request({"status", "qtcp"});
    EXPECT_TRUE(has(r.text, "none      tcpq:4\n")) << r.text;

    // The connect completes: the frames go out front first and the connection reads.
    ASSERT_TRUE(runUntil([&] { return prot->ConList->State == 1 && prot->ConList->TcpQ.Count() == 0; }));
    EXPECT_EQ(prot->ConList->PollKind, 0u);
    EXPECT_EQ(send(late.port, "frame6;"), 0);
    int peer = late.acceptOne();
    ASSERT_GE(peer, 0);
    std::string got;
    ASSERT_TRUE(runUntil([&] {
        char buf[256];
        ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.size() >= 35;
    }));
    EXPECT_EQ(got, "frame1;frame2;frame3;frame4;frame6;");
    EXPECT_EQ(prot->TcpCN, 1);
    ::send(peer, "reply", 5, 0);
    ASSERT_TRUE(runUntil([&] { return prot->count("ipreceive") == 1; }));
    EXPECT_EQ(prot->calls.back().data, bytesOf("reply"));
    close(peer);
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 0; }));
    EXPECT_TRUE(poolAtBaseline());
}

TEST_F(EthEngine, OutgoingFramesThatCannotGo)
{
    Listener closed;
    uint16_t nobody = closed.port;
    close(closed.fd);
    closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct Case {
        const char *name;
        uint16_t maxCn;
        uint32_t ip;
        uint16_t port;
        const char *logged;
    } cases[] = {
        {"address 0", 0, 0, 502, "ERR: CN:Open new TCP for 0.0.0.0.502 not allowed!"},
        {"port 0", 0, 0x7F000001, 0, "ERR: CN:Open new TCP for 127.0.0.1.0 not allowed!"},
        {"connection refused", 0, 0x7F000001, nobody, "Connect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setUp(false, c.maxCn);
        KxLogCapture cap;
        int r = send(c.port, "lost", c.ip);
        // A refused connect is seen at once or when the socket reports its error.
        EXPECT_TRUE(runUntil([&] { return prot->TcpCN == 0; }));
        EXPECT_TRUE(r == -1 || std::string(c.name) == "connection refused");
        EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
        EXPECT_TRUE(poolAtBaseline());
        prot->IpEnDeSetup();
    }
    // With the limit reached no connection is opened.
    setUp(false, 1);
    Client client(ethPort);
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 1; }));
    KxLogCapture cap;
    EXPECT_EQ(send(5555, "lost"), -1);
    EXPECT_TRUE(has(cap.text, "ERR: CN:Open new TCP CN:1 not allowed!"));
    EXPECT_EQ(prot->TcpCN, 1);
    EXPECT_TRUE(poolAtBaseline());
}

TEST_F(EthEngine, DatagramLimits)
{
    setUp(true);
    Udp peer;
    struct Case {
        size_t size;
        bool delivered;
        const char *logged;
    } cases[] = {
        {8192, true, "DBG: Estimated frame size:8192"},
        {8193, false, "ERR: UDP Socket: frame 8193 too long. Allowed max:8192"},
        {1, true, "DBG: IPrecv got frame: 1"},
        {0, false, "DBG: Estimated frame size:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        prot->calls.clear();
        KxLogCapture cap;
        Bytes d(c.size);
        for (size_t i = 0; i < c.size; i++)
            d[i] = static_cast<uint8_t>(i * 7);
        peer.sendTo(ethPort, d);
        runUntil([&] { return has(cap.text, c.logged); });
        runUntil([&] { return !prot->calls.empty(); }, c.delivered ? 5000 : 100);
        EXPECT_TRUE(has(cap.text, c.logged)) << cap.text;
        ASSERT_EQ(prot->calls.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(prot->calls[0].data, d);
            EXPECT_EQ(prot->calls[0].con, nullptr);
            EXPECT_EQ(prot->LastRcvPort, peer.port);
        }
        EXPECT_TRUE(poolAtBaseline());
    }

    // Out to the record's destination, and to the channel's partner.
    App().cnf.eth.partnerIp = 0x7F000001;
    App().cnf.eth.partnerPort = peer.port;
    EXPECT_EQ(send(peer.port, "to-dst"), 0);
    DBuf b;
    b.Alloc(7);
    std::memcpy(b.data, "partner", 7);
    EXPECT_EQ(prot->IpSend(&b, nullptr), 0);
    Bytes got;
    ASSERT_TRUE(runUntil([&] { return peer.take(&got); }));
    EXPECT_EQ(got, bytesOf("to-dst"));
    ASSERT_TRUE(runUntil([&] { return peer.take(&got); }));
    EXPECT_EQ(got, bytesOf("partner"));
    EXPECT_TRUE(poolAtBaseline());
}

// The peer reads nothing while frames keep coming; the socket takes only part of them. No
// frame may reach the peer cut short: each arrives whole or not at all, in order.
TEST_F(EthEngine, PeerThatDoesNotReadGetsWholeFramesOnly)
{
    setUp(false, 0, 1, 0);
    Client client(ethPort, 4096);
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 1; }));
    TcpCon *con = prot->ConList;
    int small = 4096;
    setsockopt(con->Sock.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    const size_t frameLen = 6000;
    int accepted = 0;
    int refused = 0;
    KxLogCapture cap;
    for (uint32_t seq = 0; seq < 300; seq++) {
        DBuf b;
        ASSERT_NE(b.Alloc(frameLen), nullptr);
        std::memset(b.data, static_cast<int>(seq & 0xFF), frameLen);
        kxPutBe32(b.data, 0xF00D0000u | seq);
        int r = prot->IpSend(&b, con);
        (r == 0 ? accepted : refused)++;
        kxSleepFor(0);
    }
    EXPECT_GT(refused, 0) << "the socket never filled up";

    // Now the peer reads everything.
    Bytes stream;
    ASSERT_TRUE(runUntil([&] {
        client.poll(&stream);
        return stream.size() >= static_cast<size_t>(accepted) * frameLen && con->Pending.data == nullptr &&
               con->TcpQ.Count() == 0;
    }, 20000));
    client.poll(&stream);
    ASSERT_EQ(stream.size(), static_cast<size_t>(accepted) * frameLen);
    int64_t last = -1;
    for (size_t off = 0; off < stream.size(); off += frameLen) {
        uint32_t tag = kxGetBe32(&stream[off]);
        ASSERT_EQ(tag & 0xFFFF0000u, 0xF00D0000u) << "frame at " << off << " is not whole";
        int64_t seq = tag & 0xFFFF;
        EXPECT_GT(seq, last);
        last = seq;
        for (size_t k = 4; k < frameLen; k++)
            ASSERT_EQ(stream[off + k], static_cast<uint8_t>(seq & 0xFF)) << "frame " << seq;
    }
    EXPECT_EQ(prot->TcpCN, 1);
    EXPECT_TRUE(poolAtBaseline());
}

// A peer that goes away while part of a frame still waits: the connection is closed and
// everything it held is released.
TEST_F(EthEngine, PeerGoneWhileFramesWait)
{
    setUp(false, 0, 1, 0);
    auto client = std::make_unique<Client>(ethPort, 4096);
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 1; }));
    TcpCon *con = prot->ConList;
    int small = 4096;
    setsockopt(con->Sock.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    for (int i = 0; i < 100 && con->Pending.data == nullptr; i++) {
        DBuf b;
        b.Alloc(2000);
        std::memset(b.data, 1, 2000);
        prot->IpSend(&b, con);
    }
    ASSERT_NE(con->Pending.data, nullptr);
    linger lg{1, 0};
    setsockopt(client->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    client.reset();     // reset by the peer
    ASSERT_TRUE(runUntil([&] { return prot->TcpCN == 0; }));
    EXPECT_TRUE(poolAtBaseline());
}


// Local peers that stop reading while frames for them keep coming: the unsent tails and
// waiting frames of all their connections leave the pool its reserve, by the number of
// blocks and by bytes. A command is answered, and every peer gets whole frames in order; a
// connection that could not keep the rest of a frame part of which went is given up, so its
// peer sees the stream end after part of that frame.
TEST_F(EthEngine, PeersThatDoNotReadLeaveThePoolItsReserve)
{
    struct Case {
        int conns;
        uint16_t frameLen;
        int rounds;     // frames sent to each connection
        bool inTurn;    // all frames of one connection before the next one's (else round by round)
        bool givesUp;   // later peers' sockets take part of a frame while the pool is short
    } cases[] = {
        {4, 8000, 40, false, false},
        {60, 600, 60, false, false},
        {60, 600, 60, true, false},
        {8, 8000, 20, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.conns << " peers, frames of " << c.frameLen
                                        << (c.inTurn ? ", in turn" : ""));
        setUp(false, 0, 1, 0);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < c.conns; i++) {
            // One at a time: the listener's backlog is short.
            clients.emplace_back(new Client(ethPort, 4096));
            ASSERT_TRUE(runUntil([&] { return prot->TcpCN == i + 1; }));
        }
        std::vector<TcpCon *> cons;
        for (const auto &cl : clients) {
            cons.push_back(prot->TcpFindPeer(0x7F000001, cl->port()));
            ASSERT_NE(cons.back(), nullptr);
            int small = 4096;
            setsockopt(cons.back()->Sock.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }

        // No loop pass while the frames come: nothing is flushed, nothing closed.
        kxCtx().verbApp = 1;
        KxLogCapture cap;
        int noBlock = 0;
        for (int n = 0; n < c.rounds * c.conns; n++) {
            const int i = c.inTurn ? n / c.rounds : n % c.conns;
            const int round = c.inTurn ? n % c.rounds : n / c.conns;
            DBuf b;
            if (!tagged(&b, c.frameLen, static_cast<uint32_t>(i), static_cast<uint32_t>(round))) {
                noBlock++;
                continue;
            }
            prot->IpSend(&b, cons[i]);
        }
        cons.clear();
        EXPECT_EQ(noBlock, 0) << "the pool ran out";
        expectServedWithReserve(cap.text);
        ASSERT_EQ(kxStopFlag, 0);

        // The peers read everything.
        std::vector<Bytes> streams(c.conns);
        std::vector<bool> ended(c.conns, false);
        auto readAll = [&] {
            for (int i = 0; i < c.conns; i++)
                for (;;) {
                    size_t before = streams[i].size();
                    if (clients[i]->poll(&streams[i]) == 1)
                        ended[i] = true;
                    if (ended[i] || streams[i].size() == before)
                        break;
                }
        };
        ASSERT_TRUE(runUntil([&] {
            readAll();
            for (TcpCon *k = prot->ConList; k != nullptr; k = k->Next)
                if (k->Pending.data != nullptr || k->TcpQ.Count() != 0)
                    return false;
            return true;
        }, 30000));
        const int givenUp = static_cast<int>(std::count(ended.begin(), ended.end(), true));
        EXPECT_EQ(countOf(cap.text, "given up."), static_cast<size_t>(givenUp));
        if (c.givesUp) {
            EXPECT_GT(givenUp, 0);
        }
        ASSERT_TRUE(runUntil([&] { return prot->TcpCN == c.conns - givenUp; }));

        // The connections kept go on: a last frame reaches each peer, behind what it had not
        // read yet.
        for (int i = 0; i < c.conns; i++) {
            if (ended[i])
                continue;
            TcpCon *k = prot->TcpFindPeer(0x7F000001, clients[i]->port());
            ASSERT_NE(k, nullptr);
            DBuf b;
            ASSERT_TRUE(tagged(&b, c.frameLen, static_cast<uint32_t>(i), 0xFFFF));
            EXPECT_EQ(prot->IpSend(&b, k), 0);
            Bytes &st = streams[i];
            ASSERT_TRUE(runUntil([&] {
                clients[i]->poll(&st);
                return st.size() >= c.frameLen && st.size() % c.frameLen == 0 &&
                       kxGetBe32(&st[st.size() - c.frameLen]) == (0xF000FFFFu | (static_cast<uint32_t>(i) << 16));
            })) << "peer " << i;
        }
        size_t frames = 0;
        for (int i = 0; i < c.conns; i++)
            frames += checkFrames(streams[i], c.frameLen, static_cast<uint32_t>(i), ended[i]);
        EXPECT_GT(frames, 0u);
        clients.clear();
        prot->IpEnDeSetup();
        EXPECT_TRUE(poolAtBaseline());
        kxCtx().verbApp = 4;
    }
}

// Frames for many destinations whose connections are still being made: their waiting queues
// together leave the pool its reserve; each destination gets whole frames in order once its
// connection is up.
TEST_F(EthEngine, ConnectionsBeingMadeLeaveThePoolItsReserve)
{
    struct Case {
        int dests;
        uint16_t frameLen;
    } cases[] = {
        {70, 100},
        {20, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dests << " destinations, frames of " << c.frameLen);
        setUp(false);
        std::vector<std::unique_ptr<Listener>> dests;
        for (int d = 0; d < c.dests; d++)
            dests.emplace_back(new Listener());
        kxCtx().verbApp = 1;
        KxLogCapture cap;
        int noBlock = 0;
        for (uint32_t seq = 0; seq < 4; seq++)
            for (int d = 0; d < c.dests; d++) {
                Upak u;
                kxsp::Upak_clear(&u);
                u.DstIp = 0x7F000001;
                u.DstPort = dests[d]->port;
                u.SrcIp = 0x7F000001;
                u.SrcPort = ethPort;
                if (!tagged(&u.Data, c.frameLen, static_cast<uint32_t>(d), seq)) {
                    noBlock++;
                    continue;
                }
                prot->IpSend(&u);
            }
        EXPECT_EQ(noBlock, 0) << "the pool ran out";
        EXPECT_EQ(prot->TcpCN, c.dests);
        expectServedWithReserve(cap.text);
        ASSERT_EQ(kxStopFlag, 0);

        // The connections come up and write what waited.
        std::vector<int> peers;
        for (const auto &l : dests) {
            peers.push_back(l->acceptOne());
            ASSERT_GE(peers.back(), 0);
        }
        std::vector<Bytes> got(c.dests);
        ASSERT_TRUE(runUntil([&] {
            bool idle = true;
            for (int d = 0; d < c.dests; d++) {
                uint8_t buf[65536];
                ssize_t n = recv(peers[d], buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    got[d].insert(got[d].end(), buf, buf + n);
                    idle = false;
                }
            }
            for (TcpCon *k = prot->ConList; k != nullptr; k = k->Next)
                if (k->State != 1 || k->Pending.data != nullptr || k->TcpQ.Count() != 0)
                    idle = false;
            return idle;
        }, 30000));
        size_t frames = 0;
        for (int d = 0; d < c.dests; d++) {
            frames += checkFrames(got[d], c.frameLen, static_cast<uint32_t>(d), false);
            close(peers[d]);
        }
        EXPECT_GT(frames, 0u);
        prot->IpEnDeSetup();
        EXPECT_TRUE(poolAtBaseline());
        kxCtx().verbApp = 4;
    }
}

// A routed frame out of the IP-routing socket: released once when sent, left with the caller
// when the send fails.
TEST_F(EthEngine, SendUdpOwnership)
{
    static int result;
    static std::vector<std::pair<uint32_t, uint16_t>> dests;
    dests.clear();
    Prot_io().sendRouting = [](DBuf *f, uint32_t ip, uint16_t port) {
        dests.emplace_back(ip, port);
        if (result == 0) {
            f->Free();
            f->Clear();
        }
        return result;
    };
    for (int r : {0, -1}) {
        SCOPED_TRACE(r);
        result = r;
        Upak u;
        kxsp::Upak_clear(&u);
        u.DstIp = 0x0A000001;
        u.DstPort = 5005;
        u.Data.Alloc(4);
        EXPECT_EQ(prot->SendUdp(&u), r);
        EXPECT_EQ(dests.back(), std::make_pair(0x0A000001u, static_cast<uint16_t>(5005)));
        EXPECT_EQ(u.Data.data == nullptr, r == 0);
        u.Data.Free();
        EXPECT_TRUE(poolAtBaseline());
    }
}
