/*
 * Bridges a DF1 link between device-side bytes and network packets. Df1RxByte and Df1RxData parse
 * the device stream one byte at a time, undoing DLE escapes and keeping both the decoded data
 * (RxData) and the raw bytes (RxRaw). Df1FrameEnd checks each frame by BCC or CRC and passes it
 * on, and Df1FwdFrame sends the raw bytes to the network. A data frame from the network is kept in
 * LastTx until it is acknowledged, with Df1Timeout retrying it on AckTimer, and TxIdle makes m_inp
 * leave further packets queued meanwhile. LinkType, derived from the configuration, decides how
 * polls, EOT, NAK and timeouts are handled. With fullTrans() set, ACK and NAK are exchanged as
 * network packets instead of being answered locally.
 */
#include "prot_df1.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "module_kit.h"
#include "srv_log.h"

#include <cstring>

namespace kxsp {

namespace {
constexpr uint8_t DLE = 0x10;
constexpr uint8_t SOH = 0x01;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
// Receive states beyond the small numbers: the check bytes and the poll's BCC.
constexpr uint16_t RX_CHECK1 = 0xE1;
constexpr uint16_t RX_CHECK2 = 0xE2;
// This state follows the polled station byte and waits for the poll's BCC.
constexpr uint16_t RX_POLL_BCC = 0x0C;

// The table is built at compile time. CrcStep consumes it in the right-shifting, byte-at-a-time
// form.
constexpr auto kCrcTable = Crc16Table(kCrc16Arc);
} // namespace

// ---- Parameters ---------------------------------------------------------------------------

Prot_Par_DF1_C::Prot_Par_DF1_C()
{
    Prot_Par_DF1_C::SetDefaults();
    Com.SetDefaults();
}

void Prot_Par_DF1_C::SetDefaults()
{
    ProtTypeId = PROT_TYPE_DF1;
    ComProtMode = 1;
    ComProtModeDF1 = 0;
    ComProtBcast = 1;
    ComProtFullTrans = 1;
}

void Prot_Par_DF1_C::Clear() { Com.FreeTable(); }

int Prot_Par_DF1_C::ReadCnf(CnfStore_C &store)
{
    // Defaults are restored before reading; ComProtBCM is not among them.
    SetDefaults();
    ReadItem(store, CNF_ID_COM_PROT_MODE, ComProtMode);
    ReadItem(store, CNF_ID_COM_PROT_FULLTRANS, ComProtFullTrans);
    ReadItem(store, CNF_ID_COM_PROT_BCV, ComProtBCM);
    ReadItem(store, CNF_ID_COM_PROT_MODE_DF1, ComProtModeDF1);
    ReadItem(store, CNF_ID_COM_PROT_BC, ComProtBcast);
    Com.ReadTable16(store);
    if (App_verb() >= 3) {
        Srv_log("INFO: KX_CNFIT_ComProtMode %x", ComProtMode);
        Srv_log("INFO: KX_CNFIT_ComProtModeDF1 %x", ComProtModeDF1);
        Srv_log("INFO: KX_CNFIT_ComProtBcast %x", ComProtBcast);
        Srv_log("INFO: KX_CNFIT_ComProtBCM %x", ComProtBCM);
        Srv_log("INFO: KX_CNFIT_ComProtFullTrans %x", ComProtFullTrans);
        Com.Print();
    }
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------

Prot_DF1::~Prot_DF1()
{
    AckTimer.Delete();
    Buf_release(&LastTx);
    Buf_release(&RxData);
    Buf_release(&RxRaw);
}

int Prot_DF1::Setup()
{
    par_ = nullptr;
    cnf_ = nullptr;
    return 0;
}

int Prot_DF1::FreePar()
{
    ReleasePar(par_, cnf_);
    return 0;
}

// No parameters give 0. ComProtModeDF1 = 0 gives 1 whatever ComProtMode is. Otherwise ComProtMode
// 1 gives 2, ComProtMode 0 gives 3, and any other value gives 0.
int Prot_DF1::LinkType() const
{
    if (cnf_ == nullptr)
        return 0;
    if (cnf_->ComProtModeDF1 == 0)
        return 1;
    if (cnf_->ComProtMode == 1)
        return 2;
    return cnf_->ComProtMode == 0 ? 3 : 0;
}

// Fresh buffers are needed because Df1FwdFrame hands RxRaw over to the network. If an allocation
// fails, data stays null and Df1RxByte tries again on the next byte.
void Prot_DF1::renewRx()
{
    Buf_release(&RxData);
    Buf_release(&RxRaw);
    RxData.Alloc(DF1_RXDATA_SIZE);
    RxRaw.Alloc(DF1_RXRAW_SIZE);
    RxDataLen = 0;
    RxRawLen = 0;
}

int Prot_DF1::Init(Prot_Par_C *par)
{
    par_ = par;
    cnf_ = CheckParClass<Prot_Par_DF1_C>(PROT_TYPE_DF1, par_);
    if (cnf_ == nullptr)
        return -1;
    OpiSetup_S s;
    FillStandardSetup(s, cnf_->Com, App().cnf.eth, ModuleRole::Master);
    s.CheckSrcIp = cnf_->Com.CheckSrcIpF;
    const int r = OPISetup(&s);
    renewRx();
    Buf_release(&LastTx);
    TxIdle = 1;
    if (AckTimer.Id() != KX_TIMER_NONE)
        AckTimer.Delete();
    // A failure is only logged; without the timer, no retries or poll repeats happen.
    if (AckTimer.Create(0, DF1_ACK_MS, Df1Timeout, this))
        Srv_log("ERR: Cannot create the DF1 acknowledgement timer");
    RetryCount = 0;
    RetryLimit = DF1_RETRY_LIMIT;
    RxState = 0;
    TimerPurpose = 0;
    LastCtrlSent = 0;
    Df1Bcc = 0;
    Df1Crc = 0;
    DleSeen = 0;
    LastPolled = 0;
    return r;
}

int Prot_DF1::DeInit()
{
    OPIDeSetup();
    Buf_release(&RxData);
    AckTimer.Delete();
    Buf_release(&RxRaw);
    // A frame still waiting for its acknowledgement is released too.
    Buf_release(&LastTx);
    TxIdle = 1;
    return 0;
}

int Prot_DF1::Spare() { return 0; }

int Prot_DF1::TranslAddr(uint16_t protAddr, uint32_t *ip, uint16_t *port)
{
    if (cnf_ == nullptr)
        return -1;
    return cnf_->Com.Translate(protAddr, ip, port);
}

uint16_t Prot_DF1::CrcStep(uint16_t crc, uint8_t b)
{
    return static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
}

// ---- Sending ------------------------------------------------------------------------------

void Prot_DF1::toDevice(const uint8_t *bytes, uint16_t n)
{
    DBuf b;
    b.Clear();
    // A copy is sent because ch_out takes the buffer, which lets LastTx be sent again on a retry.
    // A zero length or a failed allocation sends nothing.
    if (n == 0 || b.Alloc(n) == nullptr)
        return;
    std::memcpy(b.data, bytes, n);
    ch_out(&b);
}

void Prot_DF1::SendData()
{
    if (LastTx.data != nullptr)
        toDevice(LastTx.data, LastTx.size);
    TxIdle = 0;
    LastCtrlSent = DF1_SENT_DATA;
}

void Prot_DF1::SendPoll()
{
    // The poll is laid out as DLE ENQ station [DLE] BCC. The BCC is the negated station, so the
    // station plus its BCC sums to 0 mod 256. Example: station 0x05 gets BCC 0xFB. Station 0x10 is
    // doubled, which makes 5 bytes.
    uint8_t poll[5];
    uint16_t n = 0;
    poll[n++] = DLE;
    poll[n++] = ENQ;
    poll[n++] = LastDst;
    if (LastDst == DLE)
        poll[n++] = DLE;
    poll[n++] = static_cast<uint8_t>(-LastDst);
    toDevice(poll, n);
    LastCtrlSent = DF1_SENT_POLL;
}

void Prot_DF1::SendCtrl(uint8_t c, uint16_t what)
{
    const uint8_t bytes[2] = {DLE, c};
    toDevice(bytes, 2);
    LastCtrlSent = what;
}

void Prot_DF1::NetCtrl(const uint8_t *bytes, uint16_t n, uint16_t type)
{
    Upak u;
    Upak_clear(&u);
    if (n > 0) {
        if (u.Data.Alloc(n) == nullptr)
            return;
        std::memcpy(u.Data.data, bytes, n);
    }
    // The addresses are swapped, so the control packet goes back to the sender of the last frame
    // and names its destination as the source.
    u.SrcProtAddr = LastDst;
    u.ProtAddr = LastSrc;
    u.SetType(type);
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Device side --------------------------------------------------------------------------

void Prot_DF1::ch_inp(DBuf *)
{
    while (DBuf *front = ChqFront()) {
        DBuf chunk = *front;
        front->Clear();
        ChqPop();
        for (uint16_t i = 0; chunk.data != nullptr && i < chunk.size; i++)
            Df1RxByte(chunk.data[i]);
        Buf_release(&chunk);
    }
}

// The raw copy restarts at the DLE pair that opens a frame, so bytes received before it are not
// forwarded.
void Prot_DF1::rawRestart(uint8_t second)
{
    RxRawLen = 0;
    if (RxRaw.data != nullptr) {
        RxRaw.data[RxRawLen++] = DLE;
        RxRaw.data[RxRawLen++] = second;
    }
}

void Prot_DF1::Df1RxByte(uint8_t b)
{
    // Allocation is retried lazily. If it still fails, the byte is dropped.
    if (RxRaw.data == nullptr || RxData.data == nullptr) {
        renewRx();
        if (RxRaw.data == nullptr || RxData.data == nullptr)
            return;
    }
    // The raw copy is capped at its buffer size, but the byte is still parsed.
    if (RxRawLen < DF1_RXRAW_SIZE)
        RxRaw.data[RxRawLen++] = b;
    if (DleSeen == 0) {
        // After DLE ETX the check bytes are taken literally, even when one equals DLE. In BCC mode
        // the single check byte completes the frame in Df1RxData. In CRC mode the low byte comes
        // first and the high byte arrives through the RX_CHECK1 branch.
        if (RxState == 3) {
            RxCheck = b;
            RxState = RX_CHECK1;
            Df1RxData(b);
        } else if (RxState == RX_CHECK1) {
            RxCheck = static_cast<uint16_t>(RxCheck | (b << 8));
            RxState = RX_CHECK2;
            Df1RxData(b);
        } else if (b == DLE) {
            DleSeen = 1;
        } else {
            Df1RxData(b);
        }
        return;
    }
    // This byte is the second of a DLE pair.
    DleSeen = 0;
    switch (b) {
    case SOH:
        RxDataLen = 0;
        Df1Bcc = 0;
        Df1Crc = 0;
        RxState = 1;
        rawRestart(SOH);
        break;
    case STX:
        // STX after SOH continues the same frame, and in CRC mode STX enters the CRC. A standalone
        // STX restarts the checks and the raw copy.
        if (RxState == 1) {
            if (crcMode())
                Df1Crc = CrcStep(Df1Crc, STX);
        } else {
            Df1Bcc = 0;
            Df1Crc = 0;
            rawRestart(STX);
        }
        RxDataLen = 0;
        RxState = 2;
        break;
    case ETX:
        // ETX counts only inside a data frame (state 2); anywhere else it abandons reception.
        RxState = RxState == 2 ? 3 : 0;
        break;
    case EOT:
        // Only link type 3 reacts: EOT ends the outstanding transmission and is reported to the
        // network as a type 1 packet.
        if (LinkType() == 3) {
            Df1TxDone();
            // The indication names the polled station (transparency off) or is the EOT itself.
            const uint8_t eot[2] = {DLE, EOT};
            if (fullTrans())
                NetCtrl(eot, 2, 1);
            else
                NetCtrl(&LastDst, 1, 1);
        }
        RxState = 0;
        break;
    case ENQ:
        RxState = 5;
        Df1Bcc = 0;
        break;
    case ACK:
        // With fullTrans() the ACK is relayed to the network; otherwise it completes the local
        // transmission.
        if (fullTrans()) {
            const uint8_t ack[2] = {DLE, ACK};
            NetCtrl(ack, 2, 0);
        } else {
            Df1TxDone();
        }
        break;
    // DLE DLE stands for one literal 0x10 data byte.
    case DLE:
        Df1RxData(DLE);
        break;
    case NAK:
        if (fullTrans()) {
            const uint8_t nak[2] = {DLE, NAK};
            NetCtrl(nak, 2, 0);
        } else if (LinkType() == 1 && TxIdle == 0 && !retriesExhausted()) {
            SendData();
        }
        break;
    default:
        break;
    }
}

void Prot_DF1::Df1RxData(uint8_t b)
{
    switch (RxState) {
    case RX_POLL_BCC:
        // The poll is valid when the station plus its BCC sums to 0.
        Df1Bcc = static_cast<uint8_t>(Df1Bcc + b);
        Df1FrameEnd();
        RxState = 0;
        break;
    case 5:
        RxState = RX_POLL_BCC;
        PollStn = b;
        Df1Bcc = static_cast<uint8_t>(Df1Bcc + b);
        break;
    case RX_CHECK1:
        // BCC mode has one check byte, which ends the frame here; CRC mode waits for the second
        // byte.
        if (!crcMode()) {
            Df1Bcc = static_cast<uint8_t>(Df1Bcc + b);
            Df1FrameEnd();
            RxState = 0;
        }
        break;
    case RX_CHECK2:
        Df1FrameEnd();
        RxState = 0;
        break;
    default:
        // The data byte enters the running check and is stored unless RxData is already full.
        if (crcMode())
            Df1Crc = CrcStep(Df1Crc, b);
        else
            Df1Bcc = static_cast<uint8_t>(Df1Bcc + b);
        if (RxDataLen < DF1_RXDATA_SIZE)
            RxData.data[RxDataLen++] = b;
        break;
    }
}

void Prot_DF1::Df1FrameEnd()
{
    const bool poll = RxState == RX_POLL_BCC;
    bool valid;
    // Example BCC: data bytes 0x01 and 0x02 with check byte 0xFD sum to 0x100, which is 0 mod 256.
    // For CRC, ETX is folded in last and the result is compared with the two received check bytes.
    if (!crcMode() || poll) {
        valid = Df1Bcc == 0;
    } else {
        Df1Crc = CrcStep(Df1Crc, ETX);
        valid = Df1Crc == RxCheck;
    }
    // Invalid frames are discarded without any reply.
    if (!valid) {
        RxDataLen = 0;
        RxRawLen = 0;
        return;
    }
    if (poll) {
        // Link type 1 answers a poll locally with EOT, and link type 2 forwards it to the network.
        if (LinkType() == 1)
            SendCtrl(EOT, DF1_SENT_EOT);
        else if (LinkType() == 2)
            Df1FwdPoll();
        RxDataLen = 0;
        RxRawLen = 0;
        return;
    }
    // A frame that arrives after this side sent a poll is the answer to it, so the poll wait ends
    // here.
    if (LastCtrlSent == DF1_SENT_POLL)
        Df1TxDone();
    Df1FwdFrame();
}

void Prot_DF1::Df1FwdFrame()
{
    // A frame too short for DST and SRC cannot be routed.
    if (RxDataLen < 2) {
        renewRx();
        return;
    }
    // The first two decoded bytes are DST and SRC. The network receives the raw bytes, trimmed to
    // RxRawLen, and not the decoded data.
    const uint8_t dst = RxData.data[0];
    const uint8_t src = RxData.data[1];
    DBuf raw = RxRaw;
    RxRaw.Clear();
    raw.Resize(RxRawLen);
    Upak u;
    Upak_clear(&u);
    u.Data = raw;
    u.SrcProtAddr = src;
    u.SetType(0);
    // DST 0xFF is a broadcast; it is forwarded only when ComProtBcast is set and is never
    // acknowledged.
    if (dst == 0xFF) {
        if (cnf_->ComProtBcast != 0) {
            u.SetBcast();
            if (m_out(&u) == 0)
                Buf_release(&u.Data);
        } else {
            Buf_release(&u.Data);
        }
    } else {
        u.ProtAddr = dst;
        // A nonzero m_out result means the frame was taken, which earns an ACK. A refusal earns a
        // NAK only on link type 1. With fullTrans() no local ACK or NAK is sent, because they come
        // from the network instead.
        if (m_out(&u) != 0) {
            if (!fullTrans())
                SendCtrl(ACK, DF1_SENT_ACK);
        } else {
            Buf_release(&u.Data);
            if (LinkType() == 1 && !fullTrans())
                SendCtrl(NAK, DF1_SENT_NAK);
        }
    }
    // New buffers are needed because RxRaw was moved into the packet.
    renewRx();
}

void Prot_DF1::Df1FwdPoll()
{
    // The station is remembered so that a later network indication for the same station is
    // answered with EOT in Df1FromNet.
    LastPolled = PollStn;
    Upak u;
    Upak_clear(&u);
    u.ProtAddr = PollStn;
    u.SetType(1);
    // The indication carries its station: the poll itself, or the station alone.
    uint8_t poll[5];
    uint16_t n = 0;
    if (fullTrans()) {
        poll[n++] = DLE;
        poll[n++] = ENQ;
        poll[n++] = PollStn;
        if (PollStn == DLE)
            poll[n++] = DLE;
        poll[n++] = static_cast<uint8_t>(-PollStn);
    } else {
        poll[n++] = PollStn;
    }
    if (u.Data.Alloc(n) == nullptr)
        return;
    std::memcpy(u.Data.data, poll, n);
    if (m_out(&u) == 0)
        Buf_release(&u.Data);
}

// ---- Network side -------------------------------------------------------------------------

void Prot_DF1::m_inp()
{
    // One packet is handled per call. It is popped only when Df1FromNet has consumed it; while a
    // transmission is outstanding it stays queued until Df1TxDone or Df1Timeout calls m_inp again.
    Upak *u = m_get();
    if (u == nullptr)
        return;
    if (Df1FromNet(u))
        MqPop();
}

bool Prot_DF1::Df1FromNet(Upak *u)
{
    if (TxIdle == 0)
        return false;
    DBuf &p = u->Data;
    if (!fullTrans() && u->Type() == 1) {
        // An indication: empty (station 0, from an older unit) or the station alone.
        if (p.size <= 1) {
            const uint8_t station = p.size == 1 ? p.data[0] : 0;
            if (LinkType() == 2) {
                if (station == LastPolled)
                    SendCtrl(EOT, DF1_SENT_EOT);
            } else if (LinkType() == 3) {
                LastDst = station;
                LastSrc = 0;
                SendPoll();
                RetryCount = 0;
                TimerPurpose = DF1_WAIT_POLL;
                AckTimer.StartMs(DF1_ACK_MS);
            }
        }
        Buf_release(&p);
        return true;
    }
    // With fullTrans(), a 2-byte DLE ACK or DLE NAK from the network is replayed to the device;
    // any other 2-byte packet is discarded.
    if (fullTrans() && p.size == 2) {
        if (p.data[0] == DLE && p.data[1] == ACK)
            SendCtrl(ACK, DF1_SENT_ACK);
        else if (p.data[0] == DLE && p.data[1] == NAK)
            SendCtrl(NAK, DF1_SENT_NAK);
        Buf_release(&p);
        return true;
    }
    // A data frame: DLE STX DST SRC at least (DST doubled when it is DLE, with transparency).
    const uint16_t srcAt = fullTrans() && p.size > 2 && p.data[2] == DLE ? 4 : 3;
    if (p.data == nullptr || p.size <= srcAt) {
        Buf_release(&p);
        return true;
    }
    // LastTx takes the buffer, and p is cleared so the queue entry no longer refers to it.
    Buf_release(&LastTx);
    LastTx = p;
    p.Clear();
    TxIdle = 0;
    LastDst = LastTx.data[2];
    LastSrc = LastTx.data[srcAt];
    if (u->IsBcast()) {
        if (cnf_->ComProtBcast == 0) {
            Buf_release(&LastTx);
            TxIdle = 1;
            return true;
        }
        LastDst = 0xFF;
    }
    SendData();
    // Full-transparency frames and broadcasts do not wait for an acknowledgement and are released
    // at once. Other frames stay in LastTx under AckTimer.
    if (fullTrans() || u->IsBcast()) {
        Buf_release(&LastTx);
        TxIdle = 1;
    } else {
        RetryCount = 0;
        TimerPurpose = DF1_WAIT_ACK;
        AckTimer.StartMs(DF1_ACK_MS);
    }
    return true;
}

void Prot_DF1::Df1TxDone()
{
    // The timer is stopped before LastTx is freed, so a late timeout cannot act on the finished
    // frame. m_inp then pulls the next queued packet.
    AckTimer.Stop();
    if (TxIdle == 0) {
        Buf_release(&LastTx);
        TxIdle = 1;
    }
    m_inp();
}

void Prot_DF1::Df1Timeout(void *self)
{
    Prot_DF1 *p = static_cast<Prot_DF1 *>(self);
    // For a data frame, each expiry counts one retry. When retries run out the frame is dropped
    // and the queue moves on. Otherwise link type 1 sends DLE ENQ and other link types resend the
    // data.
    if (p->TimerPurpose == DF1_WAIT_ACK) {
        if (p->TxIdle != 0)
            return;
        p->RetryCount++;
        if (p->retriesExhausted()) {
            Buf_release(&p->LastTx);
            p->TxIdle = 1;
            p->m_inp();
            return;
        }
        if (p->LinkType() == 1) {
            const uint8_t enq[2] = {DLE, ENQ};
            p->toDevice(enq, 2);
        } else {
            p->SendData();
        }
        p->AckTimer.StartMs(DF1_ACK_MS);
    } else if (p->TimerPurpose == DF1_WAIT_POLL) {
        p->RetryCount++;
        if (p->retriesExhausted()) {
            p->m_inp();
            return;
        }
        p->SendPoll();
        p->AckTimer.StartMs(DF1_ACK_MS);
    }
}

} // namespace kxsp
