/* Ping over a WAN interface.
 *
 * Each call sends one ICMP echo request out of the named interface, whatever the routing
 * table says, and waits for the matching reply (same identifier and sequence number).
 *
 * rawping/__rawping: with a gateway on an Ethernet-like interface and a target outside
 * the interface's own network, a whole Ethernet frame goes to the next hop's hardware
 * address on a packet socket (the address comes from the kernel's ARP table; one IP-level
 * echo to the next hop primes it when missing). Otherwise, and on point-to-point or
 * no-ARP interfaces, an IP-level echo goes out on a raw IP socket bound to the interface.
 * icmpping: a plain ICMP echo on a raw ICMP socket bound to the interface.
 *
 * The time-out is clamped to 500 .. 10000 ms; an unanswered echo costs the clamped
 * time-out plus 300 ms. The frame size of __rawping is kept within 48 .. 1450 bytes.
 * All return 0 when the matching reply arrived and -1 otherwise. */
#ifndef VGUTILS_PING_H
#define VGUTILS_PING_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PING_TIMEOUT_MIN_MS 500
#define PING_TIMEOUT_MAX_MS 10000
#define PING_FRAME_MIN 48
#define PING_FRAME_MAX 1450

/* ifname and target are required; gateway, source and netmask may be NULL (source and
 * netmask only together, for an interface without an address of its own). When elapsed
 * is not NULL it receives the time between request and reply (meaningful on 0). */
int __rawping(const char *ifname, const char *target, const char *gateway, const char *source,
              const char *netmask, int timeout_ms, int size, struct timespec *elapsed);

/* __rawping without source, netmask and elapsed time, with the smallest frame. */
int rawping(const char *ifname, const char *target, const char *gateway, int timeout_ms);

/* Plain ICMP echo of 64 bytes through the interface. */
int icmpping(const char *ifname, const char *target, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
