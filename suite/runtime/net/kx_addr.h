// Address texts for log lines. Both functions write into one static buffer that each call
// overwrites: two calls in one log statement print the same (second) text.
#pragma once
#include <cstdint>

// "%hu.%hu.%hu.%hu" of addr; 127.255.255.255 gives "eth-bcast"; any other 127.x.y.z stands
// for a device known by its MAC address: the maker's prefix and x:y:z, lower-case.
const char *Addr_to_text(uint32_t addr);
// "%hu.%hu.%hu.%hu.%d" of addr and port.
const char *Addr_port_to_text(uint32_t addr, uint16_t port);
