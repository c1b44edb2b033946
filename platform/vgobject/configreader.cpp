/*
 * Parses key=value files into a map. load reads the file in 4096-byte chunks, cuts each complete
 * line at LF and passes it to takeLine, which trims it, skips comments and stores the pair. The
 * getters look keys up in that map. Integer reads accept only strict decimal text that fits in
 * int, and pattern keys are first expanded by expandKey.
 */
#include "vgobject/configreader.h"

#include "vgutils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool parseInt(const std::string &text, int &value)
{
    size_t i = 0;
    // The whole text is checked before strtoll sees it, so "12a", "", "-" and "+5" are all
    // refused.
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i >= text.size())
        return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return false;
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // "3000000000" passes the digit check but lies above INT_MAX, so it is refused and the caller
    // gets the default.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool ConfigReader::load(const char *path, int)
{
    values_.clear();
    if (!path)
        return false;
    // A settings file (see open_regular): a regular file only, and nothing waited on. A
    // FIFO or anything else at the path is a file that cannot be opened, and so is a file
    // whose read fails or would wait (a file of a kernel interface such as /proc/kmsg),
    // whatever came before that read.
    const int fd = open_regular(path, O_RDONLY, 0);
    if (fd < 0)
        return false;
    std::string pending;
    char buf[4096];
    bool read = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated instead of counting as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // n == 0 is the end of the file; a negative count is a failed read, which below also
            // throws away any keys already taken.
            read = n == 0;
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0, end;
        // A line can span chunks, so only text up to the last LF is parsed and the tail waits in
        // pending for the next read: "a=1\nb=" takes "a=1" and keeps "b=".
        while ((end = pending.find('\n', start)) != std::string::npos) {
            takeLine(pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    ::close(fd);
    if (!read) {
        values_.clear();
        return false;
    }
    // A last line with no LF is still taken.
    if (!pending.empty())
        takeLine(pending);
    return true;
}

void ConfigReader::takeLine(const std::string &line)
{
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#')
        return;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return;
    std::string key = trimmed(t.substr(0, eq));
    if (key.empty())
        return;
    // A later line overwrites an earlier one. Only the first "=" splits, so "k = a=b" gives key
    // "k" and value "a=b".
    values_[key] = trimmed(t.substr(eq + 1));
}

std::string ConfigReader::expandKey(const char *pattern, int index)
{
    std::string key = pattern ? pattern : "";
    size_t at = key.find("%d");
    if (at != std::string::npos)
        key.replace(at, 2, std::to_string(index));
    return key;
}

String ConfigReader::getString(const char *key, const String &defaultValue) const
{
    auto it = values_.find(key ? key : "");
    if (it == values_.end())
        return defaultValue;
    return String(it->second.c_str(), it->second.size());
}

String ConfigReader::getString(const char *pattern, int index, const String &defaultValue) const
{
    return getString(expandKey(pattern, index).c_str(), defaultValue);
}

int ConfigReader::getInt(const char *key, int defaultValue) const
{
    auto it = values_.find(key ? key : "");
    int v;
    if (it == values_.end() || !parseInt(it->second, v))
        return defaultValue;
    return v;
}

int ConfigReader::getInt(const char *pattern, int index, int defaultValue) const
{
    return getInt(expandKey(pattern, index).c_str(), defaultValue);
}
