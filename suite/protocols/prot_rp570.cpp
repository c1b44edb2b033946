/*
 * Carries RP570 frames between a serial side and the network, either transparently or, with
 * LocalRB set, through one link object per station address. On a master-side unit,
 * Rp570MasterLink_C queues spontaneous data that arrives from the network and answers the device's
 * RB polls from that queue while the network deadlines run. On a slave-side unit, Rp570SlaveLink_C
 * forwards one network request at a time to the device and queues the rest. It also polls the
 * station with its own RB requests and returns marked spontaneous answers to the requester.
 */
#include "prot_rp570.h"

#include "app_state.h"
#include "kx_addr.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <new>

namespace kxsp {

namespace {
constexpr uint8_t SHORT = 0x10;
constexpr uint8_t LONG = 0x68;
constexpr uint8_t END = 0x16;
constexpr uint8_t SPONT = 0x01;
constexpr uint8_t RB_TERMINATED = 0x02;

// Short frames carry their user data at bytes 1 and 2 (address, control); long frames carry
// data[1] user bytes starting at byte 4.
uint16_t userStart(const DBuf &f) { return rp570::IsShort(f) ? 1 : 4; }
uint16_t userLen(const DBuf &f) { return rp570::IsShort(f) ? 2 : f.data[1]; }
bool isRbRequest(const DBuf &f) { return rp570::IsShort(f) && (rp570::Control(f) & 0x3F) == 0x31; }
} // namespace

// ---- Frames -------------------------------------------------------------------------------

namespace rp570 {

// Bit 0 of the start byte is masked off because it carries the SPONT mark, so a marked frame still
// parses.
bool IsShort(const DBuf &f) { return (f.data[0] & 0xFE) == SHORT; }

bool Valid(const DBuf &f)
{
    if (f.data == nullptr || f.size < 5)
        return false;
    const uint8_t start = static_cast<uint8_t>(f.data[0] & 0xFE);
    if (start != SHORT && start != LONG)
        return false;
    // The checksum index is user start plus length: a short frame has it at 3 and must be 5 bytes
    // long, while a long frame with data[1] = 3 has it at 7, END at 8 and 9 bytes in all.
    const uint32_t cs = static_cast<uint32_t>(userStart(f)) + userLen(f);
    return cs + 2 == f.size && f.data[cs + 1] == END && f.data[cs] == Sum8(f.data + userStart(f), userLen(f));
}

uint8_t Address(const DBuf &f) { return f.data[userStart(f)]; }
uint8_t Control(const DBuf &f) { return f.data[userStart(f) + 1]; }

void SetControl(DBuf &f, uint8_t control)
{
    f.data[userStart(f) + 1] = control;
    const uint16_t cs = static_cast<uint16_t>(userStart(f) + userLen(f));
    f.data[cs] = Sum8(f.data + userStart(f), userLen(f));
}

// The sequence number sits in the top two bits: control 0x31 with n = 2 becomes 0xB1, and
// SetControl then rewrites the checksum.
void SetSeq(DBuf &f, uint8_t n) { SetControl(f, static_cast<uint8_t>((Control(f) & 0x3F) | ((n & 3) << 6))); }

} // namespace rp570

// ---- Deadlines ----------------------------------------------------------------------------

void RbDeadline_S::Clear()
{
    // State 0 is idle, 1 is running until the deadline and 2 is expired; an idle deadline never
    // reports expired.
    deadline = 0;
    state = 0;
}

void RbDeadline_S::Start(uint32_t ms)
{
    // Milliseconds are scaled by 1000 into kxClockNow units.
    deadline = kxClockNow() + static_cast<int64_t>(ms) * 1000;
    state = 1;
}

void RbDeadline_S::Expire()
{
    deadline = kxClockNow();
    state = 2;
}

bool RbDeadline_S::Expired()
{
    // Expiry is only noticed here, so a running deadline turns to state 2 when it is next asked.
    if (state == 1 && deadline <= kxClockNow())
        state = 2;
    return state == 2;
}

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_RP570_C::Prot_Par_RP570_C()
{
    Prot_Par_RP570_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_RP570_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_RP570;
    Mode = RP570_MASTER;
    LocalRB = 0;
}

void Prot_Par_RP570_C::Clear() { Com.FreeTable(); }

int Prot_Par_RP570_C::ReadCnf(CnfStore_C &store)
{
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_RP570_MODE, Mode);
    ReadItem(store, CNF_ID_COM_PROT_RP570_LOCAL_RB, LocalRB);
    uint32_t seconds = 0;
    // Both network times are configured in seconds and kept in milliseconds. An absent item leaves
    // the value unchanged.
    if (Cnf_get_value(store, CNF_ID_COM_PROT_RP570_RB_NET_PERIOD, &seconds) == 0)
        rb_net_period = seconds * 1000u;
    if (Cnf_get_value(store, CNF_ID_COM_PROT_RP570_RB_NET_TIMEOUT, &seconds) == 0)
        rb_net_timeout = seconds * 1000u;
    ReadItem(store, CNF_ID_COM_PROT_RP570_RB_REQUEST_PERIOD, rb_request_period);
    ReadItem(store, CNF_ID_COM_PROT_RP570_RB_RESPONSE_TIMEOUT, rb_response_timeout);
    ReadItem(store, CNF_ID_COM_PROT_RP570_RTU_ADDR, RtuAddr);
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: rb_net_period:%lu", static_cast<unsigned long>(rb_net_period));
        Srv_log("INFO: rb_net_timeout:%lu", static_cast<unsigned long>(rb_net_timeout));
        Srv_log("INFO: rb_request_period:%d", rb_request_period);
        Srv_log("INFO: rb_response_timeout:%d", rb_response_timeout);
        Srv_log("INFO: Mode:%d", Mode);
        Srv_log("INFO: LocalRB:%d", LocalRB);
        Srv_log("INFO: RtuAddr:%d", RtuAddr);
        Com.Print();
    }
    return 0;
}

// ---- Master link --------------------------------------------------------------------------

Rp570MasterLink_C::Rp570MasterLink_C(uint8_t addr, Prot_RP570 *owner) : Addr(addr), Owner(owner)
{
    NetPeriod.Clear();
    NetTimeout.Clear();
    // Both expired: the first RB request goes to the network.
    NetPeriod.Expire();
    NetTimeout.Expire();
}

Rp570MasterLink_C::~Rp570MasterLink_C() { cleanRbq(); }

void Rp570MasterLink_C::cleanRbq()
{
    while (DBuf *b = RBQ.Front()) {
        Buf_release(b);
        RBQ.Pop();
    }
    RBQ.Clear();
}

void Rp570MasterLink_C::SerialStep(DBuf f)
{
    const uint8_t control = rp570::Control(f);
    // A control with low nibble 0x0F resynchronises the receive counter, which the increment below
    // then makes 1 for the next frame.
    if ((control & 0x0F) == 0x0F) {
        SeqNoRx = 0;
        Srv_log("DBG: RP570:Syncing SeqNoRx by %02X", control);
    } else if ((control >> 6) != (SeqNoRx & 3)) {
        Srv_log("ERR: RP570:Lost SeqNoRx:%d <->%d", control >> 6, SeqNoRx);
        Buf_release(&f);
        return;
    }
    SeqNoRx++;
    // A control with all five low bits set ends the local answering window, so the next RB request
    // is forwarded to the network.
    if ((control & 0x1F) == 0x1F) {
        NetPeriod.Expire();
        NetTimeout.Expire();
    }
    if (isRbRequest(f)) {
        Srv_log("DBG: Got RB request");
        // While the network period runs, RB polls are answered locally; if only the timeout has
        // run out, they are dropped rather than forwarded.
        if (!NetPeriod.Expired()) {
            if (NetTimeout.Expired()) {
                Buf_release(&f);
                return;
            }
            Srv_log("DBG: LOKALNI VYRIZENI");
            if (RBQ.Count() == 0) {
                Srv_log("DBG: RB TERM REQUEST");
                // An empty queue is answered by echoing the poll itself with control RB_TERMINATED
                // and a fresh checksum.
                rp570::SetControl(f, RB_TERMINATED);
                Owner->ch_out(&f);
            } else {
                Srv_log("DBG: Vybiram z RBQ");
                // The oldest queued spontaneous frame is written out in place of the poll, and the
                // poll is released.
                DBuf data = *RBQ.Front();
                RBQ.Pop();
                Owner->ch_out(&data);
                Buf_release(&f);
            }
            return;
        }
    }
    // Every other frame, and polls once the period has expired, goes to the network tagged with
    // this link's address.
    Upak u;
    Upak_clear(&u);
    u.Data = f;
    u.ProtAddr = Addr;
    Owner->ToNet(u);
}

void Rp570MasterLink_C::NetStep(DBuf f)
{
    Srv_log("DBG: Send2Ch got %d", f.size);
    // Every frame from the network restarts both deadlines, which opens the window in which polls
    // are answered locally.
    NetPeriod.Start(Owner->cnf_->rb_net_period);
    NetTimeout.Start(Owner->cnf_->rb_net_timeout);
    if (f.data[0] & SPONT) {
        // The SPONT bit is removed before queueing, so the device sees an ordinary start byte.
        f.data[0] = static_cast<uint8_t>(f.data[0] & ~SPONT);
        Srv_log("DBG: Eat spont data %d to RBQ", f.size);
        // However many links the far router fills, their queues leave the pool its reserve.
        auto dropped = [](const DBuf &b) { Srv_log("WARN: RP570:RBQ: pool reserve reached. Drop frame %d.", b.size); };
        if (!Queue_peer_room(RBQ, dropped)) {
            dropped(f);
            Buf_release(&f);
            return;
        }
        // When the queue is full, the oldest frame is dropped for one retry; if that also fails,
        // the queue is emptied before a last push.
        if (RBQ.Push(f))
            return;
        Srv_log("ERR: RP570:RBQ full. Drop frame %d.", f.size);
        if (DBuf *oldest = RBQ.Front()) {
            Buf_release(oldest);
            RBQ.Pop();
        }
        if (RBQ.Push(f))
            return;
        Srv_log("ERR: RP570:RBQ Fatal error. CleanRBQ performed.");
        cleanRbq();
        RBQ.Push(f);
        return;
    }
    Srv_log("DBG: Got transp response %d", f.size);
    // A transparent answer empties the queue before it is written to the device.
    cleanRbq();
    Owner->ch_out(&f);
}

// ---- Slave link ---------------------------------------------------------------------------

Rp570SlaveLink_C::Rp570SlaveLink_C(uint8_t addr, Prot_RP570 *owner) : Addr(addr), Owner(owner)
{
    // A nonzero result from Timer.Create is only logged, and construction carries on.
    if (Timer.Create(RP570_LINK_TIMER_MARK, owner->cnf_->rb_response_timeout, TimerHandler, this))
        Srv_log("ERR: Cannot create the RP570 link timer");
}

Rp570SlaveLink_C::~Rp570SlaveLink_C()
{
    cleanRuq();
    Timer.Delete();
}

void Rp570SlaveLink_C::cleanRuq()
{
    while (Upak *u = RUQ.Front()) {
        Buf_release(&u->Data);
        RUQ.Pop();
    }
    RUQ.Clear();
}

// Timer expiry, whether an answer timed out or the poll period ran out, leads into ServiceStep
// just as an answer does.
void Rp570SlaveLink_C::TimerHandler(void *self) { static_cast<Rp570SlaveLink_C *>(self)->ServiceStep(); }

void Rp570SlaveLink_C::RequestStep(Upak *u)
{
    Srv_log("DBG: Send2CH");
    // State 0 is idle, 1 waits for the answer to a forwarded request and 2 waits for the answer to
    // the link's own RB poll. While the link is busy, the request is queued together with its
    // source address.
    if (State != 0) {
        Srv_log("DBG: Ukladam do RUQ");
        Upak copy = *u;
        u->Data.Clear();
        if (RUQ.Push(copy))
            return;
        Srv_log("ERR: RP570:RUQ full. Drop frame %d.", copy.Data.size);
        if (Upak *oldest = RUQ.Front()) {
            Buf_release(&oldest->Data);
            RUQ.Pop();
        }
        if (RUQ.Push(copy))
            return;
        Srv_log("ERR: RP570:RUQ Fatal error. CleanRUQ performed.");
        cleanRuq();
        RUQ.Push(copy);
        return;
    }
    Srv_log("DBG: Posilam na draty");
    const uint8_t control = rp570::Control(u->Data);
    // An RB request from the network switches on the link's own polling, and a control with the
    // five low bits set switches it off.
    if ((control & 0x3F) == 0x31)
        RbMode = 1;
    else if ((control & 0x1F) == 0x1F)
        RbMode = 0;
    State = 1;
    RequesterIp = u->SrcIp;
    RequesterPort = u->SrcPort;
    DBuf f = u->Data;
    u->Data.Clear();
    SendStep(f);
}

void Rp570SlaveLink_C::SendStep(DBuf f)
{
    // The current counter is stamped before a sync control resets it, so the frame after a sync
    // goes out with sequence 1.
    rp570::SetSeq(f, SeqNoTx);
    if ((rp570::Control(f) & 0x0F) == 0x0F)
        SeqNoTx = 0;
    // Station address 0 waits RP570_ADDR0_MS for its answer; any other address waits
    // rb_response_timeout.
    Timer.StartMs(rp570::Address(f) != 0 ? Owner->cnf_->rb_response_timeout : RP570_ADDR0_MS);
    Owner->ch_out(&f);
    SeqNoTx++;
}

void Rp570SlaveLink_C::AnswerStep(DBuf f)
{
    Srv_log("DBG: S2Net %02X %02X", Addr, f.size);
    Timer.Stop();
    if (State == 2) {
        // An answer to the link's own poll is dropped if it only reports RB_TERMINATED. Any other
        // answer is marked SPONT, so a master-side link queues it in its RBQ.
        if (rp570::IsShort(f) && rp570::Control(f) == RB_TERMINATED) {
            Buf_release(&f);
            f.Clear();
        } else {
            f.data[0] = static_cast<uint8_t>(f.data[0] | SPONT);
        }
    }
    if (f.data != nullptr) {
        Upak u;
        Upak_clear(&u);
        u.Data = f;
        u.DstIp = RequesterIp;
        u.DstPort = RequesterPort;
        u.SetType(0);
        // A result of 0 means m_out did not take the data, so it is released.
        if (Owner->m_out(&u) == 0)
            Buf_release(&u.Data);
        else
            Srv_log("DBG: NetSent %s", Addr_port_to_text(RequesterIp, RequesterPort));
    }
    // An answer frees the link, so the next queued request or poll starts at once.
    ServiceStep();
}

void Rp570SlaveLink_C::ServiceStep()
{
    // Queued requests are served before any polling.
    if (Upak *next = RUQ.Front()) {
        State = 1;
        // The answer goes to whoever sent this request.
        RequesterIp = next->SrcIp;
        RequesterPort = next->SrcPort;
        DBuf f = next->Data;
        next->Data.Clear();
        RUQ.Pop();
        SendStep(f);
        return;
    }
    if (RbMode == 0) {
        State = 0;
        return;
    }
    // After a forwarded request, the link polls the station once with a 5-byte short RB frame
    // whose checksum covers address and control. After its own poll, it goes idle until the timer
    // fires.
    if (State != 2) {
        DBuf rb;
        rb.Clear();
        if (rb.Alloc(5) == nullptr) {
            State = 0;
            return;
        }
        rb.data[0] = SHORT;
        rb.data[1] = Addr;
        rb.data[2] = 0x31;
        rb.data[3] = Sum8(rb.data + 1, 2);
        rb.data[4] = END;
        State = 2;
        SendStep(rb);
        return;
    }
    // When rb_request_period has passed, the timer calls ServiceStep again, which sends the next
    // poll because State is now 0.
    State = 0;
    Timer.StartMs(Owner->cnf_->rb_request_period);
}

// ---- Protocol object ----------------------------------------------------------------------

Prot_RP570::~Prot_RP570() { deleteLinks(); }

void Prot_RP570::deleteLinks()
{
    for (auto &l : masters_) {
        delete l;
        l = nullptr;
    }
    for (auto &l : slaves_) {
        delete l;
        l = nullptr;
    }
}

int Prot_RP570::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_RP570::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

int Prot_RP570::Init(Prot_Par_C *par)
{
    // Links from an earlier Init are deleted before the parameters change.
    deleteLinks();
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_RP570_C>(PROT_TYPE_RP570, par_);
    if (cnf_ == nullptr)
        return -1;
    const bool master = cnf_->Mode == RP570_MASTER;
    OpiSetup_S s;
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, master ? ModuleRole::Master : ModuleRole::Slave);
    // Slave-side units with LocalRB send whole Upaks, whose destination AnswerStep sets to the
    // requester.
    if (!master && cnf_->LocalRB != 0)
        s.OutMode = OUT_UPAK;
    return OPISetup(&s);
}

int Prot_RP570::DeInit()
{
    deleteLinks();
    OPIDeSetup();
    return 0;
}

int Prot_RP570::Spare() { return 0; }

int Prot_RP570::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

void Prot_RP570::ToNet(Upak &u)
{
    u.SetType(0);
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

void Prot_RP570::ch_inp(DBuf *)
{
    while (DBuf *front = ChqFront()) {
        DBuf f = *front;
        front->Clear();
        ChqPop();
        Srv_log("DBG: CH_IN");
        if (cnf_ == nullptr || !rp570::Valid(f)) {
            Srv_log("ERR: RP570:Received invalid frame %d, drop frame.", f.size);
            Buf_release(&f);
            continue;
        }
        const uint8_t addr = rp570::Address(f);
        // With LocalRB set, frames for a nonzero station go through that station's link; address
        // 0, and every frame when LocalRB is off, passes straight to the network.
        if (cnf_->LocalRB != 0 && addr != 0) {
            if (cnf_->Mode == RP570_MASTER) {
                // Master links are created by the first device frame for their address. Slave
                // links only appear when m_inp creates one for a network request.
                if (masters_[addr] == nullptr)
                    masters_[addr] = new (std::nothrow) Rp570MasterLink_C(addr, this);
                if (masters_[addr] == nullptr) {
                    Srv_log("ERR: RP570:Can't allocate memory for Link %X", addr);
                    Buf_release(&f);
                    continue;
                }
                masters_[addr]->SerialStep(f);
            } else if (cnf_->Mode == RP570_SLAVE) {
                if (slaves_[addr] == nullptr) {
                    Srv_log("ERR: RP570:Incoming packet s:%d from SCC hasn't find 0x%02X Link", f.size, addr);
                    Buf_release(&f);
                    continue;
                }
                slaves_[addr]->AnswerStep(f);
            } else {
                Srv_log("ERR: Unknown Protokol Mode %d", cnf_->Mode);
                Buf_release(&f);
            }
            continue;
        }
        Upak u;
        Upak_clear(&u);
        u.Data = f;
        u.ProtAddr = addr;
        // Station address 0 is sent as a broadcast.
        if (addr == 0)
            u.SetBcast();
        ToNet(u);
    }
}

void Prot_RP570::m_inp()
{
    Srv_log("DBG: M_INP");
    while (Upak *u = m_get()) {
        Srv_log("DBG: M_IN");
        DBuf &f = u->Data;
        const bool master = cnf_ != nullptr && cnf_->Mode == RP570_MASTER;
        // Checks run in order: missing parameters, a broadcast on a master unit, an invalid frame,
        // transparent mode, and only then the per-link paths.
        if (cnf_ == nullptr) {
            Buf_release(&f);
        } else if (master && u->IsBcast()) {
            Srv_log("ERR: RP570:No bcast fo master allowed. Drop frame %d", f.size);
            Buf_release(&f);
        } else if (!rp570::Valid(f)) {
            Srv_log("ERR: RP570:Received wrong frame %d, drop frame.", f.size);
            Srv_log("ERR: Frame comes from NET src:%lX", static_cast<unsigned long>(u->SrcIp));
            Buf_release(&f);
        } else if (cnf_->LocalRB == 0) {
            DBuf out = f;
            f.Clear();
            ch_out(&out);
        } else if (master) {
            const uint8_t addr = rp570::Address(f);
            if (masters_[addr] == nullptr) {
                Srv_log("ERR: RP570:Incoming packet s:%d from net hasn't find 0x%02X Link", f.size, addr);
                Buf_release(&f);
            } else {
                DBuf out = f;
                f.Clear();
                masters_[addr]->NetStep(out);
            }
        } else if (cnf_->Mode == RP570_SLAVE) {
            const uint8_t addr = rp570::Address(f);
            if (!u->IsBcast()) {
                // Directed requests are taken only for the configured RtuAddr, whose link is
                // created on first use; all others are released.
                if (addr != cnf_->RtuAddr) {
                    Buf_release(&f);
                } else {
                    if (slaves_[addr] == nullptr)
                        slaves_[addr] = new (std::nothrow) Rp570SlaveLink_C(addr, this);
                    if (slaves_[addr] == nullptr) {
                        Srv_log("ERR: RP570:Can't allocate memory for Link %X", addr);
                        Buf_release(&f);
                    } else {
                        slaves_[addr]->RequestStep(u);
                    }
                }
            } else if (addr == 0) {
                // A broadcast with address 0 goes to the existing link with the lowest address, so
                // it is serialised with that link's traffic; with no link, it is written straight
                // to the device.
                Rp570SlaveLink_C *first = nullptr;
                for (Rp570SlaveLink_C *l : slaves_)
                    if (l != nullptr) {
                        first = l;
                        break;
                    }
                if (first != nullptr) {
                    first->RequestStep(u);
                } else {
                    DBuf out = f;
                    f.Clear();
                    ch_out(&out);
                }
            } else {
                Srv_log("ERR: RP570:Got bcast but addr is %02X. Drop frame %d", addr, f.size);
                Buf_release(&f);
            }
        } else {
            Srv_log("ERR: Unknown Protokol Mode %d", cnf_->Mode);
            Buf_release(&f);
        }
        MqPop();
    }
}

} // namespace kxsp
