// anchor-host: the Mobile IP home agent. One AnchorHost object holds the whole state; the
// program is single-threaded and driven by one libevent loop.
#pragma once

#include "mip_message.h"
#include "vgobject/configreader.h"
#include "vgobject/objstring.h"
#include "vgobject/statusinterface.h"
#include "vgobject/uint32hashtable.h"

#include <event.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>

// Default configuration file.
#define ANCHORHOST_CONFIG_FILE "/etc/anchor-host.cfg"

// Credentials of one mobile node, by SPI.
struct Credentials {
    uint32_t spi = 0;
    uint32_t authType = 0;
    uint8_t *key = nullptr;
    uint32_t keyLength = 0;
    // The identification of the last request accepted under this SPI (replay guard).
    bool hasLastIdentification = false;
    uint32_t lastIdentificationHigh = 0;
    uint32_t lastIdentificationLow = 0;
};

class AnchorHostCredentialStore {
public:
    virtual ~AnchorHostCredentialStore();
    bool init(uint32_t capacity);
    bool add(uint32_t spi, uint32_t authType, const uint8_t *key, uint32_t keyLength);
    Credentials *find(uint32_t spi) const;
    void clear();

private:
    INUInt32HashTable *table_ = nullptr;
};

// Cache of the kernel routes through the tunnel interface that have a gateway, most
// specific first.
class AnchorHostRtmIf {
public:
    struct Route {
        uint32_t destination;
        uint32_t mask;
        uint32_t prefixLength;
        uint32_t gateway;
    };

    explicit AnchorHostRtmIf(const char *interfaceName) : interfaceName_(interfaceName) {}
    virtual ~AnchorHostRtmIf();
    AnchorHostRtmIf(const AnchorHostRtmIf &) = delete;
    AnchorHostRtmIf &operator=(const AnchorHostRtmIf &) = delete;

    // Reads "/proc/net/route" (the kernel prints each address as the machine's 32-bit
    // word in hexadecimal).
    bool load();
    // Reads a route table in that format; littleEndian tells how the words were printed.
    bool loadFrom(FILE *file, bool littleEndian);
    // The gateway of the most specific cached route covering address, or 0.
    uint32_t findGateway(uint32_t address) const;
    void clear();

    uint32_t getCount() const { return count_; }
    const Route &getRoute(uint32_t i) const { return routes_[i]; }

private:
    String interfaceName_;
    Route *routes_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

struct MobilityBinding {
    sockaddr_in nodeAddress;
    uint32_t homeAddress = 0;
    uint32_t agentAddress = 0;
    uint32_t careOfAddress = 0;
    uint16_t lifetime = 0;
    uint32_t identificationHigh = 0;
    uint32_t identificationLow = 0;
    int32_t timestampDelta = 0;
    uint32_t spi = 0;
    uint8_t udpTunnel = 0;
    uint32_t mobileNetwork = 0;
    uint32_t mobileNetworkMask = 0;
    uint32_t registrationTime = 0;
    struct event expiry;
    bool timerArmed = false;
    // The request's identification, recorded as the SPI's last one once accepted.
    uint32_t requestIdentificationHigh = 0;
};

class AnchorHost {
public:
    AnchorHost();
    virtual ~AnchorHost();
    AnchorHost(const AnchorHost &) = delete;
    AnchorHost &operator=(const AnchorHost &) = delete;

    bool setup(const char *configFile);

    // Registration handling and bindings.
    bool parseRegistrationRequest(MobileIpMessage &request, const sockaddr_in &source);
    bool sendRegistrationReply(MobilityBinding *binding);
    bool sendMessage(MobileIpMessage &message, MobilityBinding *binding);
    bool addBinding(MobilityBinding *binding, bool withRoute);
    bool removeBinding(MobilityBinding *binding, bool withRoute);
    MobilityBinding *findBindingByHomeAddress(uint32_t address);
    MobilityBinding *findBindingByNodeAddress(const sockaddr_in &address);
    void bindingExpired(MobilityBinding *binding);
    void writeBindingsStatus();
    String bindingLine(const MobilityBinding *binding) const;
    void logBinding(int priority, const MobilityBinding *binding) const;

    // Sockets, tunnel device and routes.
    bool openUdpSocket();
    bool openRawSocket();
    bool openTunnel();
    void closeUdpSocket();
    void closeRawSocket();
    void closeTunnel();
    bool addRoute(uint32_t network, uint32_t mask, uint32_t gateway);
    bool deleteRoute(uint32_t network, uint32_t mask, uint32_t gateway);
    void tunnelPacketReceived();
    void udpPacketReceived();
    void rawPacketReceived();

    uint32_t getBindingCount() const { return bindingCount_; }


private:
    void reset();
    bool readConfiguration(const char *configFile);
    void runHooks();
    void deleteBinding(MobilityBinding *binding);
    bool innerSourceMatches(const uint8_t *packet, uint32_t length, MobilityBinding *binding);
    // Checks of a new record against the tunnel network, this host's addresses, the networks
    // no tunnel may carry and the bindings other than the one it replaces; each logs the
    // conflict it finds.
    bool mobileNetworkConflicts(const MobilityBinding *binding, const MobilityBinding *replaced);
    bool careOfAddressLoops(MobilityBinding *binding, const MobilityBinding *replaced);
    MobilityBinding *tunnelBindingFor(uint32_t address, MobilityBinding *binding, const MobilityBinding *replaced);

    static void udpReadable(int fd, short what, void *arg);
    static void rawReadable(int fd, short what, void *arg);
    static void tunnelReadable(int fd, short what, void *arg);
    static void sigusr2(int fd, short what, void *arg);
    static void refreshTimer(int fd, short what, void *arg);
    static void expiryTimer(int fd, short what, void *arg);

    uint32_t tunnelAddress_ = 0;
    uint32_t tunnelMask_ = 0;
    MobilityBinding **bindings_ = nullptr;
    uint32_t bindingCount_ = 0;
    uint32_t maxBindings_ = 0;
    int udpSocket_ = -1;
    int rawSocket_ = -1;
    int tunDescriptor_ = -1;
    struct event udpEvent_;
    struct event rawEvent_;
    struct event tunEvent_;
    struct event sigusr2Event_;
    struct event refreshEvent_;
    bool udpEventAdded_ = false, rawEventAdded_ = false, tunEventAdded_ = false;
    bool sigusr2Added_ = false, refreshAdded_ = false;
    String interfaceName_;
    AnchorHostRtmIf *routes_ = nullptr;
    AnchorHostCredentialStore *credentials_ = nullptr;
    StatusInterface *status_ = nullptr;
};

// The object the binding timers use.
extern AnchorHost *g_anchorHost;
