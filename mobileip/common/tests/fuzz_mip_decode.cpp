// Decodes arbitrary bytes as a registration message (request and reply alike, extension
// length bytes past the end), prints what decoded, re-encodes it and checks the
// authenticator path.
#include "mip_message.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<uint8_t> bytes(data, data + size);
    MobileIpMessage m;
    uint32_t length = 0;
    if (!m.decode(bytes.data(), static_cast<uint32_t>(bytes.size()), length))
        return 0;
    if (length > size)
        __builtin_trap();
    String text;
    m.print(text);
    if (auto *auth = static_cast<MobileHomeAuthenticationExtension *>(m.findExtension(32, 0, 0))) {
        const uint8_t key[3] = {1, 2, 3};
        auth->setAuthType(bytes.empty() ? 0 : bytes[0] & 1);
        auth->setKey(key, sizeof key);
        (void)auth->verify();
    }
    uint8_t out[300];
    uint32_t outLength = 0;
    (void)m.encode(out, sizeof out, outLength);
    return 0;
}
