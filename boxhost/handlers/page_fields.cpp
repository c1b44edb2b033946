/*
 * Reads the text of a page registration. pageField takes a named field's value up to its line
 * feed, and pageId turns a value of hexadecimal digits into a 32-bit id.
 */
#include "page_fields.h"

#include <cstring>

namespace box {

bool pageField(const std::string &text, const char *name, size_t max, std::string *value)
{
    const std::string key = std::string(name) + ":";
    // The first occurrence of the key anywhere in the text is used.
    size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    size_t start = at + key.size() + 1; // past the colon and the blank after it
    if (start > text.size())
        return false;
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
        return false;
    *value = text.substr(start, end - start < max ? end - start : max);
    return true;
}

bool pageId(const std::string &text, uint32_t *id)
{
    // At most 8 digits, so the 4-bit shifts below fit in 32 bits. For "0000002A", v is still 0
    // after the zeros, becomes 2, then (2 << 4) | 10 = 42.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        v = (v << 4) | d;
    }
    *id = v;
    return true;
}

} // namespace box
