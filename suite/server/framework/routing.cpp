// Frame routing: the operations of OldProtInterface that carry frames between a protocol
// module and the two sides of the channel.
//
// Peer frame (UDP payload between the channels of two units): with the frame format on, a
// big-endian u16 header, bits 15..7 the frame type and bits 6..0 the net number, in front of
// the device frame; without it the device frame alone. Broadcasts travel through the
// radio-link process as IMC service 0x3105 with a 6-byte header (origin u32, sequence u16).
#include "app_state.h"
#include "imc_channels.h"
#include "kx_addr.h"
#include "kx_cursor.h"
#include "kx_packet.h"
#include "prot_base.h"
#include "prot_io.h"
#include "srv_log.h"

#include <cstring>
#include <new>

namespace kxsp {

namespace {

// A serial channel has no Ethernet engine. Set-up and tear-down skip the engine, ch_out writes to
// serial port 0, and flow-control service frames are acted on only here.
bool isComChannel() { return App_is_com(App().cnf.appNo); }

constexpr uint16_t GUARD_TIMER_MARK = 0x3750;

// The element a successful Push has just written.
template <typename T, uint16_t N>
T *lastQueued(Queue_C<T, N> &q)
{
    // wr is where the next Push writes, so the last written slot is one behind it, wrapped. Adding
    // N before the modulo keeps the sum from going below zero: with N 3 and wr 0 the slot is
    // (0+3-1)%3 = 2.
    return &q.element[(q.wr + N - 1) % N];
}

} // namespace

// The guard counts as running only while a timer exists and is not stopped. No timer exists unless
// OPISetup created one, which needs a non-zero GuardTimeout and OutMode 1.
bool OldProtInterface::guardRunning() const { return GuardTimer.Id() != KX_TIMER_NONE && !GuardTimer.IsStopped(); }

int OldProtInterface::OPISetup(const OpiSetup_S *s)
{
    FrameFormat = s->FrameFormat;
    CheckSrcIp = s->CheckSrcIp;
    CheckNetNo = s->CheckNetNo;
    // Net numbers travel only in the peer header, so the check stays on only with FrameFormat 1.
    if (CheckNetNo != 0 && FrameFormat != 1) {
        Srv_log("INFO: Can't check net numbers when FrameFrormat is TRANSPARENT. Setting CheckNetNo to off.");
        CheckNetNo = 0;
    }
    OutMode = s->OutMode;
    InMode = s->InMode;
    DstIp = s->DstIp;
    DstPort = s->DstPort;
    GuardTimeout = s->GuardTimeout;
    // Frames still queued from an earlier set-up are released, not forgotten.
    releaseQueues();

    int r = 0;
    // Only an Ethernet channel sets up the IP engine, and its result becomes the return value. A
    // serial channel keeps r at 0 and has no connection list.
    if (!isComChannel())
        r = IpEnSetup(s);
    else
        ConList = nullptr;

    // The guard matters only in output mode 1. Any earlier timer is deleted first, so a repeated
    // set-up leaves one. A failed creation is only logged and does not change r.
    if (GuardTimeout != 0 && OutMode == OUT_LAST_SENDER) {
        if (GuardTimer.Id() != KX_TIMER_NONE)
            GuardTimer.Delete();
        if (GuardTimer.Create(GUARD_TIMER_MARK, GuardTimeout, Guard_timer_handler, nullptr, -1))
            Srv_log("ERR: Cannot create the guard timer");
        Srv_log("DBG: Guard timeout:%d", GuardTimeout);
    }
    Srv_log("DBG: OPISetup: %s FrameFormat:%d CheckNetNo:%d CheckSrcIp:%d OutMode:%d GuardTim:%d",
            Addr_port_to_text(DstIp, DstPort), FrameFormat, CheckNetNo, CheckSrcIp, OutMode, GuardTimeout);
    return r;
}

void OldProtInterface::OPIDeSetup()
{
    if (!isComChannel())
        IpEnDeSetup();
    releaseQueues();
    Srv_log("DBG: OPIDeSetup");
}

int OldProtInterface::m_out(Upak *u)
{
    int r = 0;
    if (FrameFormat != 0) {
        // The size is computed in 32 bits, so a payload of 0xFFFE bytes or more (0xFFFE+2 =
        // 0x10000) is refused instead of wrapping to a small size.
        uint32_t size = static_cast<uint32_t>(u->Data.size) + PEER_HDR_LEN;
        DBuf framed;
        framed.Clear();
        if (size > 0xFFFF || framed.Alloc(static_cast<uint16_t>(size)) == nullptr) {
            // No room for the header: the frame is refused and stays with the caller.
            r = -3;
        } else {
            // CheckNetNo 1 numbers outgoing frames itself, one more per framed send. CheckNetNo 2
            // keeps the number m_get took from the last accepted request. Any other value copies
            // the Upak's own number.
            if (CheckNetNo == 1)
                NetNo = static_cast<uint8_t>(NetNo + 1);
            else if (CheckNetNo != 2)
                NetNo = static_cast<uint8_t>(u->NetNo());
            // Only 7 bits fit the header, so the counter goes from 127 to 0. Example: type 5 with
            // net number 3 gives (5<<7)|3 = 0x0283, stored as bytes 02 83.
            NetNo &= 0x7F;
            kxPutBe16(framed.data, static_cast<uint16_t>((u->Type() << 7) | NetNo));
            if (u->Data.size > 0)
                std::memcpy(framed.data + PEER_HDR_LEN, u->Data.data, u->Data.size);
            // The old block is freed and the framed copy takes its place, so the Upak still owns
            // exactly one block.
            Buf_release(&u->Data);
            u->Data = framed;
        }
    }

    if (r != 0) {
        // refused above
    } else if (u->IsBcast()) {
        r = Send_bcast(u);
    } else {
        switch (OutMode) {
        case OUT_LAST_SENDER:
            // The answer goes to the source that m_get recorded for the frame it last handed out.
            DstIp = LastSrcIp;
            DstPort = LastSrcPort;
            // The answer is out: the guard time ends now and the next waiting frame is served.
            if (GuardTimeout != 0 && guardRunning())
                GuardTimer.StartMs(1);
            // fall through
        case OUT_FIXED:
            // m_get's source check compares replies against SentToIp and SentToPort.
            SentToIp = DstIp;
            SentToPort = DstPort;
            // With no destination configured or learned yet, the frame is refused and the Upak
            // keeps its payload.
            if (DstIp == 0) {
                r = -1;
            } else {
                Srv_log("DBG: m_out IP:%s %u", Addr_port_to_text(DstIp, DstPort), u->Data.size);
                r = Prot_io().sendRouting(&u->Data, DstIp, DstPort);
            }
            break;
        case OUT_TRANSLATE:
            // Only the low 16 bits of the protocol address are translated. The result overwrites
            // DstIp and DstPort.
            if (TranslAddr(static_cast<uint16_t>(u->ProtAddr & 0xFFFF), &DstIp, &DstPort) < 0) {
                r = -1;
                break;
            }
            SentToIp = DstIp;
            SentToPort = DstPort;
            Srv_log("DBG: m_out pdst:%02lX IP:%s", static_cast<unsigned long>(u->ProtAddr),
                    Addr_port_to_text(DstIp, DstPort));
            r = DstIp == 0 ? -2 : Prot_io().sendRouting(&u->Data, DstIp, DstPort);
            break;
        case OUT_UPAK:
            SentToIp = u->DstIp;
            SentToPort = u->DstPort;
            Srv_log("DBG: m_out IP:%s %u", Addr_port_to_text(u->DstIp, u->DstPort), u->Data.size);
            r = DstIp == 0 ? -2 : Prot_io().sendRouting(&u->Data, u->DstIp, u->DstPort);
            break;
        default:
            Srv_log("ERR: kxsp: mout: invalid interface OutMode %d", OutMode);
            r = -2;
            break;
        }
    }
    // sendRouting and Send_bcast free the payload only when they succeed. Any non-zero r therefore
    // means the Upak still holds its payload, and that maps to the return value 0.
    if (r != 0)
        Srv_log("MSG: m_out rejected frame %d.", u->Data.size);
    return r == 0 ? 1 : 0;
}

int OldProtInterface::Send_bcast(Upak *u)
{
    // The IMC packet carries the 6-byte header and a copy of the payload. The caller's payload is
    // freed only once sendLocal succeeds.
    const uint32_t size = static_cast<uint32_t>(u->Data.size) + BCAST_HDR_LEN;
    Packet_C *p = new (std::nothrow) Packet_C(size, 8, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p == nullptr || p->IsEmpty() || p->Room() < static_cast<int32_t>(size)) {
        Srv_log("ERR: Send Bcast:Cannot allocate IMC packet!");
        if (p != nullptr)
            kxPacketFree(&p);
        return 2;
    }
    AppCnf_S &cnf = App().cnf;
    // The sequence number is raised before any send and wraps at 16 bits, so a send that fails
    // still uses up a number.
    cnf.bcastCounter = static_cast<uint16_t>(cnf.bcastCounter + 1);
    uint8_t *f = p->FrameStart();
    kxPutBe32(f, cnf.ownId);
    kxPutBe16(f + 4, cnf.bcastCounter);
    if (u->Data.size > 0)
        std::memcpy(f + BCAST_HDR_LEN, u->Data.data, u->Data.size);
    p->TakeAsIKnowWhatIDo_dataonly_udp(static_cast<int32_t>(size), 0);

    // On failure the transmitter has already released the packet and cleared the pointer.
    if (Imc_lp_tx().MakeImcFrame(SVC_BCAST_DATA, &p, 0, 0, nullptr) < 0) {
        Srv_log("ERR: Send Bcast:IMC frame creating problem.");
        if (p != nullptr)
            kxPacketFree(&p);
        return 2;
    }
    int r = 0;
    if (Prot_io().sendLocal(p, &Imc_lp_tx().dst) != 0) {
        Srv_log("ERR: Send Bcast:Cannot send data to rfc");
        r = 2;
    } else {
        Buf_release(&u->Data);
    }
    // sendLocal leaves the packet with the caller on both outcomes, so it is freed on both paths.
    kxPacketFree(&p);
    return r;
}

Upak *OldProtInterface::m_get()
{
    // Frames that fail a check are freed and popped, and the next one is tried. A frame that
    // passes stays at the front until the protocol calls MqPop.
    for (;;) {
        Upak *u = MQ.Front();
        if (u == nullptr)
            return nullptr;
        // In output mode 1 one request is served at a time. While the guard runs, the front frame
        // waits. Serving a frame restarts the guard and records its source for m_out's answer.
        // This happens before the checks below, so a frame they drop still starts the guard.
        if (OutMode == OUT_LAST_SENDER) {
            if (GuardTimeout != 0 && guardRunning()) {
                Srv_log("DBG: Guard timer delayed frame s:%d from %s.", u->Data.size,
                        Addr_port_to_text(u->SrcIp, u->SrcPort));
                return nullptr;
            }
            if (GuardTimeout != 0)
                GuardTimer.StartMs(GuardTimeout);
            LastSrcIp = u->SrcIp;
            LastSrcPort = u->SrcPort;
        } else if (OutMode > OUT_UPAK) {
            Srv_log("ERR: kxsp: mget: invalid interface OutMode %d", OutMode);
        }
        Srv_log("DBG: m_get NN:%d srcIP:%s", u->NetNo(), Addr_port_to_text(u->SrcIp, u->SrcPort));
        // Broadcasts pass without the net-number and source checks.
        if (!u->IsBcast()) {
            // In mode 1 a reply must carry the number that m_out last put in the header.
            if (CheckNetNo == 1 && u->NetNo() != NetNo) {
                Srv_log("WARN: NetNo:%d p.netNo:%d doesn't match.", NetNo, u->NetNo());
                Buf_release(&u->Data);
                MQ.Pop();
                continue;
            }
            // Only a reply from exactly the address and port last sent to is accepted.
            if (CheckSrcIp != 0 && (u->SrcIp != SentToIp || u->SrcPort != SentToPort)) {
                Srv_log("WARN: CheckSrcIp:   SendTo:%s", Addr_port_to_text(SentToIp, SentToPort));
                Srv_log("WARN: CheckSrcIp: RecvFrom:%s doesn't match. Frame %d discarted.",
                        Addr_port_to_text(u->SrcIp, u->SrcPort), u->Data.size);
                Buf_release(&u->Data);
                MQ.Pop();
                continue;
            }
            // The answering side takes the request's number, but only from a frame that
            // passed the source check: a dropped frame changes nothing.
            if (CheckNetNo == 2)
                NetNo = static_cast<uint8_t>(u->NetNo() & 0x7F);
        }
        return u;
    }
}

int OldProtInterface::RecvFromRouting(Upak *u, uint8_t source)
{
    Srv_log("DBG: RecvFromRouting:Got frame %d type:%d", u->Data.size, source);
    Srv_log("DBG: IPsrc:%s", Addr_port_to_text(u->SrcIp, u->SrcPort));
    Srv_log("DBG: IPdst:%s", Addr_port_to_text(u->DstIp, u->DstPort));
    // Example: header 0x0283 gives net number 3 and type 5, and the payload then starts two bytes
    // later. Without the frame format, type and net number are both 0.
    if (FrameFormat != 0) {
        // A frame too short to hold the header is no peer frame.
        if (u->Data.size < PEER_HDR_LEN) {
            Srv_log("WARN: RecvFromRouting: frame of %d bytes from %s has no header. Dropped.", u->Data.size,
                    Addr_port_to_text(u->SrcIp, u->SrcPort));
            Buf_release(&u->Data);
            return -1;
        }
        uint16_t h = kxGetBe16(u->Data.data);
        u->SetNetNo(h & 0x7F);
        u->SetType(static_cast<uint16_t>(h >> 7));
        u->Data.CutFront(PEER_HDR_LEN);
    } else {
        u->SetNetNo(0);
        u->SetType(0);
    }
    u->ProtAddr = 0;
    if (source == SRC_BCAST)
        u->SetBcast();
    // When the three-slot MQ refuses the record, the frame is freed here. In both cases the
    // caller's Upak no longer owns a payload afterwards.
    if (!MQ.Push(*u)) {
        Srv_log("ERR: MQ full. Drop frame S:%d", u->Data.size);
        Buf_release(&u->Data);
        return -1;
    }
    // The queued copy now owns the block. Clearing the caller's record keeps the block from being
    // freed twice.
    u->Data.Clear();
    m_inp();
    return 0;
}

int OldProtInterface::RecvFromService(Upak *u, uint16_t task)
{
    if (task == SVC_BCAST_DATA) {
        if (u->Data.size < BCAST_HDR_LEN) {
            Srv_log("WARN: RecvFromService: broadcast of %d bytes has no header. Dropped.", u->Data.size);
            Buf_release(&u->Data);
            return -1;
        }
        // The unit's own broadcast coming back.
        if (kxGetBe32(u->Data.data) == App().cnf.ownId) {
            Buf_release(&u->Data);
            return 0;
        }
        // With its header removed, the broadcast is queued like a routed frame and marked as a
        // broadcast.
        u->Data.CutFront(BCAST_HDR_LEN);
        return RecvFromRouting(u, SRC_BCAST);
    }

    int r = 0;
    // Flow-control frames are acted on only with handshake on and a serial channel. In every other
    // case the frame is freed and 0 is returned, whatever the task.
    if (App().cnf.line.handshake != 0 && isComChannel()) {
        if (task != SVC_FLOW_CTRL) {
            Srv_log("WARN: RecvFromService:Unknown service (type:%d) frame.", task);
            r = -3;
        } else if (u->Data.size != 2) {
            Srv_log("WARN: RecvFromService:Unknown format (size:%d) of CMD_KXSP_FLOW_CTRL frame.", u->Data.size);
            r = -1;
        } else {
            uint16_t cmd = kxGetBe16(u->Data.data);
            switch (cmd) {
            case FLOW_CTS_OFF:
                // CTS off sets RTS on port 0, and CTS on clears it.
                Prot_io().sccSetRts(0);
                Srv_log("TRACE: RecvFromService: CTS off");
                break;
            case FLOW_CTS_ON:
                Prot_io().sccClrRts(0);
                Srv_log("TRACE: RecvFromService: CTS on");
                break;
            case FLOW_QINFO:
                Srv_log("WARN: RecvFromService: service QINFO not implemented.");
                break;
            default:
                Srv_log("WARN: RecvFromService:Unknown format (cmd:%d) of CMD_KXSP_FLOW_CTRL frame.", cmd);
                r = -2;
                break;
            }
        }
    }
    // Every service frame that is not a broadcast is freed here, whatever r is.
    Buf_release(&u->Data);
    return r;
}

int OldProtInterface::RecvFromPort(SccRxEntry_S *e)
{
    Srv_log("DBG: ch_inp %u %lu", e->frame.size, static_cast<unsigned long>(e->status));
    // A break carries no data; it is only freed.
    if (e->status == SCC_RX_BREAK) {
        Buf_release(&e->frame);
        return 0;
    }
    if (!CHQ.Push(e->frame)) {
        Srv_log("ERR: 2 CHQ full. Drop frame S:%d", e->frame.size);
        Buf_release(&e->frame);
        return -1;
    }
    // ch_inp gets the queue's element. e->frame is cleared once the queue owns the block.
    e->frame.Clear();
    ch_inp(lastQueued(CHQ));
    return 0;
}

int OldProtInterface::IpReceive(DBuf *frame, TcpCon *con)
{
    if (con != nullptr)
        Srv_log("DBG: ch_inp (IpReceive) from %s", Addr_port_to_text(con->PeerIp, con->PeerPort));
    Srv_log("DBG: ch_inp InMode:%d", InMode);
    // Input mode 1 gives the frame straight to the protocol's ch_in and bypasses the CHQ.
    if (InMode == 1)
        return ch_in(frame, con);
    if (!CHQ.Push(*frame)) {
        Srv_log("ERR: 1 CHQ full. Drop frame S:%d", frame->size);
        Buf_release(frame);
        return -1;
    }
    frame->Clear();
    ch_inp(lastQueued(CHQ));
    return 0;
}

int OldProtInterface::ch_out(DBuf *frame)
{
    Srv_log("DBG: ch_out(DBuf) S:%d", frame->size);
    const EthCnf_S &eth = App().cnf.eth;
    Upak u;
    Upak_clear(&u);
    u.Data = *frame;
    frame->Clear();
    // A configured partner port takes precedence. Otherwise the frame goes to the last peer the
    // engine received from. The caller's DBuf is cleared because the local Upak now holds the
    // block.
    if (eth.partnerPort != 0) {
        u.DstIp = eth.partnerIp;
        u.DstPort = eth.partnerPort;
    } else {
        u.DstIp = LastRcvIp;
        u.DstPort = LastRcvPort;
    }
    u.SrcIp = LocIp;
    u.SrcPort = LocPort;
    return ch_out(&u);
}

namespace {

// Serial port 0 takes a non-empty frame whatever the outcome; an empty one is only freed.
int toSerial(DBuf *frame)
{
    if (frame->size == 0) {
        Buf_release(frame);
        return 0;
    }
    // sccTx takes the frame whatever it returns; clearing the handle prevents a second release.
    int r = Prot_io().sccTx(0, frame);
    frame->Clear();
    return r;
}

} // namespace

int OldProtInterface::ch_out(Upak *u)
{
    Srv_log("DBG: ch_out(Upak) S:%d", u->Data.size);
    // A serial channel writes to port 0; an Ethernet channel sends through the IP engine using the
    // Upak's addresses.
    int r = isComChannel() ? toSerial(&u->Data) : IpSend(u);
    if (r != 0)
        Srv_log("MSG: ch_out problem %d.", r);
    return r == 0 ? 1 : 0;
}

int OldProtInterface::ch_out(DBuf *frame, TcpCon *con)
{
    Srv_log("DBG: ch_out P:%p", static_cast<void *>(con));
    int r = isComChannel() ? toSerial(frame) : IpSend(frame, con);
    if (r != 0)
        Srv_log("MSG: ch_out TCP mod problem %d.", r);
    return r == 0 ? 1 : 0;
}

} // namespace kxsp
