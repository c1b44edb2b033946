/*
 * Answers key lookups through a backend: either one handed in by the caller, or a private one that
 * asks the configuration daemon over a libvgutils connection it opens on first use. The getters
 * turn a failed lookup or an empty value into the caller's default. The pattern variants first put
 * the index in place of "%d".
 */
#include "vgobject/configdaemonclient.h"
#include "vgobject/configreader.h"

#include "vgutils_configd.h"

#include <cstring>
#include <string>

ConfigDaemonBackend::~ConfigDaemonBackend() = default;

class ConfigDaemonClient::DaemonBackend : public ConfigDaemonBackend {
public:
    ~DaemonBackend() override
    {
        if (conn_)
            configd_close(conn_);
    }
    bool get(const char *key, String &value) override
    {
        value = "";
        // The value is emptied before any early return, so a refused key or an unreachable daemon
        // leaves "" behind.
        if (!key || std::strlen(key) >= CONFIGD_KEY_SIZE)
            return false;
        // The connection is opened on the first lookup and kept for later ones; a failed open is
        // tried again on the next lookup.
        if (!conn_)
            conn_ = configd_open();
        if (!conn_)
            return false;
        configd_query q[2];
        std::memset(q, 0, sizeof q);
        // Keys of CONFIGD_KEY_SIZE bytes or more were refused above, so this copy keeps the whole
        // key and its NUL.
        std::strncpy(q[0].key, key, CONFIGD_KEY_SIZE - 1);
        if (configd_get(conn_, q) != 0)
            return false;
        value = q[0].value;
        return true;
    }

private:
    configd_connection *conn_ = nullptr;
};

ConfigDaemonClient::ConfigDaemonClient(ConfigDaemonBackend *backend) : backend_(backend)
{
    if (!backend_) {
        // Only a backend made here is owned and deleted; for a backend handed in, own_ stays null.
        own_ = new DaemonBackend;
        backend_ = own_;
    }
}

ConfigDaemonClient::~ConfigDaemonClient() { delete own_; }

bool ConfigDaemonClient::getValue(const char *key, String &value) { return backend_->get(key, value); }

String ConfigDaemonClient::getString(const char *key, const String &defaultValue)
{
    String value;
    if (!getValue(key, value) || value.length() == 0)
        return defaultValue;
    return value;
}

String ConfigDaemonClient::getString(const char *pattern, int index, const String &defaultValue)
{
    return getString(ConfigReader::expandKey(pattern, index).c_str(), defaultValue);
}

int ConfigDaemonClient::getInt(const char *key, int defaultValue)
{
    String value;
    if (!getValue(key, value) || value.length() == 0)
        return defaultValue;
    // Empty values were turned into the default above, so a value such as "abc" gives 0 here, not
    // the default.
    return value.toInteger();
}

int ConfigDaemonClient::getInt(const char *pattern, int index, int defaultValue)
{
    return getInt(ConfigReader::expandKey(pattern, index).c_str(), defaultValue);
}
