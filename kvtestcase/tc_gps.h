// GNSS receiver test: the Telnet client record, the sentence buffer and the pieces that
// tests and fuzz targets drive directly.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <termios.h>

// Telnet receive states.
enum GpsTelnetState { TS_DATA = 0, TS_IAC, TS_OPT, TS_SUB, TS_SUB_IAC };

// The Telnet client's connection record.
struct GpsTelnet {
    int sock;
    unsigned char rxbuf[128];
    int rxlen;
    int state;            // GpsTelnetState
    unsigned char wish;   // WILL, WONT, DO or DONT of the command being read
    int mode;             // 0 not yet set, 1 character mode, 2 line mode
    int flags;            // bit 0 remote echo, bit 1 suppress-go-ahead
    volatile sig_atomic_t interrupted;
    unsigned char reply[128];
    int replylen;
    struct termios saved; // terminal settings at start
    struct termios raw;
    int haveTerminal;     // saved/raw hold the terminal's settings
};

enum { GPS_FLAG_ECHO = 1, GPS_FLAG_SGA = 2 };
enum { GPS_MSG_SIZE = 5120 };

extern "C" {
extern struct GpsTelnet G;
extern char gpsMsgBuffer[GPS_MSG_SIZE];
extern int gpsMsgLen;
}

// Appends received sentence text and prints what complete satellite groups show.
void gps_parse(const char *data, int len);
// Runs received bytes through the Telnet receive state machine: the data bytes are stored
// in out (room for len bytes) and their count returned; answers collect in G.reply.
int gps_telnet_rx(const unsigned char *in, int len, unsigned char *out);
// Sends the collected answers (nothing is sent without a socket).
void gps_flush_reply();
