/*
 * Turns the text written to the configuration set file into key/value pairs for configd. Only the
 * first line counts: it is cut at any NUL and split at spaces and tabs. Each non-blank word must
 * hold "=" with a non-empty key, and the first "=" divides, so "a=b=c" gives key "a" and value
 * "b=c" and "a=" gives an empty value. On an error, the pairs parsed before it stay in *pairs.
 */
#include "config_set.h"

#include <cerrno>
#include <cstring>

namespace box {

namespace {

std::string stripped(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

int parseConfigSet(const char *data, size_t size, ConfigPairs *pairs, const char **error)
{
    pairs->clear();
    *error = nullptr;
    const char *nl = static_cast<const char *>(std::memchr(data, '\n', size));
    if (nl == nullptr) {
        *error = "no newline";
        return -ENOENT;
    }
    std::string line(data, static_cast<size_t>(nl - data));
    line = line.c_str(); // a NUL ends the text
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find_first_of(" \t", pos);
        if (end == std::string::npos)
            end = line.size();
        std::string word = line.substr(pos, end - pos);
        // pos skips exactly one separator. A second blank yields an empty word that is dropped, so
        // "a=1  b=2" still gives two pairs.
        pos = end + 1;
        if (word.empty() || stripped(word).empty())
            continue;
        // Checked before adding, so the sixteenth valid word is the one that fails.
        if (pairs->size() >= kConfigSetMax) {
            *error = "max. set requests exceeded";
            return -ENOENT;
        }
        size_t eq = word.find('=');
        // An empty key would end the daemon's request list early: the pairs after it
        // would be dropped while the write reports success.
        if (eq == std::string::npos || stripped(word.substr(0, eq)).empty()) {
            *error = "invalid config set request";
            return -ENOENT;
        }
        std::string key = stripped(word.substr(0, eq));
        std::string value = stripped(word.substr(eq + 1));
        if (key.size() >= 255) {
            *error = "key length of config set request exceeded";
            return -ENOENT;
        }
        if (value.size() >= 1023) {
            *error = "value length of config set request exceeded";
            return -EINVAL;
        }
        pairs->emplace_back(key, value);
    }
    return 0;
}

} // namespace box
