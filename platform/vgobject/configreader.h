// Reads a configuration file of key=value lines.
//
// File syntax: one "key=value" per line, split at the first "="; blanks and tabs around
// key and value are trimmed (so is a CR before the line end). A line whose first
// non-blank character is "#" is a comment; blank lines and lines without "=" are ignored.
// When a key appears on several lines, the later line wins. Values are taken as they
// stand otherwise ("#" inside a value is part of it).
#pragma once

#include "vgobject/objstring.h"

#include <map>
#include <string>

class ConfigReader {
public:
    // Reads the file; true when it was read. sizeHint is the expected number of keys (a
    // hint only). A failed load leaves no keys. Only a regular file is read, and nothing is
    // waited on: anything else at the path, or a file whose read fails or would wait, is a
    // file that cannot be read (see open_regular).
    bool load(const char *path, int sizeHint = 16);
    bool load(const String &path, int sizeHint = 16) { return load(path.buffer(), sizeHint); }

    // The value, or the default when the key is missing.
    String getString(const char *key, const String &defaultValue = String::EMPTY()) const;
    // Key pattern with "%d" replaced by index (the pattern is no printf format: only the
    // first "%d" is replaced, nothing else is interpreted).
    String getString(const char *pattern, int index, const String &defaultValue) const;
    // The value as a decimal integer (optional "-", digits, nothing else); the default
    // when the key is missing or its value is no such number or lies outside int.
    int getInt(const char *key, int defaultValue) const;
    int getInt(const char *pattern, int index, int defaultValue) const;

    bool has(const char *key) const { return values_.count(key ? key : "") != 0; }

    static std::string expandKey(const char *pattern, int index);

private:
    void takeLine(const std::string &line);

    std::map<std::string, std::string> values_;
};
