// Huawei me909 (LTE) and mu609 (UMTS) modules: unsolicited reports off at start, network
// selection and radio access technology with the extended Huawei commands ("AT^SYSCFGEX",
// "AT^SYSINFOEX"), the chip temperature, the LTE signal quality from "AT^HCSQ?" at the end
// of the me909's network status chain, and the packet-switched registration query when
// the circuit-switched one finds no registration.
#pragma once

#include "wwan_models.h"

class WwanInterfaceHuaweiMe909 : public WwanInterfaceHayes {
public:
    // moduleType: the type text of the slot ("mu609" and the rest of its line).
    // transport null: modemd through the libvgutils client.
    explicit WwanInterfaceHuaweiMe909(const String &moduleType,
                                      HayesTransport *transport = nullptr);

    bool initModem() override;
    bool selectNetwork(const String &network) override;
    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    bool networkStatus(int step, const String &lastReply) override;
    bool registrationState() override;
    void response(int tag, const String &reply) override;

    const String &moduleType() const { return moduleType_; }
    int packetRegistrationQuery() const { return registration_.packetRegistrationQuery; }

protected:
    const char *networkStatusKeyword() const override { return "OK\r"; }
    void networkStatusFailed(int step) override;

private:
    String moduleType_;
    model::PacketRegistrationFallback registration_;
};

// Reply rules of the me909 driver.
namespace me909 {
int requestedServiceType(const String &reply); // "^SYSCFGEX:" order text, -1 when unknown
int serviceType(const String &reply);          // "^SYSINFOEX:" sub-mode
String temperature(const String &reply);       // "CHIPTEMP:", empty when not read
// The LTE quality of an "HCSQ:" reply: RSRP in dBm, RSRQ and SINR in dB with one decimal;
// left as they are unless the system mode is LTE and all four values are read.
void lteQuality(const String &reply, String &rsrp, String &rsrq, String &sinr);
} // namespace me909
