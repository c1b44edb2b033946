// The AT engine's answer completion and group capture over arbitrary input: the first line
// is the pattern (and the command), the rest the answer.
#include "at_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    in = in.substr(0, in.find('\0'));
    size_t nl = in.find('\n');
    std::string pattern = nl == std::string::npos ? in : in.substr(0, nl);
    std::string text = nl == std::string::npos ? std::string() : in.substr(nl + 1);

    static at_request block;
    if (at_request_build(&block, pattern.c_str()) == 0) {
        size_t n = text.size() < AT_TEXT_SIZE - 1 - block.length ? text.size()
                                                                  : AT_TEXT_SIZE - 1 - block.length;
        memcpy(block.text + block.length, text.data(), n);
        block.length += static_cast<uint32_t>(n);
        block.text[block.length] = '\0';
        (void)at_complete(&block);
        char masked[AT_TEXT_SIZE];
        at_masked_copy(block.text, block.length, masked, sizeof masked);
    }
    char a[AT_CAPTURE_SIZE], b[AT_CAPTURE_SIZE], c[AT_CAPTURE_SIZE];
    int n = regex_capture(text.c_str(), pattern.c_str(), 3, a, b, c);
    if (n >= 0 && (strlen(a) > 254 || strlen(b) > 254 || strlen(c) > 254))
        __builtin_trap();
    return 0;
}
