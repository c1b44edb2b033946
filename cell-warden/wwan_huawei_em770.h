// Huawei em770 and em820 UMTS modules: radio access technology set and read with
// "AT^SYSCFG", the service type from "AT^SYSINFO", and a fallback chain that steps a
// module which asks for the automatic type but does not register through UMTS only, GSM
// only and back to automatic, and returns it to automatic once it has registered.
#pragma once

#include "wwan_models.h"

#include <cstdint>

class WwanInterfaceHuaweiEm770 : public WwanInterfaceHayes {
public:
    // Seconds since boot; the daemon's reads the kernel's uptime, tests give their own.
    using Uptime = int32_t (*)();
    static int32_t systemUptime();

    // transport null: modemd through the libvgutils client. uptime null: systemUptime.
    explicit WwanInterfaceHuaweiEm770(HayesTransport *transport = nullptr,
                                      Uptime uptime = nullptr);

    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    // Tag 18 also tracks whether the module is registered (the generic query sends it).
    void response(int tag, const String &reply) override;

    int currentServiceType() const { return currentServiceType_; }
    bool registered() const { return registered_; }

private:
    bool sendSetting(int type, int tag);

    Uptime uptime_;
    int currentServiceType_ = wwan::REQ_AUTOMATIC; // what the fallback chain last applied
    bool registered_ = false;
    int32_t serviceTypeChangedAt_;
    int32_t registrationChangedAt_;
};

// Reply rules of the em770 driver.
namespace em770 {
int requestedServiceType(const String &reply); // "^SYSCFG:" mode and order, -1 when unknown
int serviceType(const String &reply);          // "^SYSINFO:" sub-mode
} // namespace em770
