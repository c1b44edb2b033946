/*
 * Implements String over a std::string member. Constructors and assignment turn NULL into empty
 * text, the formatting calls go through vformat, and each search or cut limits its position,
 * through clampStart or its own checks, before touching the text. Case-insensitive operations
 * compare bytes through lowerByte, which folds only ASCII A to Z.
 */
#include "vgobject/objstring.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int lowerByte(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes above 127 come back unchanged, so letters outside ASCII compare by their byte value.
    return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
}

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    // The list is copied because the first vsnprintf uses it up and the second pass needs the
    // arguments again.
    va_copy(copy, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n counts characters without the NUL: a 300-character result reports 300, which does not fit
    // in 256 bytes, so a buffer of 301 is filled.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return std::string(big.data(), static_cast<size_t>(n));
}

int clampStart(int start, int length)
{
    if (start < 0)
        return 0;
    // A start of -5 gives 0; a start of 20 on a text of length 10 gives 10, so the search begins
    // at the end.
    return start > length ? length : start;
}

} // namespace

String::String(const char *text) : text_(text ? text : "") {}

String::String(const char *text, size_t length) : text_(text ? std::string(text, length) : std::string()) {}

String &String::operator=(const char *text)
{
    text_ = text ? text : "";
    return *this;
}

const String &String::EMPTY()
{
    static const String empty;
    return empty;
}

String String::stringOf(const char *text) { return String(text); }

String &String::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    text_ = vformat(fmt, ap);
    va_end(ap);
    return *this;
}

String &String::concatf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    text_ += vformat(fmt, ap);
    va_end(ap);
    return *this;
}

String &String::operator+=(const String &other) { return concat(other); }
String &String::operator+=(const char *text) { return concat(text); }
String &String::operator+=(char c)
{
    text_ += c;
    return *this;
}

String &String::concat(const String &other)
{
    text_ += other.text_;
    return *this;
}

String &String::concat(const char *text)
{
    if (text)
        text_ += text;
    return *this;
}

String &String::concat(const char *bytes, size_t length)
{
    if (bytes)
        text_.append(bytes, length);
    return *this;
}

char String::operator[](int index) const
{
    // A position outside the text returns '\0' and never indexes the std::string.
    if (index < 0 || index >= length())
        return '\0';
    return text_[static_cast<size_t>(index)];
}

int String::indexOf(const String &what, int start) const { return indexOf(what.buffer(), start); }

int String::indexOf(const char *what, int start) const
{
    if (!what)
        return -1;
    size_t pos = text_.find(what, static_cast<size_t>(clampStart(start, length())));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int String::indexOf(char c, int start) const
{
    size_t pos = text_.find(c, static_cast<size_t>(clampStart(start, length())));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

static bool matchesAt(const std::string &text, const std::string &what, size_t at)
{
    if (at + what.size() > text.size())
        return false;
    for (size_t i = 0; i < what.size(); ++i)
        if (lowerByte(text[at + i]) != lowerByte(what[i]))
            return false;
    return true;
}

int String::indexOfIgnoreCase(const String &what, int start) const
{
    int n = length();
    int w = what.length();
    // The loop stops once what no longer fits; an empty what matches at the clamped start.
    for (int i = clampStart(start, n); i + w <= n; ++i)
        if (matchesAt(text_, what.text_, static_cast<size_t>(i)))
            return i;
    return -1;
}

int String::lastIndexOfIgnoreCase(const String &what, int start) const
{
    int n = length();
    int w = what.length();
    // The search starts at the last place what fits, or earlier at start. When what is longer than
    // the text, from is negative and nothing is searched.
    int from = n - w;
    if (start >= 0 && start < from)
        from = start;
    for (int i = from; i >= 0; --i)
        if (matchesAt(text_, what.text_, static_cast<size_t>(i)))
            return i;
    return -1;
}

String String::substring(int begin, int end) const
{
    int n = length();
    int b = clampStart(begin, n);
    // "abcdef".substring(2, 4) gives "cd". An end of -1 or past the text means the end, and begin
    // at or after end gives "".
    int e = (end < 0 || end > n) ? n : end;
    if (e <= b)
        return String();
    return String(text_.c_str() + b, static_cast<size_t>(e - b));
}

bool String::startsWith(const String &prefix) const
{
    // compare is limited to the characters the text has, so the size test is what turns down a
    // prefix longer than the text.
    return text_.compare(0, prefix.text_.size(), prefix.text_) == 0 && text_.size() >= prefix.text_.size();
}

bool String::endsWith(const String &suffix) const
{
    return text_.size() >= suffix.text_.size() &&
           text_.compare(text_.size() - suffix.text_.size(), suffix.text_.size(), suffix.text_) == 0;
}

int String::compareToIgnoreCase(const String &other) const
{
    size_t n = text_.size() < other.text_.size() ? text_.size() : other.text_.size();
    for (size_t i = 0; i < n; ++i) {
        int a = lowerByte(text_[i]);
        int b = lowerByte(other.text_[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (text_.size() == other.text_.size())
        return 0;
    // After a common prefix the shorter text sorts first, so "ab" comes before "ABC".
    return text_.size() < other.text_.size() ? -1 : 1;
}

String &String::trim()
{
    static const char *white = " \t\r\n";
    size_t first = text_.find_first_not_of(white);
    if (first == std::string::npos) {
        text_.clear();
        return *this;
    }
    size_t last = text_.find_last_not_of(white);
    text_ = text_.substr(first, last - first + 1);
    return *this;
}

int String::toInteger() const
{
    size_t i = 0;
    bool negative = false;
    if (i < text_.size() && text_[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[i])))
        return 0;
    long long value = 0;
    for (; i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])); ++i) {
        value = value * 10 + (text_[i] - '0');
        // Capping at INT_MAX + 1 lets "-2147483648" give INT_MIN exactly, while long digit strings
        // never overflow long long.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // keep the clamp, stop growing
    }
    if (negative)
        return static_cast<int>(-value < INT_MIN ? INT_MIN : -value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

String &String::deleteRegion(int from)
{
    int n = length();
    if (from < 0)
        from = 0;
    // A from at or past the length leaves the text unchanged.
    if (from < n)
        text_.erase(static_cast<size_t>(from));
    return *this;
}

uint32_t nextHigherPowerOf2(uint32_t value)
{
    if (value <= 1)
        return 1;
    // 2^31 is the largest power of two in 32 bits; anything above it would need 2^32. For 5 the
    // loop runs through 1, 2 and 4 and stops at 8.
    if (value > 0x80000000u)
        return 0;
    uint32_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}
