// AT texts as they may be logged: the codes and credentials of the commands that carry
// them hidden. One list for every daemon that talks to a modem.
//
// A modem reads a command line up to its carriage return and is lenient about how it is
// spelt: blanks and control characters between the characters of a command are skipped,
// several commands share one line (after "AT" each begins where the previous one ended,
// extended ones are separated by ";"), and a backspace takes back the character before it.
// So a secret command is looked for anywhere in a line, with anything the modem skips
// inside its name and before its "=", and everything after that "=" is hidden up to the
// ";" that ends the command (outside double quotes) or, where the modem's reading is in
// doubt, up to the end of the line.
#include "vgutils_modemd.h"

#include <ctype.h>
#include <string.h>

#include <vector>

namespace {

// Every command whose arguments hold a SIM code, a modem access code or a connection's
// credentials: PIN, PIN2, PUK and facility passwords, the Huawei and Cellient PIN and PUK
// commands, the Sierra Wireless command-mode code, and the connection commands with user
// name and password. Names as the modem reads them, without the "AT" that only a line's first
// command carries.
const char *const kSecretCommands[] = {"+CPIN",    "+CPIN2",    "^CPIN",   "+CLCK",
                                       "+CPWD",    "$$CHV1",    "$$PUKCHV", "!ENTERCND",
                                       "$QCPDPP",  "^NDISDUP"};

const size_t kNone = static_cast<size_t>(-1);

bool isEdit(char c)
{
    return c == '\b' || c == 0x7f;
}

// What a modem passes over between the characters of a command: blanks and the control
// characters other than the line's end.
bool skipped(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u == ' ' || u < 0x20 || u == 0x7f;
}

// One line (no CR, no NUL) as a modem may read it: the characters at the positions pos
// (all of them in order when pos is null).
struct View {
    const char *text;
    const size_t *pos;
    size_t n;

    char at(size_t k) const { return text[pos != nullptr ? pos[k] : k]; }
    size_t origin(size_t k) const { return pos != nullptr ? pos[k] : k; }
};

// The view index of the "=" of a secret command whose name starts at k, or kNone.
size_t secretAt(const View &v, size_t k)
{
    for (const char *name : kSecretCommands) {
        size_t j = k;
        bool match = true;
        for (const char *p = name; match && *p != '\0'; ++p) {
            if (p != name)
                while (j < v.n && skipped(v.at(j)))
                    ++j;
            match = j < v.n && toupper(static_cast<unsigned char>(v.at(j))) == *p;
            ++j;
        }
        if (!match)
            continue;
        while (j < v.n && skipped(v.at(j)))
            ++j;
        if (j < v.n && v.at(j) == '=')
            return j;
    }
    return kNone;
}

// The view index of the ";" that ends the command whose arguments start at k, or v.n when
// it runs to the end of the line: an open quote, or a backslash in quotes that is not a
// "\HH" character code (modems differ in what follows it).
size_t commandEnd(const View &v, size_t k)
{
    bool quoted = false;
    for (; k < v.n; ++k) {
        char c = v.at(k);
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\') {
            if (k + 2 >= v.n || !isxdigit(static_cast<unsigned char>(v.at(k + 1))) ||
                !isxdigit(static_cast<unsigned char>(v.at(k + 2))))
                return v.n;
            k += 2;
        } else if (!quoted && c == ';') {
            return k;
        }
    }
    return v.n;
}

// Hides the arguments of every secret command of the view in text[0, length): up to the end
// of each command, or to the end of the line from the first one when toLineEnd.
void maskView(char *text, size_t length, const View &v, bool toLineEnd)
{
    for (size_t k = 0; k < v.n; ++k) {
        size_t eq = secretAt(v, k);
        if (eq == kNone)
            continue;
        size_t end = toLineEnd ? v.n : commandEnd(v, eq + 1);
        size_t to = end < v.n ? v.origin(end) : length;
        for (size_t i = v.origin(eq) + 1; i < to; ++i)
            text[i] = '*';
        k = end;
    }
}

// One command line, without its CR.
void maskLine(char *line, size_t n)
{
    // A backspace takes back the character before it (its echo is backspace, blank,
    // backspace); DEL does the same on modems set up for it, others skip both. An edited
    // line is therefore read both ways; read with the edits applied, everything after the
    // first secret command's "=" is hidden.
    bool edited = false;
    for (size_t i = 0; i < n && !edited; ++i)
        edited = isEdit(line[i]);
    if (edited) {
        std::vector<size_t> kept;
        kept.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            if (!isEdit(line[i]))
                kept.push_back(i);
            else if (!kept.empty())
                kept.pop_back();
        }
        maskView(line, n, View{line, kept.data(), kept.size()}, true);
    }
    // Read as it stands, the edit characters merely skipped.
    maskView(line, n, View{line, nullptr, n}, false);
}

} // namespace

extern "C" {

void at_mask_secrets(char *text, size_t length)
{
    if (text == nullptr)
        return;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\0')
            ++end;
        maskLine(text + start, end - start);
        start = end + 1;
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
