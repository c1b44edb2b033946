// The generic 3GPP AT command driver: every WwanInterface operation with the standard AT
// commands, sent over the AT command link, and the answers turned into observer callbacks
// by tag. The base of every modem-model driver; never built alone (the service-type and
// temperature operations are left to the models).
#pragma once

#include "hayes_link.h"
#include "wwan_interface.h"

class WwanInterfaceHayes : public WwanInterface, public HayesDeviceObserver {
public:
    // Tags of the commands; the models use the same numbers for the same purposes.
    enum Tag {
        TAG_PIN_PROTECTION_QUERY = 2,
        TAG_PIN_PROTECTION_SET = 3,
        TAG_SIM_STATUS = 4,
        TAG_PIN_UNLOCK = 5,
        TAG_PUK_UNLOCK = 6,
        TAG_SMS_CENTER_QUERY = 7,
        TAG_SMS_CENTER_SET = 8,
        TAG_NETWORK_SELECT = 10,
        TAG_NETWORK_STATUS = 13,
        TAG_MODEM_INFO = 14,
        TAG_IMEI = 15,
        TAG_IMSI = 16,
        TAG_ICCID = 17,
        TAG_REGISTRATION = 18,
        TAG_SIGNAL = 19,
        TAG_MSISDN = 21,
        TAG_SERVICE_TYPE_UPDATE = 23,
        TAG_MEID = 24,
        TAG_CLIP = 25,
    };

    // transport null: modemd through the libvgutils client (tests give their own).
    explicit WwanInterfaceHayes(HayesTransport *transport = nullptr);
    ~WwanInterfaceHayes() override;

    bool initModem() override;
    bool querySimStatus() override;
    bool unlockPin(const String &pin) override;
    bool unlockPuk(const String &puk, const String &newPin) override;
    bool queryPinProtection() override;
    bool setPinProtection(bool enable, const String &pin) override;
    bool querySmsCenter() override;
    bool setSmsCenter(const String &number) override;
    bool setRegistrationMode(int mode) override;
    bool selectNetwork(const String &network) override;
    bool networkStatus(int step, const String &lastReply) override;
    bool modemInfo() override;
    bool imei() override;
    bool imsi() override;
    bool meid() override;
    bool iccid() override;
    bool registrationState() override;
    bool signalStrength() override;
    bool msisdn() override;
    bool enableClip() override;

    // Stores the slot, sets the observer and initialises the link with the server path,
    // the slot as card number and this driver as the link's observer; true.
    virtual bool open(WwanInterfaceObserver *observer, const String &serverPath, int slot);

    void response(int tag, const String &reply) override;
    void unsolicited(const String &line) override;

    int slot() const { return slot_; }
    int networkStatusStep() const { return netStep_; }

protected:
    // Sends one command over the link: what the link's send returns.
    bool sendCommand(const String &command, int timeoutSeconds, int tag);
    HayesCommandHandler &link() { return link_; }

    // The network status chain, for models with chains of their own. A chain step stores
    // the next step and sends its command; a step that sends nothing and returns true ends
    // the chain with result 1. A chain starts with clearNetworkStatus().
    void clearNetworkStatus();
    void setNetworkStatusStep(int step) { netStep_ = step; }
    // The text every answer of the chain must contain (in any case) for it to go on.
    virtual const char *networkStatusKeyword() const { return "OK"; }
    // Called once when a chain ends without success, with the step it stopped at.
    virtual void networkStatusFailed(int step);

    // The seven network status values: network code (LAI), network name, location area
    // code, cell id, RSRP, RSRQ, SINR.
    String lai_, name_, lac_, cid_, rsrp_, rsrq_, sinr_;

private:
    void networkStatusAnswer(const String &reply);
    void reportNetworkStatus(int result);

    HayesCommandHandler link_;
    int slot_ = 0;
    int netStep_ = 0;
    unsigned sent_ = 0; // commands handed to the link, to tell a step that sent nothing
    bool chainReported_ = true;
};

// Answer rules of the generic driver, one per tag; also used by the model drivers.
namespace hayes {

// Case-insensitive containment.
bool contains(const String &reply, const char *what);
// The trimmed text read as an integer; false when it does not start with a number.
bool readInt(const String &text, int *value);
int pinProtectionState(const String &reply);              // tag 2
int pinResult(const String &reply);                       // tags 3, 5
int simState(const String &reply);                        // tag 4
int okResult(const String &reply);                        // tags 6, 8, 10, 25
int smsCenter(const String &reply, String &number);       // tag 7
int modemInfo(const String &reply, String &info);         // tag 14
int echoedValue(const String &reply, const char *echo, String &value); // tags 15, 16
int iccid(const String &reply, String &value);            // tag 17
// tag 18; keyword "+CGREG:" reads the packet-switched state the same way.
int registrationState(const String &reply, const char *keyword = "+CREG:");
int signalStrength(const String &reply);                  // tag 19
int msisdn(const String &reply, String &number);          // tag 21
// Network status chain steps 2, 4 and 6.
bool networkCode(const String &reply, String &code);
void networkName(const String &reply, String &name);
void locationAndCell(const String &reply, String &lac, String &cid);

} // namespace hayes
