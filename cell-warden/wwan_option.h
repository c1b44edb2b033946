// Option modules (type "gtm"): radio access technology with "AT_OPSYS", the service type
// in two stages (the WCDMA technology from "AT_OWCTI?", and when there is none the GSM
// technology from "AT_OCTI?"), and the module temperature from "AT_OPATEMP?", which also
// tells whether the module has dropped into low-power mode. After six low-power replies
// in a row, with the temperature back between 0 and 87 degrees, the module is switched on
// again with "AT+CFUN=1".
#pragma once

#include "wwan_models.h"

#include <cstdint>

class WwanInterfaceOptionGtmxxx : public WwanInterfaceHayes {
public:
    // transport null: modemd through the libvgutils client.
    explicit WwanInterfaceOptionGtmxxx(HayesTransport *transport = nullptr);

    // Clears the low-power count; sends nothing.
    bool initModem() override;
    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    // The WCDMA technology first; its reply asks for the GSM one when there is none.
    bool queryServiceType() override;
    // The second stage of the service type query.
    bool queryGsmTechnology();
    bool queryTemperature() override;
    void response(int tag, const String &reply) override;

    uint32_t lowPowerCount() const { return lowPowerCount_; }
    int reportedServiceType() const { return reportedServiceType_; }

private:
    void wcdmaTechnology(const String &reply);
    void gsmTechnology(const String &reply);
    void temperatureReply(const String &reply);

    uint32_t lowPowerCount_ = 0; // temperature replies in a row showing low-power mode
    int reportedServiceType_ = 0; // the service type the two stages build
};

// Reply rules of the Option driver.
namespace option {
int requestedServiceType(const String &reply); // "_OPSYS:" number, -1 when unknown
// "_OWCTI:" technology number; false without the keyword.
bool wcdmaTechnology(const String &reply, int *technology);
// "_OCTI:" technology number behind its comma; false without keyword or comma.
bool gsmTechnology(const String &reply, int *technology);
// "_OPATEMP:": the low-power flag, and the temperature text with read true when its line
// end was found (else empty); false when the flag could not be read.
bool temperature(const String &reply, int *flag, String &text, bool *read);
} // namespace option
