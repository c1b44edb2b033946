// The mobile node's registration state machine: finds the care-of address, registers
// with one of the configured home agents through a tunnel adapter, checks the replies,
// sets the tunnel up, renews, retries and rotates, and raises mobileip-up/-down.
#pragma once

#include "tunnel_adapter.h"

#include <cstdint>

// Receives operational state values from a TunnelController. RoamClient implements it and maps the
// State values to the text of its "status" file.
class TunnelControllerObserver {
public:
    virtual void stateChanged(uint32_t state) = 0;
    virtual ~TunnelControllerObserver();
};

// Drives registration for one tunnel. It is the observer of its TunnelAdapter, so replies and
// keepalive timeouts come in through messageReceived and keepaliveTimeout.
class TunnelController : public TunnelAdapterObserver {
public:
    enum AdminState : uint32_t { DISABLED = 0, ENABLED = 1 };
    // RoamClient reports REGISTERING and RETRY_DELAY with the same "registering" status.
    enum State : uint32_t { IDLE = 0, REGISTERING = 1, ACTIVE = 2, UNREGISTERING = 3, RETRY_DELAY = 4 };

    explicit TunnelController(TunnelControllerObserver *observer);
    ~TunnelController() override;
    TunnelController(const TunnelController &) = delete;
    TunnelController &operator=(const TunnelController &) = delete;

    void messageReceived(TunnelAdapter *adapter, MobileIpMessage &message) override;
    void keepaliveTimeout(TunnelAdapter *adapter) override;
    // RoamClient zeroes its key buffer as soon as this call returns, so any key kept for later
    // must be held in the controller's own storage (key_, keyLength_).
    virtual bool configure(uint32_t tunnelNumber, uint32_t authType, uint32_t homeAddress, uint16_t lifetime,
                           int32_t mtu, uint32_t spi, const uint8_t *key, uint32_t keyLength, bool udpEncapsulation,
                           bool minimalisticKeepalive, uint32_t mobileNetwork, uint8_t mobileNetworkPrefixLength);
    virtual void reset();
    // RoamClient calls this after configure, once for each non-empty agent address (at most two),
    // and then calls activate.
    virtual bool addAgent(const String &name);
    virtual void clearAgents();
    virtual void activate();
    virtual void deactivate();
    virtual uint32_t getOperationalState() const { return state_; }

    bool parseRegistrationReply(MobileIpMessage &reply);
    bool sendRegistrationRequest(bool deregister);
    void setOperationalState(uint32_t state);
    void setAdministrativeState(uint32_t state);
    bool determineCareOfAddress();
    void startTimer();
    void stopTimer();
    void timerExpired();

    static const char *stateName(uint32_t state);
    static const char *adminStateName(uint32_t state);

    // Process-wide settings.
    static uint32_t registrationBaseTimeout;
    // Set by RoamClient::configure before every controller configure and shared by all
    // controllers. RoamClient clamps it to at least 0, and registrationBaseTimeout,
    // connectivityLossRetryTimeout and maxTimestampDelta to at least 1.
    static uint32_t registrationRetriesPerAnchorHost;
    static uint32_t connectivityLossRetryTimeout;
    static int32_t maxTimestampDelta;

    // Test access.
    uint32_t getTimerDelay() const { return timerDelay_; }
    uint32_t getAgentIndex() const { return agentIndex_; }
    uint32_t getAttempts() const { return attempts_; }
    uint32_t getAdminState() const { return adminState_; }
    TunnelAdapter *getAdapter() const { return adapter_; }
    uint32_t getCareOfAddress() const { return careOfAddress_; }
    uint16_t getGrantedLifetime() const { return grantedLifetime_; }
    bool getUdpGranted() const { return udpGranted_; }
    // Replaces the adapter (tests give their own; the controller owns it).
    void setAdapter(TunnelAdapter *adapter);
    void setIdentificationLow(uint32_t low) { identificationLow_ = low; }

private:
    void sendOrRetry();
    // Static function with the libevent callback signature (fd, event flags, user argument), used
    // because a member function cannot be registered directly.
    static void timerCallback(int fd, short what, void *arg);

    TunnelControllerObserver *observer_;
    uint32_t adminState_ = DISABLED;
    uint32_t state_ = IDLE;
    TunnelAdapter *adapter_ = nullptr;
    // Array of agentCount_ agent names; agentIndex_ selects the current entry.
    String **agents_ = nullptr;
    uint32_t agentCount_ = 0;
    uint32_t agentIndex_ = 0;
    uint32_t agentAddress_ = 0;
    uint32_t homeAddress_ = 0;
    uint16_t lifetime_ = 0;
    uint32_t spi_ = 0;
    uint8_t *key_ = nullptr;
    uint32_t keyLength_ = 0;
    uint32_t authType_ = 1;
    uint8_t udpEncapsulation_ = 0;
    uint8_t minimalisticKeepalive_ = 0;
    uint32_t mobileNetwork_ = 0;
    uint8_t mobileNetworkPrefixLength_ = 0;
    uint32_t identificationHigh_ = 0;
    uint32_t identificationLow_ = 0;
    uint16_t grantedLifetime_ = 0;
    uint8_t udpGranted_ = 0;
    uint16_t keepaliveInterval_ = 0;
    uint32_t careOfAddress_ = 0;
    // libevent timer; timerAdded_ records whether it has been added to the loop.
    struct event timer_;
    bool timerAdded_ = false;
    unsigned randomState_ = 0;
    uint32_t attempts_ = 0;
    uint8_t upEventSent_ = 0;
    uint32_t timerDelay_ = 0;
};
