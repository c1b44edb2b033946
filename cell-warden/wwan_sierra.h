// Sierra Wireless modules (type "mc", the Huawei "mc509" excepted): registration mode with
// "AT!SELMODE", radio access technology with "AT!SELRAT", the service type by name from
// "AT*CNTI=0", a network status chain over the module's own reports ("AT!GSTATUS?" for
// LTE cell data and quality, "AT!GSMINFO?" for GSM/UMTS cell data), and the
// packet-switched registration query when the circuit-switched one finds no registration.
#pragma once

#include "wwan_models.h"

class WwanInterfaceSierraWirelessMcxxxx : public WwanInterfaceHayes {
public:
    // transport null: modemd through the libvgutils client.
    explicit WwanInterfaceSierraWirelessMcxxxx(HayesTransport *transport = nullptr);

    bool setRegistrationMode(int mode) override;
    bool getRequestedServiceType() override;
    // Types outside 0 to 7 are refused: false, nothing sent, no callback.
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    bool networkStatus(int step, const String &lastReply) override;
    bool registrationState() override;
    void response(int tag, const String &reply) override;

    int packetRegistrationQuery() const { return registration_.packetRegistrationQuery; }

protected:
    const char *networkStatusKeyword() const override { return "AT"; }
    void networkStatusFailed(int step) override;

private:
    model::PacketRegistrationFallback registration_;
};

// Reply rules of the Sierra Wireless driver.
namespace sierra {
int requestedServiceType(const String &reply); // "!SELRAT:" number, -1 when unknown
int serviceType(const String &reply);          // "*CNTI:" technology name
// Network name of a "+COPS:" reply in the long format; false when none is quoted.
bool networkName(const String &reply, String &name);
// "AT!GSTATUS?": with "LTE band" in the reply, the tracking area code, cell id, RSRP, RSRQ
// and SINR found in it; nothing otherwise.
void lteStatus(const String &reply, String &lac, String &cid, String &rsrp, String &rsrq,
               String &sinr);
// "AT!GSMINFO?": with "GSMINFO:" in the reply, the network code, location area code and
// cell id found in it, each only while it is still empty.
void gsmInfo(const String &reply, String &lai, String &lac, String &cid);
} // namespace sierra
