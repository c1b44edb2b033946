// The port table and the kxScc functions: settings, opening and closing, line control,
// receive entry points and transmit.
#include "kx_scc.h"

#include "kx_log.h"
#include "kx_loop.h"
#include "kx_serial_port.h"
#include "kx_timer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// One entry per port id. The settings, the monitor and the timers outlive the port object, and an
// open port object points at this entry's settings and monitor.
struct PortEntry {
    kxSerialPort *port;
    SccSettings_S settings;
    MonSet_S mon;
    Timer_C idleTimer;
    Timer_C reopenTimer;    // runs while the device is gone after a hang-up
};

// 1000 ms matches the "every second" that hangUp reports.
constexpr uint32_t kReopenMs = 1000;

PortEntry g_ports[KX_SCC_PORTS];

// Handed out by kxSccRxQueue while the port is closed: always empty.
SccRxQ g_closedQueue;

// Rates by index. Index 13 is 19200, the default rate, which is also the index kxSccIndexOfRate
// returns for a rate not in the table.
const uint32_t kRates[] = {50,     75,     110,    134,     150,     200,     300,     600,
                           1200,   1800,   2400,   4800,    9600,    19200,   38400,   57600,
                           115200, 230400, 460800, 500000,  576000,  921600,  1000000, 1152000,
                           1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
constexpr uint32_t kRateCount = sizeof kRates / sizeof kRates[0];

// A rate of 0 is taken as 19200, so the time calculations never divide by zero.
uint32_t rateOf(const SccSettings_S *s) { return s->bitRate != 0 ? s->bitRate : 19200; }

// The port object when the port is open (object present, descriptor open).
kxSerialPort *openPort(uint32_t id)
{
    // A port object with a closed descriptor (after a hang-up, or a failed open or reopen) counts
    // as not open.
    kxSerialPort *p = g_ports[id].port;
    return p != nullptr && p->fd >= 0 ? p : nullptr;
}

void freeQueued(kxSerialPort *p)
{
    // Each entry's frame buffer is freed before the entry is popped; entries without data are only
    // popped.
    while (SccRxEntry_S *e = p->rxQueue.Front()) {
        if (e->frame.data != nullptr)
            e->frame.Free();
        p->rxQueue.Pop();
    }
}

// The port id travels through the loop's void pointer as an integer.
int fdHandler(void *arg) { return kxSccFdHandler(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg))); }

void reopenHandler(void *arg) { kxSccReopen(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg))); }

// Takes a port whose device hung up out of the loop and closes it: reading it again would
// only give the same end of file at once, for ever. Its settings stay; the reopen timer
// brings it back.
void hangUp(uint32_t id)
{
    // The order is: stop the port, take its descriptor out of the loop, then close it, so the loop
    // never watches a closed descriptor. The object and its settings stay in the table, which is
    // what kxSccReopen looks for.
    PortEntry &e = g_ports[id];
    kxSerialPort *p = e.port;
    kxLogf("ERR: Serial device %s hung up (%s). Trying to open it again every second.\n", p->DevPath(),
           p->hungUpErrno != 0 ? std::strerror(p->hungUpErrno) : "end of file");
    p->Stop();
    kxFdUnregister(p->fd, KX_FD_READ);
    // Nothing can be put back on a device that is gone.
    p->tioSavedRead = false;
    p->Close();
    p->hungUp = false;
    // The bytes of a frame cut short by the hang-up belong to no frame of the new line.
    p->rxFill = 0;
    p->scanPos = 0;
    p->scanCount = 0;
    p->escPending = 0;
    // The reopen timer is created on the first hang-up only and kept after that; later hang-ups
    // just start it again.
    if (e.reopenTimer.Id() == KX_TIMER_NONE &&
        e.reopenTimer.Create(0x201, kReopenMs, reopenHandler, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), -1))
        kxLogf("ERR: Serial device %s: no timer to open it again.\n", p->DevPath());
    e.reopenTimer.Start();
}

int64_t monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps the transmit deadline from moving when the wall clock is set.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms)
{
    struct timespec ts = {0, ms * 1000000L};
    // nanosleep writes the time still left into ts, so a sleep cut short by a signal goes on for
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A write that makes no progress is given up after twice the line time of what must pass
// the line (the frame and the bytes queued before it) plus this margin.
constexpr int64_t kTxMarginMs = 200;

} // namespace

// ---- Settings and conversions -------------------------------------------------------

void kxSccSetDefaults(SccSettings_S *s)
{
    // 19200 baud, 8 data bits, no parity and 0 in the stop-bit field give kxSccCharBits 10.
    s->bitRate = 19200;
    s->dataBits = 8;
    s->parity = 0;
    s->stopBits = 0;
    s->flow = 0;
    s->devName = nullptr;
    s->devIndex = 0;
    s->idleChars = 20;
    s->frameSize = KX_SCC_MAX_FRAME;
    s->breakChars = 4;
    s->portType = 0;
}

void kxSccTablesInit()
{
    // The device name is freed before the defaults set it to null, so calling this again does not
    // leak earlier copies. On the first call the statically zeroed name is null and free does
    // nothing.
    for (auto &e : g_ports) {
        // The table owns its device-name copies.
        kxSccFreeDevName(&e.settings);
        kxSccSetDefaults(&e.settings);
        e.port = nullptr;
        Mon_init(&e.mon);
    }
}

int kxSccCheckSettings(SccSettings_S *s)
{
    // Values out of range are replaced by defaults instead of being refused, so the result is
    // always 0. The accepted rates run from 300 to 1500000.
    if (s->bitRate < 300 || s->bitRate > 1500000)
        s->bitRate = 19200;
    if (s->dataBits != 7 && s->dataBits != 8)
        s->dataBits = 8;
    if (s->parity > 2)
        s->parity = 0;
    if (s->stopBits > 1)
        s->stopBits = 0;
    if (s->flow > 2)
        s->flow = 0;
    if (s->frameSize > KX_SCC_MAX_FRAME)
        s->frameSize = KX_SCC_MAX_FRAME;
    return 0;
}

void kxSccSetDevName(SccSettings_S *s, const char *name)
{
    kxSccFreeDevName(s);
    if (name == nullptr)
        return;
    // The copy includes the terminator. If malloc fails, devName stays null, and kxSccOpen then
    // builds a /dev/ttyS name instead.
    size_t n = std::strlen(name) + 1;
    s->devName = static_cast<char *>(std::malloc(n));
    if (s->devName != nullptr)
        std::memcpy(s->devName, name, n);
}

void kxSccFreeDevName(SccSettings_S *s)
{
    std::free(s->devName);
    s->devName = nullptr;
}

// An index past the table gives 19200.
uint32_t kxSccRateOfIndex(uint32_t index) { return index < kRateCount ? kRates[index] : 19200; }

uint32_t kxSccIndexOfRate(uint32_t rate)
{
    for (uint32_t i = 0; i < kRateCount; i++)
        if (kRates[i] == rate)
            return i;
    return 13;
}

uint8_t kxSccDataBitsOfCode(uint32_t code)
{
    // Codes 0 to 3 map to 0, 5, 6 and 7 bits, and any other code to 8. kxSccCodeOfDataBits is the
    // inverse, sending every unlisted bit count to code 4.
    switch (code) {
    case 0:
        return 0;
    case 1:
        return 5;
    case 2:
        return 6;
    case 3:
        return 7;
    default:
        return 8;
    }
}

uint8_t kxSccCodeOfDataBits(uint32_t bits)
{
    switch (bits) {
    case 0:
        return 0;
    case 5:
        return 1;
    case 6:
        return 2;
    case 7:
        return 3;
    default:
        return 4;
    }
}

uint32_t kxSccCharBits(const SccSettings_S *s)
{
    // Data bits plus 2, plus 1 when stopBits is 1, plus 1 with parity. For example, 7 data bits,
    // even parity and stopBits 1 give 11.
    return s->dataBits + 2u + s->stopBits + (s->parity != 0 ? 1u : 0u);
}

void kxSccCharTimeOf(const SccSettings_S *s, uint16_t chars, SccCharTime_S *out)
{
    // The time is split into seconds, then milliseconds, then the microsecond remainder. Example:
    // 20 characters of 10 bits at 19200 is 200 bits, giving sec 0 and r 200. Then ms = 200000 /
    // 19200 = 10, r2 = 200 - 192 = 8, us = 8000000 / 19200 = 416, and nanoseconds = 10416000.
    const uint32_t rate = rateOf(s);
    const uint32_t bits = chars * kxSccCharBits(s);
    const uint32_t sec = bits / rate;
    const uint32_t r = bits - sec * rate;
    const uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(r) * 1000u / rate);
    const uint32_t r2 = r - static_cast<uint32_t>(static_cast<uint64_t>(rate) * ms / 1000u);
    const uint32_t us = static_cast<uint32_t>(static_cast<uint64_t>(r2) * 1000000u / rate);
    out->seconds = sec;
    out->nanoseconds = ms * 1000000u + us * 1000u;
}

// ---- Port table -------------------------------------------------------------------------

int kxSccCheckId(uint32_t id)
{
    if (id >= KX_SCC_PORTS) {
        kxLogf("Error: Port id out of range!\n");
        return -1;
    }
    return 0;
}

SccSettings_S *kxSccSettings(uint32_t id) { return id < KX_SCC_PORTS ? &g_ports[id].settings : nullptr; }

MonSet_S *kxSccMonSettings(uint32_t id) { return id < KX_SCC_PORTS ? &g_ports[id].mon : nullptr; }

kxSerialPort *kxSccPort(uint32_t id) { return id < KX_SCC_PORTS ? g_ports[id].port : nullptr; }

Timer_C *kxSccIdleTimer(uint32_t id) { return id < KX_SCC_PORTS ? &g_ports[id].idleTimer : nullptr; }

int kxSccOpen(uint32_t id, int variant)
{
    // Return codes: -1 bad id, -2 no name and index above 3, -3 device not opened, -4 loop
    // registration failed. After -2, -3 or -4 the new port object stays in the table with its
    // descriptor closed or unregistered, and a later kxSccOpen or kxSccClose removes it.
    if (kxSccCheckId(id) < 0)
        return -1;
    PortEntry &e = g_ports[id];
    // A port opened before is closed completely: its descriptor, its registration in the
    // loop and its idle timer go with it.
    if (e.port != nullptr)
        kxSccClose(id);

    kxSerialPort *p;
    // Variant 1 selects kxSerialPortUlvo; any other value selects kxSerialPortBasic.
    if (variant == 1)
        p = new kxSerialPortUlvo();
    else
        p = new kxSerialPortBasic();
    p->Init(id);
    p->settings = &e.settings;
    p->mon = &e.mon;
    e.port = p;

    // Settings are corrected before use. A missing name becomes /dev/ttyS0 to /dev/ttyS3 and is
    // stored in the settings, so kxSccReopen opens the same path.
    kxSccCheckSettings(&e.settings);
    if (e.settings.devName == nullptr || e.settings.devName[0] == '\0') {
        if (e.settings.devIndex > 3)
            return -2;
        char path[16];
        std::snprintf(path, sizeof path, "/dev/ttyS%u", static_cast<unsigned>(e.settings.devIndex));
        kxSccSetDevName(&e.settings, path);
    }
    if (p->Open(e.settings.devName) < 0) {
        kxLogf("Serial device %s can not be open.\n", e.settings.devName);
        return -3;
    }
    if (kxFdRegister(p->fd, fdHandler, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), KX_FD_READ) != 0) {
        kxLogf("Failed to register serial device descriptor. %s\n", e.settings.devName);
        return -4;
    }
    p->Start();
    return 0;
}

int kxSccClose(uint32_t id)
{
    if (id >= KX_SCC_PORTS)
        return -1;
    PortEntry &e = g_ports[id];
    kxSerialPort *p = e.port;
    if (p == nullptr)
        return 0;
    // Flushing comes before Close because it works only while the descriptor is open (it drops
    // queued frames and raises RTS). The port type is set back to 0 before the descriptor goes,
    // and the reopen timer is deleted so it cannot fire for a port that no longer exists.
    p->Stop();
    kxSccFlush(id);
    if (e.settings.portType != 0)
        p->PortType(0);
    if (p->fd >= 0)
        kxFdUnregister(p->fd, KX_FD_READ);
    e.reopenTimer.Delete();
    p->Close();
    delete p;
    e.port = nullptr;
    return 0;
}

void kxSccReopen(uint32_t id)
{
    if (id >= KX_SCC_PORTS)
        return;
    PortEntry &e = g_ports[id];
    kxSerialPort *p = e.port;
    // Only a port whose object exists but whose descriptor is closed (after hangUp) is reopened.
    if (p == nullptr || p->fd >= 0)
        return;
    // If the open succeeds but registration fails, the descriptor is closed again without
    // restoring terminal settings. Either failure restarts the timer for another try one period
    // later.
    if (p->Open(e.settings.devName) < 0 ||
        kxFdRegister(p->fd, fdHandler, reinterpret_cast<void *>(static_cast<uintptr_t>(id)), KX_FD_READ) != 0) {
        if (p->fd >= 0) {
            p->tioSavedRead = false;
            p->Close();
        }
        e.reopenTimer.Start();
        return;
    }
    // kxSccInit applies the stored line settings to the new descriptor and drops any frames still
    // queued.
    p->Start();
    kxSccInit(id);
    kxLogf("INFO: Serial device %s is open again.\n", p->DevPath());
}

int kxSccInit(uint32_t id)
{
    // Returns -1 for a bad id, -3 for no port object, -2 for a closed descriptor and -4 when
    // SetLine fails. A failing SetRate also returns -3.
    if (kxSccCheckId(id) < 0)
        return -1;
    PortEntry &e = g_ports[id];
    kxSerialPort *p = e.port;
    if (p == nullptr)
        return -3;
    if (p->fd < 0)
        return -2;
    freeQueued(p);
    SccSettings_S &s = e.settings;
    // Port type 1 always runs without flow control, so RTS ends up cleared below.
    if (s.portType == 1)
        s.flow = 0;
    if (p->SetLine() < 0) {
        kxLogf("SCC[%s] init error:%s\n", p->DevPath(), std::strerror(errno));
        return -4;
    }
    if (p->SetRate() < 0) {
        kxLogf("SCC[%s] init error:%s\n", p->DevPath(), std::strerror(errno));
        return -3;
    }
    p->SetIdle(s.idleChars);
    p->SetMtu(s.frameSize);
    // RTS is raised only for flow mode 2; DTR is always left cleared.
    if (s.flow == 2)
        kxSccSetRts(id);
    else
        kxSccClrRts(id);
    kxSccClrDtr(id);
    return 0;
}

int kxSccFlush(uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    // On a closed port this does nothing and still returns 0.
    kxSerialPort *p = openPort(id);
    if (p == nullptr)
        return 0;
    freeQueued(p);
    kxSccSetRts(id);
    return 0;
}

int kxSccSetTxBlocking(uint32_t id, uint32_t flag)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    // The flag is kept on the port object even while its descriptor is closed; with no object it
    // is dropped.
    if (g_ports[id].port != nullptr)
        g_ports[id].port->txBlocking = flag;
    return 0;
}

namespace {
int lineOp(uint32_t id, int signal, bool raise)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSerialPort *p = openPort(id);
    // Line changes on a closed port are skipped with result 0, while reads of line state return
    // -2.
    if (p == nullptr)
        return 0;
    return raise ? p->SetLineState(signal) : p->ClrLineState(signal);
}

int lineGet(uint32_t id, int signal)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSerialPort *p = openPort(id);
    if (p == nullptr)
        return -2;
    return p->GetLineState(signal);
}
} // namespace

int kxSccSetRts(uint32_t id) { return lineOp(id, TIOCM_RTS, true); }
int kxSccClrRts(uint32_t id) { return lineOp(id, TIOCM_RTS, false); }
int kxSccSetDtr(uint32_t id) { return lineOp(id, TIOCM_DTR, true); }
int kxSccClrDtr(uint32_t id) { return lineOp(id, TIOCM_DTR, false); }
int kxSccGetDcd(uint32_t id) { return lineGet(id, TIOCM_CAR); }
int kxSccGetDsr(uint32_t id) { return lineGet(id, TIOCM_DSR); }

int kxSccSetMtu(uint32_t id, uint16_t size)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    // On an open port the size goes to the port object. Otherwise it is stored in the settings,
    // which kxSccInit hands to SetMtu at the next open.
    if (kxSerialPort *p = openPort(id))
        p->SetMtu(size);
    else
        g_ports[id].settings.frameSize = size;
    return 0;
}

uint16_t kxSccGetMtu(uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return 0;
    return g_ports[id].settings.frameSize;
}

int kxSccSetRxFifoLevel(uint32_t id, uint8_t level)
{
    // An invalid id returns 0 here, not -1, and so does a closed port.
    if (kxSccCheckId(id) < 0)
        return 0;
    if (kxSerialPort *p = openPort(id))
        p->SetRxFifoLevel(level);
    return 0;
}

uint8_t kxSccGetRxFifoLevel(uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return 0;
    kxSerialPort *p = openPort(id);
    return p != nullptr ? p->GetRxFifoLevel() : 0;
}

int kxSccFifoTrigger(uint32_t id, uint16_t level)
{
    if (kxSccCheckId(id) < 0)
        return 0;
    kxSerialPort *p = openPort(id);
    if (p == nullptr)
        return -1;
    uint16_t bytes = 0;
    uint8_t bits = 0;
    // Only the byte count of the trigger is returned; the bit value is not used.
    if (p->FifoTrigger(level, &bytes, &bits) != 0)
        return -1;
    return bytes;
}

namespace {

// Bytes waiting in one of the port's buffers, as the device's query reports them; -1 with
// the error line naming the buffer when the port is not open or the query fails.
int queueLen(uint32_t id, int (KxSerialDevice::*query)(int, int *), const char *which)
{
    // query is a member-function pointer applied to the device object returned by
    // kxSerialDevice(). A closed port sets EBADF so that the log line names a reason.
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSerialPort *p = openPort(id);
    int count = 0;
    int r;
    if (p == nullptr) {
        errno = EBADF;
        r = -1;
    } else {
        r = (kxSerialDevice().*query)(p->fd, &count);
    }
    if (r < 0) {
        int e = errno;
        kxLogf("SCC[%hu] Error reading %s buffer len (e:%d %s)\n", static_cast<unsigned short>(id), which, e,
               std::strerror(e));
        return -1;
    }
    return count;
}

} // namespace

int kxSccOutQueueLen(uint32_t id) { return queueLen(id, &KxSerialDevice::OutQueue, "output"); }

int kxSccInQueueLen(uint32_t id) { return queueLen(id, &KxSerialDevice::InQueue, "input"); }

int kxSccGetCounts(uint32_t id, uint32_t counts[14])
{
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSerialPort *p = g_ports[id].port;
    if (p == nullptr)
        return -1;
    // The table is zeroed and filled by the kernel counts first. Slots 11 to 13 are then set from
    // the port's own frame counters, whatever the kernel call returned.
    std::memset(counts, 0, 14 * sizeof(uint32_t));
    int r = p->GetKernelCounts(counts);
    counts[11] = p->rxFrames;
    counts[12] = p->txFrames;
    counts[13] = p->txDiscarded;
    return r;
}

int kxSccGetRxErrors(uint32_t id, uint32_t *overruns, uint32_t *badEscapes)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSerialPort *p = g_ports[id].port;
    if (p == nullptr)
        return -1;
    *overruns = p->rxOverruns;
    *badEscapes = p->rxBadEscapes;
    return 0;
}

int kxSccSetMon(uint32_t id, const MonSet_S *mon)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    // The settings are copied as given, without Mon_check.
    g_ports[id].mon = *mon;
    return 0;
}

MonSet_S *kxSccGetMon(MonSet_S *out, uint32_t id)
{
    // A bad id yields the default settings instead of an error.
    if (kxSccCheckId(id) < 0)
        Mon_init(out);
    else
        *out = g_ports[id].mon;
    return out;
}

int kxSccCharTime(SccCharTime_S *out, uint16_t chars, uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    kxSccCharTimeOf(&g_ports[id].settings, chars, out);
    return 0;
}

// ---- Receive ----------------------------------------------------------------------------

SccRxQ *kxSccRxQueue(uint32_t id)
{
    // A bad id falls back to port 0. For a port without an object, the shared empty queue is
    // cleared on every call, so a caller never sees entries left in it by another caller.
    if (id >= KX_SCC_PORTS) {
        kxLogf("Error: Port id out of range! Using '0'.\n");
        id = 0;
    }
    kxSerialPort *p = g_ports[id].port;
    if (p == nullptr) {
        g_closedQueue.Clear();
        return &g_closedQueue;
    }
    return &p->rxQueue;
}

void kxSccSetRxHandler(SccRxHandler handler, uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return;
    if (g_ports[id].port != nullptr)
        g_ports[id].port->rxHandler = handler;
}

int kxSccFdHandler(uint32_t id)
{
    if (kxSccCheckId(id) < 0)
        return 0;
    kxSerialPort *p = g_ports[id].port;
    if (p == nullptr)
        return 0;
    // kxSccPoll can run the receive handler, so the entry is read again afterwards. The result is
    // 1 when the port was closed during the poll or when frames were queued, and 0 otherwise.
    p->kxSccPoll();
    // The receive handler may have closed the port.
    p = g_ports[id].port;
    if (p == nullptr)
        return 1;
    // hangUp closes the descriptor, so it runs only while one is still open.
    if (p->hungUp && p->fd >= 0)
        hangUp(id);
    if (p->rxQueuedFlag) {
        p->rxQueuedFlag = 0;
        return 1;
    }
    return 0;
}

void kxSccIdleTimeout(uint32_t id)
{
    if (id >= KX_SCC_PORTS)
        return;
    PortEntry &e = g_ports[id];
    kxSerialPort *p = e.port;
    if (p == nullptr)
        return;
    // If nothing more arrives but bytes are waiting in the receive buffer, they are passed up as a
    // frame. kxSleepBreak then wakes the loop to handle it.
    ssize_t r = p->RxRead(e.settings.frameSize);
    if (r <= 0 && p->rxFill != 0) {
        p->Rx(static_cast<uint16_t>(p->rxFill), 0);
        kxSleepBreak();
    }
    // The receive path may have closed the port, so the timer is restarted only while a port
    // object is still present.
    if (e.port != nullptr)
        e.idleTimer.Start();
}

// ---- Transmit ---------------------------------------------------------------------------

int kxSccTx(uint32_t id, DBuf *frame)
{
    // Every return path frees the frame's buffer, so the caller gives up the frame in all cases.
    if (kxSccCheckId(id) < 0) {
        if (frame->data != nullptr)
            frame->Free();
        return -1;
    }
    PortEntry &e = g_ports[id];
    kxSerialPort *p = openPort(id);
    if (p == nullptr) {
        if (frame->data != nullptr)
            frame->Free();
        return -1;
    }
    if (Mon_is_on(&e.mon)) {
        // The port id is shown as n, and offset 0 with count 0 dumps the window over the whole
        // frame.
        Mon_header(p->DevPath(), "tx", frame->size, static_cast<int32_t>(id), 1, &e.mon);
        Mon_dump(frame, &e.mon, 0, 0);
    }
    const uint32_t size = frame->size;
    if (size == 0) {
        if (frame->data != nullptr)
            frame->Free();
        return 0;
    }
    int queued = -1;
    if (p->txBlocking == 0) {
        queued = kxSccOutQueueLen(id);
        // In non-blocking mode a frame is refused unless it is smaller than the buffer size minus
        // what is already queued. If the queue query fails, queued is -1 and the limit grows by
        // one byte.
        if (static_cast<int64_t>(size) >= static_cast<int64_t>(KX_SCC_RXBUF_SIZE) - queued) {
            kxLogf("Tx buffer full - packet is discarded\n ");
            frame->Free();
            p->txDiscarded++;
            return -2;
        }
    } else {
        int q = 0;
        if (kxSerialDevice().OutQueue(p->fd, &q) == 0)
            queued = q;
    }

    // Deadline for a line that takes nothing (CTS held, a failing device).
    const uint64_t lineBytes = size + static_cast<uint64_t>(queued > 0 ? queued : 0);
    // Example: 100 bytes with nothing queued, at 19200 baud and 10 bits per character, gives
    // lineMs = 1000000 / 19200 = 52, so the deadline is now + 104 + 200 ms.
    const int64_t lineMs =
        static_cast<int64_t>(lineBytes * kxSccCharBits(&e.settings) * 1000u / rateOf(&e.settings));
    const int64_t deadline = monotonicMs() + 2 * lineMs + kTxMarginMs;

    const uint8_t *pos = frame->data;
    uint32_t left = size;
    bool first = true;
    for (;;) {
        ssize_t w = kxSerialDevice().Write(p->fd, pos, left);
        // A partial write sleeps 1 ms and sends the rest. An error on the very first write
        // discards the frame at once, while later errors are retried until the deadline.
        if (w > 0) {
            pos += w;
            left -= static_cast<uint32_t>(w);
            if (left == 0) {
                frame->Free();
                p->txFrames++;
                return 0;
            }
            if (Mon_is_on(&e.mon)) {
                int q = 0;
                if (kxSerialDevice().OutQueue(p->fd, &q) != 0)
                    q = -1;
                kxLogf("TX paused - buffer full(%d). Pending:%d(%d)\n", q, static_cast<int>(left),
                       static_cast<int>(w));
            }
            sleepMs(1);
        } else if (w < 0) {
            if (first) {
                int err = errno;
                kxLogf("kxSccTx error(%d): '%s' (packet is discarded)\n ", err, std::strerror(err));
                frame->Free();
                p->txDiscarded++;
                return -1;
            }
            sleepMs(1);
        }
        first = false;
        // The deadline is checked after every attempt, including writes that returned 0.
        if (monotonicMs() >= deadline) {
            kxLogf("kxSccTx timeout: %u of %u bytes not written (packet is discarded)\n",
                   static_cast<unsigned>(left), static_cast<unsigned>(size));
            frame->Free();
            p->txDiscarded++;
            return -1;
        }
    }
}

int kxSccSendBreak(uint32_t id, uint16_t chars)
{
    if (kxSccCheckId(id) < 0)
        return -1;
    PortEntry &e = g_ports[id];
    kxSerialPort *p = openPort(id);
    // A count of 0 takes the configured break length. If that is also 0, or the port is closed,
    // nothing is sent and the result is 0.
    if (chars == 0)
        chars = e.settings.breakChars;
    if (chars == 0 || p == nullptr)
        return 0;
    const uint32_t rate = rateOf(&e.settings);
    const uint32_t bits = chars * kxSccCharBits(&e.settings);
    // The quotient and the remainder are scaled separately. Four characters of 10 bits at 19200
    // make 40 bits, giving 0 + 40000 / 19200 = 2 ms. At 1000000 baud the result would be 0 ms, so
    // it is raised to 1.
    uint32_t ms = (bits / rate) * 1000u + (bits % rate) * 1000u / rate;
    if (ms == 0)
        ms = 1;
    if (Mon_is_on(&e.mon)) {
        // The monitor header shows the break length in characters where a frame header shows its
        // byte length.
        Mon_header(p->DevPath(), "com-tx", chars, static_cast<int32_t>(id), 1, &e.mon);
        Mon_break_tx(chars, ms, &e.mon);
    }
    p->SendBreak(ms);
    return 0;
}
