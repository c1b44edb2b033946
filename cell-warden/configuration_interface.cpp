/*
 * Reads per-SIM settings from the configuration daemon through client_, with keys formed from
 * patterns such as "sim.%d.pincode". The first int argument of each accessor is unused.
 */
#include "configuration_interface.h"

#include <cstdio>

ConfigurationInterface::ConfigurationInterface(ConfigDaemonBackend *backend) : client_(backend)
{
}

ConfigurationInterface::~ConfigurationInterface() = default;

bool ConfigurationInterface::open()
{
    return true;
}

bool ConfigurationInterface::read(const char *pattern, int sim, String &value)
{
    if (sim < 0)
        return false;
    char key[64];
    std::snprintf(key, sizeof key, pattern, sim);
    String v;
    // The result of getValue is not checked, so read fails only for a negative sim.
    client_.getValue(key, v);
    value = v;
    return true;
}

bool ConfigurationInterface::protection(int, int sim)
{
    String v;
    // True only when the stored value converts to exactly 1.
    return read("sim.%d.protection", sim, v) && v.toInteger() == 1;
}

bool ConfigurationInterface::pincode(int, int sim, String &value)
{
    // An empty value counts as not configured.
    return read("sim.%d.pincode", sim, value) && value.length() > 0;
}

bool ConfigurationInterface::pukcode(int, int sim, String &value)
{
    return read("sim.%d.pukcode", sim, value) && value.length() > 0;
}

bool ConfigurationInterface::gateway(int, int sim, String &value)
{
    return read("sim.%d.gateway", sim, value) && value.length() > 0;
}

bool ConfigurationInterface::lai(int, int sim, String &value)
{
    // Unlike the other strings, an empty lai still returns true.
    return read("sim.%d.lai", sim, value);
}

bool ConfigurationInterface::regmode(int, int sim, int &mode)
{
    String v;
    if (!read("sim.%d.regmode", sim, v))
        return false;
    int m = v.toInteger();
    // Values outside 0 to 2 fall back to 2; for example, 5 gives 2.
    mode = m >= 0 && m <= 2 ? m : 2;
    return true;
}
