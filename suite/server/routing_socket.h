// The IP-routing socket: the UDP socket on the channel's own port over which frames travel
// to and from the peer servers on remote units.
#pragma once

int Setup_sock_ux();        // 0 or the failing step's result
int Cleanup_sock_ux();      // 0
