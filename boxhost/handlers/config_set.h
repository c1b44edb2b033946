// The text a script writes to "/host/config/set": one line of key=value words.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace box {

using ConfigPairs = std::vector<std::pair<std::string, std::string>>;

// At most 15 pairs in one line.
constexpr size_t kConfigSetMax = 15;

// Parses the first line of data (which must hold a line feed): words separated by
// blanks, each a key, "=" and a value; key and value stripped of white space. 0 with the
// pairs, or a negative errno with *error set to the log text (no newline, too many pairs,
// a word without "=" or with an empty key, a key of 255 or a value of 1023 characters or
// more).
int parseConfigSet(const char *data, size_t size, ConfigPairs *pairs, const char **error);

} // namespace box
