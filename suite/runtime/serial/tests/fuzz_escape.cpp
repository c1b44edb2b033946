// Fuzz target: the driver-framed port's read loop over an arbitrary escaped byte stream,
// handed over in arbitrary pieces. The loop must end after a bounded number of passes,
// and the frames it hands out must carry exactly what a plain reference decoder finds:
// the same data bytes in order, the same number of breaks and invalid escapes.
#include "kx_dbuf.h"
#include "kx_fake_serial.h"
#include "kx_log.h"
#include "kx_scc.h"
#include "kx_serial_port.h"

#include <cstdlib>
#include <string>

namespace {

struct Decoded {
    std::string data;
    uint32_t breaks = 0;
    uint32_t bad = 0;
};

Decoded reference(const std::string &in)
{
    Decoded d;
    bool pending = false;
    for (unsigned char c : in) {
        if (pending) {
            pending = false;
            if (c == 0x7E)
                d.data.push_back(static_cast<char>(c));
            else if (c == 0x02)
                d.breaks++;
            else if (c != 0x01)
                d.bad++;
        } else if (c == 0x7E) {
            pending = true;
        } else {
            d.data.push_back(static_cast<char>(c));
        }
    }
    return d;
}

// Counts the passes of the read loop (one scan each) and stops a loop that does not end.
class BoundedPort : public kxSerialPortUlvo {
public:
    uint16_t RxScan(int *escPos) override
    {
        if (++scans > bound)
            std::abort();
        return kxSerialPortUlvo::RxScan(escPos);
    }
    uint64_t scans = 0;
    uint64_t bound = 0;
};

BoundedPort *g_port;
Decoded g_got;
uint32_t g_limit;
bool g_bad;

void take(uint32_t)
{
    while (SccRxEntry_S *e = g_port->rxQueue.Front()) {
        std::string bytes(reinterpret_cast<const char *>(e->frame.data), e->frame.size);
        if (bytes.size() > g_limit)
            g_bad = true;
        if (e->status == SCC_RX_BREAK) {
            if (bytes.empty() || bytes.find_first_not_of('\0') != std::string::npos)
                g_bad = true;
            g_got.breaks += static_cast<uint32_t>(bytes.size());
        } else {
            if (e->status == SCC_RX_CUT && bytes.empty())
                g_bad = true;
            g_got.data += bytes;
        }
        if (e->frame.data != nullptr)
            e->frame.Free();
        g_port->rxQueue.Pop();
    }
}

void quiet(const char *, size_t, void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint16_t sizes[] = {0, 1, 2, 3, 4, 7, 16, 100, 1600};
    static bool setUp = false;
    if (!setUp) {
        kxDBufSetup();
        kxLogSetSink(quiet, nullptr);
        setUp = true;
    }

    SccSettings_S settings;
    kxSccSetDefaults(&settings);
    settings.frameSize = sizes[data[0] % (sizeof sizes / sizeof sizes[0])];
    MonSet_S mon;
    Mon_init(&mon);
    uint32_t seed = data[1] * 2654435761u + 1;

    // The stream, then a tail that closes any open escape and ends the last frame.
    std::string stream(reinterpret_cast<const char *>(data + 2), size - 2);
    stream += std::string("\x00\x7E\x01", 3);

    KxFakeSerialDevice dev;
    dev.scriptReads = true;
    kxSerialDeviceSet(&dev);
    BoundedPort port;
    port.Init(0);
    port.settings = &settings;
    port.mon = &mon;
    port.fd = 0;            // reads are scripted; the descriptor is never used
    port.rxHandler = take;
    g_port = &port;
    g_got = Decoded();
    g_limit = settings.frameSize != 0 ? settings.frameSize : KX_SCC_RXBUF_SIZE;
    g_bad = false;

    size_t pos = 0;
    uint64_t pieces = 0;
    while (pos < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 97;
        if (n > stream.size() - pos)
            n = stream.size() - pos;
        dev.reads.push_back(stream.substr(pos, n));
        pos += n;
        pieces++;
        port.bound = 2 * stream.size() + 4 * pieces + 16;
        // The event loop calls the read handler again as long as the device is readable.
        do
            port.kxSccPoll();
        while (!dev.reads.empty());
    }

    Decoded want = reference(stream);
    if (g_bad || g_got.data != want.data || g_got.breaks != want.breaks || port.rxBadEscapes != want.bad ||
        port.rxFill != 0)
        std::abort();

    port.fd = -1;
    kxSerialDeviceSet(nullptr);
    if (kxDBufCount() != 0)
        std::abort();
    return 0;
}
