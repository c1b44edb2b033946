// AT texts as they may be logged: the codes and credentials of the commands that carry
// them hidden. One list for every daemon that talks to a modem.
//
// A modem reads a command line up to its carriage return and is lenient about how it is
// spelt: blanks and control characters between the characters of a command are skipped,
// several commands share one line (after "AT" each begins where the previous one ended,
// extended ones are separated by ";"), and a backspace (on some modems DEL) takes back the
// character before it. So a secret command is looked for anywhere in a line, with anything
// the modem skips inside its name and before its "=", and everything after that "=" is
// hidden up to the ";" that ends the command (outside double quotes) or, where the modem's
// reading is in doubt, up to the end of the line. A line with an editing character in it is
// in doubt from its first "=" on.
#include "vgutils_modemd.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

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

// The index of the "=" of a secret command whose name starts at k of line[0, n), or kNone.
size_t secretAt(const char *line, size_t n, size_t k)
{
    for (const char *name : kSecretCommands) {
        size_t j = k;
        bool match = true;
        for (const char *p = name; match && *p != '\0'; ++p) {
            if (p != name)
                while (j < n && skipped(line[j]))
                    ++j;
            match = j < n && toupper(static_cast<unsigned char>(line[j])) == *p;
            ++j;
        }
        if (!match)
            continue;
        while (j < n && skipped(line[j]))
            ++j;
        if (j < n && line[j] == '=')
            return j;
    }
    return kNone;
}

// The index of the ";" that ends the command whose arguments start at k, or n when it runs
// to the end of the line: an open quote, or a backslash in quotes that is not a "\HH"
// character code (modems differ in what follows it).
size_t commandEnd(const char *line, size_t n, size_t k)
{
    bool quoted = false;
    for (; k < n; ++k) {
        char c = line[k];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\') {
            if (k + 2 >= n || !isxdigit(static_cast<unsigned char>(line[k + 1])) ||
                !isxdigit(static_cast<unsigned char>(line[k + 2])))
                return n;
            k += 2;
        } else if (!quoted && c == ';') {
            return k;
        }
    }
    return n;
}

// One command line, without its CR.
void maskLine(char *line, size_t n)
{
    // A backspace takes back the character before it on most modems; DEL does so on some
    // and is skipped on others, and a modem may edit with the one and skip the other (and
    // whether a skipped character still counts for the next edit differs as well). A line
    // that holds an editing character may therefore read as a secret command in a way the
    // line as it stands does not show: everything after its first "=" is hidden, which
    // covers the arguments of every command that any of these readings makes of it.
    char *const end = line + n;
    if (std::find_if(line, end, isEdit) != end) {
        char *eq = std::find(line, end, '=');
        if (eq != end)
            std::fill(eq + 1, end, '*');
        return;
    }
    for (size_t k = 0; k < n; ++k) {
        size_t eq = secretAt(line, n, k);
        if (eq == kNone)
            continue;
        size_t to = commandEnd(line, n, eq + 1);
        for (size_t i = eq + 1; i < to; ++i)
            line[i] = '*';
        k = to;
    }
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
