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
// 3 a request on connection (kind >> 2) % 3. After every record, each open request of a
// connection must hold its own transaction id in the channel's table of ids.
#include "module_fuzz.h"
#include "prot_modbus.h"

#include <cstdint>

using namespace kxsp;
using kxfuzz::bufOf;
using kxfuzz::g_now;

namespace {

// Every open request is found under its id with its connection, and the table holds nothing
// else: no two open requests share an id.
bool idsConsistent(const Prot_Modbus &p)
{
    uint32_t open = 0;
    for (const TcpCon *c = p.ConList; c != nullptr; c = c->Next) {
        for (uint8_t i = 0; i < c->TxnCount; ++i) {
            if (p.NetIds.Find(c->Txn[i].NetTi) != c)
                return false;
        }
        open += c->TxnCount;
    }
    return open == p.NetIds.Count();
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
            DBuf b = bufOf(f, n);
            TcpCon *&con = cons[(kind >> 2) % 3];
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
