// Network interface operations through the interface ioctls, each on a throw-away AF_INET
// datagram socket. Names are cut to the system's 16-byte name field.
#pragma once

#include <cstdint>
#include <sys/socket.h>

int if_exists(const char *name);                          // 1, 0, or -1 without socket
int if_index(const char *name);                           // interface index, 0 when none
int if_state(const char *name);                           // 2 up and running, else 0; -1 no name
int if_set_state(const char *name, int state);            // 2: up and running, else down
int if_get_address(const char *name, struct sockaddr *address);
int if_get_netmask(const char *name, struct sockaddr *netmask);
int if_set_address(const char *name, const struct sockaddr *address);
int if_set_netmask(const char *name, const struct sockaddr *netmask);
int if_set_mtu(const char *name, uint16_t mtu);
int if_configure(const char *name, const struct sockaddr *address, const struct sockaddr *netmask);
int if_deconfigure(const char *name);
int if_rename(const char *old_name, const char *new_name);
int if_has_carrier(const char *name);                     // 1 or 0
int if_is_bridged(const char *name);                      // 1 bridge or bridge port, else 0
