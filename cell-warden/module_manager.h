// The manager of one WWAN slot: owns the slot's modem driver, runs the slot's work as a
// queue of operations of which exactly one is current, configures the module (operation
// 1), polls it every 15 seconds between configurations, serves the slot's two status
// FIFOs and publishes what it learns in the slot's status tree
// "/tmp/status/cell-warden/wwan<slot>/" (wrong-code counters in the same directory below
// "/etc/nvstatus").
//
// Driver callbacks arrive nested inside the driver calls, so an operation usually ends
// inside its own starter and the next queued one starts one call deeper. Every started
// operation is a run with an id of its own; an ending is taken only from the run that is
// current and only once, so a driver that reports a failure and then also returns false
// (or reports twice) cannot end a later operation.
#pragma once

#include "configuration_interface.h"
#include "ring_queue.h"
#include "wwan_interface.h"

#include "vgobject/statusinterface.h"

#include "cw_log.h"

#include <event.h>

class WwanModuleManager : public WwanInterfaceObserver, public StatusFifoObserver {
public:
    enum Operation {
        OP_IDLE = 0,
        OP_CONFIG = 1,
        OP_NETWORK_STATUS = 2,
        OP_REGISTRATION = 3,
        OP_SIGNAL = 4,
        OP_SERVICE_TYPE = 5,
        OP_TEMPERATURE = 6,
        OP_UPDATE_SERVICE_TYPE = 7,
    };
    static const int kQueueCapacity = 8;
    static const int kPollSeconds = 15;
    static const int kRetrySeconds = 5;
    static const int kMaxPukAttempts = 5;
    static const unsigned kMaxNetworkRetries = 10;

    struct OperationEntry {
        int id;
        String argument;
    };

    // config: where the SIM settings come from (null: the configuration daemon; not
    // owned). Needs event_init to have run.
    explicit WwanModuleManager(int slot, ConfigDaemonBackend *config = nullptr);
    ~WwanModuleManager() override;
    WwanModuleManager(const WwanModuleManager &) = delete;
    WwanModuleManager &operator=(const WwanModuleManager &) = delete;

    // Takes over the driver (also when set-up fails); true when the queue, both trees and
    // both FIFOs are ready.
    bool setup(WwanInterface *driver);
    // Queues an operation and runs the next one; false (nothing queued) when full.
    bool scheduleOperation(int id, const String &argument);
    void runNextOperation();
    // Ends the run that the current driver exchange belongs to.
    void operationDone();
    void onFifoData(unsigned long id, const char *data, int length);
    void pollStatus();

    // The configuration (operation 1).
    void triggerConfiguration();
    void configStep(int step);
    void configurationFinished();
    void configurationFailed();

    // WwanInterfaceObserver
    void simStatus(int state) override;
    void pinUnlocked(int result) override;
    void pukUnlocked(int result) override;
    void pinProtectionQueried(int state) override;
    void pinProtectionSet(int result) override;
    void smsCenterQueried(int result, const String &number) override;
    void smsCenterSet(int result) override;
    void registrationModeSet(int result) override;
    void networkSelected(int result) override;
    void requestedServiceTypeQueried(int type) override;
    void requestedServiceTypeSet(int result) override;
    void serviceTypeUpdated(int result) override;
    void serviceType(int type) override;
    void temperature(const String &text) override;
    void networkStatus(int result, const String &lai, const String &name, const String &lac,
                       const String &cid, const String &rsrp, const String &rsrq,
                       const String &sinr) override;
    void modemInfo(int result, const String &info) override;
    void imei(int result, const String &value) override;
    void imsi(int result, const String &value) override;
    void meid(int result, const String &value) override;
    void iccid(int result, const String &value) override;
    void registrationState(int state) override;
    void signalStrength(int dbm) override;
    void msisdn(int result, const String &number) override;
    void clipSet(int result) override;

    // StatusFifoObserver: one read is one request.
    void statusFifoData(int id, const char *data, int length) override;

    // The pause between network selection attempts (tests replace it).
    static void (*sleepSeconds)(unsigned seconds);

    int slot() const { return slot_; }
    int currentOperation() const { return current_; }
    WwanInterface *driver() const { return driver_; }
    int requestedServiceType() const { return requestedServiceType_; }
    // The timers, for callers that read their expiry (event_pending).
    struct event *pollTimer() { return &pollTimer_; }
    struct event *retryTimer() { return &retryTimer_; }
    struct event *stepTimer() { return &stepTimer_; }
    unsigned long configureFifo() const { return configureFifo_; }
    unsigned long networkStatusFifo() const { return networkStatusFifo_; }

    static const char *operationName(int id);

private:
    void teardown();
    void startOperation(int id);
    // Ends run if it is the current one and has not ended yet.
    void endRun(unsigned long run);
    bool runIsLive(unsigned long run) const { return run == runId_ && !runEnded_; }
    // The run a report belongs to: that of the exchange under way, else the current one.
    unsigned long reportRun() const { return callRun_ != 0 ? callRun_ : runId_; }
    void setKey(const char *key, const String &value);
    void setKey(const char *key, const char *value) { setKey(key, String(value)); }
    // A value from a module's answer as the key keeps it: one line, bounded by its field
    // (identities by their digits and standard lengths); a debug line tells when it was
    // cut.
    String moduleValue(const char *key, const String &value) const;
    void setModuleKey(const char *key, const String &value);
    void setCounter(const char *name, const String &value);
    String counter(const char *name) const;
    void failWith(const char *fmt, ...) CW_PRINTF(2, 3);
    void armTimer(struct event *ev, int seconds);
    static void removeTimer(struct event *ev);
    bool simPresent(int sim) const;
    void readSlotState();
    void readSimSettings();
    bool validValue(int step);
    // Checks the SIM status (step 4) again after seconds, when the reporting run is live.
    void retrySimStatus(const char *state, int seconds);

    static void pollCallback(int, short, void *arg);
    static void retryCallback(int, short, void *arg);
    static void stepCallback(int, short, void *arg);

    int slot_;
    StatusInterface status_;
    StatusInterface counters_;
    WwanInterface *driver_ = nullptr;
    unsigned long configureFifo_ = 0;
    unsigned long networkStatusFifo_ = 0;
    ConfigurationInterface config_;
    RingQueue<OperationEntry> *queue_ = nullptr;
    int current_ = OP_IDLE;
    struct event retryTimer_;
    struct event stepTimer_;
    struct event pollTimer_;

    // Runs: the id of the current (or last) run, whether it ended, and the run whose
    // driver exchange is under way (callbacks end that one; 0 outside exchanges).
    unsigned long runId_ = 0;
    bool runEnded_ = true;
    unsigned long callRun_ = 0;
    unsigned long stepTimerRun_ = 0;

    // The configuration.
    bool simRequired_ = true;
    int storedTech_ = -1;
    int simIndex_ = -1;
    String lastCellId_;
    bool pinProtectionWanted_ = false;
    String pin_;
    String puk_;
    int registrationMode_ = 0;
    String smsCenter_;
    int requestedServiceType_ = -1;
    String network_;
    int pinProtectionState_ = 0;
    String moduleSmsCenter_;
    int moduleRequestedServiceType_ = -1;
    unsigned networkAttempts_ = 0;
};
