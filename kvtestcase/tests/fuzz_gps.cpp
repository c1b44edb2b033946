// Fuzz target: received bytes through the Telnet state machine and the sentence parser, in
// chunks whose sizes the input chooses. The sentence buffer never passes its size.
#include "kvtestcase.h"
#include "tc_gps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void discard(const char *, size_t, void *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tc_set_sink(discard, nullptr);
    std::memset(&G, 0, sizeof G);
    G.sock = -1;
    gpsMsgLen = 0;
    gpsMsgBuffer[0] = '\0';
    size_t at = 0;
    while (at < size) {
        size_t n = 1 + data[at] % 128;
        ++at;
        if (n > size - at)
            n = size - at;
        unsigned char out[128];
        int d = gps_telnet_rx(data + at, static_cast<int>(n), out);
        if (d < 0 || d > static_cast<int>(n))
            std::abort();
        gps_flush_reply();
        gps_parse(reinterpret_cast<const char *>(out), d);
        // Sentence text straight from the input as well.
        gps_parse(reinterpret_cast<const char *>(data + at), static_cast<int>(n));
        if (gpsMsgLen < 0 || gpsMsgLen >= GPS_MSG_SIZE || gpsMsgBuffer[gpsMsgLen] != '\0')
            std::abort();
        at += n;
    }
    return 0;
}
