// Reads keys of the configuration daemon (through libvgutils' configuration client).
// A missing key and a key with an empty value are the same: the value is empty and the
// getters give their default.
#pragma once

#include "vgobject/objstring.h"

struct configd_connection;

// Where the values come from; tests give their own.
class ConfigDaemonBackend {
public:
    virtual ~ConfigDaemonBackend();
    // true with the value (empty when the key is unknown); false when the daemon could
    // not be asked.
    virtual bool get(const char *key, String &value) = 0;
};

class ConfigDaemonClient {
public:
    // backend null: the configuration daemon itself (the client does not own a backend
    // given to it).
    explicit ConfigDaemonClient(ConfigDaemonBackend *backend = nullptr);
    ~ConfigDaemonClient();
    ConfigDaemonClient(const ConfigDaemonClient &) = delete;
    ConfigDaemonClient &operator=(const ConfigDaemonClient &) = delete;

    // The value, empty when missing; false when the daemon could not be asked.
    bool getValue(const char *key, String &value);
    String getString(const char *key, const String &defaultValue);
    // pattern: a key with "%d" replaced by index (no printf format).
    String getString(const char *pattern, int index, const String &defaultValue);
    // The value's leading decimal number (String::toInteger); the default when missing.
    int getInt(const char *key, int defaultValue);
    int getInt(const char *pattern, int index, int defaultValue);

private:
    class DaemonBackend;
    ConfigDaemonBackend *backend_;
    DaemonBackend *own_ = nullptr;
};
