// Serial port classes, the device seam under them and the in-band escape decoder.
#include "kx_serial_port.h"

#include "kx_log.h"
#include "kx_path.h"
#include "kx_timer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// ---- Device seam ----------------------------------------------------------------------

int KxSerialDevice::Modem(int fd, unsigned long request, int *bits) { return ::ioctl(fd, request, bits); }

int KxSerialDevice::OutQueue(int fd, int *count) { return ::ioctl(fd, TIOCOUTQ, count); }

int KxSerialDevice::InQueue(int fd, int *count) { return ::ioctl(fd, FIONREAD, count); }

int KxSerialDevice::SendBreak(int fd, int ms) { return ::tcsendbreak(fd, ms); }

int KxSerialDevice::BreakDeci(int fd, int deciseconds) { return ::ioctl(fd, TCSBRKP, deciseconds); }

// The argument is passed as an unsigned long so that one call carries either a plain value (a mode
// or register word) or the address of a driver record.
int KxSerialDevice::Driver(int fd, unsigned long request, unsigned long arg)
{
    return ::ioctl(fd, request, arg);
}

ssize_t KxSerialDevice::Read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }

ssize_t KxSerialDevice::Write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }

int KxSerialDevice::GetAttr(int fd, struct termios *t) { return ::tcgetattr(fd, t); }

// TCSANOW applies the settings at once, without waiting for queued output to drain.
int KxSerialDevice::SetAttr(int fd, const struct termios *t) { return ::tcsetattr(fd, TCSANOW, t); }

namespace {
// Until kxSerialDeviceSet replaces it, g_device points at this real device, so every call made
// through kxSerialDevice() goes to the system calls. Opening, closing and polling the descriptor
// call the system directly and do not pass through here.
KxSerialDevice g_realDevice;
KxSerialDevice *g_device = &g_realDevice;
} // namespace

KxSerialDevice &kxSerialDevice() { return *g_device; }

// A null argument puts the real device back, so g_device is never null.
void kxSerialDeviceSet(KxSerialDevice *dev) { g_device = dev ? dev : &g_realDevice; }

// ---- Escape scanner and decoder ----------------------------------------------------------

uint16_t kxEscScan(const uint8_t *buf, uint32_t fill, uint32_t *scanPos, uint32_t *scanCount,
                   uint32_t *escPending, int *escPos)
{
    *escPos = -1;
    // Only the bytes scanned in this call are counted here; they are added to *scanCount when the
    // scan stops. *scanPos and *escPending keep their values between calls, so each call resumes
    // where the last one stopped, even when a buffer ends between the two bytes of an escape.
    uint32_t count = 0;
    while (*scanPos < fill) {
        uint8_t c = buf[*scanPos];
        (*scanPos)++;
        if (c == KX_ESC) {
            // An escaped KX_ESC, which is two bytes in the buffer, counts as one data byte.
            // Example: KX_ESC KX_ESC 'A' KX_ESC KX_ESC_END counts 1, then 2, and stops with escPos
            // 3 and a result of 2.
            if (*escPending) {
                *escPending = 0;
                count++;
            } else {
                *escPending = 1;
            }
        } else if (*escPending) {
            *escPending = 0;
            // *scanPos already points past the mark, so the mark's first byte lies two positions
            // back. The scan stops at the first end or break mark.
            if (c == KX_ESC_END || c == KX_ESC_BREAK) {
                *escPos = static_cast<int>(*scanPos - 2);
                *scanCount += count;
                return static_cast<uint16_t>(*scanCount);
            }
            // An invalid escape carries no data; the decoder drops it.
        } else {
            count++;
        }
    }
    *scanCount += count;
    // The result is the number of data bytes from the start of the buffer up to *scanPos. It fits
    // in 16 bits because the receive buffer holds 4096 bytes.
    return static_cast<uint16_t>(*scanCount);
}

uint32_t kxEscDecode(uint8_t *buf, uint32_t *fill, uint8_t *out, uint32_t max, uint32_t *breaks,
                     uint32_t *badEscapes)
{
    // Decoding never yields more data bytes than raw bytes, so no more than *fill can be written.
    if (max > *fill)
        max = *fill;
    uint32_t n = 0;         // data bytes written
    uint32_t r = 0;         // read position
    uint32_t escAt = 0;     // position of the 0x7E of the open escape
    bool open = false;
    *breaks = 0;
    while (n < max && r < *fill) {
        uint8_t c = buf[r];
        if (c == KX_ESC) {
            if (open) {
                // An escaped KX_ESC is data, so it ends a break frame. The pair is left in place
                // to start the next frame.
                if (*breaks != 0) {
                    r = escAt;
                    open = false;
                    break;
                }
                open = false;
                if (out)
                    out[n] = KX_ESC;
                n++;
                r++;
            } else {
                open = true;
                escAt = r;
                r++;
            }
        } else if (open) {
            open = false;
            if (c == KX_ESC_END) {
                if (*breaks == 0)
                    r++;            // the end mark belongs to this frame
                else
                    r = escAt;      // it ends the next one
                break;
            }
            if (c == KX_ESC_BREAK) {
                // Breaks before any data make a break frame of one zero byte each, as many
                // as the caller's buffer holds; after data the mark waits for the next call.
                if (n == 0 && *breaks < max) {
                    if (out)
                        out[*breaks] = 0;
                    (*breaks)++;
                    r++;
                    continue;
                }
                r = escAt;
                break;
            }
            // Invalid escape: dropped with its 0x7E.
            (*badEscapes)++;
            r++;
        } else {
            // A data byte after breaks ends the break frame. It stays in the buffer for the next
            // call.
            if (*breaks != 0)
                break;
            if (out)
                out[n] = c;
            n++;
            r++;
        }
    }
    if (open)
        r = escAt;          // its second byte has not arrived yet
    // The consumed bytes are removed from the front of the buffer and the rest is shifted down.
    // Example: data 'a' 'b' KX_ESC KX_ESC_END consumes all four bytes and returns 2.
    std::memmove(buf, buf + r, *fill - r);
    *fill -= r;
    return *breaks != 0 ? *breaks : n;
}

// ---- kxSerialPort -----------------------------------------------------------------------

namespace {

// A bit rate of 0 falls back to 19200, so the divisions that use this value never divide by zero.
uint32_t rateOf(const SccSettings_S *s) { return s->bitRate != 0 ? s->bitRate : 19200; }

// The port number is carried in the timer's void* argument and is cast back to a number here.
void idleTimerHandler(void *arg) { kxSccIdleTimeout(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg))); }

// Writes the idle set-up text into the monitor descriptor and flushes it to disk.
void monText(const MonSet_S *mon, const char *text)
{
    size_t len = std::strlen(text);
    const char *p = text;
    // The loop follows partial writes and stops at the first error or zero-byte write, so text can
    // be cut short without notice. The callers run fsync after their writes.
    while (len > 0) {
        ssize_t w = ::write(mon->descriptor, p, len);
        if (w <= 0)
            break;
        p += w;
        len -= static_cast<size_t>(w);
    }
}

struct SpeedRow {
    uint32_t rate;
    speed_t code;
};

// SpeedCode searches this table linearly. A rate that is not listed gives B19200.
const SpeedRow kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

kxSerialPort::~kxSerialPort() = default;

// Resets the state of one opening. The receive buffer is allocated only when none exists yet, so
// it is kept across repeated Init calls. The settings, monitor and receive handler are not touched
// here.
void kxSerialPort::Init(uint32_t portNumber)
{
    fd = -1;
    tioSavedRead = false;
    if (rxBuf == nullptr)
        rxBuf = new uint8_t[KX_SCC_RXBUF_SIZE];
    rxFill = 0;
    scanPos = 0;
    scanCount = 0;
    escPending = 0;
    rxQueue.Clear();
    // Level 14 with bits 0xC0 matches the default case of kxSerialPortUlvo::SetRxFifoLevel.
    rxFifoLevel = 14;
    rxTrigBits = 0xC0;
    txBlocking = 0;
    fcrShadow = 0;
    rxQueuedFlag = 0;
    rxFrames = 0;
    txFrames = 0;
    txDiscarded = 0;
    rxOverruns = 0;
    rxBadEscapes = 0;
    portNo = portNumber;
}

// Releases the receive buffer and the settings' owned copy of the device name. The destructors of
// both port classes call it.
void kxSerialPort::FreeBuffers()
{
    delete[] rxBuf;
    rxBuf = nullptr;
    if (settings != nullptr)
        kxSccFreeDevName(settings);
}

const char *kxSerialPort::DevPath() const
{
    // Returns an empty string when there are no settings or no name, so log and monitor formats
    // always receive a string.
    return settings != nullptr && settings->devName != nullptr ? settings->devName : "";
}

int kxSerialPort::Open(const char *devicePath)
{
    tioSavedRead = false;
    // The device is opened read-write and non-blocking, without becoming the controlling terminal.
    // It returns fd, or a negative value on failure.
    fd = ::open(kxPath(devicePath).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fd;
    // Port type 0 needs no driver call. For other types, the base class's PortType returns -1,
    // which makes Open fail with -5.
    if (settings->portType != 0 && PortType(settings->portType) != 0) {
        kxLogf("SCC[%s] init error:%s\n", devicePath, std::strerror(errno));
        return -5;
    }
    SetHshake(settings->flow);
    tioSavedRead = kxSerialDevice().GetAttr(fd, &tio) == 0;
    if (!tioSavedRead)
        kxLogf("SCC[%s] tcgetattr error:%s\n", devicePath, std::strerror(errno));
    // tioSaved is copied even when the read failed, but Close restores it only when tioSavedRead
    // is set.
    tioSaved = tio;
    speed_t sp = SpeedCode(settings->bitRate);
    ::cfsetispeed(&tio, sp);
    ::cfsetospeed(&tio, sp);
    // Raw mode: no line editing, echo, signals, CR translation or software flow control, and
    // parity errors are ignored. Frame format and RTS/CTS come later from SetLine. The result of
    // SetAttr is not checked.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOK | ISIG | IEXTEN);
    tio.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    tio.c_iflag |= IGNPAR;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // With VMIN and VTIME at 0, a read returns at once with whatever is there. The read loops and
    // CheckHangUp rely on this.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    kxSerialDevice().SetAttr(fd, &tio);
    return fd;
}

int kxSerialPort::Close()
{
    if (fd < 0)
        return 0;
    // Only settings that were read are put back: a record never read would hang the
    // line up (speed 0).
    if (tioSavedRead && kxSerialDevice().SetAttr(fd, &tioSaved) != 0)
        kxLogf("SCC[%s] tcsetattr error:%s\n", DevPath(), std::strerror(errno));
    int r = ::close(fd);
    // fd becomes -1 even when close fails, so a second Close returns 0.
    fd = -1;
    return r;
}

int kxSerialPort::SetLine()
{
    // The format bits are cleared first, so parity, stop bits, size or flow control left over from
    // earlier settings do not linger. Parity 1 is odd, 2 is even, and any other value means none.
    // Data bits other than 7 give 8. Flow mode 1 is the only one handled in termios.
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
    if (settings->parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (settings->parity == 2)
        tio.c_cflag |= PARENB;
    if (settings->stopBits == 1)
        tio.c_cflag |= CSTOPB;
    tio.c_cflag |= settings->dataBits == 7 ? CS7 : CS8;
    if (settings->flow == 1)
        tio.c_cflag |= CRTSCTS;
    // A non-zero breakChars turns on BRKINT; a zero value turns it off.
    if (settings->breakChars != 0)
        tio.c_iflag |= BRKINT;
    else
        tio.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
    return kxSerialDevice().SetAttr(fd, &tio);
}

int kxSerialPort::SetRate()
{
    speed_t sp = SpeedCode(settings->bitRate);
    if (::cfsetispeed(&tio, sp) != 0 || ::cfsetospeed(&tio, sp) != 0)
        return -1;
    // Bits 0x30 of the FIFO shadow are the group that T_FCR masks. Above 115200 bit/s, 0x10 is set
    // there. The shadow reaches the driver only through FCR or ApplyFcr.
    fcrShadow &= static_cast<uint8_t>(~0x30u);
    if (settings->bitRate > 115200)
        fcrShadow |= 0x10;
    return kxSerialDevice().SetAttr(fd, &tio);
}

speed_t kxSerialPort::SpeedCode(uint32_t rate)
{
    for (const auto &row : kSpeeds)
        if (row.rate == rate)
            return row.code;
    return B19200;
}

void kxSerialPort::CharTime(SccCharTime_S *out, uint16_t chars) const { kxSccCharTimeOf(settings, chars, out); }

ssize_t kxSerialPort::RxRead(uint16_t want)
{
    if (fd < 0 || rxBuf == nullptr)
        return -1;
    // want is the fill level to reach. Example: with want 100 and rxFill 30, up to 70 bytes are
    // read. With want 20 and rxFill 30, nothing is read and the call returns 0. A want of 0, or a
    // need larger than the free space, reads up to a full buffer.
    uint32_t space = KX_SCC_RXBUF_SIZE - rxFill;
    uint32_t count = want > rxFill ? want - rxFill : 0;
    if (want == 0 || count > space)
        count = space;
    if (count == 0)
        return 0;
    ssize_t r = kxSerialDevice().Read(fd, rxBuf + rxFill, count);
    // EAGAIN, EWOULDBLOCK and EINTR only mean nothing arrived now. A result of 0 or any other
    // error makes the code check for a hang-up.
    if (r > 0)
        rxFill += static_cast<uint32_t>(r);
    else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        CheckHangUp(r == 0 ? 0 : errno);
    return r;
}

void kxSerialPort::CheckHangUp(int readErrno)
{
    // With VMIN and VTIME 0 a read of a live line with nothing there gives 0 as well: only
    // the descriptor's hang-up (or error) state tells a device that is gone.
    struct pollfd p = {fd, POLLIN, 0};
    // A poll with zero timeout does not block. hungUp is only ever set here, never cleared.
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hungUp = true;
        hungUpErrno = readErrno;
    }
}

uint32_t kxSerialPort::RxTake(uint8_t *out, uint32_t n)
{
    // Takes up to n bytes from the front and shifts the rest down. A null out discards them.
    // Example: rxFill 10 and n 4 leave 6 bytes at offset 0.
    uint32_t k = std::min(n, rxFill);
    if (out != nullptr)
        std::memcpy(out, rxBuf, k);
    std::memmove(rxBuf, rxBuf + k, rxFill - k);
    rxFill -= k;
    return k;
}

int kxSerialPort::Start()
{
    Timer_C *t = kxSccIdleTimer(portNo);
    if (t == nullptr)
        return -1;
    // Create is treated as failing when it returns non-zero. On success the idle timer calls
    // kxSccIdleTimeout with this port's number.
    return t->Create(0x200, 1000, idleTimerHandler, reinterpret_cast<void *>(static_cast<uintptr_t>(portNo)), -1)
               ? -1
               : 0;
}

int kxSerialPort::Stop()
{
    Timer_C *t = kxSccIdleTimer(portNo);
    if (t != nullptr)
        t->Delete();
    return 0;
}

// TIOCMBIS and TIOCMBIC set and clear only the given modem bits. GetLineState returns 1 or 0 for
// the bit, or -1 when the query fails.
int kxSerialPort::SetLineState(int signal) { return kxSerialDevice().Modem(fd, TIOCMBIS, &signal); }

int kxSerialPort::ClrLineState(int signal) { return kxSerialDevice().Modem(fd, TIOCMBIC, &signal); }

int kxSerialPort::GetLineState(int signal)
{
    int bits = 0;
    if (kxSerialDevice().Modem(fd, TIOCMGET, &bits) < 0)
        return -1;
    return (bits & signal) != 0 ? 1 : 0;
}

int kxSerialPort::SendBreak(uint32_t ms) { return kxSerialDevice().SendBreak(fd, static_cast<int>(ms)); }

int kxSerialPort::SetIdle(uint16_t chars)
{
    Timer_C *t = kxSccIdleTimer(portNo);
    uint32_t ms = 0;
    if (chars != 0) {
        // Idle time in ms is chars × bits per character × 1000 / rate. Example: 3 chars at 10 bits
        // (8 data, no parity, one stop) take 30000 / 9600 = 3 ms at 9600 bit/s. At 115200 bit/s
        // the same gives 0, which is raised to 1. A chars value of 0 leaves the timer as it is.
        ms = static_cast<uint32_t>(chars) * kxSccCharBits(settings) * 1000u / rateOf(settings);
        if (ms == 0)
            ms = 1;
        if (t != nullptr)
            t->StartMs(ms);
    }
    if (Mon_is_on(mon)) {
        Mon_header(DevPath(), "init ", 0, static_cast<int32_t>(portNo), 0, mon);
        char text[96];
        if (chars != 0)
            std::snprintf(text, sizeof text, "\nidle:%hdchars i.e.:%lums\n", static_cast<short>(chars),
                          static_cast<unsigned long>(ms));
        else
            std::snprintf(text, sizeof text, "\nidle:OFF\n");
        monText(mon, text);
        std::snprintf(text, sizeof text, "bit rate:%lubps\n", static_cast<unsigned long>(settings->bitRate));
        monText(mon, text);
        ::fsync(mon->descriptor);
    }
    return 0;
}

int kxSerialPort::SetMtu(uint16_t size)
{
    settings->frameSize = size;
    return 0;
}

// These base versions are what kxSerialPort itself provides. FifoTrigger and PortType fail with
// -1, the other setters report success without doing anything, and the escape scanner and decoder
// return 0 and leave the buffer untouched.
int kxSerialPort::FifoTrigger(uint16_t, uint16_t *, uint8_t *) { return -1; }
int kxSerialPort::PortType(uint8_t) { return -1; }
int kxSerialPort::SetHshake(uint8_t) { return 0; }
int kxSerialPort::GetKernelCounts(uint32_t *) { return 0; }
int kxSerialPort::GetFcr(uint32_t *) { return 0; }
int kxSerialPort::SetFcr(uint32_t) { return 0; }
int kxSerialPort::R_FCR(uint32_t) { return 0; }
int kxSerialPort::T_FCR(uint32_t) { return 0; }
int kxSerialPort::FCR() { return 0; }
uint16_t kxSerialPort::RxScan(int *) { return 0; }
uint32_t kxSerialPort::RxUnescape(uint8_t *, uint32_t, uint32_t *) { return 0; }
void kxSerialPort::SetRxFifoLevel(uint8_t) {}
uint8_t kxSerialPort::GetRxFifoLevel() { return 0; }

void kxSerialPort::kxSccPoll()
{
    if (fd < 0) {
        kxLogf("kxSccPoll Fatal Error\n");
        return;
    }
    Timer_C *t = kxSccIdleTimer(portNo);
    uint16_t want;
    uint32_t cnt;
    // Each pass reads up toward the frame size. Example: with frameSize 0 and a buffer that is not
    // full, want stays 0 and Rx(0, -1) returns at once, ending the loop. A full 4096-byte buffer
    // is taken whole as a cut frame.
    do {
        want = settings->frameSize;
        RxRead(want);
        cnt = rxFill;
        if (rxFill == KX_SCC_RXBUF_SIZE && (want == 0 || want > cnt))
            want = static_cast<uint16_t>(cnt);
        bool dropped = false;
        if (cnt >= want)
            dropped = Rx(want, -1) < 0;
        // The idle timer is restarted after every pass, whether or not bytes arrived.
        if (t != nullptr)
            t->Start();
        // Without buffers the bytes of that frame were dropped: end this pass.
        if (dropped)
            break;
    } while (want != 0 && cnt >= want);
}

// The frame passes to the queue entry, or it is freed here when the queue is full. The handler
// runs synchronously after each Push. rxFrames counts only frames that were queued.
void kxSerialPort::Queue(DBuf frame, uint32_t status)
{
    if (rxQueue.NotFull()) {
        SccRxEntry_S e;
        e.frame = frame;
        e.status = status;
        ::gettimeofday(&e.received, nullptr);
        rxQueue.Push(e);
        rxFrames++;
        if (rxHandler != nullptr)
            rxHandler(portNo);
    } else {
        if (frame.data != nullptr)
            frame.Free();
        if (Mon_is_on(mon))
            kxLogf("SCC: No place in receive queue -> packet is discarded.\n");
    }
}

int kxSerialPort::Rx(uint16_t size, int32_t status)
{
    // A size of 0 with a non-negative status passes this check and queues an empty frame with
    // status SCC_RX_IDLE.
    if (fd < 0 || (size == 0 && status < 0))
        return 0;
    DBuf f;
    f.Clear();
    if (size != 0 && f.Alloc(size) == nullptr) {
        // No buffer: drop the frame's bytes so that the read loop moves on.
        RxTake(nullptr, size);
        rxOverruns++;
        // The flag is set so that the event-loop handler reports the drop as a change.
        rxQueuedFlag = 1;
        return -1;
    }
    uint32_t n = RxTake(f.data, size);
    // Fewer bytes than asked can be present, so the frame is shrunk to what was taken.
    if (n < f.size)
        f.Resize(static_cast<uint16_t>(n));
    if (Mon_is_on(mon)) {
        Mon_header(DevPath(), "rx", f.size, static_cast<int32_t>(portNo), 1, mon);
        Mon_dump(&f, mon, 0, 0);
    }
    Queue(f, status >= 0 ? SCC_RX_IDLE : SCC_RX_CUT);
    rxQueuedFlag = 1;
    return 0;
}

kxSerialPortBasic::~kxSerialPortBasic() { FreeBuffers(); }

// ---- kxSerialPortUlvo -------------------------------------------------------------------

kxSerialPortUlvo::~kxSerialPortUlvo() { FreeBuffers(); }

int kxSerialPortUlvo::Start()
{
    // Driver framing is switched on first; the result of that call is ignored. After that, the
    // FIFO shadow is pushed, and its result is returned.
    kxSerialDevice().Driver(fd, KX_ULVO_FRAMING, 1);
    return ApplyFcr();
}

int kxSerialPortUlvo::Stop() { return kxSerialDevice().Driver(fd, KX_ULVO_FRAMING, 0); }

int kxSerialPortUlvo::LineState(int signal, uint32_t state)
{
    KxUlvoLine_S rec;
    if (signal == TIOCM_DTR)
        rec.line = 2;
    else if (signal == TIOCM_RTS)
        rec.line = 0;
    else {
        kxLogf("Set / Clr LineState - wrong signal selected\n");
        return -1;
    }
    rec.state = state;
    return kxSerialDevice().Driver(fd, KX_ULVO_SET_LINE, reinterpret_cast<unsigned long>(&rec));
}

int kxSerialPortUlvo::SetLineState(int signal) { return LineState(signal, 1); }

int kxSerialPortUlvo::ClrLineState(int signal) { return LineState(signal, 0); }

int kxSerialPortUlvo::GetLineState(int signal)
{
    KxUlvoLine_S rec;
    if (signal == TIOCM_CAR)
        rec.line = 1;
    else if (signal == TIOCM_DSR)
        rec.line = 3;
    else {
        kxLogf("GetLineState - wrong signal selected\n");
        return -1;
    }
    rec.state = 0;
    if (kxSerialDevice().Driver(fd, KX_ULVO_GET_LINE, reinterpret_cast<unsigned long>(&rec)) != 0)
        return -1;
    return static_cast<int>(rec.state);
}

int kxSerialPortUlvo::SendBreak(uint32_t ms)
{
    // TCSBRKP counts tenths of a second (0 would mean the driver's default): round up.
    uint32_t deci = (ms + 99) / 100;
    if (deci == 0)
        deci = 1;
    int r = kxSerialDevice().BreakDeci(fd, static_cast<int>(deci));
    if (r != 0)
        kxLogf("SendBreak  err:%d\n", r);
    return r;
}

int kxSerialPortUlvo::SetKernelIdle(uint16_t chars)
{
    // The record is zeroed, so fields the driver does not fill print as 0 in the monitor text. A
    // chars value of 0 passes a zero time.
    KxUlvoIdle_S rec = {0, 0, 0, 0, 0, 0};
    SccCharTime_S ct;
    CharTime(&ct, chars);
    rec.seconds = ct.seconds;
    rec.nanoseconds = ct.nanoseconds;
    int r = kxSerialDevice().Driver(fd, KX_ULVO_SET_IDLE, reinterpret_cast<unsigned long>(&rec));
    if (r != 0)
        kxLogf("SetKernelIdle err:%d\n", r);
    if (Mon_is_on(mon)) {
        Mon_header(DevPath(), "init ", 0, static_cast<int32_t>(portNo), 1, mon);
        char text[160];
        if (chars != 0)
            std::snprintf(text, sizeof text,
                          "\nidle:%hdchars i.e.:%lu.%06lums -> %lu jif (%lu.%06lums) %lu jif_cho\n",
                          static_cast<short>(chars),
                          static_cast<unsigned long>(rec.seconds * 1000u + rec.nanoseconds / 1000000u),
                          static_cast<unsigned long>(rec.nanoseconds % 1000000u),
                          static_cast<unsigned long>(rec.ticks),
                          static_cast<unsigned long>(rec.effSeconds * 1000u + rec.effNanoseconds / 1000000u),
                          static_cast<unsigned long>(rec.effNanoseconds % 1000000u),
                          static_cast<unsigned long>(rec.ticks2));
        else
            std::snprintf(text, sizeof text, "\nidle:OFF\n");
        monText(mon, text);
        std::snprintf(text, sizeof text, "bit rate:%lubps\n", static_cast<unsigned long>(settings->bitRate));
        monText(mon, text);
        ::fsync(mon->descriptor);
    }
    return r;
}

// The argument is ignored; the idle length always comes from settings->idleChars.
int kxSerialPortUlvo::SetIdle(uint16_t) { return SetKernelIdle(settings->idleChars); }

int kxSerialPortUlvo::SetMtu(uint16_t size)
{
    settings->frameSize = size;
    // Changing the frame size also pushes the FIFO shadow to the driver again. The result of that
    // push is not returned.
    ApplyFcr();
    return 0;
}

int kxSerialPortUlvo::FifoTrigger(uint16_t level, uint16_t *bytes, uint8_t *bits)
{
    // Rounds a level down to 1, 4, 8 or 14 bytes and gives the matching trigger bits. Example: 10
    // gives 8 bytes and 0x80. Both 0 and values above 13 give 14 bytes and 0xC0.
    if (level >= 1 && level <= 3) {
        *bytes = 1;
        *bits = 0x00;
    } else if (level >= 4 && level <= 7) {
        *bytes = 4;
        *bits = 0x40;
    } else if (level >= 8 && level <= 13) {
        *bytes = 8;
        *bits = 0x80;
    } else {
        *bytes = 14;
        *bits = 0xC0;
    }
    return 0;
}

int kxSerialPortUlvo::PortType(uint8_t type)
{
    KxUlvoPortType_S rec;
    std::memset(&rec, 0, sizeof rec);
    // Only word 6 is set: 1 for type 1 and 0 for any other type. All other words stay zero.
    rec.word[6] = type == 1 ? 1 : 0;
    int r = kxSerialDevice().Driver(fd, KX_ULVO_PORT_TYPE, reinterpret_cast<unsigned long>(&rec));
    if (r != 0)
        kxLogf("PortType err:%d\n", r);
    return r;
}

int kxSerialPortUlvo::SetHshake(uint8_t mode)
{
    int r = kxSerialDevice().Driver(fd, KX_ULVO_HSHAKE, mode);
    if (r != 0)
        kxLogf("SetHshake err:%d\n", r);
    return r;
}

int kxSerialPortUlvo::GetKernelCounts(uint32_t *out)
{
    // out must have room for everything the driver writes. kxSccGetCounts documents words 0..10 as
    // coming from here.
    int r = kxSerialDevice().Driver(fd, KX_ULVO_GET_COUNTS, reinterpret_cast<unsigned long>(out));
    if (r != 0)
        kxLogf("GetKernelCounts err:%d\n", r);
    return r;
}

int kxSerialPortUlvo::GetFcr(uint32_t *out)
{
    int r = kxSerialDevice().Driver(fd, KX_ULVO_GET_FCR, reinterpret_cast<unsigned long>(out));
    if (r != 0)
        kxLogf("GetFcr err:%d\n", r);
    return r;
}

int kxSerialPortUlvo::SetFcr(uint32_t value) { return kxSerialDevice().Driver(fd, KX_ULVO_SET_FCR, value); }

namespace {
// Read-modify-write of FIFO control bits: clear mask, OR in bits.
int fcrUpdate(kxSerialPortUlvo *p, uint32_t mask, uint32_t bits, const char *getFmt, const char *setFmt)
{
    uint32_t w = 0;
    // When the read fails, nothing is written; the value logged is still 0. Example: register 0x07
    // with R_FCR(0x80) and mask 0xC0 gives (0x07 & ~0xC0) | 0x80 = 0x87.
    int r = p->GetFcr(&w);
    if (r != 0) {
        kxLogf(getFmt, static_cast<unsigned long>(w), r);
        return -1;
    }
    w = (w & ~mask) | bits;
    r = p->SetFcr(w);
    if (r != 0)
        kxLogf(setFmt, static_cast<unsigned long>(w), r);
    return r;
}
} // namespace

int kxSerialPortUlvo::R_FCR(uint32_t bits)
{
    return fcrUpdate(this, 0xC0, bits, "R_FCRg:%lX (e:%d)\n", "R_FCRs:%lX (e:%d)\n");
}

int kxSerialPortUlvo::T_FCR(uint32_t bits)
{
    return fcrUpdate(this, 0x30, bits, "T_FCRg:%lX (e:%d)\n", "T_FCRs:%lX (e:%d)\n");
}

// Writes both bit groups, 0xC0 and 0x30, from the shadow in a single read-modify-write.
int kxSerialPortUlvo::FCR() { return fcrUpdate(this, 0xF0, fcrShadow, "FCRg:%lX (e:%d)\n", "FCRs:%lX (e:%d)\n"); }

int kxSerialPortUlvo::ApplyFcr()
{
    // Keeps the low six bits, including the 0x30 group set by SetRate, and replaces the top two
    // with the receive trigger. Example: a shadow of 0x10 with rxTrigBits 0x80 becomes 0x90.
    fcrShadow = static_cast<uint8_t>((fcrShadow & 0x3F) | rxTrigBits);
    return FCR();
}

void kxSerialPortUlvo::SetRxFifoLevel(uint8_t level)
{
    // Only 1, 4 and 8 are taken exactly. Every other value becomes 14; unlike FifoTrigger, values
    // are not rounded down.
    switch (level) {
    case 1:
        rxFifoLevel = 1;
        rxTrigBits = 0x00;
        break;
    case 4:
        rxFifoLevel = 4;
        rxTrigBits = 0x40;
        break;
    case 8:
        rxFifoLevel = 8;
        rxTrigBits = 0x80;
        break;
    default:
        rxFifoLevel = 14;
        rxTrigBits = 0xC0;
        break;
    }
    ApplyFcr();
}

uint8_t kxSerialPortUlvo::GetRxFifoLevel() { return rxFifoLevel; }

uint16_t kxSerialPortUlvo::RxScan(int *escPos)
{
    // Continues from the scan state kept in the port, which RxUnescape resets after each decode.
    return kxEscScan(rxBuf, rxFill, &scanPos, &scanCount, &escPending, escPos);
}

uint32_t kxSerialPortUlvo::RxUnescape(uint8_t *out, uint32_t max, uint32_t *breaks)
{
    uint32_t r = kxEscDecode(rxBuf, &rxFill, out, max, breaks, &rxBadEscapes);
    // The scan starts again from the new start of the buffer, with no escape open.
    scanPos = 0;
    scanCount = 0;
    escPending = 0;
    return r;
}

void kxSerialPortUlvo::kxSccPoll()
{
    if (fd < 0) {
        kxLogf("kxSccPoll Fatal Error\n");
        return;
    }
    int escPos;
    uint16_t want;
    uint16_t cnt;
    do {
        escPos = -1;
        // A frame size of 0 leaves the receive buffer as the only limit.
        want = settings->frameSize != 0 ? settings->frameSize : static_cast<uint16_t>(KX_SCC_RXBUF_SIZE);
        RxRead(0);
        cnt = RxScan(&escPos);
        // A mark behind more data than one frame holds is left for a later pass; the
        // frame is cut by size first.
        if (escPos >= 0 && cnt > want)
            escPos = -1;
        // A frame is taken when a full frame's data is present, when a mark was found, or when the
        // buffer is full. Example: frameSize 100 with 40 data bytes and then KX_ESC KX_ESC_END
        // gives escPos 40. want becomes the 42 raw bytes, and the 40 decoded bytes are queued as
        // SCC_RX_IDLE.
        if (cnt >= want || escPos >= 0 || rxFill == KX_SCC_RXBUF_SIZE) {
            // Decoded data never exceeds the raw bytes, so rxFill bounds what can be decoded.
            if (want > rxFill)
                want = static_cast<uint16_t>(rxFill);
            if (Rx(want, escPos) < 0)
                break;
        }
    } while (escPos >= 0 || (want != 0 && cnt >= want));
}

int kxSerialPortUlvo::Rx(uint16_t size, int32_t status)
{
    if (fd < 0 || (size == 0 && status < 0))
        return 0;
    uint32_t breaks = 0;
    DBuf f;
    f.Clear();
    if (size != 0 && f.Alloc(size) == nullptr) {
        // No buffer: decode the frame's bytes into nowhere so that the read loop moves on.
        RxUnescape(nullptr, size, &breaks);
        rxOverruns++;
        rxQueuedFlag = 1;
        return -1;
    }
    uint32_t n = RxUnescape(f.data, size, &breaks);
    // Without a mark, a decode that yields nothing, for example a buffer holding only the first
    // byte of an escape, queues no frame.
    if (status < 0 && n == 0) {
        if (f.data != nullptr)
            f.Free();
        return 0;
    }
    if (n < f.size)
        f.Resize(static_cast<uint16_t>(n));
    if (n != 0 && Mon_is_on(mon)) {
        Mon_header(DevPath(), "com-rx", f.size, static_cast<int32_t>(portNo), 1, mon);
        if (breaks != 0)
            Mon_break_rx(static_cast<int>(breaks), mon);
        else
            Mon_dump(&f, mon, 0, 0);
    }
    // Break frames take priority: a decode that found breaks returns their count, and the frame
    // holds that many zero bytes.
    Queue(f, breaks != 0 ? SCC_RX_BREAK : status >= 0 ? SCC_RX_IDLE : SCC_RX_CUT);
    rxQueuedFlag = 1;
    return 0;
}
