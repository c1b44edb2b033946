/* Ping over a WAN interface. */
#ifndef VGUTILS_PING_H
#define VGUTILS_PING_H
#endif
