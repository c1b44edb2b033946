// One modem-model driver of each family over a scripted transport, opened for slot 0;
// shared by the model driver tests.
#pragma once

#include "driver_support.h"

#include "wwan_cellient.h"
#include "wwan_huawei_em770.h"
#include "wwan_huawei_mc509.h"
#include "wwan_huawei_me909.h"
#include "wwan_option.h"
#include "wwan_sierra.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The em770 driver's clock.
inline int32_t g_now = 1000;
// Returns g_now, so a test moves the em770 driver's clock by assigning to it.
inline int32_t fakeUptime()
{
    return g_now;
}

enum Model { EM770, ME909, MU609, SIERRA, OPTION, MC509, CELLIENT };
// Indexed by Model, so its order must follow the enum.
inline const char *const kModelNames[] = {"em770", "me909",  "mu609",   "sierra",
                                          "option", "mc509", "cellient"};

struct ModelDriver {
    ScriptedTransport transport;
    RecordingObserver observer;
    // Held through the common base class; tests cast down for model-only members.
    std::unique_ptr<WwanInterfaceHayes> driver;

    // Builds the model's driver over the scripted transport, ME909 and MU609 sharing one class
    // told apart by the string passed in, then opens it with the observer for slot 0 before any
    // test call.
    explicit ModelDriver(Model m)
    {
        switch (m) {
        case EM770: driver.reset(new WwanInterfaceHuaweiEm770(&transport, fakeUptime)); break;
        case ME909: driver.reset(new WwanInterfaceHuaweiMe909("me909s-120\n", &transport)); break;
        case MU609: driver.reset(new WwanInterfaceHuaweiMe909("mu609\n", &transport)); break;
        case SIERRA: driver.reset(new WwanInterfaceSierraWirelessMcxxxx(&transport)); break;
        case OPTION: driver.reset(new WwanInterfaceOptionGtmxxx(&transport)); break;
        case MC509: driver.reset(new WwanInterfaceHuaweiMc509(&transport)); break;
        case CELLIENT: driver.reset(new WwanInterfaceCellientMPN200(&transport)); break;
        }
        driver->open(&observer, "/var/run/modemd0/server", 0);
    }
    void answer(const std::string &command, const std::string &reply, bool ok = true)
    {
        // A later answer for the same command replaces the earlier one; ok = false scripts a
        // failed exchange.
        transport.answers[command] = {ok, reply};
    }
    // Resets requests, timeouts and callbacks; scripted answers and driver state stay.
    void clear()
    {
        transport.requests.clear();
        transport.timeouts.clear();
        observer.calls.clear();
    }
    std::vector<std::string> sent() const
    {
        std::vector<std::string> at;
        for (const std::string &r : transport.requests)
            at.push_back(r.substr(7, r.size() - 8)); // inside "hayes '...'"
        return at;
    }
    void reply(int tag, const std::string &text)
    {
        // Hands the text to response() under the given tag, bypassing the transport.
        driver->response(tag, String(text.c_str(), text.size()));
    }
};
