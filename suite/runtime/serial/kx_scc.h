// Serial ports of a process: the two-entry port table (port numbers 0 and 1), the line
// settings of each port, the receive queue, and the kxScc functions that open, set up,
// use and close a port by its number.
//
// Every function checks the port number first; a number outside 0..1 writes
// "Error: Port id out of range!\n" to the log stream and fails (kxSccClose excepted).
#pragma once
#include "kx_dbuf.h"
#include "kx_monitor.h"
#include "queue.h"

#include <cstdint>
#include <sys/time.h>

class kxSerialPort;
class Timer_C;

constexpr uint32_t KX_SCC_PORTS = 2;
constexpr uint32_t KX_SCC_RXBUF_SIZE = 4096;   // receive buffer and driver output buffer
constexpr uint16_t KX_SCC_MAX_FRAME = 1600;

// Line settings of one port.
struct SccSettings_S {
    uint32_t bitRate;       // bit/s; 300..1500000, else 19200
    uint8_t dataBits;       // 7 or 8
    uint32_t parity;        // 0 none, 1 odd, 2 even
    uint8_t stopBits;       // 0 one stop bit, 1 two
    uint8_t flow;           // 0 off, 1 RTS/CTS, 2 envelope (RTS raised, mode handed to the driver)
    char *devName;          // device path, an owned heap copy, or null
    uint8_t devIndex;       // /dev/ttyS<devIndex> when devName is null or empty (0..3)
    uint16_t idleChars;     // end-of-frame idle time in character times; 0 off
    uint16_t frameSize;     // largest received frame; at most 1600; 0 no limit but the buffer
    uint16_t breakChars;    // default break length in character times; not 0: line signals breaks
    uint8_t portType;       // 0 RS232, 1 RS485
};

// Duration of a number of character times.
struct SccCharTime_S {
    uint32_t seconds;
    uint32_t nanoseconds;
};

// Status of a received frame.
enum : uint32_t {
    SCC_RX_CUT = 0,         // cut without an end mark (frame size reached or buffer full)
    SCC_RX_BREAK = 1,       // breaks: one zero byte per break
    SCC_RX_IDLE = 2,        // ended by silence (idle time or the driver's end mark)
};

// One received frame: the frame belongs to the entry until the consumer takes it.
struct SccRxEntry_S {
    DBuf frame;
    uint32_t status;
    struct timeval received;   // wall-clock time when it was queued
};

using SccRxQ = Queue_C<SccRxEntry_S, 5>;

// Receive handler: called with the port number after each queued frame; it takes frames
// with Front, passes or frees them and Pops them.
using SccRxHandler = void (*)(uint32_t portNo);

// ---- Settings and conversions -------------------------------------------------------
void kxSccTablesInit();
void kxSccSetDefaults(SccSettings_S *s);
int kxSccCheckSettings(SccSettings_S *s);
void kxSccSetDevName(SccSettings_S *s, const char *name);
void kxSccFreeDevName(SccSettings_S *s);
uint32_t kxSccRateOfIndex(uint32_t index);      // 19200 for an index not in the table
uint32_t kxSccIndexOfRate(uint32_t rate);       // 13 for a rate not in the table
uint8_t kxSccDataBitsOfCode(uint32_t code);
uint8_t kxSccCodeOfDataBits(uint32_t bits);
// Bits of one character: start, data, stop bit(s) and the parity bit when there is one.
uint32_t kxSccCharBits(const SccSettings_S *s);
// Duration of chars character times at the settings' bit rate.
void kxSccCharTimeOf(const SccSettings_S *s, uint16_t chars, SccCharTime_S *out);

// ---- Port table -------------------------------------------------------------------------
int kxSccCheckId(uint32_t id);                  // 0, or -1 after the range message
SccSettings_S *kxSccSettings(uint32_t id);      // the table's entry; null for a bad number
MonSet_S *kxSccMonSettings(uint32_t id);        // the table's entry; null for a bad number
kxSerialPort *kxSccPort(uint32_t id);           // null while closed or for a bad number
Timer_C *kxSccIdleTimer(uint32_t id);           // the basic port's idle timer

// 0; -1 bad number, -2 bad device index, -3 device not opened, -4 not registered.
// variant 1 builds the driver-framed port, any other value the basic port.
int kxSccOpen(uint32_t id, int variant);
int kxSccClose(uint32_t id);
// 0; -1 bad number, -3 no port, -2 descriptor not open, -4 line setup, -3 bit rate.
int kxSccInit(uint32_t id);
int kxSccFlush(uint32_t id);

int kxSccSetTxBlocking(uint32_t id, uint32_t flag);
int kxSccSetRts(uint32_t id);
int kxSccClrRts(uint32_t id);
int kxSccSetDtr(uint32_t id);
int kxSccClrDtr(uint32_t id);
int kxSccGetDcd(uint32_t id);                   // 1, 0, -1 error, -2 not open
int kxSccGetDsr(uint32_t id);
int kxSccSetMtu(uint32_t id, uint16_t size);
uint16_t kxSccGetMtu(uint32_t id);
int kxSccSetRxFifoLevel(uint32_t id, uint8_t level);
uint8_t kxSccGetRxFifoLevel(uint32_t id);
int kxSccFifoTrigger(uint32_t id, uint16_t level);
int kxSccOutQueueLen(uint32_t id);
int kxSccInQueueLen(uint32_t id);
// Words 0..10 from the driver, 11 frames queued on receive, 12 frames written, 13 frames
// discarded on transmit.
int kxSccGetCounts(uint32_t id, uint32_t counts[14]);
// Receive errors kept by the port: bytes dropped for lack of buffers (overruns) and invalid
// escapes dropped from the driver-framed stream. 0, or -1 for a bad number or closed port.
int kxSccGetRxErrors(uint32_t id, uint32_t *overruns, uint32_t *badEscapes);
int kxSccSetMon(uint32_t id, const MonSet_S *mon);
MonSet_S *kxSccGetMon(MonSet_S *out, uint32_t id);
int kxSccCharTime(SccCharTime_S *out, uint16_t chars, uint32_t id);

// ---- Receive and transmit ---------------------------------------------------------------
SccRxQ *kxSccRxQueue(uint32_t id);
void kxSccSetRxHandler(SccRxHandler handler, uint32_t id);
// Event-loop read handler of a port: 1 when a frame was queued or dropped since the last
// call (ends the loop's current wait), else 0. A device that hung up is taken out of the
// loop and closed (one "ERR:" line); it is opened again with its settings once a second
// until that works (then one "INFO:" line). Meanwhile the port counts as closed.
int kxSccFdHandler(uint32_t id);
// One attempt to open a hung-up port again (the handler of its reopen timer).
void kxSccReopen(uint32_t id);
// Idle timer handler of a basic port.
void kxSccIdleTimeout(uint32_t id);
// Always takes the frame. 0 written, -1 bad number, not open, write error or stuck line,
// -2 no room in the driver (non-blocking mode).
int kxSccTx(uint32_t id, DBuf *frame);
int kxSccSendBreak(uint32_t id, uint16_t chars);
