// What the frame routing sends through: the IP-routing socket, the local service socket and
// serial port 0. The routing code calls these through one table so that tests can put fakes
// in their place; the table starts with (and Prot_io_reset restores) the real operations.
#pragma once
#include "kx_dbuf.h"
#include "kx_packet.h"
#include "kx_socket.h"

#include <cstdint>

struct ProtIo_S {
    // Send_routing: 0 sent (the frame's buffer released), -1 (the buffer stays with the caller).
    int (*sendRouting)(DBuf *frame, uint32_t ip, uint16_t port);
    // Send_local: 0 sent, non-zero failed; the packet stays with the caller either way.
    int (*sendLocal)(Packet_C *packet, const sSAin *dst);
    // kxSccTx: always takes the frame.
    int (*sccTx)(uint32_t port, DBuf *frame);
    int (*sccSetRts)(uint32_t port);
    int (*sccClrRts)(uint32_t port);
    int (*sccSendBreak)(uint32_t port, uint16_t chars);
};

ProtIo_S &Prot_io();
void Prot_io_reset();
