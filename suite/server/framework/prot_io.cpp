/*
 * Binds the routing's send table to the real socket and serial-port calls. Prot_io hands every
 * caller the one shared table, and Prot_io_reset copies the real entries back over any fakes a
 * test put in.
 */
#include "prot_io.h"

#include "kx_scc.h"
#include "routing_socket.h"
#include "svc_socket.h"

namespace {

int sccTx(uint32_t port, DBuf *frame) { return kxSccTx(port, frame); }
int sccSetRts(uint32_t port) { return kxSccSetRts(port); }
int sccClrRts(uint32_t port) { return kxSccClrRts(port); }
int sccSendBreak(uint32_t port, uint16_t chars) { return kxSccSendBreak(port, chars); }
int sendRouting(DBuf *frame, uint32_t ip, uint16_t port) { return Send_routing(frame, ip, port); }
int sendLocal(Packet_C *packet, const sSAin *dst) { return Send_local(packet, dst); }

const ProtIo_S kRealIo = {sendRouting, sendLocal, sccTx, sccSetRts, sccClrRts, sccSendBreak};

// This is a writable copy of kRealIo, so single entries can be swapped without touching the real
// table.
ProtIo_S g_io = kRealIo;

} // namespace

ProtIo_S &Prot_io() { return g_io; }

void Prot_io_reset() { g_io = kRealIo; }
