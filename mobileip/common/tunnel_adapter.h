// The mobile node's data plane: the tunnel device "mip%d" holding the home address, the
// UDP socket towards the home agent's port 434 (registrations and UDP-tunnelled data) and
// the raw IP-in-IP socket, with ICMP keepalives through the UDP tunnel.
#pragma once

#include "mip_message.h"
#include "vgobject/objstring.h"

#include <event.h>
#include <netinet/in.h>

#include <cstdint>

class TunnelAdapter;

class TunnelAdapterObserver {
public:
    virtual ~TunnelAdapterObserver();
    // A registration message arrived and decoded (from any source: its authenticator is
    // the observer's to check).
    virtual void messageReceived(TunnelAdapter *adapter, MobileIpMessage &message) = 0;
    // Nothing came from the home agent for too long.
    virtual void keepaliveTimeout(TunnelAdapter *adapter) = 0;
};

class TunnelAdapter {
public:
    TunnelAdapter(uint32_t tunnelNumber, TunnelAdapterObserver *observer)
        : tunnelNumber_(tunnelNumber), observer_(observer)
    {
    }
    virtual ~TunnelAdapter();
    virtual bool open(uint32_t localAddress, uint32_t mtu);
    virtual void close() = 0;
    virtual bool connect(uint32_t agentAddress);
    virtual void disconnect() = 0;
    virtual bool setupTunnel(bool udp, uint32_t keepaliveInterval, bool minimalistic);
    virtual void teardownTunnel() = 0;
    virtual String getInterfaceName() const = 0;
    virtual bool sendMessage(MobileIpMessage &message) = 0;
    virtual void scheduleKeepaliveCheck(uint32_t seconds) = 0;

    uint32_t getAgentAddress() const { return agentAddress_; }
    bool getUdp() const { return udp_; }
    uint32_t getKeepaliveInterval() const { return keepaliveInterval_; }

    // Reported silence: after maxConsecutiveKeepaliveFailures + 1 keepalive intervals.
    static uint32_t maxConsecutiveKeepaliveFailures;

protected:
    uint32_t tunnelNumber_;
    TunnelAdapterObserver *observer_;
    uint32_t agentAddress_ = 0;
    uint32_t mtu_ = 0;
    uint32_t localAddress_ = 0;
    uint8_t udp_ = 0;
    uint32_t keepaliveInterval_ = 0;
    uint8_t minimalistic_ = 0;
};

class TunnelAdapterUserSpace : public TunnelAdapter {
public:
    TunnelAdapterUserSpace(uint32_t tunnelNumber, TunnelAdapterObserver *observer);
    ~TunnelAdapterUserSpace() override;

    bool open(uint32_t localAddress, uint32_t mtu) override;
    void close() override;
    bool connect(uint32_t agentAddress) override;
    void disconnect() override;
    bool setupTunnel(bool udp, uint32_t keepaliveInterval, bool minimalistic) override;
    void teardownTunnel() override;
    String getInterfaceName() const override { return interfaceName_; }
    bool sendMessage(MobileIpMessage &message) override;
    void scheduleKeepaliveCheck(uint32_t seconds) override;

    bool openRawSocket();
    bool openUdpSocket();
    bool sendKeepalive();
    void checkKeepalive();

    // The MTU the device gets for a request: the request when 200..65535, else 1468.
    static uint32_t deviceMtuFor(uint32_t request);
    // The 32-byte keepalive datagram (tunnel data header, IPv4 header, ICMP echo request).
    static void buildKeepalive(uint8_t *out, uint32_t localAddress, uint32_t agentAddress, uint16_t identifier,
                               uint16_t sequence);

    // Test access.
    void setTimes(uint32_t lastReceived, uint32_t lastSent)
    {
        lastReceived_ = lastReceived;
        lastSent_ = lastSent;
    }
    uint32_t getScheduledCheck() const { return scheduledCheck_; }
    uint16_t getKeepaliveSequence() const { return keepaliveSequence_; }
    int getUdpSocket() const { return udpSocket_; }

private:
    bool openDevice();
    void closeDevice();
    void tunnelPacketReceived();
    void udpPacketReceived();
    void rawPacketReceived();
    static void tunnelReadable(int fd, short what, void *arg);
    static void udpReadable(int fd, short what, void *arg);
    static void rawReadable(int fd, short what, void *arg);
    static void keepaliveTimer(int fd, short what, void *arg);

    int udpSocket_ = -1;
    int rawSocket_ = -1;
    int tunDescriptor_ = -1;
    struct event udpEvent_;
    struct event rawEvent_;
    struct event tunEvent_;
    struct event keepaliveEvent_;
    bool udpEventAdded_ = false, rawEventAdded_ = false, tunEventAdded_ = false, keepaliveAdded_ = false;
    String interfaceName_;
    sockaddr_in agentSocketAddress_;
    uint8_t tunnelActive_ = 0;
    uint32_t deviceMtu_ = 0;
    uint16_t keepaliveIdentifier_ = 0;
    uint16_t keepaliveSequence_ = 0;
    uint32_t lastReceived_ = 0;
    uint32_t lastSent_ = 0;
    uint32_t scheduledCheck_ = 0;
};
