#include "vgobject/configreader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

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
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i >= text.size())
        return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return false;
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trimmed(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trimmed(t.substr(0, eq));
        if (key.empty())
            continue;
        values_[key] = trimmed(t.substr(eq + 1));
    }
    if (in.bad()) {
        values_.clear();
        return false;
    }
    return true;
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
