// The settings files of uplink-warden ("/etc/uplink-warden/common" and "wanlink%d"):
// key=value lines with includes, read into a table of entries.
#pragma once

#include <cstdint>

#define SETTINGS_KEY_MAX 255
#define SETTINGS_VALUE_MAX 255
#define SETTINGS_LINE_MAX 1023
#define SETTINGS_PATH_MAX 511
#define SETTINGS_GROWTH 64
#define SETTINGS_INCLUDE_DEPTH 8

struct settings_entry {
    int32_t slot;
    char *key;
    char *value;
    int32_t number; // the value as a number (see settings_number)
};

struct settings_table {
    settings_entry **slots; // NULL: free slot
    int32_t size;           // slots allocated
    int32_t used;           // slots in use
};

// Reads the file (and the files it includes) into a new table; NULL on any failure.
settings_table *settings_read(const char *path);
// The entry with exactly this key, or NULL (also for an empty key).
settings_entry *settings_get(const settings_table *table, const char *key);
void settings_free(settings_table *table);

// The parts of the reader, for tests and the fuzz targets.
settings_table *settings_new();
// Adds an entry, replacing one with the same key: 0 or -1.
int settings_add(settings_table *table, const char *key, const char *value);
// Removes the entry with this key: 0, or -1 when there is none.
int settings_remove(settings_table *table, const char *key);
// Parses one line as read from a file (at most 1023 bytes, len of them): 0, or -1 when the
// line fails the file.
int settings_parse_line(settings_table *table, const char *line, int len, int lineno);
// Reads one file into the table at the given include depth (0 for the top file).
int settings_read_file(settings_table *table, const char *path, int depth);
// A value's number: decimal digits (the first may be a sign) give their value, with the
// 32-bit limits (also reached by overflow) giving -1; "true" 1, "false" 0, anything else -1.
int32_t settings_number(const char *value);
