// AnchorHost: construction, start-up and configuration.
#include "anchorhost.h"

#include "vgobject/ipaddress.h"
#include "vgutils.h"

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <syslog.h>
#include <unistd.h>

// Builds the single AnchorHost, reads its configuration and brings it up. The constructor
// publishes the object in g_anchorHost and prepares the SIGUSR2 and refresh events without adding
// them. setup discards the old route cache and status object, then reads the tunnel address, mask,
// binding limit and per-node credentials. It then allocates the binding table and the shared
// receive buffer, opens the UDP, raw and tunnel descriptors, adds the tunnel network route, runs
// the hook scripts and loads the route cache. Afterwards SIGUSR2 and a 30-second timer both
// rewrite the bindings status; the timer also reloads the route cache and re-arms itself.
AnchorHost *g_anchorHost = nullptr;

namespace {
// Allocated once by the first successful setup with 65536 bytes; later setup calls keep it.
uint8_t *g_receiveBuffer = nullptr;
} // namespace

uint8_t *anchorHostReceiveBuffer() { return g_receiveBuffer; }

AnchorHost::AnchorHost() : interfaceName_("mip0")
{
    std::memset(&udpEvent_, 0, sizeof udpEvent_);
    std::memset(&rawEvent_, 0, sizeof rawEvent_);
    std::memset(&tunEvent_, 0, sizeof tunEvent_);
    signal_set(&sigusr2Event_, SIGUSR2, sigusr2, this);
    evtimer_set(&refreshEvent_, refreshTimer, this);
    g_anchorHost = this;
}

// Bindings are deleted before the sockets and tunnel are closed.
AnchorHost::~AnchorHost()
{
    reset();
    if (sigusr2Added_)
        signal_del(&sigusr2Event_);
    for (uint32_t i = 0; i < bindingCount_; ++i)
        deleteBinding(bindings_[i]);
    delete[] bindings_;
    closeUdpSocket();
    closeRawSocket();
    closeTunnel();
    delete credentials_;
    if (g_anchorHost == this)
        g_anchorHost = nullptr;
}

// Leaves bindings, sockets and credentials alone, so setup can call it on every run.
void AnchorHost::reset()
{
    if (refreshAdded_) {
        evtimer_del(&refreshEvent_);
        refreshAdded_ = false;
    }
    delete routes_;
    routes_ = nullptr;
    delete status_;
    status_ = nullptr;
}

void AnchorHost::runHooks()
{
    static const char *const hooks[] = {"/etc/default/sroute.mip0", "/etc/default/eroute.mip0",
                                        "/etc/default/sroute.any", "/etc/default/eroute.any"};
    for (const char *hook : hooks) {
        const char *path = vg_path(hook);
        // The effect of "test -x <hook> && <hook>": run only when executable; the result
        // does not matter.
        if (::access(path, X_OK) != 0)
            continue;
        // run_program gets its own copy of the mapped path, while argv[0] keeps the unmapped hook
        // name.
        std::string copy = path;
        char *argv[] = {const_cast<char *>(hook), nullptr};
        run_program(copy.c_str(), argv, 0);
    }
}

bool AnchorHost::readConfiguration(const char *configFile)
{
    ConfigReader config;
    if (!config.load(configFile, 16)) {
        syslog(LOG_ERR, "Could not open config file (%s)!", configFile);
        return false;
    }
    String text = config.getString("anchorhost.tunnelIpAddress", String());
    IpAddress address;
    // An address or mask that parses to 0 is rejected like a missing one.
    if (text.length() == 0 || address.setAddress(text) != 0 || address.getAddress() == 0) {
        syslog(LOG_ERR, "No or invalid tunnel interface ip address in configuration file!");
        return false;
    }
    text = config.getString("anchorhost.tunnelIpMask", String());
    if (text.length() == 0 || address.setNetMask(text) != 0 || address.getNetMask() == 0) {
        syslog(LOG_ERR, "No or invalid tunnel network mask in configuration file!");
        return false;
    }
    tunnelAddress_ = address.getAddress();
    tunnelMask_ = address.getNetMask();
    int max = config.getInt("anchorhost.maxMobilityBindings", 10);
    // Zero and negative limits become 1, e.g. -5 gives 1.
    maxBindings_ = max < 1 ? 1u : static_cast<uint32_t>(max);

    credentials_ = new (std::nothrow) AnchorHostCredentialStore;
    if (!credentials_ || !credentials_->init(maxBindings_))
        return false;
    // Only node indices 0 .. maxBindings_ - 1 are read; empty or invalid entries are skipped, so
    // numbering may have gaps.
    for (uint32_t i = 0; i < maxBindings_; ++i) {
        String spiText = config.getString("anchorhost.node.%d.spi", static_cast<int>(i), String());
        if (spiText.length() == 0)
            continue;
        // A hexadecimal number: digits only, at most 32 bits.
        char *end = nullptr;
        errno = 0;
        unsigned long long spi = std::strtoull(spiText.buffer(), &end, 16);
        // strtoull would accept blanks, a sign or a "0x" prefix; this pass rejects them, so "0x1A"
        // fails on 'x'. "100000000" parses but exceeds 32 bits and is rejected.
        bool hexOnly = true;
        for (int k = 0; k < spiText.length(); ++k)
            if (!std::isxdigit(static_cast<unsigned char>(spiText[k])))
                hexOnly = false;
        if (!hexOnly || errno != 0 || *end != '\0' || spi > 0xFFFFFFFFull) {
            syslog(LOG_ERR, "Invalid SPI (%s) for mobile node %ld (Must be hexadecimal string)!", spiText.buffer(),
                   (long)i);
            continue;
        }
        String encoding = config.getString("anchorhost.node.%d.sharedSecretEncoding", static_cast<int>(i),
                                           String("hex"));
        bool ascii = encoding.compareToIgnoreCase(String("ascii")) == 0;
        String secret = config.getString("anchorhost.node.%d.sharedSecret", static_cast<int>(i), String());
        uint8_t key[200];
        // Enters as the key buffer's capacity of 200 bytes.
        uint32_t keyLength = sizeof key;
        if (secret.length() == 0 || !parseSharedSecret(ascii, secret.buffer(), key, keyLength)) {
            syslog(LOG_ERR, "No or invalid shared secret for mobile node %ld (Must be hexadecimal string)!", (long)i);
            continue;
        }
        String type = config.getString("anchorhost.node.%d.authenticationType", static_cast<int>(i),
                                       String("prefix-suffix-md5"));
        // Any text other than exactly "hmac-md5" (case-sensitive, unlike the encoding) selects
        // prefix-suffix-md5.
        uint32_t authType = type == String("hmac-md5") ? AUTH_HMAC_MD5 : AUTH_PREFIX_SUFFIX_MD5;
        credentials_->add(static_cast<uint32_t>(spi), authType, key, keyLength);
        // The volatile pointer keeps these stores from being dropped as dead, so the secret is
        // wiped from the stack.
        volatile uint8_t *p = key;
        for (uint32_t k = 0; k < sizeof key; ++k)
            p[k] = 0;
    }
    return true;
}

bool AnchorHost::setup(const char *configFile)
{
    reset();
    status_ = new (std::nothrow) StatusInterface;
    if (!status_ || !status_->setup(StatusInterface::BASE_TMP_STATUS, "/mobileip/"))
        return false;
    routes_ = new (std::nothrow) AnchorHostRtmIf(interfaceName_.buffer());
    if (!routes_)
        return false;
    // Old credentials go first, so a failed read leaves none.
    delete credentials_;
    credentials_ = nullptr;
    if (!readConfiguration(configFile))
        return false;
    for (uint32_t i = 0; i < bindingCount_; ++i)
        deleteBinding(bindings_[i]);
    delete[] bindings_;
    bindingCount_ = 0;
    // Value-initialized, so every slot of the new table starts null.
    bindings_ = new (std::nothrow) MobilityBinding *[maxBindings_]();
    if (!bindings_)
        return false;
    if (!g_receiveBuffer) {
        g_receiveBuffer = new (std::nothrow) uint8_t[65536];
        if (!g_receiveBuffer)
            return false;
    }
    // Stops at the first failure; descriptors already opened stay open until the destructor.
    if (!openUdpSocket() || !openRawSocket() || !openTunnel())
        return false;
    if (!addRoute(tunnelAddress_ & tunnelMask_, tunnelMask_, 0))
        return false;
    runHooks();
    if (!routes_->load()) {
        syslog(LOG_ERR, "Could not load routing table!");
        return false;
    }
    // The flag keeps a repeated setup from adding the signal event twice.
    if (!sigusr2Added_ && signal_add(&sigusr2Event_, nullptr) == 0)
        sigusr2Added_ = true;
    struct timeval tv = {30, 0};
    if (evtimer_add(&refreshEvent_, &tv) == 0)
        refreshAdded_ = true;
    writeBindingsStatus();
    return true;
}

void AnchorHost::sigusr2(int, short, void *arg) { static_cast<AnchorHost *>(arg)->writeBindingsStatus(); }

void AnchorHost::refreshTimer(int, short, void *arg)
{
    AnchorHost *self = static_cast<AnchorHost *>(arg);
    if (self->routes_ && !self->routes_->load())
        syslog(LOG_ERR, "Could not load routing table!");
    self->writeBindingsStatus();
    struct timeval tv = {30, 0};
    // A failed re-arm clears the flag, so refreshes stop until the next setup adds the timer
    // again.
    self->refreshAdded_ = evtimer_add(&self->refreshEvent_, &tv) == 0;
}
