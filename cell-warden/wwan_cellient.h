// Cellient CDMA modules (type "mpn"): the vendor command set for the PIN state and
// unlocking ("AT$$CHV1", "AT$$PUKCHV"), the network name ("AT$$MI"), the roaming state
// ("AT$$ROAMIND?") and the signal ("AT$$RSSI"); the IMEI from "AT+GSN". What the module
// does not offer (PIN protection, SMS centre, network selection, radio access technology,
// temperature, ICCID, own number) is answered at once or refused; a few operations send a
// bare "AT" only to have a reply to report from.
#pragma once

#include "wwan_models.h"

class WwanInterfaceCellientMPN200 : public WwanInterfaceHayes {
public:
    // transport null: modemd through the libvgutils client.
    explicit WwanInterfaceCellientMPN200(HayesTransport *transport = nullptr);

    bool querySimStatus() override;
    // The unlock result comes back as a SIM state (simStatus), not through pinUnlocked.
    bool unlockPin(const String &pin) override;
    bool unlockPuk(const String &puk, const String &newPin) override;
    bool queryPinProtection() override;
    bool setPinProtection(bool enable, const String &pin) override;
    bool querySmsCenter() override;
    bool setSmsCenter(const String &number) override;
    bool selectNetwork(const String &network) override;
    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    // One command and one report per call, whatever the step; no chain.
    bool networkStatus(int step, const String &lastReply) override;
    bool imei() override;
    bool iccid() override;
    bool registrationState() override;
    bool signalStrength() override;
    bool msisdn() override;
    void response(int tag, const String &reply) override;
};

// Reply rules of the Cellient driver.
namespace cellient {
int simState(const String &reply);          // "$$CHV1:" four numbers
int pinUnlockState(const String &reply);    // ready when echoed and "OK", else error
int pukResult(const String &reply);         // 1 when echoed and "OK", else 0
int requestedServiceTypeSet(const String &reply); // 1 with "OK" past the start, else 2
String networkName(const String &reply);    // "$$MI:" second field
int imei(const String &reply, String &value);
int registrationState(const String &reply); // "$$ROAMIND:" numbers
int signalStrength(const String &reply);    // "$$RSSI:" magnitude, -999 unknown
} // namespace cellient
