// Answer parsing of the AT engine (PCRE).
#include "at_engine.h"
#include "modemd.h"

#include <pcre.h>
#include <stdarg.h>
#include <string.h>

extern "C" {

namespace {

// Any of CR, LF or CRLF counts as a line end for the newline-sensitive items of every pattern
// compiled here.
const int kPcreOptions = PCRE_NEWLINE_ANYCRLF;
// This offset vector is shared by every match in this file, and each call overwrites what the last
// one left. pcre_exec wants three ints per group and uses the first two thirds for start/end
// pairs, which leaves room for AT_MAX_MATCHES pairs.
int ovector[3 * AT_MAX_MATCHES];

pcre *compile(const char *pattern)
{
    const char *error = nullptr;
    int offset = 0;
    pcre *re = pcre_compile(pattern, kPcreOptions, &error, &offset, nullptr);
    // A pattern that fails to compile is logged with its error offset and gives NULL, which
    // callers treat as no match.
    if (re == nullptr)
        log_message(0, LOG_ERR, "pcre_compile failed at offset %d (%s)", offset,
                    error != nullptr ? error : "unknown error");
    return re;
}

bool search(pcre *re, const char *text, size_t length)
{
    int rc = pcre_exec(re, nullptr, text, static_cast<int>(length), 0, 0, ovector,
                       3 * AT_MAX_MATCHES);
    return rc >= 0;
}

} // namespace

int regex_capture(const char *text, const char *pattern, int count, ...)
{
    // count must leave room in ovector for its groups. It is checked before anything else, so a
    // null text with too large a count still logs this error.
    if (count >= AT_MAX_MATCHES) {
        log_message(0, LOG_ERR, "max. number of matches exceeded");
        return -1;
    }
    if (text == nullptr || pattern == nullptr)
        return -1;
    pcre *re = compile(pattern);
    if (re == nullptr)
        return -1;
    int rc = pcre_exec(re, nullptr, text, static_cast<int>(strlen(text)), 0, 0, ovector,
                       3 * AT_MAX_MATCHES);
    pcre_free(re);
    if (rc < 0)
        return -1;
    if (rc == 0) // more groups than room: all of the room was filled
        rc = AT_MAX_MATCHES;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        char *dst = va_arg(ap, char *);
        if (dst == nullptr) {
            va_end(ap);
            log_message(1, LOG_CRIT, "invalid number of arguments in expression");
            return -1;
        }
        int group = i + 1;
        dst[0] = '\0';
        // pcre_exec returns one more than the highest group that took part, and an unset group
        // below that has offset -1. Either way the destination stays empty.
        if (group < rc && ovector[2 * group] >= 0) {
            int len = ovector[2 * group + 1] - ovector[2 * group];
            // At most 254 bytes are copied, so with its NUL the copy fits the 256-byte
            // destination.
            if (len > AT_CAPTURE_SIZE - 2)
                len = AT_CAPTURE_SIZE - 2;
            memcpy(dst, text + ovector[2 * group], static_cast<size_t>(len));
            dst[len] = '\0';
        }
    }
    va_end(ap);
    // Example: pattern (\d+),(\d+) on +CSQ: 17,99 gives rc 3, fills 17 and 99, and returns 2.
    return rc - 1;
}

int at_match(const at_request *block, const char *pattern)
{
    if (block == nullptr || block->length == 0 || block->text[0] == '\0' || pattern == nullptr)
        return 0;
    pcre *re = compile(pattern);
    if (re == nullptr)
        return 0;
    // The search stops at the first NUL and never looks past the text array.
    bool found = search(re, block->text, strnlen(block->text, AT_TEXT_SIZE));
    pcre_free(re);
    return found ? 1 : 0;
}

} // extern "C"
