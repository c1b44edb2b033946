// The AT engine's answer completion and group capture over arbitrary input: the first line
// is the pattern (and the command), the rest the answer. The masking of what is logged is
// checked over the whole input and over the block: no reading a modem may make of a line
// leaves a secret command's argument in clear.
#include "at_engine.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kSecrets[] = {"+CPIN", "+CPIN2",  "^CPIN",     "+CLCK",   "+CPWD",
                                "$$CHV1", "$$PUKCHV", "!ENTERCND", "$QCPDPP", "^NDISDUP"};

bool skippable(unsigned char c)
{
    return c == ' ' || c < 0x20 || c == 0x7f;
}

// How a modem may take a line: backspace and DEL each either take back the character before
// them or are skipped, and a character it skips is either kept for the next edit to take
// back or never stored.
struct Reading {
    bool bsEdits, delEdits, skippedKept;
};

// The positions of the line that the modem reads, in order.
std::vector<size_t> read(const std::string &line, Reading r)
{
    std::vector<size_t> kept;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c == '\b' && r.bsEdits) || (c == 0x7f && r.delEdits)) {
            if (!kept.empty())
                kept.pop_back();
        } else if (r.skippedKept || !skippable(c)) {
            kept.push_back(i);
        }
    }
    return kept;
}

// The view index of the "=" of a secret command named from view index k on, or 0.
size_t secretEquals(const std::string &line, const std::vector<size_t> &v, size_t k)
{
    for (const char *name : kSecrets) {
        size_t j = k;
        bool match = true;
        for (const char *p = name; match && *p != '\0'; ++p, ++j) {
            while (p != name && j < v.size() && skippable(static_cast<unsigned char>(line[v[j]])))
                ++j;
            match = j < v.size() && std::toupper(static_cast<unsigned char>(line[v[j]])) == *p;
        }
        while (match && j < v.size() && skippable(static_cast<unsigned char>(line[v[j]])))
            ++j;
        if (match && j < v.size() && line[v[j]] == '=')
            return j;
    }
    return 0;
}

// Traps when masked (the masker's copy of one line) shows a character of a secret argument
// under any reading: in a line with an editing character everything the reading keeps after
// the secret's "=", elsewhere what comes before the next ";".
void checkLine(const std::string &line, const std::string &masked)
{
    const bool edited = line.find_first_of("\b\x7f") != std::string::npos;
    for (int r = 0; r < 8; ++r) {
        const std::vector<size_t> v = read(line, Reading{(r & 1) != 0, (r & 2) != 0, (r & 4) != 0});
        for (size_t k = 0; k < v.size(); ++k) {
            const size_t eq = secretEquals(line, v, k);
            for (size_t j = eq + 1; eq != 0 && j < v.size(); ++j) {
                if (!edited && line[v[j]] == ';')
                    break;
                if (masked[v[j]] != '*')
                    __builtin_trap();
            }
        }
    }
}

// The masked copy of text is text with some characters replaced by "*", and every line of
// it passes checkLine.
void checkMasked(const std::string &text)
{
    std::vector<char> buf(text.size() + 1);
    at_masked_copy(text.data(), text.size(), buf.data(), buf.size());
    const std::string masked(buf.data(), text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (masked[i] != text[i] && masked[i] != '*')
            __builtin_trap();
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos)
            end = text.size();
        checkLine(text.substr(start, end - start), masked.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    in = in.substr(0, in.find('\0'));
    checkMasked(in);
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
        checkMasked(std::string(block.text, block.length));
    }
    char a[AT_CAPTURE_SIZE], b[AT_CAPTURE_SIZE], c[AT_CAPTURE_SIZE];
    int n = regex_capture(text.c_str(), pattern.c_str(), 3, a, b, c);
    if (n >= 0 && (strlen(a) > 254 || strlen(b) > 254 || strlen(c) > 254))
        __builtin_trap();
    return 0;
}
