// Arbitrary frames into the Modbus module from every side and in every role: serial frames,
// datagrams and broadcasts from the network and Modbus TCP requests from three client
// connections, with the guard time running on a fake clock. Every run must give the
// buffer pool back.
//
// Input: byte 0 the set-up (bits 0-1 role: 0 master, 1 slave, 2 TCP master, 3 a role number
// outside the roles; bit 2 automatic form detection; bit 3 TCP form of the remote master;
// bit 4 broadcasts on; bit 5 forced own transaction ids; bit 6 peer frame header; bit 7
// sends refused), byte 1 the broadcast address, byte 2 the first own transaction id; then
// records of [kind][length][bytes]: kind % 4 is 0 a serial frame, 1 a datagram (from the
// last destination when bit 2 is set, else a sender picked by kind >> 3), 2 a broadcast,
// 3 bytes of a request on connection (kind >> 2) % 3, or, when there are none, the end of
// that connection (a new client takes its place). After every record the channel's table of
// ids must equal the requests that hold an id: each open request of a connection, and each
// request on the line whose connection has gone.
#include "module_fuzz.h"
#include "prot_modbus.h"

#include <cstdint>

using namespace kxsp;
using kxfuzz::bufOf;
using kxfuzz::g_now;

namespace {

// The table of ids equals the requests that hold one: every open request of a connection is
// found under its id with its connection and place in the line, and, still waiting there, the
// line names that connection (and names no other); every request on the line whose
// connection has gone is found with no connection; the table holds nothing else. A request
// that a later one followed is open only within its guard time, and so is one whose
// connection has gone.
bool idsConsistent(Prot_Modbus &p)
{
    // A lookup first gives up what waits no longer at this time.
    if (p.TcpFind(0) != nullptr)
        return false;
    uint32_t held = 0;
    const int64_t now = kxClockNow();
    for (const TcpCon *c = p.ConList; c != nullptr; c = c->Next) {
        for (uint8_t i = 0; i < c->TxnCount; ++i) {
            const TcpTxn &t = c->Txn[i];
            TcpCon *owner = nullptr;
            uint32_t seq = 0;
            if (!p.NetIds.Find(t.NetTi, &owner, &seq) || owner != c || seq != t.Seq)
                return false;
            const modbus::RequestLine::Entry *e = p.Line.At(t.Seq);
            if (e != nullptr && (e->state != modbus::RequestLine::WAITING || e->con != c || e->netTi != t.NetTi))
                return false;
            if (t.Seq != c->TxnLatest && (e == nullptr || now > e->done))
                return false;
        }
        held += c->TxnCount;
    }
    for (uint32_t i = 0; i < p.Line.Count(); ++i) {
        const uint32_t seq = p.Line.Front() + i;
        const modbus::RequestLine::Entry *e = p.Line.At(seq);
        if (e->state == modbus::RequestLine::WAITING) {
            bool found = false;
            for (const TcpCon *c = p.ConList; c != nullptr && !found; c = c->Next) {
                for (uint8_t k = 0; k < c->TxnCount && c == e->con; ++k)
                    found = found || c->Txn[k].Seq == seq;
            }
            if (!found)
                return false;
        }
        if (e->state != modbus::RequestLine::ORPHAN)
            continue;
        TcpCon *owner = p.ConList;
        uint32_t at = 0;
        if (!p.NetIds.Find(e->netTi, &owner, &at) || owner != nullptr || at != seq || now > e->done)
            return false;
        ++held;
    }
    return held == p.NetIds.Count();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = kxfuzz::setUp();
    if (!ready || size < 3)
        return 0;
    const uint8_t cfg = data[0];
    kxCtx().verbApp = 5;
    kxfuzz::g_refuse = (cfg & 0x80) != 0;

    Prot_Modbus *p = new Prot_Modbus();
    kxCtx().curProt = p;
    p->Setup();
    Prot_Par_Modbus_C *par = new Prot_Par_Modbus_C();
    const uint8_t role = cfg & 3;
    par->ComProtMode = static_cast<uint8_t>(role == 3 ? 7 : (role == 2 ? 0 : role));
    par->ComProtDecideMode = (cfg >> 2) & 1;
    par->ComProtInMstation = (cfg >> 3) & 1;
    par->ComProtBcast = (cfg >> 4) & 1;
    par->EthTcpModForceMyTi = (cfg >> 5) & 1;
    par->Cp.FrameFormat = (cfg >> 6) & 1;
    par->ComProtBcastAddr = data[1];
    if (p->Init(par) != 0)
        std::abort();
    if (role == 2) {
        // The TCP master role, with its answers observable on the fake serial port.
        par->ComProtMode = MODBUS_TCP_MASTER;
        p->InMode = 1;
    }
    p->MyTi = static_cast<uint16_t>(data[2] << 8 | data[2]);
    TcpCon *cons[3];
    for (TcpCon *&c : cons) {
        c = new TcpCon(p);
        c->State = 1;
    }

    size_t i = 3;
    while (i + 2 <= size) {
        const uint8_t kind = data[i];
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i)
            n = size - i;
        const uint8_t *f = data + i;
        i += n;
        switch (kind % 4) {
        case 0: {
            SccRxEntry_S e{};
            e.frame = bufOf(f, n);
            e.status = SCC_RX_IDLE;
            p->RecvFromPort(&e);
            break;
        }
        case 1:
        case 2: {
            Upak u;
            Upak_clear(&u);
            if (kind & 4) {
                // From where the last frame went: an answer that passes the source check.
                u.SrcIp = p->SentToIp;
                u.SrcPort = p->SentToPort;
            } else {
                u.SrcIp = 0x0A000001u + (kind >> 3);
                u.SrcPort = static_cast<uint16_t>(5005 + (kind >> 6));
            }
            u.Data = bufOf(f, n);
            p->RecvFromRouting(&u, kind % 4 == 2 ? SRC_BCAST : SRC_ROUTING);
            break;
        }
        default: {
            TcpCon *&con = cons[(kind >> 2) % 3];
            if (n == 0) {
                // An empty read: the client has gone, with whatever it had on the line.
                delete con;
                con = new TcpCon(p);
                con->State = 1;
                break;
            }
            DBuf b = bufOf(f, n);
            if (p->InMode == 1)
                p->ch_in(&b, con);
            else
                p->IpReceive(&b, con);
            // A stream that cannot be cut into requests has its connection closed and
            // deleted; a new client takes its place.
            bool linked = false;
            for (TcpCon *c = p->ConList; c != nullptr; c = c->Next)
                linked = linked || c == con;
            if (!linked) {
                con = new TcpCon(p);
                con->State = 1;
            }
            break;
        }
        }
        // Time passes: some guard times end.
        g_now += (kind & 0x30) * 20000;
        kxTimersExpire();
        if (!idsConsistent(*p))
            std::abort();
    }

    for (TcpCon *c : cons)
        delete c;
    p->DeInit();
    p->FreePar();
    kxCtx().curProt = nullptr;
    delete p;
    if (kxDBufCount() != kxfuzz::g_baseline)
        std::abort();
    return 0;
}
