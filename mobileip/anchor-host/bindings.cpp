// AnchorHost: registration requests, replies and the mobility binding table.
#include "anchorhost.h"

#include "vgobject/ipaddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <new>
#include <sys/socket.h>
#include <syslog.h>

namespace {

// Largest time stamp difference a registration request may show. It goes into checkTimestamp
// through delta, and whatever delta holds after the check is logged and kept in the binding.
const int32_t MAX_TIMESTAMP_DELTA = 15;

String dotted(uint32_t address) { return IpAddress::toDotted(address); }

// Bindings keep addresses in host byte order, while a sockaddr_in holds network order, hence the
// ntohl before formatting.
String socketAddressText(const sockaddr_in &a) { return dotted(ntohl(a.sin_addr.s_addr)); }

// One debug line per line of a message's debug text.
void logMessageText(const MobileIpMessage &m)
{
    String text;
    m.print(text);
    int start = 0;
    // Each piece runs up to the next newline and leaves that newline out. A trailing newline ends
    // the loop without logging an empty line, empty text logs nothing, and two newlines in a row
    // log one empty line.
    while (start < text.length()) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.length();
        syslog(LOG_DEBUG, "%s", text.substring(start, end).buffer());
        start = end + 1;
    }
}

// Identification (high, low) strictly after (lastHigh, lastLow); the time stamp half is
// compared as a 32-bit signed difference so that the 2036 wrap keeps the order.
bool newer(uint32_t high, uint32_t low, uint32_t lastHigh, uint32_t lastLow)
{
    // Worked example: lastHigh 0xFFFFFFF0 and high 0x00000010 differ by 0x20 after the unsigned
    // subtraction, which is 32 as int32_t, so the request counts as newer although high is
    // numerically smaller. Equal high words fall to the low word, and equal low words are not
    // newer, so an exact repeat is refused.
    int32_t d = static_cast<int32_t>(high - lastHigh);
    if (d != 0)
        return d > 0;
    return low > lastLow;
}

// Whether address lies in network/mask; whether two networks share an address.
bool within(uint32_t address, uint32_t network, uint32_t mask) { return ((address ^ network) & mask) == 0; }

bool overlaps(uint32_t network, uint32_t mask, uint32_t other, uint32_t otherMask)
{
    return ((network ^ other) & mask & otherMask) == 0;
}

// Addresses that no packet may reach through a tunnel. A route for them into the tunnel
// interface would take over this host's own loopback, multicast or broadcast traffic, and a
// binding holding 0.0.0.0 would read as one without a mobile network.
struct ReservedNetwork {
    // Network address in host byte order; only the bits covered by the mask built from length are
    // compared.
    uint32_t network;
    int length;
};
// Only requested mobile networks are checked against these entries, in mobileNetworkConflicts;
// home addresses are not.
const ReservedNetwork RESERVED_NETWORKS[] = {
    {0x00000000u, 8},  // this network
    {0x7F000000u, 8},  // loopback
    {0xE0000000u, 4},  // multicast
    {0xFFFFFFFFu, 32}, // limited broadcast
};

} // namespace

// Lets the packet handlers log message text through logMessageText, which is internal to this
// file.
void anchorHostLogMessage(const MobileIpMessage &m) { logMessageText(m); }

void AnchorHost::deleteBinding(MobilityBinding *binding)
{
    // A null binding is ignored, so fail() can run before any binding was allocated.
    if (!binding)
        return;
    // The expiry event carries the binding as its argument, so a pending timer has to leave the
    // event loop before the memory is released; otherwise it would later hand freed memory to
    // bindingExpired.
    if (binding->timerArmed)
        evtimer_del(&binding->expiry);
    delete binding;
}

// Checks run in a fixed order: message type, time stamp, authenticator, replay guard, extension
// order, prefix, then address conflicts and tunnel loops. Only after all of them does the binding
// enter the table. Every rejection goes through fail(), which deletes the half-built binding
// together with its armed timer. Returns true for an accepted request, including a deregistration
// (lifetime 0), which is answered and then removed again at once.
bool AnchorHost::parseRegistrationRequest(MobileIpMessage &request, const sockaddr_in &source)
{
    MobilityBinding *rec = nullptr;
    Credentials *credentials = nullptr;
    MobilityBinding *existing = nullptr;
    bool changedNetwork = false;
    auto fail = [&]() {
        syslog(LOG_ERR, "AnchorHost::parseRegistrationRequest() failed!");
        deleteBinding(rec);
        return false;
    };

    // Only requests: every reply this agent sends is authenticated and fresh, so one
    // reflected back at it must not pass for a request.
    if (request.getType() != 1) {
        syslog(LOG_ERR, "Not a registration request (type %ld)!", (long)request.getType());
        return fail();
    }
    int32_t delta = MAX_TIMESTAMP_DELTA;
    if (!MobileIpMessage::checkTimestamp(request.getIdentificationHigh(), delta)) {
        syslog(LOG_ERR, "Invalid time stamp (Delta:%ld)!", (long)delta);
        return fail();
    }
    syslog(LOG_DEBUG, "Time stamp delta:%ld", (long)delta);

    rec = new (std::nothrow) MobilityBinding;
    if (!rec) {
        syslog(LOG_ERR, "Could not acquire mobility binding!\n");
        return fail();
    }
    std::memset(&rec->nodeAddress, 0, sizeof rec->nodeAddress);
    // The binding itself is the timer argument, which expiryTimer later hands to bindingExpired.
    evtimer_set(&rec->expiry, expiryTimer, rec);
    rec->identificationLow = request.getIdentificationLow();
    rec->requestIdentificationHigh = request.getIdentificationHigh();
    rec->timestampDelta = delta;

    // Extension type 32 carries the SPI and the authenticator; without it the request cannot be
    // tied to any credentials.
    auto *auth = static_cast<MobileHomeAuthenticationExtension *>(request.findExtension(32, 0, 0));
    if (!auth) {
        syslog(LOG_ERR, "No mobile home authentication extension!\n");
        return fail();
    }
    rec->spi = auth->getSpi();
    // The SPI selects the shared key; an unknown SPI, or no credential store at all, rejects the
    // request.
    credentials = credentials_ ? credentials_->find(rec->spi) : nullptr;
    if (!credentials) {
        syslog(LOG_ERR, "No credentials for SPI %lx!\n", (unsigned long)rec->spi);
        return fail();
    }
    // The authenticator is checked with the algorithm and key stored for this SPI, never with
    // anything the request names itself.
    if (!auth->setAuthType(credentials->authType)) {
        syslog(LOG_ERR, "Setting auth type failed!");
        return fail();
    }
    auth->setKey(credentials->key, credentials->keyLength);
    if (!auth->verify()) {
        syslog(LOG_ERR, "Invalid authenticator!\n");
        return fail();
    }
    // Replay guard: a request must carry a newer identification than the last one
    // accepted under its SPI.
    if (credentials->hasLastIdentification &&
        !newer(request.getIdentificationHigh(), request.getIdentificationLow(), credentials->lastIdentificationHigh,
               credentials->lastIdentificationLow)) {
        syslog(LOG_ERR, "Replayed identification %8.8lX-%8.8lX for SPI %lx!",
               (unsigned long)request.getIdentificationHigh(), (unsigned long)request.getIdentificationLow(),
               (unsigned long)rec->spi);
        return fail();
    }

    // The UDP tunnel (144) and mobile network (148) extensions count only when they come before
    // the authentication extension, since in Mobile IP the authenticator covers the data in front
    // of it. One placed after it rejects the whole request.
    MobileIpExtension *udp = request.findExtension(144, 0, 0);
    if (udp) {
        if (udp->getPosition() > auth->getPosition()) {
            syslog(LOG_ERR, "Message contains extensions in wrong order!");
            return fail();
        }
        // Tunnelled traffic for this node then goes over the registration UDP socket instead of
        // IP-in-IP.
        rec->udpTunnel = 1;
    }
    auto *net = static_cast<MobileNetworkRequestExtension *>(request.findExtension(148, 0, 0));
    if (net) {
        if (net->getPosition() > auth->getPosition()) {
            syslog(LOG_ERR, "Message contains extensions in wrong order!");
            return fail();
        }
        // A prefix length of 0 would route every address into the tunnel; one above 32 is
        // no IPv4 prefix.
        int length = net->getPrefixLength();
        if (length == 0 || length > 32) {
            syslog(LOG_ERR, "Invalid mobile network prefix length %d!", length);
            return fail();
        }
        rec->mobileNetwork = net->getPrefix();
        // Example: prefix length 24 gives mask 0xFFFFFF00; the prefix itself is kept as the
        // request sent it.
        rec->mobileNetworkMask = IpAddress::maskOfLength(length);
    }

    rec->homeAddress = request.getHomeAddress();
    rec->agentAddress = request.getAgentAddress();
    rec->careOfAddress = request.getCareOfAddress();
    rec->lifetime = request.getLifetime();
    // Replies and tunnelled packets go to the address and port the request came from, which can
    // differ from careOfAddress.
    rec->nodeAddress = source;
    // Seconds since the epoch; together with lifetime this gives the remaining time shown in
    // status lines.
    rec->registrationTime = static_cast<uint32_t>(std::time(nullptr));

    // The timer runs 30 s past the granted lifetime, e.g. 630 s for a lifetime of 600. It is armed
    // before the checks below, and fail() removes it again through deleteBinding.
    struct timeval tv = {static_cast<time_t>(rec->lifetime) + 30, 0};
    // Records whether evtimer_add succeeded, so deleteBinding only deletes a timer that is
    // actually pending.
    rec->timerArmed = evtimer_add(&rec->expiry, &tv) == 0;

    // The lookup also resolves addresses inside registered mobile networks, so the match can be a
    // binding whose mobile network holds this home address.
    existing = findBindingByHomeAddress(rec->homeAddress);
    // Only the holder of the same SPI may replace a binding; with a different SPI the request is
    // refused and the existing binding stays.
    if (existing && existing->spi != rec->spi) {
        syslog(LOG_ERR, "Home address already in use by client with SPI %lx!\n", (unsigned long)existing->spi);
        return fail();
    }
    // Both checks see the table as it will be after the replacement: existing is skipped and rec
    // is counted in.
    if (mobileNetworkConflicts(rec, existing) || careOfAddressLoops(rec, existing))
        return fail();
    if (existing) {
        // A replacement keeps its mobile-network route unless the network changed.
        changedNetwork = existing->mobileNetwork != rec->mobileNetwork ||
                         existing->mobileNetworkMask != rec->mobileNetworkMask;
        removeBinding(existing, changedNetwork);
        deleteBinding(existing);
    }
    // When a binding is replaced, its removal frees a slot, so a full table can only refuse a new
    // home address.
    if (!addBinding(rec, !existing || changedNetwork)) {
        syslog(LOG_ERR, "Could not add mobility binding!\n");
        return fail();
    }
    // The replay guard advances only for accepted requests; a refused one leaves the last
    // identification as it was.
    credentials->hasLastIdentification = true;
    credentials->lastIdentificationHigh = request.getIdentificationHigh();
    credentials->lastIdentificationLow = request.getIdentificationLow();

    sendRegistrationReply(rec);
    // The reply goes out even for lifetime 0, so a deregistering node gets its answer before the
    // binding and its route are removed.
    if (rec->lifetime == 0) {
        removeBinding(rec, true);
        deleteBinding(rec);
    }
    return true;
}

// Returns true, after logging why, when the requested mobile network overlaps the tunnel network,
// holds one of this host's IPv4 interface addresses or touches a reserved network. It also returns
// true when rec and another binding would claim each other's addresses. replaced is left out
// because rec takes its place. A request without a mobile network only has its home address
// checked against the other mobile networks.
bool AnchorHost::mobileNetworkConflicts(const MobilityBinding *rec, const MobilityBinding *replaced)
{
    String network;
    if (rec->mobileNetworkMask) {
        network.format("%s/%d", dotted(rec->mobileNetwork).buffer(), IpAddress::prefixLength(rec->mobileNetworkMask));
        if (overlaps(rec->mobileNetwork, rec->mobileNetworkMask, tunnelAddress_, tunnelMask_)) {
            syslog(LOG_ERR, "Mobile network %s overlaps the tunnel network!", network.buffer());
            return true;
        }
        ifaddrs *list = nullptr;
        // Being unable to list the interfaces counts as a conflict, so no route is added that
        // might capture one of this host's own addresses.
        if (::getifaddrs(&list) != 0) {
            syslog(LOG_ERR, "Could not read the interface addresses!(%s)", std::strerror(errno));
            return true;
        }
        uint32_t own = 0;
        // The scan stops at the first IPv4 address inside the network; entries without an address
        // or of another family are skipped.
        for (const ifaddrs *a = list; a && !own; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
                continue;
            uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
            if (within(address, rec->mobileNetwork, rec->mobileNetworkMask))
                own = address;
        }
        ::freeifaddrs(list);
        if (own) {
            syslog(LOG_ERR, "Mobile network %s holds the home agent's address %s!", network.buffer(),
                   dotted(own).buffer());
            return true;
        }
        for (const ReservedNetwork &r : RESERVED_NETWORKS) {
            if (overlaps(rec->mobileNetwork, rec->mobileNetworkMask, r.network, IpAddress::maskOfLength(r.length))) {
                syslog(LOG_ERR, "Mobile network %s overlaps the reserved network %s/%d!", network.buffer(),
                       dotted(r.network).buffer(), r.length);
                return true;
            }
        }
    }
    for (uint32_t i = 0; i < bindingCount_; ++i) {
        const MobilityBinding *b = bindings_[i];
        if (b == replaced)
            continue;
        if (rec->mobileNetworkMask && within(b->homeAddress, rec->mobileNetwork, rec->mobileNetworkMask)) {
            syslog(LOG_ERR, "Mobile network %s holds the home address of client with SPI %lx!", network.buffer(),
                   (unsigned long)b->spi);
            return true;
        }
        if (rec->mobileNetworkMask && b->mobileNetworkMask &&
            overlaps(rec->mobileNetwork, rec->mobileNetworkMask, b->mobileNetwork, b->mobileNetworkMask)) {
            syslog(LOG_ERR, "Mobile network %s overlaps the mobile network of client with SPI %lx!",
                   network.buffer(), (unsigned long)b->spi);
            return true;
        }
        if (b->mobileNetworkMask && within(rec->homeAddress, b->mobileNetwork, b->mobileNetworkMask)) {
            syslog(LOG_ERR, "Home address %s lies in the mobile network of client with SPI %lx!",
                   dotted(rec->homeAddress).buffer(), (unsigned long)b->spi);
            return true;
        }
    }
    return false;
}

// The binding whose tunnel takes a packet for address once the kernel has routed it into the
// tunnel interface, with rec in the table in place of replaced: the mobile network holding
// the address, or in the tunnel network the binding of that home address.
MobilityBinding *AnchorHost::tunnelBindingFor(uint32_t address, MobilityBinding *rec, const MobilityBinding *replaced)
{
    bool home = within(address, tunnelAddress_, tunnelMask_);
    // The loop runs one step past the table: at i == bindingCount_ it tests rec as if already
    // inserted, so a table entry wins over rec when both match.
    for (uint32_t i = 0; i <= bindingCount_; ++i) {
        MobilityBinding *b = i < bindingCount_ ? bindings_[i] : rec;
        if (b == replaced)
            continue;
        if ((b->mobileNetworkMask && within(address, b->mobileNetwork, b->mobileNetworkMask)) ||
            (home && b->homeAddress == address))
            return b;
    }
    return nullptr;
}

// Tunnelled packets go to the care-of address. When that address is routed into the tunnel
// interface itself, they come back to this agent; when the bindings met on that way lead back
// to rec, they circle through the tunnel interface for ever.
bool AnchorHost::careOfAddressLoops(MobilityBinding *rec, const MobilityBinding *replaced)
{
    MobilityBinding *at = rec;
    for (uint32_t steps = 0; steps <= bindingCount_; ++steps) {
        // The node address, the request's source, is followed rather than careOfAddress, because
        // that is where tunnelled packets are sent.
        at = tunnelBindingFor(ntohl(at->nodeAddress.sin_addr.s_addr), rec, replaced);
        if (!at)
            return false;
        if (at == rec)
            break;
    }
    syslog(LOG_ERR, "Care-of address %s would loop through the tunnel interface!",
           socketAddressText(rec->nodeAddress).buffer());
    return true;
}

// Builds a type 3 reply with code 0 that echoes the lifetime, the home and agent address and the
// request's low identification word, with a fresh high word that is also stored in rec. Extensions
// are numbered in the order added: UDP tunnel reply, then mobile network acknowledgement, then
// authentication last, so the authenticator follows all the data it covers. Returns false, with a
// log line, if any step or the send fails.
bool AnchorHost::sendRegistrationReply(MobilityBinding *rec)
{
    MobileIpMessage reply;
    reply.setType(3);
    reply.setCode(0);
    reply.setLifetime(rec->lifetime);
    reply.setHomeAddress(rec->homeAddress);
    reply.setAgentAddress(rec->agentAddress);
    uint32_t high, low;
    MobileIpMessage::newIdentification(high, low);
    rec->identificationHigh = high;
    reply.setIdentificationHigh(rec->identificationHigh);
    reply.setIdentificationLow(rec->identificationLow);
    uint32_t position = 0;
    bool ok = true;
    if (rec->udpTunnel) {
        auto *e = new (std::nothrow) UdpTunnelReplyExtension(position++);
        if (e) {
            e->setReplyCode(0);
            e->setForceUdp(true);
            // Forces UDP tunnelling and sets the keepalive interval to 30.
            e->setKeepaliveInterval(30);
        }
        ok = reply.addExtension(e);
    }
    // Acknowledged only when the binding holds both a prefix and a mask.
    if (ok && rec->mobileNetwork && rec->mobileNetworkMask) {
        auto *e = new (std::nothrow) MobileNetworkAcknowledgementExtension(position++);
        if (e) {
            e->setSubType(1);
            e->setCode(0);
            e->setPrefixLength(static_cast<uint8_t>(IpAddress::prefixLength(rec->mobileNetworkMask)));
            e->setPrefix(rec->mobileNetwork);
        }
        ok = reply.addExtension(e);
    }
    if (ok) {
        // Credentials are looked up again by SPI, so the reply is signed with the same key that
        // verified the request, as long as it is still stored.
        Credentials *c = credentials_ ? credentials_->find(rec->spi) : nullptr;
        if (!c) {
            syslog(LOG_ERR, "No credentials for SPI %lx!\n", (unsigned long)rec->spi);
            ok = false;
        } else {
            auto *a = new (std::nothrow) MobileHomeAuthenticationExtension(position++);
            ok = a && a->setAuthType(c->authType);
            if (ok) {
                a->setSpi(rec->spi);
                ok = a->setKey(c->key, c->keyLength);
            }
            // When creation or setup fails, a is freed here instead of being handed to the reply.
            if (ok)
                ok = reply.addExtension(a);
            else
                delete a;
        }
    }
    if (ok)
        ok = sendMessage(reply, rec);
    if (!ok)
        syslog(LOG_ERR, "AnchorHost::sendRegistrationReply() failed!");
    return ok;
}

// The encoded message has to fit in the 300-byte stack buffer. It goes out on the registration
// socket to rec's node address and port, and a partial send counts as failure.
bool AnchorHost::sendMessage(MobileIpMessage &message, MobilityBinding *rec)
{
    uint8_t buffer[300];
    uint32_t length = 0;
    if (!message.encode(buffer, sizeof buffer, length)) {
        syslog(LOG_ERR, "Encoding message failed!");
        return false;
    }
    String address = socketAddressText(rec->nodeAddress);
    int port = ntohs(rec->nodeAddress.sin_port);
    ssize_t sent = ::sendto(udpSocket_, buffer, length, 0, reinterpret_cast<const sockaddr *>(&rec->nodeAddress),
                            sizeof rec->nodeAddress);
    if (sent != static_cast<ssize_t>(length)) {
        syslog(LOG_ERR, "Sending message to %s:%d failed!", address.buffer(), port);
        return false;
    }
    syslog(LOG_DEBUG, "Sent message to %s:%d", address.buffer(), port);
    logMessageText(message);
    return true;
}

// Appends rec, so the table keeps the order in which bindings were added, and returns false only
// when all maxBindings_ slots are taken. A route for the mobile network, with the home address as
// gateway, is requested only when withRoute is set. A failed route is logged, but the binding
// still counts as added. The routing table is reloaded afterwards so findGateway sees the change.
// Nothing here frees rec; callers pair removeBinding with deleteBinding.
bool AnchorHost::addBinding(MobilityBinding *rec, bool withRoute)
{
    if (bindingCount_ >= maxBindings_)
        return false;
    bindings_[bindingCount_++] = rec;
    if (withRoute && rec->mobileNetwork) {
        if (!addRoute(rec->mobileNetwork, rec->mobileNetworkMask, rec->homeAddress))
            syslog(LOG_ERR, "Could not add route for mobile network!\n");
        if (!routes_->load())
            syslog(LOG_ERR, "Could not load routing table!");
    }
    syslog(LOG_INFO, "Added mobility binding %x. Currently having %ld bindings.",
           (unsigned)reinterpret_cast<uintptr_t>(rec), (long)bindingCount_);
    logBinding(LOG_INFO, rec);
    writeBindingsStatus();
    return true;
}

// Returns false and changes nothing when rec is not in the table. Later entries shift down one
// place so the table stays packed and in order, and the freed last slot is cleared. rec itself is
// not freed. Example: removing B from [A, B, C] leaves [A, C] with a count of 2.
bool AnchorHost::removeBinding(MobilityBinding *rec, bool withRoute)
{
    uint32_t at = 0;
    while (at < bindingCount_ && bindings_[at] != rec)
        ++at;
    if (at == bindingCount_)
        return false;
    if (withRoute && rec->mobileNetwork) {
        if (!deleteRoute(rec->mobileNetwork, rec->mobileNetworkMask, rec->homeAddress))
            syslog(LOG_ERR, "Could not remove route for mobile network!\n");
        if (!routes_->load())
            syslog(LOG_ERR, "Could not load routing table!");
    }
    for (uint32_t i = at; i + 1 < bindingCount_; ++i)
        bindings_[i] = bindings_[i + 1];
    bindings_[--bindingCount_] = nullptr;
    syslog(LOG_INFO, "Removed mobility binding %x. Currently having %ld bindings.",
           (unsigned)reinterpret_cast<uintptr_t>(rec), (long)bindingCount_);
    logBinding(LOG_INFO, rec);
    writeBindingsStatus();
    return true;
}

// For an address outside the tunnel network, the routing table's gateway is looked up first.
// Mobile-network routes use the home address as gateway, so a host inside a mobile network
// resolves to its node's home address. The first binding in table order whose home address equals
// the lookup, or whose mobile network holds it, is returned; null means none was found.
MobilityBinding *AnchorHost::findBindingByHomeAddress(uint32_t address)
{
    uint32_t lookup = address;
    if (((address ^ tunnelAddress_) & tunnelMask_) != 0 && routes_) {
        uint32_t gateway = routes_->findGateway(address);
        if (gateway)
            lookup = gateway;
    }
    for (uint32_t i = 0; i < bindingCount_; ++i) {
        MobilityBinding *b = bindings_[i];
        if (b->homeAddress == lookup ||
            (b->mobileNetworkMask && (lookup & b->mobileNetworkMask) == b->mobileNetwork))
            return b;
    }
    syslog(LOG_DEBUG, "No mobility binding found for home address (%s)!", dotted(address).buffer());
    return nullptr;
}

// Matches on the IPv4 address, and on the port too unless the given port is 0. The first match in
// table order wins, so with port 0 and two bindings behind one address the earlier one is
// returned.
MobilityBinding *AnchorHost::findBindingByNodeAddress(const sockaddr_in &address)
{
    for (uint32_t i = 0; i < bindingCount_; ++i) {
        MobilityBinding *b = bindings_[i];
        if (b->nodeAddress.sin_addr.s_addr == address.sin_addr.s_addr &&
            (address.sin_port == 0 || b->nodeAddress.sin_port == address.sin_port))
            return b;
    }
    syslog(LOG_DEBUG, "No mobility binding found for care of address (%s:%d)!", socketAddressText(address).buffer(),
           (int)ntohs(address.sin_port));
    return nullptr;
}

// libevent timer callback whose argument is the binding; it is handled only while g_anchorHost is
// set.
void AnchorHost::expiryTimer(int, short, void *arg)
{
    if (g_anchorHost)
        g_anchorHost->bindingExpired(static_cast<MobilityBinding *>(arg));
}

void AnchorHost::bindingExpired(MobilityBinding *rec)
{
    rec->timerArmed = false; // a timer that fired is no longer pending
    syslog(LOG_INFO, "Mobility binding %x expired. Currently having %ld bindings.",
           (unsigned)reinterpret_cast<uintptr_t>(rec), (long)bindingCount_);
    logBinding(LOG_INFO, rec);
    // The mobile network route goes too, and the binding is freed, so rec must not be used after
    // this.
    removeBinding(rec, true);
    deleteBinding(rec);
}

// remaining is the lifetime minus the seconds since registration, and it goes negative in the 30 s
// between the lifetime's end and the timer. %5.5ld pads it to five digits, e.g. 600 s granted 100
// s ago prints 00500. U marks UDP tunnelling; N marks a node address that differs from the care-of
// address in the request.
String AnchorHost::bindingLine(const MobilityBinding *b) const
{
    long remaining = static_cast<long>(b->lifetime) -
                     (static_cast<long>(std::time(nullptr)) - static_cast<long>(b->registrationTime));
    String flags;
    if (b->udpTunnel)
        flags += "U";
    if (b->careOfAddress != ntohl(b->nodeAddress.sin_addr.s_addr))
        flags += "N";
    String line;
    line.format("%s %s/%d %s %s %s %5.5ld %x %s", dotted(b->homeAddress).buffer(), dotted(b->mobileNetwork).buffer(),
                IpAddress::prefixLength(b->mobileNetworkMask), socketAddressText(b->nodeAddress).buffer(),
                dotted(b->careOfAddress).buffer(), dotted(b->agentAddress).buffer(), remaining, (unsigned)b->spi,
                flags.buffer());
    return line;
}

void AnchorHost::logBinding(int priority, const MobilityBinding *b) const
{
    syslog(priority, "%s", bindingLine(b).buffer());
}

// Rebuilds the whole status text on every change and writes nothing without a status object.
// Bindings past their lifetime but still waiting for their timer are left out.
void AnchorHost::writeBindingsStatus()
{
    if (!status_)
        return;
    String text;
    text.format("# Current mobility bindings (%ld):\n", (long)bindingCount_);
    text += "# home-address mobile-network care-of-address node-address agent-address life spi flags\n";
    long now = static_cast<long>(std::time(nullptr));
    for (uint32_t i = 0; i < bindingCount_; ++i) {
        const MobilityBinding *b = bindings_[i];
        if (static_cast<long>(b->lifetime) - (now - static_cast<long>(b->registrationTime)) <= 0)
            continue;
        text += bindingLine(b);
        text += "\n";
    }
    status_->setStatus("bindings", text);
}
