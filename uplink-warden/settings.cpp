// Settings files: "key=value" lines, "#" comments in the first column, "include <file>" lines.
#include "settings.h"
#include "log.h"
#include "vgutils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char *copyText(const char *text)
{
    size_t n = std::strlen(text);
    char *p = static_cast<char *>(std::malloc(n + 1));
    if (p != nullptr)
        std::memcpy(p, text, n + 1);
    return p;
}

void freeEntry(settings_entry *e)
{
    if (e == nullptr)
        return;
    std::free(e->key);
    std::free(e->value);
    std::free(e);
}

// The lowest free slot, growing the array by 64 slots when none is free; -1 when it cannot grow.
int freeSlot(settings_table *t)
{
    for (int32_t i = 0; i < t->size; ++i) {
        if (t->slots[i] == nullptr)
            return i;
    }
    if (t->size > INT32_MAX - SETTINGS_GROWTH)
        return -1;
    int32_t grown = t->size + SETTINGS_GROWTH;
    void *p = std::realloc(t->slots, sizeof(settings_entry *) * static_cast<size_t>(grown));
    if (p == nullptr)
        return -1;
    t->slots = static_cast<settings_entry **>(p);
    for (int32_t i = t->size; i < grown; ++i)
        t->slots[i] = nullptr;
    int32_t first = t->size;
    t->size = grown;
    if (t->slots[first] != nullptr) {
        uw_log(1, LOG_CRIT, "unable to get a free index");
        return -1;
    }
    return first;
}

// Reads one line of at most SETTINGS_LINE_MAX bytes (including its LF, when one comes within
// them) into buf: the byte count, 0 at end of file.
int readLine(FILE *f, char *buf)
{
    int n = 0;
    while (n < SETTINGS_LINE_MAX) {
        int c = std::fgetc(f);
        if (c == EOF)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return n;
}

// The file name of an include line ("include", blanks, the name) into name; 1 with a name,
// 0 when the line is no include line, -1 when the name is longer than SETTINGS_PATH_MAX.
int includeName(const char *line, int len, char *name)
{
    static const char kWord[] = "include";
    const int wordLen = static_cast<int>(sizeof kWord - 1);
    if (len < wordLen || std::memcmp(line, kWord, wordLen) != 0)
        return 0;
    int i = wordLen;
    while (i < len && (isBlank(line[i]) || line[i] == '\n' || line[i] == '\r' || line[i] == '\v' ||
                       line[i] == '\f'))
        ++i;
    int n = 0;
    while (i < len && line[i] != '\0' && !std::strchr(" \t\n\r\v\f", line[i])) {
        if (n == SETTINGS_PATH_MAX)
            return -1;
        name[n++] = line[i++];
    }
    name[n] = '\0';
    return n > 0 ? 1 : 0;
}

} // namespace

int32_t settings_number(const char *value)
{
    if (value == nullptr || *value == '\0')
        return -1;
    const char *p = value;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    bool numeric = *p != '\0';
    for (const char *q = p; *q != '\0'; ++q) {
        if (*q < '0' || *q > '9') {
            numeric = false;
            break;
        }
    }
    if (numeric) {
        // Saturates at the 32-bit limits as the conversion does on the target; the limits
        // themselves give -1.
        int64_t v = 0;
        for (; *p != '\0'; ++p) {
            v = v * 10 + (*p - '0');
            if (v > static_cast<int64_t>(INT32_MAX) + 1)
                v = static_cast<int64_t>(INT32_MAX) + 1;
        }
        if (negative)
            v = -v;
        if (v >= INT32_MAX || v <= INT32_MIN)
            return -1;
        return static_cast<int32_t>(v);
    }
    if (std::strcmp(value, "true") == 0)
        return 1;
    if (std::strcmp(value, "false") == 0)
        return 0;
    return -1;
}

settings_table *settings_new()
{
    return static_cast<settings_table *>(std::calloc(1, sizeof(settings_table)));
}

settings_entry *settings_get(const settings_table *table, const char *key)
{
    if (table == nullptr || key == nullptr || *key == '\0')
        return nullptr;
    for (int32_t i = 0; i < table->size; ++i) {
        settings_entry *e = table->slots[i];
        if (e != nullptr && std::strcmp(e->key, key) == 0)
            return e;
    }
    return nullptr;
}

int settings_remove(settings_table *table, const char *key)
{
    settings_entry *e = settings_get(table, key);
    if (e == nullptr)
        return -1;
    table->slots[e->slot] = nullptr;
    table->used--;
    freeEntry(e);
    return 0;
}

int settings_add(settings_table *table, const char *key, const char *value)
{
    if (table == nullptr || key == nullptr || value == nullptr || *key == '\0')
        return -1;
    settings_remove(table, key);
    int slot = freeSlot(table);
    if (slot < 0)
        return -1;
    auto *e = static_cast<settings_entry *>(std::calloc(1, sizeof(settings_entry)));
    if (e == nullptr)
        return -1;
    e->key = copyText(key);
    e->value = copyText(value);
    if (e->key == nullptr || e->value == nullptr) {
        freeEntry(e);
        return -1;
    }
    e->slot = slot;
    e->number = settings_number(value);
    table->slots[slot] = e;
    table->used++;
    return 0;
}

void settings_free(settings_table *table)
{
    if (table == nullptr)
        return;
    for (int32_t i = 0; i < table->size; ++i)
        freeEntry(table->slots[i]);
    std::free(table->slots);
    std::free(table);
}

int settings_parse_line(settings_table *table, const char *line, int len, int lineno)
{
    if (len > 0 && line[0] == '#')
        return 0;
    char key[SETTINGS_KEY_MAX + 1];
    char value[SETTINGS_VALUE_MAX + 1];
    int keyLen = 0, valueLen = 0;
    bool inValue = false, leading = true, terminated = false;
    for (int i = 0; i < len; ++i) {
        char c = line[i];
        if (c == '\n' || c == '\r') {
            terminated = true;
            break;
        }
        // High-bit bytes are dropped; so are NUL bytes, which would end the texts early.
        if ((static_cast<unsigned char>(c) & 0x80) != 0 || c == '\0')
            continue;
        if (!inValue) {
            if (c == '=') {
                inValue = true;
                continue;
            }
            if (isBlank(c))
                continue;
            if (keyLen == SETTINGS_KEY_MAX) {
                uw_log(0, LOG_ERR, "max. key length exceeded at line %d", lineno);
                return -1;
            }
            key[keyLen++] = c;
        } else {
            if (leading && isBlank(c))
                continue;
            leading = false;
            if (valueLen == SETTINGS_VALUE_MAX) {
                uw_log(0, LOG_ERR, "max. value length exceeded at line %d", lineno);
                return -1;
            }
            value[valueLen++] = c;
        }
    }
    if (!terminated) {
        uw_log(0, LOG_ERR, "non-terminated entry at line %d", lineno);
        return -1;
    }
    key[keyLen] = '\0';
    value[valueLen] = '\0';
    if (keyLen == 0 || valueLen == 0)
        return 0;
    if (settings_add(table, key, value) != 0) {
        uw_log(0, LOG_ERR, "unable to add entry '%s'", key);
        uw_log(0, LOG_ERR, "unable to add entry at line %d", lineno);
        return -1;
    }
    return 0;
}

int settings_read_file(settings_table *table, const char *path, int depth)
{
    if (path == nullptr || *path == '\0') {
        uw_log(0, LOG_ERR, "no config file given");
        return -1;
    }
    // Only a regular file is read: a FIFO (or anything else) at the name cannot be opened,
    // rather than holding the daemon up until something writes into it. The descriptor
    // stays non-blocking, so a file that is regular but makes a read wait (/proc/kmsg)
    // cannot be read either.
    FILE *f = fopen_regular(path, "r");
    if (f == nullptr) {
        uw_log(0, LOG_ERR, "unable to open %s", path);
        return -1;
    }
    char line[SETTINGS_LINE_MAX + 1];
    int lineno = 0;
    int rc = 0;
    for (;;) {
        int len = readLine(f, line);
        if (std::ferror(f)) {
            // A read that failed or would have waited: the file is not read to its end,
            // and a part of it is no settings file.
            uw_log(0, LOG_ERR, "unable to open %s", path);
            rc = -1;
            break;
        }
        if (len == 0)
            break;
        ++lineno;
        char name[SETTINGS_PATH_MAX + 1];
        int inc = includeName(line, len, name);
        if (inc < 0) {
            uw_log(0, LOG_ERR, "include name too long at line %d of %s", lineno, path);
            rc = -1;
            break;
        }
        if (inc > 0) {
            if (depth >= SETTINGS_INCLUDE_DEPTH) {
                uw_log(0, LOG_ERR, "includes nested deeper than %d at line %d of %s",
                       SETTINGS_INCLUDE_DEPTH, lineno, path);
                rc = -1;
                break;
            }
            char included[SETTINGS_PATH_MAX + 1];
            int n;
            if (name[0] == '/') {
                n = std::snprintf(included, sizeof included, "%s", name);
            } else {
                const char *slash = std::strrchr(path, '/');
                int dirLen = slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
                n = std::snprintf(included, sizeof included, "%.*s%s", dirLen, path, name);
            }
            if (n < 0 || n > SETTINGS_PATH_MAX) {
                uw_log(0, LOG_ERR, "include name too long at line %d of %s", lineno, path);
                rc = -1;
                break;
            }
            if (settings_read_file(table, included, depth + 1) != 0) {
                rc = -1;
                break;
            }
        }
        if (settings_parse_line(table, line, len, lineno) != 0) {
            rc = -1;
            break;
        }
    }
    std::fclose(f);
    return rc;
}

settings_table *settings_read(const char *path)
{
    settings_table *table = settings_new();
    if (table == nullptr) {
        uw_log(0, LOG_ERR, "no mem to alloc config table");
        return nullptr;
    }
    if (settings_read_file(table, path, 0) != 0) {
        settings_free(table);
        return nullptr;
    }
    return table;
}
