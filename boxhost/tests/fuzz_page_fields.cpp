// Fuzz target: texts written to "/host/page/register" and "/host/page/unregister".
#include "page_fields.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    static const struct {
        const char *name;
        size_t max;
    } fields[] = {{"id", 63}, {"title", 255}, {"submenu", 255}};
    for (const auto &f : fields) {
        std::string value;
        if (box::pageField(text, f.name, f.max, &value)) {
            // A found value must fit its field's limit and stay on one line.
            if (value.size() > f.max || value.find('\n') != std::string::npos)
                std::abort();
            // Only "id" has the limit 63, so only its value goes to pageId, whose result is not
            // checked.
            if (f.max == 63) {
                uint32_t id;
                box::pageId(value, &id);
            }
        }
    }
    return 0;
}
