#include "prot_modbus.h"

#include "app_state.h"
#include "kx_addr.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_cursor.h"
#include "kx_timer.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>

namespace kxsp {

namespace {

// Reads an item as a plain number into a field of any width; a missing item leaves the
// field as it was.
template <typename T>
void readItem(CnfStore_C &store, uint16_t id, T &field)
{
    uint32_t v = 0;
    if (Cnf_get_value(store, id, &v) == 0)
        field = static_cast<T>(v);
}

} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_Modbus_C::Prot_Par_Modbus_C()
{
    Prot_Par_Modbus_C::SetDefaults();
}

Prot_Par_Modbus_C::~Prot_Par_Modbus_C() { Cp.FreeTable(); }

void Prot_Par_Modbus_C::SetDefaults()
{
    ProtTypeId = MODBUS_PROT_ID;
    ComProtMode = MODBUS_SLAVE;
    ComProtBcast = 0;
    ComProtBcastAddr = 255;
    EthTcpModbusPort = 502;
    EthProtTimeout = 120;
    EthTcpModForceMyTi = 0;
    Cp.SetDefaults();
}

void Prot_Par_Modbus_C::Clear() { Cp.FreeTable(); }

int Prot_Par_Modbus_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    uint8_t scratch = 0;
    readItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    readItem(store, CNF_ID_COM_PROT_BCAVIS, scratch);
    readItem(store, CNF_ID_COM_PROT_PCLOSING, scratch);
    readItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    readItem(store, CNF_ID_COM_PROT_BCADDR, ComProtBcastAddr);
    readItem(store, CNF_ID_COM_PROT_SLDSTMODE, scratch);
    readItem(store, CNF_ID_COM_PROT_MSTATION, ComProtInMstation);
    readItem(store, CNF_ID_COM_PROT_DECIDE_MODE, ComProtDecideMode);
    Cp.ReadTable16(store);
    Srv_log("INFO: KX_CNFIT_ComProtMode %x", ComProtMode);
    Srv_log("INFO: KX_CNFIT_ComProtBcastAddr %x", ComProtBcastAddr);
    Srv_log("INFO: KX_CNFIT_ComProtBcast %x", ComProtBcast);
    Srv_log("INFO: KX_CNFIT_ComProtInMstation %x", ComProtInMstation);
    Cp.Print();
    return 0;
}

int Prot_Par_Modbus_C::ReadEthCnf(CnfStore_C &store)
{
    SetDefaults();
    uint8_t scratch = 0;
    EthCnf_S &eth = App().cnf.eth;
    readItem(store, CNF_ID_ETHPROT_TCPMOD_FORCEMYTI, EthTcpModForceMyTi);
    readItem(store, CNF_ID_ETHPROT_TIMEOUT, EthProtTimeout);
    readItem(store, CNF_ID_COM_PROT_BCAVIS, scratch);
    readItem(store, CNF_ID_ETHPROT_TCP_DCLOSE_MAX, eth.TcpDCloseMax);
    readItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    readItem(store, CNF_ID_COM_PROT_BCADDR, ComProtBcastAddr);
    readItem(store, CNF_ID_ETHPROT_TCPMOD_PORT, EthTcpModbusPort);
    readItem(store, CNF_ID_ETHPROT_TCPMOD_TCPCN_MAX, eth.TcpCnMax);
    Srv_log("INFO: KX_CNFIT_EthProtTimeout:%d", EthProtTimeout);
    Srv_log("INFO: KX_CNFIT_ComProtBcast:%d", ComProtBcast);
    Srv_log("INFO: KX_CNFIT_ComProtBcastAddr:%d", ComProtBcastAddr);
    Srv_log("INFO: KX_CNFIT_EthTcpModbusPort:%d", EthTcpModbusPort);
    Cp.Print();
    return 0;
}

int Modbus_read_eth_cnf(Prot_Par_C *par, CnfStore_C &store)
{
    Prot_Par_Modbus_C *p = dynamic_cast<Prot_Par_Modbus_C *>(par);
    return p != nullptr ? p->ReadEthCnf(store) : -1;
}

// ---- Protocol object: life cycle ----------------------------------------------------------

Prot_Modbus::~Prot_Modbus()
{
    delete Par;
    Par = nullptr;
}

int Prot_Modbus::Setup()
{
    Par = nullptr;
    return 0;
}

int Prot_Modbus::FreePar()
{
    delete Par;
    Par = nullptr;
    return 0;
}

int Prot_Modbus::Init(Prot_Par_C *par)
{
    Par = nullptr;
    Prot_Par_C *p = par;
    // An object of another class that claims the Modbus id is refused the same way.
    Par = CheckParClass<Prot_Par_Modbus_C>(MODBUS_PROT_ID, p);
    if (Par == nullptr)
        return -1;

    Heuristic.Clear();
    NetIds.Clear();

    const bool tcpChannel = App().cnf.appNo == APP_ETHTCPMOD1;
    const ModuleRole role =
        (tcpChannel || Par->ComProtMode == MODBUS_MASTER) ? ModuleRole::Master : ModuleRole::Slave;
    OpiSetup_S s;
    FillStandardSetup(s, Par->Cp, App().cnf.eth, role);
    if (tcpChannel) {
        s.CheckSrcIp = Par->Cp.CheckSrcIpF;
        s.OutMode = OUT_TRANSLATE;
        s.InMode = 1;
        s.LocPort = Par->EthTcpModbusPort;
        s.TcpTimeout = Par->EthProtTimeout;
        s.IsUdp = 0;
        Par->ComProtMode = MODBUS_TCP_MASTER;
    }
    const int r = OPISetup(&s);
    // The remote side runs this framework: its MQ is as long as ours.
    Line.Reset(static_cast<int64_t>(GuardTimeout) * 1000, decltype(MQ)::Capacity);
    return r;
}

int Prot_Modbus::DeInit()
{
    OPIDeSetup();
    return 0;
}

int Prot_Modbus::Spare() { return 0; }

int Prot_Modbus::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (Par == nullptr)
        return -1;
    return Par->Cp.Translate(protAddr, ip, port);
}

// ---- Device side ---------------------------------------------------------------------------

void Prot_Modbus::ch_inp(DBuf *)
{
    // Each CHQ entry is one whole frame as the serial idle-time framing (or the Ethernet
    // engine) cut it; nothing is joined here.
    while (DBuf *front = ChqFront()) {
        DBuf b = *front;
        front->Clear();
        ChqPop();
        if (b.size < modbus::kRtuMinSize) {
            Srv_log("WARN: RTUMod:ch_inp: Drop frame. Require at least 5 byte instead of %d.", b.size);
            Buf_release(&b);
            continue;
        }
        if (!modbus::CrcOk(b)) {
            Srv_log("DBG: Test for incoming packet CRC %04X doesn't match computed %04X.",
                    modbus::CrcCarried(b), modbus::Crc16(b.data, static_cast<uint16_t>(b.size - 2)));
            Buf_release(&b);
            continue;
        }
        ch_pass(b);
    }
}

int Prot_Modbus::ch_in(DBuf *frame, TcpCon *con)
{
    DBuf b = *frame;
    frame->Clear();
    if (con == nullptr) {
        Srv_log("ERR: TCPMod:ch_in: Unknown error. Need TCPconnection pointer.");
        Buf_release(&b);
        return -1;
    }
    // TCP is a byte stream: a read may hold part of a request, or several. Requests are cut
    // out by the length field of their MBAP header; the bytes of one begun but not yet
    // whole wait in the connection for the next read.
    const uint8_t *p = b.data;
    uint32_t n = b.data != nullptr ? b.size : 0;
    uint8_t *rest = con->StreamRest;
    for (;;) {
        const uint16_t have = con->StreamRestLen;
        // The header of the request under way, from the rest and then from the new bytes.
        if (have + n < modbus::kMbapFieldsSize) {
            if (n > 0)
                std::memcpy(rest + have, p, n);
            con->StreamRestLen = static_cast<uint16_t>(have + n);
            break;
        }
        uint8_t head[modbus::kMbapFieldsSize];
        for (uint16_t i = 0; i < modbus::kMbapFieldsSize; ++i)
            head[i] = i < have ? rest[i] : p[i - have];
        const uint16_t len = kxGetBe16(head + 4);
        if (len < modbus::kMbapMinLen || len > modbus::kMbapMaxLen) {
            // The stream cannot be resynchronised: nothing tells where the next request starts.
            Srv_log("ERR: TCPMod:ch_in: Length %u in the MBAP header from %s is outside %u..%u. Closing "
                    "the connection.",
                    len, Addr_port_to_text(con->PeerIp, con->PeerPort), modbus::kMbapMinLen, modbus::kMbapMaxLen);
            Buf_release(&b);
            con->StreamRestLen = 0;
            if (con->Engine != nullptr)
                con->Engine->TcpDelete(con);
            return -1;
        }
        const uint16_t total = static_cast<uint16_t>(modbus::kMbapFieldsSize + len);
        if (have + n < total) {
            if (n > 0)
                std::memcpy(rest + have, p, n);
            con->StreamRestLen = static_cast<uint16_t>(have + n);
            break;
        }
        const uint16_t take = static_cast<uint16_t>(total - have);
        if (have == 0 && p == b.data && take == n) {
            // One whole request in one read, the usual case: the read's buffer is passed on.
            p += n;
            n = 0;
            ch_adu(b, con);
            b.Clear();
            break;
        }
        DBuf adu;
        adu.Clear();
        if (adu.Alloc(total) == nullptr) {
            Srv_log("WARN: TCPMod:ch_in: Drop frame. No buffer for a request of %d byte.", total);
        } else {
            if (have > 0)
                std::memcpy(adu.data, rest, have);
            std::memcpy(adu.data + have, p, take);
            ch_adu(adu, con);
        }
        con->StreamRestLen = 0;
        p += take;
        n -= take;
        if (n == 0)
            break;
    }
    Buf_release(&b);
    return 0;
}

void Prot_Modbus::ch_adu(DBuf b, TcpCon *con)
{
    readHeader(b);
    expire();
    if (con->TxnCount >= TCP_TXN_MAX) {
        Srv_log("WARN: TCPMod:ch_in: Drop frame. TI %04X from %s: %d requests wait for their answers already.",
                MbapTi, Addr_port_to_text(con->PeerIp, con->PeerPort), TCP_TXN_MAX);
        Buf_release(&b);
        return;
    }
    TcpTxn t;
    t.ClientTi = MbapTi;
    t.NetTi = MbapTi;
    t.Unit = b.data[6];
    // A broadcast is never answered: it holds no id on the network, but the line serves it.
    const bool bcast = Par->ComProtBcast != 0 && t.Unit == Par->ComProtBcastAddr;
    const char *refused = nullptr;
    if (!Line.Reserve() || (!bcast && !NetIds.Reserve()))
        refused = "no memory to keep it";
    else if (MbapTi == 0 || Par->EthTcpModForceMyTi != 0 || (!bcast && NetIds.Find(MbapTi))) {
        t.NetTi = nextOwnTi();
        if (t.NetTi == 0)
            refused = "every transaction id is held";
    }
    if (refused != nullptr) {
        Srv_log("WARN: TCPMod:ch_in: Drop frame. TI %04X from %s: %s.", MbapTi,
                Addr_port_to_text(con->PeerIp, con->PeerPort), refused);
        Buf_release(&b);
        return;
    }
    if (t.NetTi != MbapTi) {
        kxPutBe16(b.data, t.NetTi);
        Srv_log("DBG: TCPMod:ch_in: Prideluji TI:%04X.", t.NetTi);
    }
    // A request that did not go out waits for nothing.
    if (!ch_pass(b))
        return;
    const int64_t now = kxClockNow();
    if (bcast) {
        Line.Add(now, modbus::RequestLine::UNHELD, nullptr, t.NetTi, t.Unit);
        return;
    }
    t.Seq = Line.Add(now, modbus::RequestLine::WAITING, con, t.NetTi, t.Unit);
    con->TxnLatest = t.Seq;
    con->Txn[con->TxnCount++] = t;
    NetIds.Insert(t.NetTi, con, t.Seq);
    // The request before it is followed now: it waits no longer once its guard time is over.
    txnExpire(con);
}

bool Prot_Modbus::txnOpen(const TcpCon *con, uint8_t i, int64_t now)
{
    // The connection's latest request waits as long as it takes. One that a later request
    // followed stays followed, also once that one has been answered, and waits until its
    // guard time has ended.
    const TcpTxn &t = con->Txn[i];
    if (t.Seq == con->TxnLatest)
        return true;
    const modbus::RequestLine::Entry *e = Line.Held(t.Seq, con);
    return e != nullptr && now <= e->done;
}

void Prot_Modbus::txnRemove(TcpCon *con, uint8_t i)
{
    Line.Release(con->Txn[i].Seq, con);
    NetIds.Erase(con->Txn[i].NetTi);
    for (uint8_t j = i; j + 1 < con->TxnCount; ++j)
        con->Txn[j] = con->Txn[j + 1];
    con->TxnCount--;
}

void Prot_Modbus::txnExpire(TcpCon *con)
{
    const int64_t now = kxClockNow();
    for (uint8_t i = 0; i < con->TxnCount;) {
        if (txnOpen(con, i, now)) {
            ++i;
            continue;
        }
        txnLate(con, i);
    }
}

void Prot_Modbus::txnLate(TcpCon *con, uint8_t i)
{
    Srv_log("DBG: TCPMod: TI %04X of %s got no answer in time.", con->Txn[i].NetTi,
            Addr_port_to_text(con->PeerIp, con->PeerPort));
    txnRemove(con, i);
}

TcpTxn Prot_Modbus::txnAnswered(TcpCon *con, uint8_t at)
{
    const TcpTxn t = con->Txn[at];
    // The remote side answers a unit's requests in order: the earlier ones got no answer.
    for (uint8_t i = 0; i < at;) {
        if (con->Txn[i].Unit != t.Unit) {
            ++i;
            continue;
        }
        Srv_log("DBG: TCPMod: TI %04X of %s got no answer; TI %04X did.", con->Txn[i].NetTi,
                Addr_port_to_text(con->PeerIp, con->PeerPort), t.NetTi);
        txnRemove(con, i);
        --at;
    }
    // The line is done with it now: the requests sent after it are reached from here.
    Line.Answered(t.Seq, con, kxClockNow());
    txnRemove(con, at);
    return t;
}

void Prot_Modbus::orphanAnswered(uint32_t seq)
{
    const modbus::RequestLine::Entry *held = Line.Held(seq, nullptr);
    if (held == nullptr)
        return;
    const modbus::RequestLine::Entry e = *held;
    for (uint32_t s = Line.Front(); s != seq; ++s) {
        const modbus::RequestLine::Entry *x = Line.Held(s, nullptr);
        if (x == nullptr || x->group != e.group || x->unit != e.unit)
            continue;
        Srv_log("DBG: TCPMod: TI %04X of a closed connection got no answer; TI %04X did.", x->netTi, e.netTi);
        NetIds.Erase(x->netTi);
        Line.Release(s, nullptr);
    }
    Line.Answered(seq, nullptr, kxClockNow());
    NetIds.Erase(e.netTi);
}

void Prot_Modbus::expire()
{
    const int64_t now = kxClockNow();
    uint32_t seq = 0;
    modbus::RequestLine::Entry e;
    while (Line.Expire(now, seq, e)) {
        if (e.state == modbus::RequestLine::ORPHAN) {
            Srv_log("DBG: TCPMod: TI %04X of a closed connection got no answer in time.", e.netTi);
            NetIds.Erase(e.netTi);
            continue;
        }
        TcpCon *c = e.con;
        uint8_t i = 0;
        while (i < c->TxnCount && c->Txn[i].Seq != seq)
            ++i;
        // The latest request waits on; the line has gone on without it.
        if (i < c->TxnCount && seq != c->TxnLatest)
            txnLate(c, i);
    }
}

uint16_t Prot_Modbus::nextOwnTi()
{
    // Id 0 is never handed out: a client's id 0 always goes out replaced, so 0 on the network
    // would look like an id no client gave. Ids that open requests hold are skipped.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        if (MyTi == 0)
            MyTi = 1;
        const uint16_t ti = MyTi++;
        if (!NetIds.Find(ti))
            return ti;
    }
    return 0;
}

bool Prot_Modbus::ch_pass(DBuf frame)
{
    Upak u;
    Upak_clear(&u);
    u.Data = frame;
    switch (Par->ComProtMode) {
    case MODBUS_SLAVE: {
        bool toTcp;
        if (Par->ComProtDecideMode == MODBUS_DECIDE_MANUAL) {
            toTcp = Par->ComProtInMstation == MODBUS_FORM_TCP;
        } else {
            Srv_log("DBG: LastDetect:%d %s", static_cast<int>(LastDetect), LastDetect == 0 ? "RTU" : "TCP");
            toTcp = LastDetect != 0;
        }
        if (toTcp && modbus::RtuToTcp(u.Data, MbapTi, MbapPi) != 0) {
            Srv_log("WARN: RTUMod:ch_pass: Drop frame. No buffer for the TCP form of %d byte.", u.Data.size);
            Buf_release(&u.Data);
            return false;
        }
        break;
    }
    case MODBUS_TCP_MASTER:
        // The unit id exists only in a whole Modbus TCP ADU: the channel's own input checks
        // that, but a COM channel configured for this mode hands over RTU-sized frames.
        if (u.Data.size < modbus::kTcpMinSize) {
            Srv_log("WARN: TCPMod:ch_pass: Drop frame. Require at least 8 byte instead of %d.", u.Data.size);
            Buf_release(&u.Data);
            return false;
        }
        u.ProtAddr = u.Data.data[6];
        break;
    case MODBUS_MASTER:
        u.ProtAddr = u.Data.data[0];
        break;
    default:
        // No role reads frames in this mode.
        Buf_release(&u.Data);
        return false;
    }
    if (Par->ComProtMode != MODBUS_SLAVE && Par->ComProtBcast != 0 && u.ProtAddr == Par->ComProtBcastAddr)
        u.SetBcast();
    u.SetType(0);
    if (m_out(&u) != 0)
        return true;
    Buf_release(&u.Data);
    return false;
}

// ---- Network side ---------------------------------------------------------------------------

void Prot_Modbus::m_inp()
{
    while (Upak *front = m_get()) {
        Upak u = *front;
        front->Data.Clear();
        MqPop();
        m_in(&u);
    }
}

bool Prot_Modbus::readHeader(const DBuf &frame)
{
    modbus::MbapHeader h{};
    if (!modbus::ReadMbap(frame, h))
        return false;
    MbapTi = h.ti;
    MbapPi = h.pi;
    MbapLen = h.len;
    return true;
}

void Prot_Modbus::m_in(Upak *u)
{
    if (Par == nullptr) {
        Buf_release(&u->Data);
        return;
    }
    if (u->Data.size < modbus::kRtuMinSize) {
        Srv_log("WARN: Mod:m_in: Drop frame. Require at least 5 byte instead of %d.", u->Data.size);
        Buf_release(&u->Data);
        return;
    }
    switch (Par->ComProtMode) {
    case MODBUS_SLAVE:
        m_inSlave(u);
        break;
    case MODBUS_TCP_MASTER:
        m_inTcpMaster(u);
        break;
    case MODBUS_MASTER:
        m_inMaster(u);
        break;
    default:
        Buf_release(&u->Data);
        break;
    }
}

void Prot_Modbus::m_inSlave(Upak *u)
{
    DBuf &b = u->Data;
    if (u->IsBcast() && Par->ComProtBcast == 0) {
        Srv_log("DBG: RTUMod:m_in: Drop frame. Receive bcasts not allowed.");
        Buf_release(&b);
        return;
    }
    if (Par->ComProtDecideMode == MODBUS_DECIDE_MANUAL) {
        if (Par->ComProtInMstation == MODBUS_FORM_TCP) {
            // A frame too short for the header counts as a length mismatch.
            bool got = readHeader(b);
            if (!got || MbapLen != b.size - modbus::kMbapFieldsSize) {
                Srv_log("WARN: TCPMod:m_in: Drop frame. Incomming packet size %d dosn't match head info %d.",
                        b.size, MbapLen);
                Buf_release(&b);
                return;
            }
            modbus::TcpToRtu(b);
        } else if (!modbus::CrcOk(b)) {
            Srv_log("WARN: RTUMod:m_in: about CRC");
            Buf_release(&b);
            return;
        }
    } else {
        const bool rtu = modbus::CrcOk(b);
        const bool tcp = b.size >= modbus::kAutoTcpMinSize && readHeader(b) &&
                         MbapLen == b.size - modbus::kMbapFieldsSize;
        if (rtu && !tcp) {
            Srv_log("DBG: Probably RTU Modbus frame.");
            Heuristic.Set(modbus::HeuristicTable::KIND_RTU, u->SrcIp, u->SrcPort);
            LastDetect = modbus::HeuristicTable::KIND_RTU;
        } else if (tcp && !rtu) {
            modbus::TcpToRtu(b);
            Srv_log("DBG: Probably TCP Modbus frame. TI:%04X PI:%04X SI:%04X", MbapTi, MbapPi, MbapLen);
            Heuristic.Set(modbus::HeuristicTable::KIND_TCP, u->SrcIp, u->SrcPort);
            LastDetect = modbus::HeuristicTable::KIND_TCP;
        } else if (!rtu && !tcp) {
            Srv_log("WARN: No RTU and no TCP Modbus frame. Drop frame %d from %s", b.size,
                    Addr_port_to_text(u->SrcIp, u->SrcPort));
            Buf_release(&b);
            return;
        } else {
            int kind = Heuristic.Find(u->SrcIp, u->SrcPort);
            if (kind < 0) {
                Srv_log("WARN: Very strange. Allmost not possible. This frame can be RTU or TCP Modbus and "
                        "there is no info in heuristic table. Drop anyway.");
                Buf_release(&b);
                return;
            }
            if (kind == modbus::HeuristicTable::KIND_RTU) {
                Srv_log("DBG: Heuristic table decided that this is probably RTU Modbus frame.");
                LastDetect = modbus::HeuristicTable::KIND_RTU;
            } else {
                modbus::TcpToRtu(b);
                Srv_log("DBG: Heuristic table decided that this is probably TCP Modbus frame. TI:%04X PI:%04X "
                        "SI:%04X",
                        MbapTi, MbapPi, MbapLen);
                LastDetect = modbus::HeuristicTable::KIND_TCP;
            }
        }
    }
    DBuf out = b;
    b.Clear();
    if (ch_out(&out) == 0)
        Srv_log("WARN: RTUMod:m_in Cannot write to ch_out");
}

void Prot_Modbus::m_inTcpMaster(Upak *u)
{
    DBuf &b = u->Data;
    if (u->IsBcast()) {
        Srv_log("DBG: TCPMod:m_in: Drop frame. Received bcast at TCP Master.");
        Buf_release(&b);
        return;
    }
    if (b.size < modbus::kTcpMinSize) {
        Srv_log("WARN: TCPMod:m_in: Drop frame. Require at least 8 byte instead of %d.", b.size);
        Buf_release(&b);
        return;
    }
    readHeader(b);
    if (MbapLen != b.size - modbus::kMbapFieldsSize) {
        Srv_log("WARN: TCPMod:m_in: Drop frame. Incomming packet size %d dosn't match head info %d.", b.size,
                MbapLen);
        Buf_release(&b);
        return;
    }
    expire();
    TcpCon *con = nullptr;
    uint32_t seq = 0;
    if (NetIds.Find(MbapTi, &con, &seq) && con == nullptr) {
        // Nobody waits for it any more; the line is done with it all the same.
        Srv_log("DBG: TCPMod:m_in: Drop frame. TI %04X answers a request of a closed connection.", MbapTi);
        orphanAnswered(seq);
        Buf_release(&b);
        return;
    }
    uint8_t at = 0;
    con = TcpFind(MbapTi, &at);
    if (con == nullptr) {
        Srv_log("WARN: TCPMod:m_in: Drop frame. Incoming packet TI %04X doesn't exists.", MbapTi);
        Buf_release(&b);
        return;
    }
    // The id the client gave the request (another when an own one went out).
    kxPutBe16(b.data, txnAnswered(con, at).ClientTi);
    DBuf out = b;
    b.Clear();
    if (ch_out(&out, con) == 0)
        Srv_log("WARN: TCPMod:m_in Cannot write to ch_out");
}

void Prot_Modbus::m_inMaster(Upak *u)
{
    DBuf &b = u->Data;
    if (u->IsBcast()) {
        Srv_log("DBG: RTUMod:m_in: Drop frame. Received bcast at RTU Master.");
        Buf_release(&b);
        return;
    }
    if (!modbus::CrcOk(b)) {
        Srv_log("WARN: RTUMod:m_in: about CRC");
        Buf_release(&b);
        return;
    }
    DBuf out = b;
    b.Clear();
    if (ch_out(&out) == 0)
        Srv_log("WARN: RTUMod:m_in Cannot write to ch_out");
}

TcpCon *Prot_Modbus::TcpFind(uint16_t ti, uint8_t *at)
{
    expire();
    TcpCon *c = nullptr;
    if (!NetIds.Find(ti, &c) || c == nullptr)
        return nullptr;
    uint8_t i = 0;
    while (i < c->TxnCount && c->Txn[i].NetTi != ti)
        ++i;
    Srv_log("TRACE: TcpFind: i:%d TcpTI:%04X TI:%04X State:%d", i, i < c->TxnCount ? c->Txn[i].NetTi : 0, ti,
            static_cast<int>(c->State));
    if (i == c->TxnCount)
        return nullptr;
    if (at != nullptr)
        *at = i;
    return c;
}

void Prot_Modbus::TcpGone(TcpCon *con)
{
    // Requests the line has not given up keep their ids until their answer comes or their
    // wait ends: a later client that uses the same id must not get their answers. Those
    // requests wait as followed ones do, their connection's latest included.
    expire();
    const uint32_t group = ++ConsGone;
    for (uint8_t i = 0; i < con->TxnCount; ++i) {
        const TcpTxn &t = con->Txn[i];
        modbus::RequestLine::Entry *e = Line.Held(t.Seq, con);
        if (e != nullptr) {
            e->state = modbus::RequestLine::ORPHAN;
            e->con = nullptr;
            e->group = group;
            NetIds.Rebind(t.NetTi, nullptr);
        } else {
            NetIds.Erase(t.NetTi);
        }
    }
    con->TxnCount = 0;
}

} // namespace kxsp
