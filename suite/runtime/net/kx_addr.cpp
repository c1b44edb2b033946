// Address texts for log lines, written into one static buffer.
#include "kx_addr.h"

#include "kx_cnf_types.h"

#include <cstdio>
#include <cstring>

namespace {
char g_addrText[44];

unsigned short byteOf(uint32_t a, int shift) { return static_cast<unsigned short>((a >> shift) & 0xFF); }
} // namespace

const char *Addr_to_text(uint32_t addr)
{
    if ((addr >> 24) != 127) {
        snprintf(g_addrText, sizeof g_addrText, "%hu.%hu.%hu.%hu", byteOf(addr, 24), byteOf(addr, 16),
                 byteOf(addr, 8), byteOf(addr, 0));
    } else if (addr == 0x7FFFFFFFu) {
        snprintf(g_addrText, sizeof g_addrText, "%s", "eth-bcast");
    } else {
        // 127.x.y.z names a device by the tail x:y:z of its MAC address.
        MacRec_S mac;
        Mac_from_u24(&mac, addr & 0xFFFFFFu);
        snprintf(g_addrText, sizeof g_addrText, "%s", mac.text);
    }
    return g_addrText;
}

const char *Addr_port_to_text(uint32_t addr, uint16_t port)
{
    snprintf(g_addrText, sizeof g_addrText, "%hu.%hu.%hu.%hu.%d", byteOf(addr, 24), byteOf(addr, 16),
             byteOf(addr, 8), byteOf(addr, 0), static_cast<int>(port));
    return g_addrText;
}
