// Test fixture of the protocol modules, on the routing fixture (fake I/O, manual clock, the
// pool checked back at its baseline after every test): builds a module through the factory
// from cnf lines, feeds its CHQ as the serial receive pump does and its MQ as the routing
// socket and the radio-link process do, and reads back what the module passed on:
//   sent()    what m_out sent, as the far side receives it: protocol address, broadcast
//             flag, frame type, net number and bytes (sentBytes() the bytes alone);
//   device()  what ch_out wrote to the device side.
// The cnf lines start with masking lines of the fixture's own: address translation by mask
// onto 10.1.0.0/16 (so a destination's low 16 bits are the protocol address) and the peer
// frame header on. Later lines replace them.
#pragma once
#include "routing_fixture.h"

#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_scc.h"
#include "prot_factory.h"
#include "temp_root.h"

#include <cstdio>
#include <string>
#include <vector>

// One frame m_out sent.
struct SentFrame {
    uint32_t protAddr;      // low 16 bits of the destination address (broadcasts: 0)
    bool bcast;
    uint16_t type;          // from the peer header (0 without one)
    uint16_t netNo;
    Bytes bytes;
    uint32_t ip;            // destination (broadcasts: 0)
    uint16_t port;

    bool operator==(const SentFrame &o) const
    {
        return protAddr == o.protAddr && bcast == o.bcast && type == o.type && netNo == o.netNo && bytes == o.bytes;
    }
};

inline std::ostream &operator<<(std::ostream &os, const SentFrame &f)
{
    os << "{addr " << f.protAddr << (f.bcast ? " bcast" : "") << " type " << f.type << " nn " << f.netNo << " [";
    for (uint8_t b : f.bytes) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X ", b);
        os << t;
    }
    return os << "]}";
}

// An ordinary frame m_out is expected to send (type 0, no broadcast).
inline SentFrame sentTo(uint32_t protAddr, const Bytes &bytes, uint16_t netNo = 0)
{
    return SentFrame{protAddr, false, 0, netNo, bytes, 0, 0};
}

// Text bytes (no NUL).
inline Bytes textBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

class ModuleFixture : public RoutingFixture {
protected:
    TempRoot root;
    bool peerHeader = true;     // the peer frame header of the module built last

    static constexpr uint32_t kAddrBase = 0x0A010000;   // 10.1.0.0/16
    static constexpr uint32_t kOtherUnit = 0x0A0200FE;  // a sender outside the translation range

    void TearDown() override
    {
        Protocol_cleanup();
        App().store.ClearItems();
        App().store.FreeBuffer();
        RoutingFixture::TearDown();
    }

    // Builds the channel's protocol of the type from cnf lines ("Group.instance.KEY=value",
    // each behind "kxsp.1."); null when the factory refuses.
    kxsp::OldProtInterface *build(uint16_t type, const std::vector<std::string> &lines, int expect = 0)
    {
        std::string text = "kxsp.1.ComTtMasking.0.COM_PROT_MIPBASE=10.1.0.0\n"
                           "kxsp.1.ComTtMasking.0.COM_PROT_MIPMASK=16\n"
                           "kxsp.1.ComTtMasking.0.COM_PROT_FRAME_FORMAT=1\n";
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
        EXPECT_EQ(Protocol_setup("/etc/kxconf/actual/com1_prot.cnf", type), expect);
        kxsp::OldProtInterface *p = kxsp::Current_prot();
        peerHeader = p != nullptr && p->FrameFormat != 0;
        return p;
    }

    // One receive chunk of the serial port, as the receive pump hands it over.
    static void fromDevice(const Bytes &bytes)
    {
        SccRxEntry_S e{};
        e.frame = poolBuf(bytes);
        e.status = SCC_RX_IDLE;
        if (kxsp::OldProtInterface *p = kxsp::Current_prot())
            p->RecvFromPort(&e);
        else
            Buf_release(&e.frame);
    }

    // A datagram from a remote unit (the peer header put in front when the module uses it).
    int fromNet(const Bytes &payload, uint16_t type = 0, uint8_t netNo = 0, uint32_t ip = kAddrBase + 1,
                uint16_t port = 50005)
    {
        return fromNetwork(*kxsp::Current_prot(), framed(payload, type, netNo), ip, port);
    }

    // A frame put straight into the MQ, past the routing (the module's m_inp not called).
    static void queueNet(const Bytes &payload, uint16_t type = 0, uint32_t ip = kAddrBase + 1, uint16_t port = 50005)
    {
        Upak u = makeUpak(payload, ip, port);
        u.SetType(type);
        if (!kxsp::Current_prot()->MQ.Push(u))
            Buf_release(&u.Data);
    }

    // A broadcast of another unit, as the radio-link process hands it over.
    int fromNetBcast(const Bytes &payload, uint16_t type = 0)
    {
        Bytes d = {0x00, 0x00, 0x00, 0x77, 0x00, 0x01};
        Bytes f = framed(payload, type, 0);
        d.insert(d.end(), f.begin(), f.end());
        Upak u = makeUpak(d);
        return kxsp::Current_prot()->RecvFromService(&u, kxsp::SVC_BCAST_DATA);
    }

    // What m_out sent since the last clearOut, in order (datagrams first, then broadcasts).
    std::vector<SentFrame> sent() const
    {
        std::vector<SentFrame> out;
        for (const FakeIo::Datagram &d : io.routed) {
            SentFrame f = unframe(d.bytes);
            f.protAddr = d.ip & 0xFFFF;
            f.ip = d.ip;
            f.port = d.port;
            out.push_back(f);
        }
        for (const Bytes &imc : io.local) {
            // IMC header (8), origin and counter (6), then the peer frame.
            if (imc.size() < 14 || imc[4] != 0x31 || imc[5] != 0x05)
                continue;
            SentFrame f = unframe(Bytes(imc.begin() + 14, imc.end()));
            f.bcast = true;
            out.push_back(f);
        }
        return out;
    }

    // The bytes of sent(), in the same order.
    std::vector<Bytes> sentBytes() const
    {
        std::vector<Bytes> out;
        for (const SentFrame &f : sent())
            out.push_back(f.bytes);
        return out;
    }

    // What ch_out wrote to the device side since the last clearOut.
    const std::vector<Bytes> &device() const { return io.serial; }

    void clearOut()
    {
        io.routed.clear();
        io.local.clear();
        io.localDst.clear();
        io.serial.clear();
    }

    // m_out's send fails (the module keeps and frees the frame) / ch_out's transmit fails.
    void refuseMOut(bool on) { io.routingResult = on ? -1 : 0; }
    void refuseChOut(bool on) { io.serialResult = on ? -1 : 0; }

private:
    Bytes framed(const Bytes &payload, uint16_t type, uint8_t netNo) const
    {
        if (!peerHeader)
            return payload;
        uint16_t h = static_cast<uint16_t>((type << 7) | (netNo & 0x7F));
        Bytes f = {static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h & 0xFF)};
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }

    SentFrame unframe(const Bytes &b) const
    {
        SentFrame f{0, false, 0, 0, b, 0, 0};
        if (peerHeader && b.size() >= 2) {
            uint16_t h = static_cast<uint16_t>((b[0] << 8) | b[1]);
            f.type = static_cast<uint16_t>(h >> 7);
            f.netNo = static_cast<uint16_t>(h & 0x7F);
            f.bytes = Bytes(b.begin() + 2, b.end());
        }
        return f;
    }
};
