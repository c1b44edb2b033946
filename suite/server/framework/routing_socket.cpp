/*
 * Owns the channel's one routing socket. It is a plain UDP socket on the configured routing port,
 * or a transparent-proxy socket on proxy channels. Setup_sock_ux opens it and registers
 * Recv_routing for reading. Recv_routing takes one datagram per call and hands it to the current
 * protocol object's RecvFromRouting, or frees it when no object exists. Send_routing frees the
 * frame only after a successful send, and Cleanup_sock_ux unregisters and closes the socket.
 */
#include "routing_socket.h"

#include "app_state.h"
#include "kx_loop.h"
#include "kx_monitor.h"
#include "prot_base.h"
#include "setup_hook.h"
#include "srv_log.h"
#include "upak.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

TproxySock g_sock;

// Channels numbered from APP_TCPPROXY upward use the transparent-proxy socket.
bool isProxyChannel() { return App().cnf.appNo >= APP_TCPPROXY; }

const MonSet_S *iprMonitor()
{
    // This is null while the IPR monitor is off, so monitor() then costs only this check.
    const MonSet_S *mon = &App().verb.mon[MON_IPR];
    return Mon_is_on(mon) ? mon : nullptr;
}

void monitor(const char *label, uint32_t ip, uint16_t port, const DBuf &frame)
{
    if (const MonSet_S *mon = iprMonitor()) {
        Mon_header_ip(ip, port, label, frame.size, 1, mon);
        Mon_dump(&frame, mon, 0, 0);
    }
}

int openRoutingSocket()
{
    AppState_S &app = App();
    if (!isProxyChannel()) {
        // Each step runs only if the one before it succeeded, and the first failing code is
        // returned.
        int r = g_sock.SetAddr(0, app.cnf.lan.routingPort, SOCK_DGRAM, 0);
        if (r == 0)
            r = g_sock.Socket();
        if (r == 0)
            r = g_sock.Bind();
        if (r == 0)
            r = g_sock.SetMtuDiscoverOff();
        if (r != 0)
            return r;
    } else if (SetupTSock(&g_sock, app.cnf.lan.addr, app.cnf.lan.routingPort, SOCK_DGRAM) != 0) {
        return -1;
    }
    // From here on, Recv_routing runs whenever the socket is readable.
    if (kxFdRegister(g_sock.fd, Recv_routing, nullptr, KX_FD_READ) != 0)
        return -1;
    return 0;
}

// Hands a received frame to the protocol object, which owns its payload from then on.
void deliver(Upak *u)
{
    monitor("ipr-rx", u->SrcIp, u->SrcPort, u->Data);
    if (kxsp::Prot_Base_C *prot = kxCtx().curProt) {
        prot->RecvFromRouting(u, kxsp::SRC_ROUTING);
    } else {
        Buf_release(&u->Data);
    }
}

int recvProxy()
{
    Upak u;
    kxsp::Upak_clear(&u);
    int n = TproxySock_Recv(&g_sock, &u);
    if (n < 0)
        return n;
    // Nothing was there: nothing to hand over.
    if (n == 0 && u.Data.data == nullptr)
        return 0;
    deliver(&u);
    return 0;
}

} // namespace

TproxySock &Routing_socket() { return g_sock; }

int Setup_sock_ux()
{
    // A non-zero result from the set-up hook stops set-up before the socket is opened.
    if (int r = Setup_hook_run(STEP_SOCK_UX, false))
        return r;
    g_sock.Init(AF_INET, 1);
    g_sock.foreignAddress = 0;
    g_sock.foreignPort = 0;
    return openRoutingSocket();
}

int Cleanup_sock_ux()
{
    Setup_hook_run(STEP_SOCK_UX, true);
    if (g_sock.fd >= 0) {
        kxFdUnregister(g_sock.fd, KX_FD_ALL);
        g_sock.Close();
        if (isProxyChannel())
            TproxySock_Release(&g_sock);
    }
    return 0;
}

int Recv_routing(void *)
{
    if (isProxyChannel())
        return recvProxy();

    // Peeking with MSG_TRUNC returns the datagram's full length without taking it, so the buffer
    // can be sized exactly.
    int size = g_sock.RecvNoData(MSG_PEEK | MSG_TRUNC);
    if (size < 0) {
        if (errno == EAGAIN)
            return 0;
        Srv_log("ERR: Socket receive problem.");
        return -1;
    }
    Srv_log("DBG: Estimated frame size:%d", size);
    // An oversized datagram is read and thrown away, so it no longer keeps the socket readable.
    if (size > ROUTING_MAX_FRAME) {
        Srv_log("ERR: UDP Socket: frame %d too long. Allowed max:%d", size, ROUTING_MAX_FRAME);
        g_sock.RecvNoData(MSG_TRUNC);
        return -1;
    }
    DBuf b;
    b.Clear();
    if (size > 0 && b.Alloc(static_cast<uint16_t>(size)) == nullptr) {
        // The pool has reported itself; the datagram cannot be taken, so it goes, or the
        // socket would stay readable and the loop would spin on it.
        g_sock.RecvNoData(MSG_TRUNC);
        return -1;
    }
    sSAin from;
    std::memset(&from, 0, sizeof from);
    socklen_t fromLen = sizeof from;
    // An empty datagram is taken with a scratch byte: it has no payload but a sender.
    uint8_t scratch = 0;
    int n = size > 0 ? g_sock.RecvFromData(b.data, b.size, &from, &fromLen)
                     : g_sock.RecvFromData(&scratch, 1, &from, &fromLen);
    if (n < 0) {
        int e = errno;
        b.Free();
        if (e == EAGAIN)
            return 0;
        Srv_log("ERR: UX socket receive problem.");
        return -1;
    }
    // The scratch byte is not payload, so an empty datagram counts as 0 bytes.
    if (size == 0)
        n = 0;
    // An empty datagram still reaches the protocol, with its sender but no payload. A read shorter
    // than the peek shrinks the buffer to what arrived.
    if (n == 0) {
        Buf_release(&b);
    } else if (n < size) {
        b.Resize(static_cast<uint16_t>(n));
    }

    Upak u;
    kxsp::Upak_clear(&u);
    u.SrcIp = sSAin_addr(from);
    u.SrcPort = sSAin_port(from);
    u.Data = b;
    deliver(&u);
    return 0;
}

int Send_routing(DBuf *frame, uint32_t ip, uint16_t port)
{
    int r;
    // On either path a failed send returns -1 and leaves the frame with the caller; only success
    // releases it.
    if (!isProxyChannel()) {
        sSAin to;
        Init_sSAin(&to, ip, port, "Send_routing");
        monitor("ipr-tx", ip, port, *frame);
        r = g_sock.SendToData(frame->data, frame->size, &to) < 0 ? -1 : 0;
    } else {
        const AppState_S &app = App();
        Upak u;
        kxsp::Upak_clear(&u);
        u.SrcIp = app.cnf.lan.addr;
        u.SrcPort = app.cnf.lan.routingPort;
        u.DstIp = ip;
        u.DstPort = port;
        u.Data = *frame;
        monitor("ipr-tx", ip, port, *frame);
        r = Send_prot_data_TP(&g_sock, &u) < 0 ? -1 : 0;
    }
    if (r != 0)
        return -1;
    Buf_release(frame);
    return 0;
}

int Send_routing_p32(DBuf *frame, uint32_t ip, uint32_t port)
{
    // Only the low 16 bits of the port are used: 0x10050 becomes port 0x0050.
    return Send_routing(frame, ip, static_cast<uint16_t>(port & 0xFFFF));
}
