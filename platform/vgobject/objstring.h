// Text value of the object layer: copied and assigned by value, NUL-ended, with the
// search, cut and compare operations the router daemons use. Positions are int; every
// search gives -1 when nothing is found, and every position argument is clamped to the
// text, so no operation reads or writes outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define VGOBJ_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VGOBJ_PRINTF(f, a)
#endif

class String {
public:
    String() = default;
    String(const char *text);
    String(const char *text, size_t length);
    String(const String &) = default;
    String(String &&) = default;
    String &operator=(const String &) = default;
    String &operator=(String &&) = default;
    String &operator=(const char *text);

    // A shared empty value.
    static const String &EMPTY();
    // Wraps a NUL-ended text (NULL gives the empty text).
    static String stringOf(const char *text);

    // Replaces the text with / appends printf-style text.
    String &format(const char *fmt, ...) VGOBJ_PRINTF(2, 3);
    String &concatf(const char *fmt, ...) VGOBJ_PRINTF(2, 3);

    String &operator+=(const String &other);
    String &operator+=(const char *text);
    String &operator+=(char c);
    String &concat(const String &other);
    String &concat(const char *text);
    String &concat(const char *bytes, size_t length);

    int length() const { return static_cast<int>(text_.size()); }
    const char *buffer() const { return text_.c_str(); }
    // The character at index; '\0' outside the text.
    char operator[](int index) const;

    int indexOf(const String &what, int start = 0) const;
    int indexOf(const char *what, int start = 0) const;
    int indexOf(char c, int start = 0) const;
    int indexOfIgnoreCase(const String &what, int start = 0) const;
    // The last position at or before start (-1: from the end) where what begins.
    int lastIndexOfIgnoreCase(const String &what, int start = -1) const;

    // Characters from begin up to end (excluded); end -1 means the end of the text.
    String substring(int begin, int end = -1) const;

    bool startsWith(const String &prefix) const;
    bool endsWith(const String &suffix) const;
    bool equals(const String &other) const { return text_ == other.text_; }
    // 0 when equal without regard to ASCII letter case; else the sign of the first
    // difference (characters compared as unsigned bytes).
    int compareToIgnoreCase(const String &other) const;
    bool operator==(const String &other) const { return text_ == other.text_; }
    bool operator!=(const String &other) const { return text_ != other.text_; }

    // Cuts blanks, tabs, CR and LF at both ends, in place.
    String &trim();
    // The value of a leading decimal number with an optional "-" (what follows is
    // ignored). Text that does not start so ("", "+5", " 7", "abc") gives 0; values past
    // the range of int give INT_MAX or INT_MIN.
    int toInteger() const;
    // Cuts the text from position from to its end.
    String &deleteRegion(int from);

    const std::string &std() const { return text_; }

private:
    std::string text_;
};

// The smallest power of two that is at least value; 0 and 1 give 1. Values above 2^31
// have no such power in 32 bits and give 0.
uint32_t nextHigherPowerOf2(uint32_t value);
