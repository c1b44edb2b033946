// The abstract driver of one cellular module, the observer through which it reports, the
// value sets the reports carry, and the modem factory that picks a driver for a slot.
#pragma once

#include "vgobject/objstring.h"

class WwanInterfaceObserver;

// Value sets of the observer's callbacks.
namespace wwan {

enum SimState { SIM_ERROR = 0, SIM_PIN = 1, SIM_PUK = 2, SIM_READY = 3, SIM_BUSY = 4,
                SIM_NOT_PRESENT = 5 };
enum PinResult { PIN_FAILED = 0, PIN_DONE = 1, PIN_WRONG = 2, PIN_PUK_REQUIRED = 3 };
enum Protection { PROTECTION_QUERY_FAILED = 0, PROTECTION_ENABLED = 1,
                  PROTECTION_DISABLED = 2, PROTECTION_QUERY_FAILED_2 = 3 };
enum SmsCenterResult { SMSC_FAILED = 0, SMSC_READ = 1, SMSC_SIM_BUSY = 2 };
enum RegistrationState { REG_INDETERMINATE = 0, REG_NOT_REGISTERED = 1, REG_SEARCHING = 2,
                         REG_HOME = 3, REG_DENIED = 4, REG_NOT_USED = 5, REG_ROAMING = 6 };
enum ServiceType { SERVICE_INDETERMINATE = 0, SERVICE_CSD = 1, SERVICE_GPRS = 2,
                   SERVICE_EDGE = 3, SERVICE_UMTS = 4, SERVICE_HSDPA = 5, SERVICE_HSUPA = 6,
                   SERVICE_HSPA = 7, SERVICE_HSPA_PLUS = 8, SERVICE_LTE = 9,
                   SERVICE_CDMA = 10 };
enum RequestedServiceType { REQ_INDETERMINATE = -1, REQ_GSM_ONLY = 0, REQ_UMTS_ONLY = 1,
                            REQ_GSM_FIRST = 2, REQ_UMTS_FIRST = 3, REQ_GSM_UMTS_ONLY = 4,
                            REQ_LTE_ONLY = 5, REQ_AUTOMATIC = 6, REQ_LTE_FIRST = 7 };
const int SIGNAL_NOT_AVAILABLE = -999;

} // namespace wwan

class WwanInterface {
public:
    WwanInterface() = default;
    virtual ~WwanInterface();
    WwanInterface(const WwanInterface &) = delete;
    WwanInterface &operator=(const WwanInterface &) = delete;

    virtual bool setObserver(WwanInterfaceObserver *observer);
    virtual void close();
    virtual bool initModem() = 0;
    virtual bool querySimStatus() = 0;
    virtual bool unlockPin(const String &pin) = 0;
    virtual bool unlockPuk(const String &puk, const String &newPin) = 0;
    virtual bool queryPinProtection() = 0;
    virtual bool setPinProtection(bool enable, const String &pin) = 0;
    virtual bool querySmsCenter() = 0;
    virtual bool setSmsCenter(const String &number) = 0;
    virtual bool setRegistrationMode(int mode) = 0;
    virtual bool selectNetwork(const String &network) = 0;
    virtual bool getRequestedServiceType() = 0;
    virtual bool setRequestedServiceType(int type) = 0;
    virtual bool updateServiceType(int type) = 0;
    virtual bool queryServiceType() = 0;
    virtual bool queryTemperature() = 0;
    virtual bool networkStatus(int step, const String &lastReply) = 0;
    virtual bool modemInfo() = 0;
    virtual bool imei() = 0;
    virtual bool imsi() = 0;
    virtual bool meid() = 0;
    virtual bool iccid() = 0;
    virtual bool registrationState() = 0;
    virtual bool signalStrength() = 0;
    virtual bool msisdn() = 0;
    virtual bool enableClip() = 0;

    WwanInterfaceObserver *observer() const { return observer_; }

protected:
    WwanInterfaceObserver *observer_ = nullptr;
};

class WwanInterfaceObserver {
public:
    virtual void simStatus(int state) = 0;
    virtual void pinUnlocked(int result) = 0;
    virtual void pukUnlocked(int result) = 0;
    virtual void pinProtectionQueried(int state) = 0;
    virtual void pinProtectionSet(int result) = 0;
    virtual void smsCenterQueried(int result, const String &number) = 0;
    virtual void smsCenterSet(int result) = 0;
    virtual void registrationModeSet(int result) = 0;
    virtual void networkSelected(int result) = 0;
    virtual void requestedServiceTypeQueried(int type) = 0;
    virtual void requestedServiceTypeSet(int result) = 0;
    virtual void serviceTypeUpdated(int result) = 0;
    virtual void serviceType(int type) = 0;
    virtual void temperature(const String &text) = 0;
    virtual void networkStatus(int result, const String &lai, const String &name,
                               const String &lac, const String &cid, const String &rsrp,
                               const String &rsrq, const String &sinr) = 0;
    virtual void modemInfo(int result, const String &info) = 0;
    virtual void imei(int result, const String &value) = 0;
    virtual void imsi(int result, const String &value) = 0;
    virtual void meid(int result, const String &value) = 0;
    virtual void iccid(int result, const String &value) = 0;
    virtual void registrationState(int state) = 0;
    virtual void signalStrength(int dbm) = 0;
    virtual void msisdn(int result, const String &number) = 0;
    virtual void clipSet(int result) = 0;

protected:
    // Owners destroy their observers; drivers never do.
    ~WwanInterfaceObserver() = default;
};

// Names of the codes as the status tree writes them.
const char *registrationStateName(int state);
const char *serviceTypeName(int type);
const char *requestedServiceTypeName(int type);

// The modem factory's table: type prefixes in the order they are tried, each with the
// driver class that serves it. A class that has not been built yet has a null maker: its
// types get no driver (they never fall through to a later, shorter prefix).
class WwanInterfaceHayes;
struct WwanModelEntry {
    const char *prefix;
    // Builds the driver, given the module's type text (with its newline when it had one).
    WwanInterfaceHayes *(*make)(const String &type);
};

// The table the daemon uses (the model drivers fill in their makers).
WwanModelEntry *wwanModelTable(int *count);

// The driver for slot, opened with the observer and the slot's modemd server path; null
// when the slot has no module ("/proc/sysinfo/wwan%d/type" unreadable), a QMI module
// ("operModes" holds "QMI"), an unknown type or a failed open. table null: the daemon's.
WwanInterface *createWwanInterface(int slot, WwanInterfaceObserver *observer,
                                   const String &serverPath,
                                   const WwanModelEntry *table = nullptr, int count = 0);
