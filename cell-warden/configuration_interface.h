// The per-SIM settings of the WWAN manager, read from the configuration daemon. The
// settings belong to the SIM, whichever slot holds it: the slot is passed along but does
// not enter the keys. Nothing is written.
#pragma once

#include "vgobject/configdaemonclient.h"
#include "vgobject/objstring.h"

class ConfigurationInterface {
public:
    // backend null: the configuration daemon itself (tests give their own; not owned).
    explicit ConfigurationInterface(ConfigDaemonBackend *backend = nullptr);
    virtual ~ConfigurationInterface();
    ConfigurationInterface(const ConfigurationInterface &) = delete;
    ConfigurationInterface &operator=(const ConfigurationInterface &) = delete;

    // Always true.
    virtual bool open();
    // Every read with a negative SIM index returns false at once and leaves its output.
    // true only when "sim.<n>.protection" is 1.
    virtual bool protection(int slot, int sim);
    // The PIN ("sim.<n>.pincode"), PUK ("pukcode") and SMS centre ("gateway"): true when
    // not empty.
    virtual bool pincode(int slot, int sim, String &value);
    virtual bool pukcode(int slot, int sim, String &value);
    virtual bool gateway(int slot, int sim, String &value);
    // The network to select ("lai"), empty for automatic selection: true.
    virtual bool lai(int slot, int sim, String &value);
    // The registration mode 0 to 2 ("regmode"); any other value gives 2: true.
    virtual bool regmode(int slot, int sim, int &mode);

private:
    bool read(const char *pattern, int sim, String &value);

    ConfigDaemonClient client_;
};
