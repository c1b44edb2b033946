// Huawei mc509 CDMA modules, which hold an R-UIM instead of a SIM: the R-UIM state with its
// own reply words, registration and service type from "AT^SYSINFO", the signal on the CDMA
// scale, the MEID from "AT^DSN", and a network status chain over the IMSI (network code,
// provider name from the provider database) and the base station of "AT^BSIN?". What a
// CDMA module does not have (SMS centre, network selection, radio access technology,
// temperature) is answered at once or refused.
#pragma once

#include "wwan_models.h"

class WwanInterfaceHuaweiMc509 : public WwanInterfaceHayes {
public:
    // transport null: modemd through the libvgutils client.
    explicit WwanInterfaceHuaweiMc509(HayesTransport *transport = nullptr);

    bool querySmsCenter() override;
    bool setSmsCenter(const String &number) override;
    bool selectNetwork(const String &network) override;
    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    bool networkStatus(int step, const String &lastReply) override;
    bool meid() override;
    bool registrationState() override;
    void response(int tag, const String &reply) override;

protected:
    const char *networkStatusKeyword() const override { return "AT"; }
};

// Reply rules of the mc509 driver.
namespace mc509 {
int simState(const String &reply);          // R-UIM words
int registrationState(const String &reply); // "^SYSINFO:" status, domain, roaming, mode
int serviceType(const String &reply);       // "^SYSINFO:" mode: cdma or 0
int signalStrength(const String &reply);    // "+CSQ:" on the CDMA scale, -999 unknown
String meid(const String &reply);           // "^DSN:" up to its comma, empty when not read
// The IMSI line behind the "AT+CIMI" echo; empty when not found.
String imsi(const String &reply);
// The network code of an IMSI: 5 characters of a 15-character IMSI, 6 of a 16-character
// one, else empty.
String networkCode(const String &imsi);
// The cell id: the first three fields behind "^BSIN:" joined.
String cellId(const String &reply);
} // namespace mc509
