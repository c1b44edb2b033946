// A recording serial device for tests: stands under the port classes in place of the real
// device (kxSerialDeviceSet), records every control request and answers it from its fields.
#pragma once
#include "kx_serial_port.h"

#include <cstdint>
#include <deque>
#include <string>
#include <termios.h>
#include <vector>

// One request seen by the fake.
struct KxSerialRequest {
    enum Op { MODEM, OUTQ, INQ, BREAK_MS, BREAK_DECI, DRIVER } op;
    unsigned long request;  // ioctl request (MODEM, DRIVER)
    unsigned long value;    // bits, ms, deciseconds, or the value argument
    uint32_t words[7];      // record contents for pointer requests (as handed in)
};

// Recording fake: every control request is recorded and answered from the fields below.
// Reads and writes go to the real descriptor unless scripted.
class KxFakeSerialDevice : public KxSerialDevice {
public:
    std::vector<KxSerialRequest> requests;

    int modemLines = 0;             // answers TIOCMGET; changed by TIOCMBIS/TIOCMBIC
    int modemResult = 0;
    int outQueue = 0;
    int outQueueResult = 0;
    int inQueue = 0;
    int inQueueResult = 0;
    int breakResult = 0;
    int driverResult = 0;           // result of every 'U' request
    uint32_t fcr = 0;               // the driver's FIFO control value
    uint32_t lines[4] = {0, 0, 0, 0};   // line states by line code
    uint32_t counts[KX_ULVO_COUNTS] = {};
    KxUlvoIdle_S idleAnswer = {0, 0, 0, 0, 0, 0};   // what the driver fills in

    // Scripted reads: each chunk is handed out by one or more reads; when the script is
    // empty a read gives -1 with EAGAIN. Used only while scriptReads is set.
    bool scriptReads = false;
    std::deque<std::string> reads;
    uint64_t readCalls = 0;

    // Scripted writes: each call takes the next step (a positive step accepts that many
    // bytes at most, 0 returns 0, a negative step fails with errno -step); the last step
    // repeats. Accepted bytes are appended to written. Used only while scriptWrites is set.
    bool scriptWrites = false;
    std::deque<int> writeSteps;
    std::string written;
    uint64_t writeCalls = 0;

    // Scripted terminal settings: the fake keeps the record (a pseudo-terminal refuses
    // character sizes and parity). Used only while scriptAttrs is set.
    bool scriptAttrs = false;
    struct termios attrs {};
    int attrResult = 0;
    uint64_t setAttrCalls = 0;

    int Modem(int fd, unsigned long request, int *bits) override;
    int OutQueue(int fd, int *count) override;
    int InQueue(int fd, int *count) override;
    int SendBreak(int fd, int ms) override;
    int BreakDeci(int fd, int deciseconds) override;
    int Driver(int fd, unsigned long request, unsigned long arg) override;
    ssize_t Read(int fd, void *buf, size_t n) override;
    ssize_t Write(int fd, const void *buf, size_t n) override;
    int GetAttr(int fd, struct termios *t) override;
    int SetAttr(int fd, const struct termios *t) override;

    // Requests of one kind, in order.
    std::vector<KxSerialRequest> Of(KxSerialRequest::Op op, unsigned long request = 0) const;
};
