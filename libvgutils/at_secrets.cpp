// AT texts as they may be logged: the codes and credentials of the commands that carry
// them hidden. One list for every daemon that talks to a modem.
#include "vgutils_modemd.h"

#include <ctype.h>
#include <string.h>

namespace {

// Every command whose arguments hold a SIM code, a modem access code or a connection's
// credentials: PIN, PUK and facility passwords, the Cellient PIN and PUK commands, the
// Sierra Wireless command-mode code, and the connection commands with user name and
// password.
const char *const kSecretCommands[] = {"AT+CPIN=",   "AT+CLCK=",     "AT+CPWD=",
                                       "AT$$CHV1=",  "AT$$PUKCHV=",  "AT!ENTERCND=",
                                       "AT$QCPDPP=", "AT^NDISDUP="};

bool startsWithNoCase(const char *text, size_t left, const char *prefix)
{
    size_t n = strlen(prefix);
    if (n > left)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

extern "C" {

void at_mask_secrets(char *text, size_t length)
{
    if (text == nullptr)
        return;
    for (size_t i = 0; i < length; ++i) {
        for (const char *prefix : kSecretCommands) {
            if (!startsWithNoCase(text + i, length - i, prefix))
                continue;
            size_t j = i + strlen(prefix);
            while (j < length && text[j] != '\r' && text[j] != '\n' && text[j] != '\0')
                text[j++] = '*';
            i = j - 1;
            break;
        }
    }
}

const char *at_masked_copy(const char *text, size_t length, char *dst, size_t size)
{
    if (dst == nullptr || size == 0)
        return dst;
    size_t n = 0;
    if (text != nullptr) {
        n = length < size - 1 ? length : size - 1;
        memcpy(dst, text, n);
    }
    dst[n] = '\0';
    // Mask over the whole copy so that a code cut at the end is still hidden.
    at_mask_secrets(dst, n);
    return dst;
}

} // extern "C"
