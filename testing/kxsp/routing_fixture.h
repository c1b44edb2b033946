// Test support of the protocol framework: fakes for the routing socket, the local service
// socket and serial port 0, a recording protocol double, and a fixture that sets up the
// pool, the timers (on a fake clock) and the IMC channels and checks that every case gives
// the pool back.
#pragma once
#include "app_state.h"
#include "imc_channels.h"
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop_doubles.h"
#include "kx_timer.h"
#include "prot_base.h"
#include "prot_io.h"
#include "startup_cnf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const DBuf &b) { return b.data ? Bytes(b.data, b.data + b.size) : Bytes(); }

// A pool block holding the bytes (an empty record for none).
inline DBuf poolBuf(const Bytes &bytes)
{
    DBuf b;
    b.Clear();
    if (!bytes.empty() && b.Alloc(static_cast<uint16_t>(bytes.size())) != nullptr)
        std::memcpy(b.data, bytes.data(), bytes.size());
    return b;
}

inline Upak makeUpak(const Bytes &bytes, uint32_t srcIp = 0, uint16_t srcPort = 0)
{
    Upak u;
    kxsp::Upak_clear(&u);
    u.SrcIp = srcIp;
    u.SrcPort = srcPort;
    u.Data = poolBuf(bytes);
    return u;
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

constexpr uint32_t IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

// What the framework sent out, and what the fakes answer.
struct FakeIo {
    struct Datagram {
        Bytes bytes;
        uint32_t ip;
        uint16_t port;
        bool operator==(const Datagram &o) const { return bytes == o.bytes && ip == o.ip && port == o.port; }
    };
    std::vector<Datagram> routed;   // Send_routing
    std::vector<Bytes> local;       // Send_local: the IMC frames
    std::vector<uint32_t> localDst; // their destination ports
    std::vector<Bytes> serial;      // serial transmit
    std::vector<uint16_t> breaks;
    int rtsSet = 0;
    int rtsClr = 0;
    int routingResult = 0;
    int localResult = 0;
    int serialResult = 0;

    static FakeIo *&current()
    {
        static FakeIo *f = nullptr;
        return f;
    }
    static int sendRouting(DBuf *frame, uint32_t ip, uint16_t port)
    {
        FakeIo *f = current();
        f->routed.push_back({bytesOf(*frame), ip, port});
        if (f->routingResult != 0)
            return -1;
        frame->Free();
        frame->Clear();
        return 0;
    }
    static int sendLocal(Packet_C *p, const sSAin *dst)
    {
        FakeIo *f = current();
        f->local.push_back(Bytes(p->FrameStart(), p->FrameStart() + p->FrameLen()));
        f->localDst.push_back(sSAin_port(*dst));
        return f->localResult;
    }
    static int sccTx(uint32_t, DBuf *frame)
    {
        FakeIo *f = current();
        f->serial.push_back(bytesOf(*frame));
        frame->Free();
        frame->Clear();
        return f->serialResult;
    }
    static int setRts(uint32_t) { return ++current()->rtsSet, 0; }
    static int clrRts(uint32_t) { return ++current()->rtsClr, 0; }
    static int sendBreak(uint32_t, uint16_t chars) { return current()->breaks.push_back(chars), 0; }

    void install()
    {
        current() = this;
        Prot_io() = {sendRouting, sendLocal, sccTx, setRts, clrRts, sendBreak};
    }
};

// A frame as the protocol saw it.
struct Seen {
    Bytes bytes;
    uint32_t srcIp;
    uint16_t srcPort;
    uint16_t type;
    uint16_t netNo;
    bool bcast;
};

// The protocol double: records its hooks. In m_inp it takes every frame m_get gives (or none,
// when holding), frees it and pops it; in ch_inp it drains the CHQ the same way.
class TestProt : public kxsp::OldProtInterface {
public:
    int mInpCalls = 0;
    int chInpCalls = 0;
    bool hold = false;
    std::vector<Seen> taken;
    std::vector<Bytes> device;
    std::map<uint16_t, std::pair<uint32_t, uint16_t>> table;   // TranslAddr

    void m_inp() override
    {
        ++mInpCalls;
        if (hold)
            return;
        while (Upak *u = m_get()) {
            taken.push_back({bytesOf(u->Data), u->SrcIp, u->SrcPort, u->Type(), u->NetNo(), u->IsBcast()});
            u->Data.Free();
            MqPop();
        }
    }
    void ch_inp(DBuf *) override
    {
        ++chInpCalls;
        if (hold)
            return;
        while (DBuf *b = ChqFront()) {
            device.push_back(bytesOf(*b));
            b->Free();
            ChqPop();
        }
    }
    int TranslAddr(uint16_t a, uint32_t *ip, uint16_t *port) override
    {
        auto it = table.find(a);
        if (it == table.end())
            return -1;
        *ip = it->second.first;
        *port = it->second.second;
        return 0;
    }
    int DeInit() override
    {
        OPIDeSetup();
        return 0;
    }
};

// The fake library clock (microseconds).
inline int64_t &fakeNow()
{
    static int64_t now = 1000000;
    return now;
}
inline int64_t readFakeNow() { return fakeNow(); }

class RoutingFixture : public ::testing::Test {
protected:
    FakeIo io;
    uint16_t baseline = 0;

    void SetUp() override
    {
        kxContextReset();
        ASSERT_EQ(kxDBufSetup(), 0);
        kxClockInject(readFakeNow);
        kxTimersSetup();
        AppCnf_S &cnf = App().cnf;
        cnf.appNo = APP_COM1;
        cnf.udpPortBase = 50000;
        cnf.lpPort = 7001;
        cnf.ownId = 0x00ABCD05;
        cnf.bcastCounter = 0xFFFF;
        ASSERT_EQ(Setup_imc(), 0);
        io.install();
        baseline = kxDBufCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(kxDBufCount(), baseline) << "pool blocks left behind";
        kxCtx().curProt = nullptr;
        Prot_io_reset();
        Cleanup_imc();
        kxTimersCleanup();
        kxClockInject(nullptr);
        kxDBufCleanup(0);
        Set_defaults();
        kxContextReset();
    }

    // Every case ends with the pool as it was before the case.
    void poolBack() const { EXPECT_EQ(kxDBufCount(), baseline) << "pool blocks left behind"; }

    static kxsp::OpiSetup_S block(uint8_t outMode, uint8_t frameFormat, uint8_t checkNetNo, uint8_t checkSrcIp,
                                  uint32_t dstIp = 0, uint16_t dstPort = 0, uint16_t guard = 0)
    {
        kxsp::OpiSetup_S s;
        s.Clear();
        s.OutMode = outMode;
        s.FrameFormat = frameFormat;
        s.CheckNetNo = checkNetNo;
        s.CheckSrcIp = checkSrcIp;
        s.DstIp = dstIp;
        s.DstPort = dstPort;
        s.GuardTimeout = guard;
        return s;
    }

    // Runs the timers due after ms more milliseconds of the fake clock.
    static void advance(int64_t ms)
    {
        fakeNow() += ms * 1000;
        kxTimersExpire();
    }

    // A datagram from the network, as the routing socket hands it over.
    static int fromNetwork(kxsp::OldProtInterface &p, const Bytes &bytes, uint32_t ip, uint16_t port,
                           uint8_t source = kxsp::SRC_ROUTING)
    {
        Upak u = makeUpak(bytes, ip, port);
        return p.RecvFromRouting(&u, source);
    }
};
