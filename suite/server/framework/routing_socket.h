// The IP-routing socket: the UDP socket on the channel's own port over which frames travel
// to and from the peer servers on remote units.
#pragma once
#include "kx_dbuf.h"
#include "kx_socket.h"

#include <cstdint>

// Largest datagram accepted.
constexpr int ROUTING_MAX_FRAME = 8192;

int Setup_sock_ux();        // 0 or the failing step's result
int Cleanup_sock_ux();      // 0

// Event-loop handler: one datagram to the current protocol object. 0, or -1 after a
// receive error or a dropped datagram.
int Recv_routing(void *unused);

// Sends the frame's bytes to ip:port (host order). 0: sent, and the frame's buffer has been
// released; -1: not sent, the buffer stays with the caller.
int Send_routing(DBuf *frame, uint32_t ip, uint16_t port);
// The same with the port as a 32-bit value (its low 16 bits are used).
int Send_routing_p32(DBuf *frame, uint32_t ip, uint32_t port);

// The socket record (descriptor -1 while closed).
TproxySock &Routing_socket();
