// Traffic monitor: a readable trace of the frames a process sends and receives. Each frame
// gets a header line (time stamp, direction text, peer, length) and a hex and/or character
// dump of a window of its bytes. All output goes to the log stream.
#pragma once
#include "kx_dbuf.h"

#include <cstdint>
#include <sys/time.h>

// Settings of one monitor point (the serial ports, the service socket, the routing socket).
struct MonSet_S {
    uint8_t mode;           // 'h' hex, 'a' characters, 'b' both (characters first), '-' or 0 off
    int32_t length;         // window size: most bytes dumped per frame
    int32_t start;          // window start: first byte of the frame that is dumped
    int32_t descriptor;     // output descriptor of the serial idle set-up text
};

void Mon_init(MonSet_S *mon);
// -3 negative length, -2 negative start, -1 unknown mode, 0 good.
int Mon_check(const MonSet_S *mon);
bool Mon_is_on(const MonSet_S *mon);
// Writes the bytes unchanged to the log stream (the descriptor is not used); 0.
int Mon_write(int descriptor, const void *data, uint32_t length);

// Header line: "<date> <time>.<us|ms> <text> <name> n:<n> l:<length>\n" ("n:" only when
// n >= 0); precise selects microseconds, else milliseconds.
void Mon_header(const char *name, const char *text, uint16_t length, int32_t n, int32_t precise,
                const MonSet_S *mon);
void Mon_header(const char *name, const char *text, uint16_t length, int32_t precise,
                const MonSet_S *mon);
// The same with the peer "a.b.c.d:port" (address in host order).
void Mon_header_ip(uint32_t ip, uint16_t port, const char *text, uint16_t length, int32_t n,
                   int32_t precise, const MonSet_S *mon);
void Mon_header_ip(uint32_t ip, uint16_t port, const char *text, uint16_t length, int32_t precise,
                   const MonSet_S *mon);

// Dumps the settings' window of the monitored data, which starts at offset in the frame's
// buffer and has count bytes (0: up to the end of the buffer). Never reads past the buffer.
void Mon_dump(const DBuf *frame, const MonSet_S *mon, uint32_t offset, int32_t count);

// Mon_dump of the user data of a frame buffer (offset: preheader and user-data offset;
// count: user-data length). Nothing when the packet holds no user data.
struct Packet_C;
void Mon_dump_packet(const Packet_C *packet, const MonSet_S *mon);

void Mon_break_rx(int breaks, const MonSet_S *mon);
void Mon_break_tx(uint16_t chars, uint32_t ms, const MonSet_S *mon);

// Wall clock of the header time stamps (tests fix it); null goes back to gettimeofday.
void Mon_set_clock(void (*now)(struct timeval *tv));
