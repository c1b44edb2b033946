// Values from modems (operator names from the radio network among them) go through
// module_line before they are stored or shown. Whatever the input: printable valid UTF-8
// on one line, within the destination, and a shorter destination gives a head of the same
// text.
#include "vgutils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// True when text is valid UTF-8 without any control character (C0, DEL, C1): each
// character decoded to its code point, which must be the shortest form's and no surrogate.
bool printableUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t follow = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (follow == 9 || i + follow >= text.size())
            return false;
        uint32_t cp = follow == 0 ? c : c & (0x3f >> follow);
        for (size_t k = 1; k <= follow; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[follow] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
            return false;
        i += follow + 1;
    }
    return true;
}

std::string line(const std::string &in, size_t dstsize)
{
    std::vector<char> dst(dstsize + 8, 'Z');
    size_t n = module_line(in.data(), in.size(), dst.data(), dstsize);
    for (size_t i = dstsize; i < dst.size(); ++i) {
        if (dst[i] != 'Z')
            std::abort();
    }
    if (dstsize == 0)
        return std::string();
    if (n >= dstsize || std::strlen(dst.data()) != n)
        std::abort();
    return std::string(dst.data(), n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the destination size.
    const size_t dstsize = size > 0 ? data[0] % 80 : 0;
    const std::string in(reinterpret_cast<const char *>(data), size);
    const std::string whole = line(in, in.size() + 1);
    if (!printableUtf8(whole))
        std::abort();
    // A character is kept, left out, or one byte becomes one "?" or blank: the text never
    // grows beyond the first line.
    if (whole.size() > in.substr(0, in.find_first_of("\r\n")).size())
        std::abort();
    const std::string cut = line(in, dstsize);
    if (whole.compare(0, cut.size(), cut) != 0)
        std::abort();
    // The cut keeps every character that fits whole.
    if (cut.size() < whole.size() && dstsize > 0) {
        size_t next = cut.size() + 1;
        while (next < whole.size() && (static_cast<unsigned char>(whole[next]) & 0xc0) == 0x80)
            ++next;
        if (next <= dstsize - 1)
            std::abort();
    }
    // What comes out goes through again unchanged.
    if (line(whole, whole.size() + 1) != whole)
        std::abort();
    return 0;
}
