// In-process environment of the service socket, command and Ethernet engine tests: the pool,
// timers and loop set up; the IMC channels and the service socket open on free loopback
// ports; a recording protocol object in the current-protocol pointer; a UDP client that
// speaks IMC; and a stand-in for the radio-link process on the kxlp port.
#pragma once
#include "app_state.h"
#include "imc_channels.h"
#include "kx_context.h"
#include "kx_cursor.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_timer.h"
#include "prot_base.h"
#include "prot_io.h"
#include "server_cmds.h"
#include "startup_cnf.h"
#include "svc_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace svcenv {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A UDP socket bound to 127.0.0.1 on a free port.
struct Udp {
    int fd = -1;
    uint16_t port = 0;

    Udp()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~Udp()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;

    void sendTo(uint16_t to, const Bytes &data) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // One datagram waiting now (no waiting); false when there is none.
    bool take(Bytes *out, uint16_t *from = nullptr) const
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
        out->resize(70000);
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ssize_t n = ::recvfrom(fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr *>(&a), &l);
        if (n < 0)
            return false;
        out->resize(static_cast<size_t>(n));
        if (from)
            *from = ntohs(a.sin_port);
        return true;
    }
};

// An IMC frame: header (protocol id, frame type, flags, sender, code, id), the block of a
// type-1 frame, then the payload.
inline Bytes imc(uint16_t code, const Bytes &payload, uint16_t id = 0x1234, uint8_t frameType = 2,
                 uint8_t protId = 4, uint8_t flags = 0)
{
    Bytes f = {protId, frameType, flags, 0, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
               static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    f.reserve(f.size() + 18 + payload.size());
    if (frameType == 1)
        f.resize(f.size() + 18, 0xBB);
    for (uint8_t b : payload)   // appended byte by byte: gcc 12 misreads a range insert here
        f.push_back(b);
    return f;
}

// The payload of a command request: the word count and the NUL-terminated words.
inline Bytes cmdPayload(const std::vector<std::string> &words)
{
    Bytes p = {static_cast<uint8_t>(words.size() >> 8), static_cast<uint8_t>(words.size())};
    for (const std::string &w : words) {
        p.insert(p.end(), w.begin(), w.end());
        p.push_back(0);
    }
    return p;
}

struct Reply {
    bool got = false;
    uint16_t service = 0;
    uint16_t id = 0;
    uint16_t value = 0;
    std::string text;
};

inline Reply parseReply(const Bytes &d)
{
    Reply r;
    if (d.size() < 10 || d[0] != 4 || d[1] != 2)
        return r;
    r.got = true;
    r.service = kxGetBe16(&d[4]);
    r.id = kxGetBe16(&d[6]);
    r.value = kxGetBe16(&d[8]);
    if (d.size() > 10)
        r.text.assign(reinterpret_cast<const char *>(&d[10]), strnlen(reinterpret_cast<const char *>(&d[10]), d.size() - 10));
    return r;
}

// Runs loop passes until the condition holds (or the deadline passes); the condition's value.
inline bool runUntil(const std::function<bool()> &cond, int limitMs = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kxSleepFor(2);
    }
    return true;
}

// The local service socket in a test that runs no event loop (the module fixture on its
// manual clock): opened on a free port with the server's command table; a request is served
// by one call of the socket's handler, as a loop pass serves it. The IMC channels must be
// set up (the reply goes out through the reply transmitter).
class InlineService {
public:
    Udp client;

    InlineService()
    {
        {
            Udp probe;      // a free port for the service socket
            App().cnf.svcPort = probe.port;
        }
        kxStopFlag = 0;
        opened_ = Setup_sock_local(Server_cmd_table) == 0;
    }
    ~InlineService() { Cleanup_sock_local(); }
    InlineService(const InlineService &) = delete;
    InlineService &operator=(const InlineService &) = delete;

    bool opened() const { return opened_; }

    // The reply to the command (got false when none came). The server's handler runs once,
    // after the datagram has reached its socket.
    Reply request(const std::vector<std::string> &words, uint16_t id = 0x2345)
    {
        client.sendTo(App().cnf.svcPort, imc(KX_IMC_SVC_KXCMD, cmdPayload(words), id, 2, 4, 0x80));
        pollfd p{Svc_socket().fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return Reply{};
        Local_input(nullptr);
        Reply r;
        Bytes d;
        pollfd c{client.fd, POLLIN, 0};
        if (::poll(&c, 1, 5000) == 1 && client.take(&d))
            r = parseReply(d);
        return r;
    }

private:
    bool opened_ = false;
};

// A protocol object that records what the service socket and the commands hand it. It owns
// (and frees) every payload it is given.
class RecProt : public kxsp::OldProtInterface {
public:
    struct Call {
        std::string what;       // "routing", "service", "break", "ch_inp", "ipreceive"
        int arg = 0;            // source kind, task code or break length
        Bytes data;
        uint32_t srcIp = 0;
        uint16_t srcPort = 0;
        TcpCon *con = nullptr;
    };
    std::vector<Call> calls;
    bool keepChq = false;       // ch_inp leaves the queue as it is

    static Bytes take(DBuf *b)
    {
        Bytes d;
        if (b->data != nullptr && b->size > 0)
            d.assign(b->data, b->data + b->size);
        b->Free();
        b->Clear();
        return d;
    }

    int RecvFromRouting(Upak *u, uint8_t source) override
    {
        calls.push_back({"routing", source, take(&u->Data), u->SrcIp, u->SrcPort, nullptr});
        return 0;
    }
    int RecvFromService(Upak *u, uint16_t task) override
    {
        calls.push_back({"service", task, take(&u->Data), u->SrcIp, u->SrcPort, nullptr});
        return 0;
    }
    int SendBreakToPort(uint16_t chars) override
    {
        calls.push_back({"break", chars, {}, 0, 0, nullptr});
        return 0;
    }
    void ch_inp(DBuf *frame) override
    {
        Call c{"ch_inp", 0, {}, 0, 0, nullptr};
        if (frame->data != nullptr)
            c.data.assign(frame->data, frame->data + frame->size);
        calls.push_back(c);
        if (keepChq)
            return;
        while (DBuf *b = ChqFront()) {
            b->Free();
            b->Clear();
            ChqPop();
        }
    }
    int IpReceive(DBuf *frame, TcpCon *con) override
    {
        calls.push_back({"ipreceive", 0, take(frame), 0, 0, con});
        return 0;
    }
    size_t count(const std::string &what) const
    {
        size_t n = 0;
        for (const Call &c : calls)
            n += c.what == what;
        return n;
    }
};

// The environment: runtime, IMC channels, service socket and a recording protocol.
class SvcEnv : public ::testing::Test {
protected:
    Udp client;     // the requester
    Udp radio;      // the kxlp stand-in
    uint16_t svcPort = 0;
    RecProt *prot = nullptr;
    uint32_t poolBaseline[3] = {0, 0, 0};

    void SetUp() override
    {
        kxContextReset();
        Set_defaults();
        Prot_io_reset();
        ASSERT_EQ(kxDBufSetup(), 0);
        kxTimersSetup();
        ASSERT_EQ(kxSleepSetup(), 0);
        AppState_S &app = App();
        app.cnf.appNo = APP_COM1;
        app.cnf.lpPort = radio.port;
        {
            Udp probe;          // a free port for the service socket
            svcPort = probe.port;
        }
        app.cnf.svcPort = svcPort;
        kxCtx().verbApp = 4;
        ASSERT_EQ(Setup_imc(), 0);
        ASSERT_EQ(Setup_sock_local(Server_cmd_table), 0);
        prot = new RecProt();
        kxCtx().curProt = prot;
        kxDBufStats(poolBaseline);
    }

    void TearDown() override
    {
        kxCtx().curProt = nullptr;
        delete prot;
        prot = nullptr;
        Cleanup_sock_local();
        Cleanup_imc();
        kxSleepCleanup();
        kxTimersCleanup();
        // Nothing a test handed the server may stay in the pool.
        EXPECT_EQ(kxDBufCleanup(1), 0);
        Prot_io_reset();
        kxContextReset();
    }

    // Sends a datagram to the service socket and runs the loop until the server has taken
    // it (and answered, when an answer is expected).
    void deliver(const Bytes &datagram)
    {
        client.sendTo(svcPort, datagram);
        // The server's socket is drained when a poll pass finds it empty.
        runUntil([&] {
            pollfd p{Svc_socket().fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 0;
        });
        kxSleepFor(1);
    }

    Reply request(const std::vector<std::string> &words, uint16_t id = 0x2345)
    {
        return requestRaw(imc(KX_IMC_SVC_KXCMD, cmdPayload(words), id, 2, 4, 0x80));
    }

    Reply requestRaw(const Bytes &datagram)
    {
        client.sendTo(svcPort, datagram);
        Bytes d;
        Reply r;
        runUntil([&] { return client.take(&d); });
        if (!d.empty())
            r = parseReply(d);
        return r;
    }

    bool poolAtBaseline() const
    {
        uint32_t now[3];
        kxDBufStats(now);
        return now[0] == poolBaseline[0] && now[2] == poolBaseline[2];
    }
};

} // namespace svcenv
