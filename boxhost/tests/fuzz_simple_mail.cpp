// Fuzz target: texts written to "/host/mail/outgoing".
#include "simple_mail.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    box::SimpleMail m;
    bool ok = box::parseSimpleMail(reinterpret_cast<const char *>(data), size, &m);
    // The limits are checked even when parsing fails, so a partly filled SimpleMail must keep them
    // too.
    if (m.to.size() > 255 || m.subject.size() > 255 || m.body.size() > 2047)
        std::abort();
    if (m.to.find_first_of("\r\n") != std::string::npos ||
        m.subject.find_first_of("\r\n") != std::string::npos)
        std::abort();
    // Success also requires all three parts to be nonempty.
    if (ok && (m.to.empty() || m.subject.empty() || m.body.empty()))
        std::abort();
    return 0;
}
