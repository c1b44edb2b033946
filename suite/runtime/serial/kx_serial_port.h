// Serial port objects. kxSerialPort drives an ordinary Linux serial device through termios
// and the modem-control calls and cuts received bytes into frames with a user-space idle
// timer; kxSerialPortBasic is that behaviour unchanged. kxSerialPortUlvo drives a UART
// driver with private ioctls of type 'U': the driver measures the idle time itself and
// marks frame ends and breaks in-band (0x7E escapes), and offers FIFO trigger control, an
// RS232/RS485 switch, a handshake mode and kernel counters.
//
// What a pseudo-terminal cannot do (modem lines, output-queue count, breaks, character
// size and parity, the driver's private ioctls), the terminal settings calls and the
// descriptor reads and writes go through KxSerialDevice, so that tests can put a fake
// device (testing/doubles, kx_fake_serial.h) under the port classes.
#pragma once
#include "kx_monitor.h"
#include "kx_scc.h"

#include <cstdint>
#include <deque>
#include <string>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// ---- The 'U' driver's private requests (4-byte argument encoding) ------------------------
#define KX_ULVO_SET_IDLE _IOW('U', 0, uint32_t)     // pointer to KxUlvoIdle_S
#define KX_ULVO_GET_COUNTS _IOR('U', 1, uint32_t)   // pointer to the counter words
#define KX_ULVO_SET_FCR _IOW('U', 2, uint32_t)      // value: FIFO control value
#define KX_ULVO_GET_FCR _IOR('U', 3, uint32_t)      // pointer to a u32
#define KX_ULVO_FRAMING _IOW('U', 4, uint32_t)      // value: 1 framing on, 0 off
#define KX_ULVO_SET_LINE _IOW('U', 5, uint32_t)     // pointer to KxUlvoLine_S
#define KX_ULVO_GET_LINE _IOR('U', 6, uint32_t)     // pointer to KxUlvoLine_S
#define KX_ULVO_PORT_TYPE _IOW('U', 7, uint32_t)    // pointer to KxUlvoPortType_S
#define KX_ULVO_HSHAKE _IOW('U', 8, uint32_t)       // value: handshake mode

constexpr uint32_t KX_ULVO_COUNTS = 11;             // counter words the driver fills

struct KxUlvoIdle_S {
    uint32_t seconds;       // idle time, from CharTime
    uint32_t nanoseconds;
    uint32_t ticks;         // filled by the driver: idle in kernel ticks
    uint32_t ticks2;        // filled by the driver: second tick count
    uint32_t effSeconds;    // filled by the driver: effective idle time
    uint32_t effNanoseconds;
};

struct KxUlvoLine_S {
    uint32_t line;          // 0 RTS, 1 DCD, 2 DTR, 3 DSR
    uint32_t state;         // 1 raised, 0 dropped
};

struct KxUlvoPortType_S {
    uint32_t word[7];       // word[6]: 1 RS485, 0 RS232
};

// ---- Device seam ----------------------------------------------------------------------
class KxSerialDevice {
public:
    virtual ~KxSerialDevice() = default;
    // TIOCMBIS, TIOCMBIC (bits in) or TIOCMGET (bits out).
    virtual int Modem(int fd, unsigned long request, int *bits);
    virtual int OutQueue(int fd, int *count);       // bytes waiting in the output buffer
    virtual int InQueue(int fd, int *count);        // bytes readable
    virtual int SendBreak(int fd, int ms);          // tcsendbreak with a duration in ms
    virtual int BreakDeci(int fd, int deciseconds); // TCSBRKP
    // The 'U' requests: arg is the value, or the address of the record.
    virtual int Driver(int fd, unsigned long request, unsigned long arg);
    virtual ssize_t Read(int fd, void *buf, size_t n);
    virtual ssize_t Write(int fd, const void *buf, size_t n);
    virtual int GetAttr(int fd, struct termios *t);         // tcgetattr
    virtual int SetAttr(int fd, const struct termios *t);   // tcsetattr, at once
};

// The device every port uses; kxSerialDeviceSet(nullptr) goes back to the real one.
KxSerialDevice &kxSerialDevice();
void kxSerialDeviceSet(KxSerialDevice *dev);

// ---- In-band escape decoding of the driver-framed stream ---------------------------------
// 0x7E 0x7E is one data byte 0x7E, 0x7E 0x01 an end of frame, 0x7E 0x02 one break. Any
// other byte after 0x7E is an invalid escape: it carries no data and is dropped with its
// 0x7E.
constexpr uint8_t KX_ESC = 0x7E;
constexpr uint8_t KX_ESC_END = 0x01;
constexpr uint8_t KX_ESC_BREAK = 0x02;

// Scans buf[*scanPos..fill) and resumes where the last call stopped. Returns the data
// bytes found since the last decode; *escPos is the index of the 0x7E of the first end or
// break mark met, else -1 (the scan stops after that mark).
uint16_t kxEscScan(const uint8_t *buf, uint32_t fill, uint32_t *scanPos, uint32_t *scanCount,
                   uint32_t *escPending, int *escPos);
// Decodes from the start of buf into out (at most max bytes; out may be null to drop the
// data) up to and including an end mark, or up to a break mark when data came first.
// Breaks met before any data give one zero byte each. Removes the consumed bytes from buf.
// Returns the breaks when there were any, else the data bytes; *badEscapes grows by the
// invalid escapes dropped.
uint32_t kxEscDecode(uint8_t *buf, uint32_t *fill, uint8_t *out, uint32_t max, uint32_t *breaks,
                     uint32_t *badEscapes);

// ---- Port classes -----------------------------------------------------------------------
class kxSerialPort {
public:
    virtual ~kxSerialPort();
    virtual int Start();
    virtual int Stop();
    virtual int SetLineState(int signal);
    virtual int ClrLineState(int signal);
    virtual int GetLineState(int signal);
    virtual int SendBreak(uint32_t ms);
    virtual int SetIdle(uint16_t chars);
    virtual int SetMtu(uint16_t size);
    virtual int FifoTrigger(uint16_t level, uint16_t *bytes, uint8_t *bits);
    virtual int PortType(uint8_t type);
    virtual int SetHshake(uint8_t mode);
    virtual int GetKernelCounts(uint32_t *out);
    virtual int GetFcr(uint32_t *out);
    virtual int SetFcr(uint32_t value);
    virtual int R_FCR(uint32_t bits);
    virtual int T_FCR(uint32_t bits);
    virtual int FCR();
    virtual uint16_t RxScan(int *escPos);
    virtual uint32_t RxUnescape(uint8_t *out, uint32_t max, uint32_t *breaks);
    virtual void kxSccPoll();
    // Takes a received frame into the queue. 0, or -1 when no buffer could be had (the
    // frame's bytes were dropped and counted as an overrun).
    virtual int Rx(uint16_t size, int32_t status);
    virtual void SetRxFifoLevel(uint8_t level);
    virtual uint8_t GetRxFifoLevel();

    void Init(uint32_t portNumber);
    int Open(const char *devicePath);
    int Close();
    int SetLine();
    int SetRate();
    static speed_t SpeedCode(uint32_t rate);
    void CharTime(SccCharTime_S *out, uint16_t chars) const;
    // Reads what the device has into the receive buffer; a read that finds a device that
    // hung up sets hungUp.
    ssize_t RxRead(uint16_t want);
    void CheckHangUp(int readErrno);
    uint32_t RxTake(uint8_t *out, uint32_t n);
    const char *DevPath() const;

    int32_t fd = -1;
    uint8_t *rxBuf = nullptr;
    uint32_t rxFill = 0;
    uint32_t scanPos = 0;
    uint32_t scanCount = 0;
    uint32_t escPending = 0;
    SccSettings_S *settings = nullptr;
    MonSet_S *mon = nullptr;
    SccRxQ rxQueue;
    SccRxHandler rxHandler = nullptr;
    uint8_t rxFifoLevel = 14;
    uint8_t rxTrigBits = 0xC0;
    uint32_t txBlocking = 0;
    uint32_t portNo = 0;
    uint8_t fcrShadow = 0;
    uint32_t rxQueuedFlag = 0;
    struct termios tio {};
    struct termios tioSaved {};
    bool tioSavedRead = false;      // tioSaved holds what the device had (put back at close)
    uint32_t rxFrames = 0;
    uint32_t txFrames = 0;
    uint32_t txDiscarded = 0;
    uint32_t rxOverruns = 0;        // frames dropped for lack of buffers
    uint32_t rxBadEscapes = 0;      // invalid escapes dropped
    // The device hung up: a read found nothing and the descriptor reports a hang-up or an
    // error (the other end of a pseudo-terminal closed, an adapter unplugged).
    bool hungUp = false;
    int hungUpErrno = 0;            // the read's error, 0 for the end of the file

protected:
    kxSerialPort() = default;
    void FreeBuffers();             // rxBuf and the settings' device-name copy
    // Queues a taken frame (or frees it when the queue is full) and calls the handler.
    void Queue(DBuf frame, uint32_t status);
};

class kxSerialPortBasic : public kxSerialPort {
public:
    kxSerialPortBasic() = default;
    ~kxSerialPortBasic() override;
};

class kxSerialPortUlvo : public kxSerialPort {
public:
    kxSerialPortUlvo() = default;
    ~kxSerialPortUlvo() override;
    int Start() override;
    int Stop() override;
    int SetLineState(int signal) override;
    int ClrLineState(int signal) override;
    int GetLineState(int signal) override;
    int SendBreak(uint32_t ms) override;
    int SetIdle(uint16_t chars) override;
    int SetMtu(uint16_t size) override;
    int FifoTrigger(uint16_t level, uint16_t *bytes, uint8_t *bits) override;
    int PortType(uint8_t type) override;
    int SetHshake(uint8_t mode) override;
    int GetKernelCounts(uint32_t *out) override;
    int GetFcr(uint32_t *out) override;
    int SetFcr(uint32_t value) override;
    int R_FCR(uint32_t bits) override;
    int T_FCR(uint32_t bits) override;
    int FCR() override;
    uint16_t RxScan(int *escPos) override;
    uint32_t RxUnescape(uint8_t *out, uint32_t max, uint32_t *breaks) override;
    void kxSccPoll() override;
    int Rx(uint16_t size, int32_t status) override;
    void SetRxFifoLevel(uint8_t level) override;
    uint8_t GetRxFifoLevel() override;

    int ApplyFcr();
    int LineState(int signal, uint32_t state);
    int SetKernelIdle(uint16_t chars);
};
