// TUN device: a point-to-point IP tunnel interface of the Linux TUN driver. The interface is
// attached with TUNSETIFF, addressed and brought up with "/usr/bin/ip" (through the path seam
// and the process runner, no shell), and then carries whole IP packets (no packet info head).
//
// Log lines: "KX_TUN_ERROR:" always, "KX_TUN_DBG:" from TUN verbosity 4, "KX_TUN_TRACE:" at 5.
#pragma once
#include "kx_socket.h"

#include <cstddef>
#include <cstdint>

struct Tun_C : IoBase_C {
    char devPath[256];     // TUN control device, e.g. "/dev/net/tun"
    char ifName[16];       // interface name given to the driver
    char peerText[16];     // peer address as dotted text
    uint32_t peerAddr;     // host order
    uint16_t prefix;       // prefix length given with the peer address
    uint16_t mtu;          // interface MTU (1500 by default)
    uint8_t scopeGlobal;   // 1 "global", 0 "host"

    int Init(const char *dev, const char *name, uint8_t nb);
    int SetAddr(uint32_t local, uint32_t peer, uint16_t prefixLen, uint16_t mtuBytes, uint8_t global);
    int Create();
    int Destroy();
    int Up();
    int Down();
    int ReadData(void *buf, size_t size);
    int WriteData(const void *buf, size_t size);

private:
    int RunCommand(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
