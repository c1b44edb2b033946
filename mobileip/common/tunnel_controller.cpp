/*
 * Drives the mobile node's registration with a list of home agents and owns the tunnel adapter
 * that carries it. configure resets everything, creates and opens the adapter and stores the key
 * and options; addAgent builds the host list; activate then sends the first request. One libevent
 * timer and the operational states IDLE, REGISTERING, ACTIVE, UNREGISTERING and RETRY-DELAY drive
 * retries, host rotation and re-registration before the granted lifetime runs out. The adapter
 * reports decoded replies and keepalive silence back through the observer methods, and each state
 * change goes on to this controller's own observer.
 */
#include "tunnel_controller.h"

#include "vgevents.h"
#include "vgobject/ipaddress.h"
#include "vgutils.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <new>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

// Retry timing: per host, request n (counted from 0) waits (n % retries + 1) * base seconds; once
// every host has had its retries, each wait is the connectivity-loss timeout. maxTimestampDelta is
// the value handed to the reply's timestamp check.
uint32_t TunnelController::registrationBaseTimeout = 3;
uint32_t TunnelController::registrationRetriesPerAnchorHost = 3;
uint32_t TunnelController::connectivityLossRetryTimeout = 30;
int32_t TunnelController::maxTimestampDelta = 15;

namespace {
// Keepalive intervals a home agent grants below the floor are replaced by the default.
const uint16_t MIN_KEEPALIVE_INTERVAL = 3;
const uint16_t DEFAULT_KEEPALIVE_INTERVAL = 30;
} // namespace

TunnelControllerObserver::~TunnelControllerObserver() = default;

// Indexes follow the state values; 5 and above give UNKNOWN.
const char *TunnelController::stateName(uint32_t state)
{
    static const char *const names[] = {"IDLE", "REGISTERING", "ACTIVE", "UNREGISTERING", "RETRY-DELAY"};
    return state < 5 ? names[state] : "UNKNOWN";
}

const char *TunnelController::adminStateName(uint32_t state)
{
    static const char *const names[] = {"DISABLED", "ENABLED"};
    return state < 2 ? names[state] : "UNKNOWN";
}

TunnelController::TunnelController(TunnelControllerObserver *observer) : observer_(observer)
{
    // Seeds the generator that picks the first home agent.
    randomState_ = static_cast<unsigned>(MobileIpMessage::now());
    evtimer_set(&timer_, timerCallback, this);
}

// reset also closes and deletes the adapter and wipes the key.
TunnelController::~TunnelController() { reset(); }

// The controller owns the adapter: the old one is closed and deleted before the new pointer is
// stored; nullptr just releases it.
void TunnelController::setAdapter(TunnelAdapter *adapter)
{
    if (adapter_) {
        adapter_->close();
        delete adapter_;
    }
    adapter_ = adapter;
}

void TunnelController::reset()
{
    stopTimer();
    setAdapter(nullptr);
    adminState_ = DISABLED;
    state_ = IDLE;
    clearAgents();
    spi_ = agentAddress_ = homeAddress_ = 0;
    lifetime_ = 0;
    if (key_) {
        // Clearing through a volatile pointer keeps the compiler from dropping the writes as dead
        // stores before delete[].
        volatile uint8_t *p = key_;
        for (uint32_t i = 0; i < keyLength_; ++i)
            p[i] = 0;
    }
    delete[] key_;
    key_ = nullptr;
    keyLength_ = 0;
    attempts_ = 0;
    udpEncapsulation_ = 0;
    mobileNetwork_ = 0;
    mobileNetworkPrefixLength_ = 0;
    identificationHigh_ = identificationLow_ = 0;
    grantedLifetime_ = 0;
    keepaliveInterval_ = 0;
    careOfAddress_ = 0;
}

bool TunnelController::configure(uint32_t tunnelNumber, uint32_t authType, uint32_t homeAddress, uint16_t lifetime,
                                 int32_t mtu, uint32_t spi, const uint8_t *key, uint32_t keyLength,
                                 bool udpEncapsulation, bool minimalisticKeepalive, uint32_t mobileNetwork,
                                 uint8_t mobileNetworkPrefixLength)
{
    // Starts from a full reset, so a repeated configure drops the old adapter, agents and key;
    // agents have to be added after configure.
    reset();
    authType_ = authType;
    bool ok = true;
    // The controller is the adapter's observer, so replies and keepalive timeouts come back into
    // messageReceived and keepaliveTimeout.
    auto *adapter = new (std::nothrow) TunnelAdapterUserSpace(tunnelNumber, this);
    if (!adapter) {
        ok = false;
    } else {
        adapter_ = adapter;
        // A negative MTU wraps to a large unsigned value that the adapter replaces with its
        // default: -1 becomes 4294967295, outside 200..65535, so the device gets 1468.
        ok = adapter->open(homeAddress, static_cast<uint32_t>(mtu));
    }
    // The fields below are stored even when a step above failed; only the return value reports it.
    homeAddress_ = homeAddress;
    lifetime_ = lifetime;
    spi_ = spi;
    if (ok && !key && keyLength)
        ok = false;
    if (ok) {
        // At least one byte is allocated so key_ is non-null even for an empty key; a null key
        // with a nonzero length fails.
        key_ = new (std::nothrow) uint8_t[keyLength ? keyLength : 1];
        if (!key_)
            ok = false;
        else if (keyLength)
            std::memcpy(key_, key, keyLength);
    }
    attempts_ = 0;
    // keyLength_ stays 0 whenever no key buffer exists, keeping the pair consistent for reset and
    // the authentication extensions.
    keyLength_ = key_ ? keyLength : 0;
    udpEncapsulation_ = udpEncapsulation ? 1 : 0;
    minimalisticKeepalive_ = minimalisticKeepalive ? 1 : 0;
    mobileNetwork_ = mobileNetwork;
    mobileNetworkPrefixLength_ = mobileNetworkPrefixLength;
    if (!ok)
        syslog(LOG_ERR, "TunnelController::configure() failed!");
    return ok;
}

bool TunnelController::addAgent(const String &name)
{
    String *copy = new (std::nothrow) String(name);
    // Grows the array by one each call; on allocation failure the list is unchanged.
    String **grown = copy ? new (std::nothrow) String *[agentCount_ + 1] : nullptr;
    if (!grown) {
        delete copy;
        return false;
    }
    for (uint32_t i = 0; i < agentCount_; ++i)
        grown[i] = agents_[i];
    grown[agentCount_++] = copy;
    delete[] agents_;
    agents_ = grown;
    // Each addition re-picks the starting host at random over the whole list.
    agentIndex_ = static_cast<uint32_t>(rand_r(&randomState_)) % agentCount_;
    return true;
}

void TunnelController::clearAgents()
{
    for (uint32_t i = 0; i < agentCount_; ++i)
        delete agents_[i];
    delete[] agents_;
    agents_ = nullptr;
    agentCount_ = 0;
    agentIndex_ = 0;
}

void TunnelController::activate()
{
    // A fresh activation restarts the retry schedule at the first attempt.
    attempts_ = 0;
    setAdministrativeState(ENABLED);
    if (sendRegistrationRequest(false)) {
        setOperationalState(REGISTERING);
    } else {
        syslog(LOG_ERR, "Could not send registration request!");
        setOperationalState(RETRY_DELAY);
    }
}

void TunnelController::deactivate()
{
    setAdministrativeState(DISABLED);
    // Unregistration is sent only from ACTIVE or RETRY_DELAY; in other states only the
    // administrative state changes.
    if (state_ != ACTIVE && state_ != RETRY_DELAY)
        return;
    // A deregistration reuses the existing UDP connection and sends lifetime 0.
    if (sendRegistrationRequest(true)) {
        setOperationalState(UNREGISTERING);
    } else {
        syslog(LOG_ERR, "Could not send unregistration request!");
        syslog(LOG_ERR, "TunnelController::deactivate() failed!");
        setOperationalState(IDLE);
    }
}

void TunnelController::setAdministrativeState(uint32_t state)
{
    adminState_ = state;
    syslog(LOG_INFO, "New administrative state: %s", adminStateName(state));
}

void TunnelController::setOperationalState(uint32_t state)
{
    state_ = state;
    syslog(LOG_INFO, "New operational state: %s", stateName(state));
    switch (state) {
    case IDLE:
        // IDLE stops the timer and drops the UDP connection and tunnel, leaving the device open.
        stopTimer();
        if (adapter_)
            adapter_->disconnect();
        break;
    case REGISTERING:
        // attempts_ is 2 here on the third consecutive request since the count was last reset, so
        // the down event fires once per run of failures and re-enables the up event.
        if (attempts_ == 2) {
            vgevent(VGEVENT_MOBILEIP_DOWN, 0, nullptr);
            upEventSent_ = 0;
        }
        startTimer();
        break;
    case ACTIVE:
        // A success resets the retry count; the up event is raised only once until a down event
        // clears upEventSent_.
        attempts_ = 0;
        if (!upEventSent_) {
            String text;
            // homeAddress_ is in host order, so its top byte is the first dotted number.
            text.format("%ld.%ld.%ld.%ld", (long)(homeAddress_ >> 24 & 255), (long)(homeAddress_ >> 16 & 255),
                        (long)(homeAddress_ >> 8 & 255), (long)(homeAddress_ & 255));
            vgevent(VGEVENT_MOBILEIP_UP, 0, text.buffer());
            upEventSent_ = 1;
        }
        startTimer();
        break;
    case UNREGISTERING:
    case RETRY_DELAY:
        startTimer();
        break;
    default:
        break;
    }
    // The observer hears of the change after the timer and adapter have been updated.
    if (observer_)
        observer_->stateChanged(state);
}

void TunnelController::stopTimer()
{
    if (timerAdded_)
        evtimer_del(&timer_);
    timerAdded_ = false;
}

void TunnelController::startTimer()
{
    stopTimer();
    // r * h is the number of requests that use the short per-host backoff.
    uint32_t r = registrationRetriesPerAnchorHost;
    uint32_t h = agentCount_;
    uint32_t delay = 0;
    switch (state_) {
    case ACTIVE:
        // ACTIVE re-registers 15 s before the granted lifetime ends, or at half of it for 15 s or
        // less: 600 gives 585, 10 gives 5.
        delay = grantedLifetime_ <= 15 ? grantedLifetime_ / 2 : grantedLifetime_ - 15u;
        break;
    case REGISTERING:
    case UNREGISTERING:
        // r or h 0: r * h is 0, so every delay is the connectivity-loss one (no division).
        if (attempts_ < r * h)
            delay = ((attempts_ % r) + 1) * registrationBaseTimeout;
        else
            delay = connectivityLossRetryTimeout;
        // Counted after the delay is chosen: with r = 3, base 3 and two hosts, attempts 0 to 5
        // wait 3, 6, 9, 3, 6, 9 s and attempt 6 onward waits 30 s.
        ++attempts_;
        break;
    case RETRY_DELAY:
        ++attempts_;
        // RETRY_DELAY also advances the count, so failed sends still move on through the hosts.
        delay = connectivityLossRetryTimeout;
        break;
    default:
        return;
    }
    timerDelay_ = delay;
    struct timeval tv = {static_cast<time_t>(delay), 0};
    // timerAdded_ mirrors whether libevent accepted the timer; stopTimer depends on it.
    timerAdded_ = evtimer_add(&timer_, &tv) == 0;
}

void TunnelController::timerCallback(int, short, void *arg)
{
    auto *self = static_cast<TunnelController *>(arg);
    // The one-shot timer is no longer pending when the callback runs.
    self->timerAdded_ = false;
    self->timerExpired();
}

void TunnelController::sendOrRetry()
{
    // Any send failure parks in RETRY_DELAY, whose timer tries again after the connectivity-loss
    // timeout.
    if (sendRegistrationRequest(false)) {
        setOperationalState(REGISTERING);
    } else {
        syslog(LOG_ERR, "Could not send registration request!");
        setOperationalState(RETRY_DELAY);
    }
}

void TunnelController::timerExpired()
{
    syslog(LOG_INFO, "Timer expired in state: %s", stateName(state_));
    uint32_t r = registrationRetriesPerAnchorHost;
    switch (state_) {
    case ACTIVE:
        // Lifetime about to run out: re-register with the same agent.
        sendOrRetry();
        break;
    case REGISTERING:
    case RETRY_DELAY:
        // r 0: every expiry rotates (no division by zero).
        if (attempts_ > r * agentCount_ || r == 0 || attempts_ % r == 0)
            agentIndex_ = agentCount_ ? (agentIndex_ + 1) % agentCount_ : 0;
        sendOrRetry();
        break;
    case UNREGISTERING:
        // No reply to the deregistration in time: give up and go idle.
        setOperationalState(IDLE);
        break;
    default:
        break;
    }
}

void TunnelController::keepaliveTimeout(TunnelAdapter *)
{
    // Ignored once deactivated; outside ACTIVE the retry timer is already working on the agent.
    if (adminState_ != ENABLED)
        return;
    syslog(LOG_WARNING, "Keep alive timeout!");
    // Re-registering reconnects the adapter, which tears the tunnel down; checkKeepalive checks
    // for that and stops.
    if (state_ == ACTIVE)
        sendOrRetry();
}

void TunnelController::messageReceived(TunnelAdapter *, MobileIpMessage &reply)
{
    // Replies count only in REGISTERING and UNREGISTERING; in other states they are dropped.
    if (state_ == REGISTERING) {
        if (!parseRegistrationReply(reply))
            return;
        // The tunnel is set up with what the agent granted, which can be plain IP-in-IP even when
        // UDP was requested.
        if (adapter_ && adapter_->setupTunnel(udpGranted_, keepaliveInterval_, minimalisticKeepalive_)) {
            setOperationalState(ACTIVE);
        } else {
            syslog(LOG_ERR, "Tunnel setup failed!");
            setOperationalState(RETRY_DELAY);
        }
    } else if (state_ == UNREGISTERING) {
        if (parseRegistrationReply(reply))
            setOperationalState(IDLE);
    }
}

bool TunnelController::parseRegistrationReply(MobileIpMessage &reply)
{
    auto fail = [](const char *message) {
        syslog(LOG_ERR, "%s", message);
        syslog(LOG_ERR, "TunnelController::parseRegistrationReply() failed!");
        return false;
    };
    // delta starts at maxTimestampDelta and is logged as checkTimestamp leaves it.
    int32_t delta = maxTimestampDelta;
    if (!MobileIpMessage::checkTimestamp(reply.getIdentificationHigh(), delta)) {
        syslog(LOG_ERR, "Invalid time stamp (Delta:%ld)!", (long)delta);
        syslog(LOG_ERR, "TunnelController::parseRegistrationReply() failed!");
        return false;
    }
    syslog(LOG_DEBUG, "Time stamp delta:%ld", (long)delta);
    // The low identification half must equal the one from the last request sent, tying the reply
    // to that request.
    if (reply.getIdentificationLow() != identificationLow_)
        return fail("Invalid time stamp cookie!");
    // The authentication extension is given the local auth type and key before verify.
    auto *auth = static_cast<MobileHomeAuthenticationExtension *>(reply.findExtension(32, 0, 0));
    if (!auth)
        return fail("No mobile home authentication extension!\n");
    if (!auth->setAuthType(authType_))
        return fail("Setting auth type failed!");
    auth->setKey(key_, keyLength_);
    if (!auth->verify())
        return fail("Invalid authenticator!\n");
    // Code 0 is the only accepted result.
    if (reply.getCode() != 0)
        return fail("Invalid response code!\n");
    grantedLifetime_ = reply.getLifetime();
    // Lifetimes under 30 s are refused, so startTimer uses lifetime - 15, at least 15 s, after a
    // reply accepted here.
    if (grantedLifetime_ < 30)
        return fail("Acknowledged life time too short!\n");
    // UDP counts as granted only when it was requested and the UDP reply extension has code 0.
    udpGranted_ = udpEncapsulation_;
    if (udpGranted_) {
        auto *udp = static_cast<UdpTunnelReplyExtension *>(reply.findExtension(44, 0, 0));
        if (!udp)
            return fail("No UDP tunnel reply extension!\n");
        // The UDP and network extensions have to come before the authentication extension in the
        // reply.
        if (udp->getPosition() > auth->getPosition())
            return fail("Message contains extensions in wrong order!");
        if (udp->getReplyCode() != 0) {
            syslog(LOG_ERR, "HA declined UDP tunnel request!\n");
            udpGranted_ = 0;
        }
        // The interval is read even when UDP is declined, but only a granted UDP tunnel gets the
        // floor.
        keepaliveInterval_ = udp->getKeepaliveInterval();
        // A keepalive check finds the tunnel overdue at once with an interval this short
        // and starts a new registration every time.
        if (udpGranted_ && keepaliveInterval_ < MIN_KEEPALIVE_INTERVAL) {
            syslog(LOG_WARNING, "Keep alive interval %ld s from home agent too short, using %ld s!",
                   (long)keepaliveInterval_, (long)DEFAULT_KEEPALIVE_INTERVAL);
            keepaliveInterval_ = DEFAULT_KEEPALIVE_INTERVAL;
        }
    }
    if (mobileNetwork_) {
        auto *ack = static_cast<MobileNetworkAcknowledgementExtension *>(reply.findExtension(148, 1, 0));
        if (!ack)
            return fail("No mobile network acknowledgement extension!\n");
        if (ack->getPosition() > auth->getPosition())
            return fail("Message contains extensions in wrong order!");
        if (ack->getCode() != 0)
            return fail("HA declined mobile network request!\n");
        // The agent has to return exactly the requested prefix and length.
        if (ack->getPrefix() != mobileNetwork_ || ack->getPrefixLength() != mobileNetworkPrefixLength_)
            return fail("HA acknowledged wrong network prefix/length!\n");
    }
    return true;
}

bool TunnelController::sendRegistrationRequest(bool deregister)
{
    bool ok = true;
    // A fresh registration re-resolves the current agent and reconnects; a deregistration keeps
    // the existing connection.
    if (!deregister) {
        if (!determineCareOfAddress()) {
            syslog(LOG_ERR, "Could not determine care of address!");
            ok = false;
        } else if (!adapter_ || !adapter_->connect(agentAddress_)) {
            syslog(LOG_ERR, "Could not connect to home agent!");
            ok = false;
        }
    }
    MobileIpMessage m;
    if (ok) {
        m.setType(1);
        m.setD(1);
        m.setT(1);
        m.setLifetime(deregister ? 0 : lifetime_);
        m.setHomeAddress(homeAddress_);
        m.setAgentAddress(agentAddress_);
        m.setCareOfAddress(careOfAddress_);
        // A new identification pair for each request; the stored low half is what
        // parseRegistrationReply matches.
        MobileIpMessage::newIdentification(identificationHigh_, identificationLow_);
        m.setIdentificationHigh(identificationHigh_);
        m.setIdentificationLow(identificationLow_);
        // Positions number the extensions in the order added, with authentication last, the order
        // that replies are checked against.
        uint32_t position = 0;
        if (udpEncapsulation_) {
            auto *e = new (std::nothrow) UdpTunnelRequestExtension(position++);
            if (e) {
                e->setForceUdp(false);
                e->setEncapsulation(4);
            }
            ok = m.addExtension(e);
        }
        if (ok && mobileNetwork_) {
            auto *e = new (std::nothrow) MobileNetworkRequestExtension(position++);
            if (e) {
                e->setPrefixLength(mobileNetworkPrefixLength_);
                e->setPrefix(mobileNetwork_);
            }
            ok = m.addExtension(e);
        }
        if (ok) {
            auto *a = new (std::nothrow) MobileHomeAuthenticationExtension(position++);
            // On this path the extension never reached the message, so it is deleted here.
            if (!a || !a->setAuthType(authType_)) {
                syslog(LOG_ERR, "Setting auth type failed!");
                delete a;
                ok = false;
            } else {
                a->setSpi(spi_);
                a->setKey(key_, keyLength_);
                ok = m.addExtension(a);
            }
        }
        if (ok)
            ok = adapter_ && adapter_->sendMessage(m);
    }
    if (!ok)
        syslog(LOG_ERR, "TunnelController::sendRegistrationRequest() failed!");
    return ok;
}

bool TunnelController::determineCareOfAddress()
{
    bool ok = false;
    if (agentCount_ == 0) {
        syslog(LOG_ERR, "No home agents configured!");
    } else {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *res = nullptr;
        // Resolves the agent currently selected by agentIndex_; only the first IPv4 result is
        // used.
        if (getaddrinfo(agents_[agentIndex_]->buffer(), nullptr, &hints, &res) != 0 || !res) {
            syslog(LOG_ERR, "Could not resolve home agent DNS name!");
        } else {
            // agentAddress_ changes even when finding the care-of address fails below.
            agentAddress_ = ntohl(reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(res);
            // Connecting a datagram socket sends nothing; it only makes the kernel choose a route
            // and source address, which getsockname returns as the care-of address.
            int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to;
            std::memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            to.sin_port = htons(99);
            to.sin_addr.s_addr = htonl(agentAddress_);
            sockaddr_in local;
            socklen_t localLength = sizeof local;
            if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
                ::getsockname(s, reinterpret_cast<sockaddr *>(&local), &localLength) == 0) {
                careOfAddress_ = ntohl(local.sin_addr.s_addr);
                syslog(LOG_INFO, "Care-of address is: %s", IpAddress::toDotted(careOfAddress_).buffer());
                ok = true;
            }
            if (s >= 0)
                ::close(s);
        }
    }
    if (!ok) {
        syslog(LOG_ERR, "Could not determine care-of address! (No route to home agent?)");
        // A failed lookup leaves no stale care-of address behind.
        careOfAddress_ = 0;
    }
    return ok;
}
