/*
 * Runs the local service socket. Set-up binds a UDP socket to the loopback address and the
 * configured service port and registers Local_input with the event loop; cleanup unregisters and
 * closes it. Each readable event receives one datagram into a fresh packet, checks it first as a
 * data frame and then as an IMC frame, and dispatch routes it by task code to the current protocol
 * object, to the command service, or only to a log line. Command replies are built by Send_reply
 * and go back through Send_local on this same socket, using the command table stored at set-up.
 */
#include "svc_socket.h"

#include "app_state.h"
#include "imc_channels.h"
#include "kx_cmd.h"
#include "kx_imc.h"
#include "kx_loop.h"
#include "kx_monitor.h"
#include "prot_base.h"
#include "setup_hook.h"
#include "srv_log.h"
#include "upak.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The command table that command requests run through (the server core hands it over).
const CmdRow_S *g_commands = nullptr;

Socket_C g_svcSock;

// The data tasks hand the protocol a routed frame holding a copy of the payload; the
// protocol owns the copy from then on. False when the pool has no block for it (the task
// is dropped then).
bool copyPayload(const uint8_t *payload, int32_t len, const sSAin &from, Upak *u)
{
    // Cleared first, so an empty payload (len 0 or below) still reaches the protocol with the
    // sender's address set and nothing else.
    kxsp::Upak_clear(u);
    u->SrcIp = sSAin_addr(from);
    u->SrcPort = sSAin_port(from);
    if (len <= 0)
        return true;
    // When no block can be had, the task is dropped and the caller skips the protocol call.
    if (u->Data.Alloc(static_cast<uint16_t>(len)) == nullptr) {
        Srv_log("ERR: Service:Local input:No buffer for a task of %d bytes. Dropped.", len);
        return false;
    }
    std::memcpy(u->Data.data, payload, static_cast<size_t>(len));
    return true;
}

kxsp::Prot_Base_C *protocol() { return kxCtx().curProt; }

void dispatch(const ImcHeader_S &hdr, Packet_C *p, uint16_t blockLen, const sSAin &from)
{
    int32_t frameLen = p->FrameLen();
    // The payload length is the frame length minus the IMC block: a 40-byte frame with a 12-byte
    // block leaves 28 payload bytes, starting at UserData() + 12.
    int32_t len = frameLen - blockLen;
    // The payload follows the block of a type-1 frame.
    const uint8_t *payload = p->UserData() + blockLen;
    uint16_t code = hdr.code;
    kxsp::Prot_Base_C *prot = protocol();
    Upak u;

    switch (code) {
    case KX_IMC_SVC_FT_DATA:
    case KX_IMC_SVC_BR_DATA:
        if (App_verb() > 3)
            Srv_log(code == KX_IMC_SVC_FT_DATA ? "DBG: Received FT data (t:%d is:%d us:%d)"
                                               : "DBG: Received BR data (t:%d is:%d us:%d)",
                    code, frameLen, len);
        // With no current protocol object, data tasks are dropped without a log line.
        if (prot == nullptr || !copyPayload(payload, len, from, &u))
            break;
        // The second argument gives the protocol the data kind: 3 for FT data, 2 for BR data.
        prot->RecvFromRouting(&u, code == KX_IMC_SVC_FT_DATA ? 3 : 2);
        break;
    case KX_IMC_SVC_FT_EOF:
        if (App_verb() > 3)
            Srv_log("DBG: Received FT EndOfFrame (%d)", code);
        break;
    case KX_IMC_SVC_BREAK: {
        // The break length is the payload's first u16; a shorter payload carries none.
        if (len < 2) {
            if (App_verb() != 0)
                Srv_log("WARN: Service:Local input:BREAK task without length (%d bytes). Dropped.", len);
            break;
        }
        // kxGetBe16 reads only the first two payload bytes; any bytes after them are not used.
        uint16_t chars = kxGetBe16(payload);
        if (App_verb() > 3)
            Srv_log("DBG: Received BREAK (l:%hu)", chars);
        if (prot != nullptr)
            prot->SendBreakToPort(chars);
        break;
    }
    case KX_IMC_SVC_BCAST_DATA:
    case KX_IMC_SVC_FLOW_CTRL:
        if (App_verb() > 3) {
            if (code == KX_IMC_SVC_BCAST_DATA)
                Srv_log("DBG: Received \"Broadcast data\" from kxlp (udata size: %d)", len);
            else
                Srv_log("DBG: Received FLOW_CTRL (t:%d is:%d us:%d)", code, frameLen, len);
        }
        if (prot == nullptr || !copyPayload(payload, len, from, &u))
            break;
        prot->RecvFromService(&u, code);
        break;
    case KX_IMC_SVC_RECEIVED1:
    case KX_IMC_SVC_RECEIVED2:
    case KX_IMC_SVC_RECEIVED3:
        if (App_verb() > 3)
            Srv_log("DBG: Service received (%d)", code);
        break;
    case KX_IMC_SVC_IGNORED:
        break;
    case KX_IMC_SVC_KXCMD:
        // The command service gets the whole packet, the block length, the header's id and
        // Send_reply, so its answer goes back to this sender over this socket; the payload length
        // is narrowed to int16_t.
        if (Process_cmd_packet(p, blockLen, static_cast<int16_t>(len), &from, hdr.id, g_commands,
                               Send_reply, nullptr) != 0)
            Srv_log("ERR: Service:Local input:Problem while processing kxcmd command");
        break;
    default:
        // Unknown codes are logged only when the application verbosity is not 0.
        if (App_verb() != 0)
            Srv_log("WARN: Service:Local input:Unknown or not supported task: 0x%04X", code);
        break;
    }
}

void monitor(const char *label, uint32_t ip, uint16_t port, const Packet_C *p)
{
    const MonSet_S *mon = &App().verb.mon[MON_SVC];
    if (!Mon_is_on(mon))
        return;
    int32_t n = p->UserDataLen();
    // A negative user-data length is reported as 0, so the u16 cast cannot wrap to a large value.
    Mon_header_ip(ip, port, label, static_cast<uint16_t>(n < 0 ? 0 : n), 1, mon);
    Mon_dump_packet(p, mon);
}

int openServiceSocket()
{
    AppState_S &app = App();
    if (App_verb() > 4)
        Srv_log("TRACE: SocletLocal port:%d", app.cnf.svcPort);
    int r = g_svcSock.SetAddr(0x7F000001, app.cnf.svcPort, SOCK_DGRAM, 0);
    if (r != 0)
        return r;
    r = g_svcSock.Socket();
    if (r != 0)
        return r;
    r = g_svcSock.Bind();
    if (r != 0)
        return r;
    // Local_input runs when the descriptor is readable; a failed registration is reported as -1.
    if (kxFdRegister(g_svcSock.fd, Local_input, nullptr, KX_FD_READ) != 0)
        return -1;
    return 0;
}

} // namespace

Socket_C &Svc_socket() { return g_svcSock; }

int Setup_sock_local(const CmdRow_S *commands)
{
    // A non-zero hook answer ends the step before anything is stored or opened.
    if (int r = Setup_hook_run(STEP_SOCK_LOCAL, false))
        return r;
    // Stored before the socket opens, so the very first command request already finds the table.
    g_commands = commands;
    g_svcSock.Init(AF_INET, 1);
    return openServiceSocket();
}

int Cleanup_sock_local()
{
    Setup_hook_run(STEP_SOCK_LOCAL, true);
    // A socket that was never opened (fd -1) is skipped, so cleanup may follow any failed set-up.
    // Unregistering comes before closing, so the loop never watches a closed descriptor.
    if (g_svcSock.fd >= 0) {
        kxFdUnregister(g_svcSock.fd, KX_FD_ALL);
        g_svcSock.Close();
    }
    return 0;
}

int Local_input(void *)
{
    const bool trace = App_verb() > 4;
    if (trace)
        Srv_log("TRACE: Service:Local input");
    // An allocation failure is treated as fatal: it is counted, logged and kxStopFlag is set, yet
    // the handler still returns 0.
    Packet_C *p = new (std::nothrow) Packet_C(SVC_RX_ROOM, SVC_RX_PREHEADER, DTYPE_DATA_ONLY, FTYPE_NONE);
    if (p == nullptr || p->IsEmpty()) {
        if (p != nullptr)
            kxPacketFree(&p);
        App().verb.failedAllocs++;
        Srv_log("ERR: LOC input (service) - Cannot allocate packet");
        kxStopFlag = 1;
        return 0;
    }

    sSAin from;
    std::memset(&from, 0, sizeof from);
    socklen_t fromLen = sizeof from;
    int n = g_svcSock.RecvFromData(*p, &from, &fromLen);
    if (n < 0) {
        // EAGAIN means nothing was waiting and is not logged; any other receive error sets
        // kxStopFlag.
        if (errno != EAGAIN) {
            Srv_log("ERR: LOC input (service) reading");
            kxStopFlag = 1;
        }
        kxPacketFree(&p);
        return 0;
    }
    if (trace)
        Srv_log("TRACE: Service:Local input:Received packet: %i", n);
    // Only a frame that analyses as FTYPE_DATA goes on; anything else is freed with a warning.
    if (p->AnalyseAs(n, 0) != FTYPE_DATA) {
        if (App_verb() != 0)
            Srv_log("WARN: Service:Local input:Wrong frame was received");
        kxPacketFree(&p);
        return 0;
    }
    if (trace)
        Srv_log("TRACE: Service:Local input:Packet analysed");
    uint32_t ip = sSAin_addr(from);
    uint16_t port = sSAin_port(from);
    monitor("svc-rx", ip, port, p);

    ImcHeader_S hdr;
    std::memset(&hdr, 0, sizeof hdr);
    uint16_t blockLen = 0;
    // Take gets the packet by address and may leave it null, hence the check before freeing on
    // failure.
    int r = Imc_receiver().Take(&p, &hdr, &blockLen);
    if (r != 0) {
        if (App_verb() != 0)
            Srv_log("WARN: Service:Local input:Received packet does not conform to IMC format (%d)", r);
        if (p != nullptr)
            kxPacketFree(&p);
        return 0;
    }
    if (trace)
        Srv_log("TRACE: Service:Local input:Packet is correct Imc");
    dispatch(hdr, p, blockLen, from);
    // The protocol only ever gets a copy of the payload, so the packet is freed here for every
    // task code.
    kxPacketFree(&p);
    return 0;
}

int Send_local(Packet_C *packet, const sSAin *to)
{
    monitor("svc-tx", sSAin_addr(*to), sSAin_port(*to), packet);
    // A negative send result becomes 1; any other result becomes 0.
    return g_svcSock.SendToData(*packet, to) < 0 ? 1 : 0;
}

// The same send, with the extra argument ignored, for callers that pass one.
int Send_local(Packet_C *packet, const sSAin *to, void *) { return Send_local(packet, to); }

int Send_reply(const void *requester, uint16_t requestId, uint16_t service, uint8_t value, const char *text,
               void *)
{
    const bool trace = App_verb() > 4;
    if (trace)
        Srv_log("TRACE: Service:Send reply");
    Packet_C *p = new (std::nothrow) Packet_C();
    if (p == nullptr) {
        App().verb.failedAllocs++;
        Srv_log("ERR: Service:Send reply:Reply IMC packet cannot be allocated!");
        return -1;
    }
    // KX_IMC_SVC_REPLY carries the value only; other services carry the value and the text, and a
    // null text is sent as an empty string.
    int r = service == KX_IMC_SVC_REPLY
                ? p->SetupCode(value, KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_DATA)
                : p->SetupCodeText(value, text ? text : "", KX_IMC_HEADER_LEN, DTYPE_DATA_ONLY, FTYPE_DATA);
    if (r != 0) {
        Srv_log("ERR: Service:Send reply:Cannot create reply packet");
        kxPacketFree(&p);
        return -1;
    }
    if (trace)
        Srv_log("TRACE: Service:Send reply:Make IMC reply");
    // The transmitter frees the packet itself when it cannot make the frame.
    if (Imc_reply_tx().MakeImcFrame(service, &p, 0, 0, &requestId) < 0) {
        Srv_log("ERR: Service:Send reply:Cannot create IMC reply");
        // MakeImcFrame may already have freed and nulled the packet, so it is freed here only when
        // still set.
        if (p != nullptr)
            kxPacketFree(&p);
        return -1;
    }
    sSAin to;
    // The requester is copied as one whole sSAin, so it must point to at least that many bytes.
    std::memcpy(&to, requester, sizeof to);
    if (Send_local(p, &to) != 0) {
        Srv_log("ERR: Service:Send reply:Cannot send: %s", std::strerror(errno));
        // Both this failure path and the success path below free the packet, so the caller never
        // keeps it.
        kxPacketFree(&p);
        return -1;
    }
    if (trace)
        Srv_log("TRACE: Service:Send reply: %i", p->FrameLen());
    kxPacketFree(&p);
    return 0;
}
