/*
 * Runs the mobile node for one tunnel. setup creates the TunnelController, the status directory
 * and two receive FIFOs, then loads the configuration. configure reads the per-tunnel and
 * process-wide settings from the config daemon, checks them, hands them to the controller, adds up
 * to two home agents, activates the controller and runs the route hooks. Any data on the
 * "configure" FIFO reloads everything, and data on the "register" FIFO reactivates an enabled
 * controller. The controller reports back through stateChanged, which rewrites the status file,
 * and any configuration error goes through fail, which deactivates the controller and clears
 * enabled_.
 */
#include "roamclient.h"

#include "vgobject/ipaddress.h"
#include "vgutils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <syslog.h>
#include <unistd.h>

RoamClient::RoamClient(uint32_t tunnelNumber, ConfigDaemonBackend *backend)
    : tunnelNumber_(tunnelNumber), backend_(backend)
{
}

RoamClient::~RoamClient()
{
    delete controller_;
}

bool RoamClient::setup()
{
    // nothrow new gives null on allocation failure; the null is caught by the ok test below.
    controller_ = new (std::nothrow) TunnelController(this);
    String dir;
    dir.format("/mobileip/mip%d/", (int)tunnelNumber_);
    bool ok = controller_ && status_.setup(StatusInterface::BASE_TMP_STATUS, dir.buffer());
    if (ok) {
        configureFifo_ = status_.setupIpcRxFifo("configure", this);
        // The register FIFO is only attempted once the configure FIFO exists; 0 marks either one
        // as missing.
        registerFifo_ = configureFifo_ ? status_.setupIpcRxFifo("register", this) : 0;
        ok = configureFifo_ != 0 && registerFifo_ != 0;
    }
    if (!ok) {
        syslog(LOG_ERR, "RoamClient::setup() failed!");
        delete controller_;
        controller_ = nullptr;
        return false;
    }
    // The result is ignored. A bad configuration leaves the process running with a deactivated
    // controller, and a later write to the configure FIFO can recover it.
    configure();
    return true;
}

// Always returns false, so callers can end with "return fail(...)". Passing null logs only the
// generic line.
bool RoamClient::fail(const char *message)
{
    if (message)
        syslog(LOG_ERR, "%s", message);
    syslog(LOG_ERR, "RoamClient::configure() failed!");
    if (controller_)
        controller_->deactivate();
    enabled_ = 0;
    return false;
}

namespace {

// A hexadecimal number; text that does not parse gives 0.
uint32_t parseSpi(const String &text)
{
    // Every character must be a hex digit, or the result is 0. For example, "1f" gives 0x1F,
    // "0x1f" gives 0 because of the 'x', and "100000000" gives 0 because it does not fit 32 bits.
    if (text.length() == 0)
        return 0;
    for (int i = 0; i < text.length(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return 0;
    errno = 0;
    unsigned long long v = std::strtoull(text.buffer(), nullptr, 16);
    return (errno != 0 || v > 0xFFFFFFFFull) ? 0 : static_cast<uint32_t>(v);
}

// Raises value to minimum and leaves larger values unchanged: clampBelow(0, 1) is 1 and
// clampBelow(5, 1) is 5.
int clampBelow(int value, int minimum) { return value < minimum ? minimum : value; }

} // namespace

bool RoamClient::configure()
{
    if (!controller_)
        return fail(nullptr);
    // Stopping first means every reload starts from a deactivated controller, and a disabled
    // tunnel stays deactivated after the early return below.
    controller_->deactivate();
    ConfigDaemonClient config(backend_);
    const int n = static_cast<int>(tunnelNumber_);
    // A disabled tunnel returns success without reading or changing any other setting, including
    // the process-wide ones.
    enabled_ = config.getInt("mobileip.%d.status", n, 0) != 0;
    if (!enabled_)
        return true;

    int v = clampBelow(config.getInt("mobileip.registrationBaseTimeout", 3), 1);
    syslog(LOG_DEBUG, "CFG: Registration base timeout: %ld", (long)v);
    // These statics are process-wide, so the last tunnel configured sets them for all controllers.
    TunnelController::registrationBaseTimeout = static_cast<uint32_t>(v);
    v = clampBelow(config.getInt("mobileip.registrationRetriesPerAnchorHost", 3), 0);
    syslog(LOG_DEBUG, "CFG: Registration retries per home agent: %ld", (long)v);
    TunnelController::registrationRetriesPerAnchorHost = static_cast<uint32_t>(v);
    v = clampBelow(config.getInt("mobileip.connectivityLossRetryTimeout", 30), 1);
    syslog(LOG_DEBUG, "CFG: Connectivity loss retry timeout: %ld", (long)v);
    TunnelController::connectivityLossRetryTimeout = static_cast<uint32_t>(v);
    v = clampBelow(config.getInt("mobileip.maxTimestampDelta", 15), 1);
    syslog(LOG_DEBUG, "CFG: Max timestamp delta: %ld", (long)v);
    TunnelController::maxTimestampDelta = v;
    v = clampBelow(config.getInt("mobileip.maxConsecutiveKeepaliveFailures", 3), 0);
    syslog(LOG_DEBUG, "CFG: Max consecutive keepalive failures: %ld", (long)v);
    TunnelAdapter::maxConsecutiveKeepaliveFailures = static_cast<uint32_t>(v);

    IpAddress home;
    String text = config.getString("mobileip.%d.homeAddress", n, String());
    if (home.setAddress(text) != 0)
        return fail("Invalid home address!");
    syslog(LOG_DEBUG, "CFG: Home address: %s", text.buffer());

    uint32_t spi = parseSpi(config.getString("mobileip.%d.spi", n, String("0")));
    syslog(LOG_DEBUG, "CFG: SPI: %lx", (unsigned long)spi);
    bool ascii = config.getString("mobileip.%d.sharedSecretEncoding", n, String("hex"))
                     .compareToIgnoreCase(String("ascii")) == 0;
    syslog(LOG_DEBUG, "CFG: Shared secret encoding: %s", ascii ? "ascii" : "hex");
    String secret = config.getString("mobileip.%d.sharedSecret", n, String());
    uint8_t key[200];
    // On entry keyLength holds the buffer capacity (200 bytes) for parseSharedSecret.
    uint32_t keyLength = sizeof key;
    if (!parseSharedSecret(ascii, secret.buffer(), key, keyLength))
        return fail("Invalid shared secret!");
    // The secret itself never goes to the log.
    syslog(LOG_DEBUG, "CFG: Shared (%s) secret, Length:%ld", ascii ? "ascii" : "hex", (long)keyLength);

    // Only the text "hmac-md5" selects HMAC-MD5; any other value, including a missing one, selects
    // prefix-suffix MD5.
    uint32_t authType = config.getString("mobileip.%d.authenticationType", n, String("prefix-suffix-md5")) ==
                                String("hmac-md5")
                            ? AUTH_HMAC_MD5
                            : AUTH_PREFIX_SUFFIX_MD5;
    syslog(LOG_DEBUG, "CFG: Authentication type: %s", authType == AUTH_HMAC_MD5 ? "hmac-md5" : "prefix-suffix-md5");
    // A zero or negative MTU is passed to the controller as -1.
    int mtu = config.getInt("mobileip.%d.mtu", n, 0);
    if (mtu > 0)
        syslog(LOG_DEBUG, "CFG: MTU: %d", mtu);
    else
        mtu = -1;
    int lifetimeValue = config.getInt("mobileip.%d.lifeTime", n, 0);
    if (lifetimeValue == 0)
        return fail("Invalid life time!");
    // Only the low 16 bits are kept. For example, 70000 becomes 4464 and -1 becomes 65535.
    uint16_t lifetime = static_cast<uint16_t>(static_cast<uint32_t>(lifetimeValue) & 0xFFFFu);
    syslog(LOG_DEBUG, "CFG: Life time: %ld", (long)lifetime);
    bool udp = config.getInt("mobileip.%d.udpEncapsulation", n, 1) != 0;
    syslog(LOG_DEBUG, "CFG: UDP encapsulation: %s", udp ? "enabled" : "disabled");
    bool minimalistic = config.getInt("mobileip.minimalisticKeepalive", 0) != 0;
    syslog(LOG_DEBUG, "CFG: Minimalistic keep alive: %s", minimalistic ? "enabled" : "disabled");

    uint32_t network = 0;
    uint8_t prefixLength = 0;
    String netText = config.getString("mobileip.%d.mobileNetworkAddress", n, String());
    String maskText = config.getString("mobileip.%d.mobileNetworkMask", n, String());
    // The mobile network is optional, but once either text is set both must parse, or
    // configuration fails.
    if (netText.length() || maskText.length()) {
        IpAddress net;
        if (net.setAddress(netText) != 0 || net.setNetMask(maskText) != 0)
            return fail("Invalid mobile network!");
        network = net.getAddress();
        prefixLength = static_cast<uint8_t>(net.getNetMaskSize());
        syslog(LOG_DEBUG, "CFG: Mobile network: %s/%s", netText.buffer(), maskText.buffer());
    }

    bool configured = controller_->configure(tunnelNumber_, authType, home.getAddress(), lifetime, mtu, spi, key,
                                             keyLength, udp, minimalistic, network, prefixLength);
    // The volatile writes keep the wipe from being optimized away. The wipe runs before checking
    // the result, so the key is also cleared when configure fails.
    volatile uint8_t *p = key;
    for (uint32_t i = 0; i < sizeof key; ++i)
        p[i] = 0;
    if (!configured)
        return fail("Configuring tunnel controller failed!");
    // Reads anchorHostAddress0 and anchorHostAddress1; for tunnel 0 the second key is
    // "mobileip.0.anchorHostAddress1". Empty entries are skipped.
    for (int a = 0; a < 2; ++a) {
        std::string keyName = "mobileip." + std::to_string(n) + ".anchorHostAddress" + std::to_string(a);
        String agent = config.getString(keyName.c_str(), String());
        if (agent.length() == 0)
            continue;
        syslog(LOG_DEBUG, "CFG: Home agent address: %s", agent.buffer());
        if (!controller_->addAgent(agent))
            return fail("Adding home agent failed!");
    }
    controller_->activate();
    runHooks();
    return true;
}

void RoamClient::runHooks()
{
    // The start and end hooks for mip0 run first, then those for any tunnel, in this order.
    static const char *const hooks[] = {"/etc/default/sroute.mip0", "/etc/default/eroute.mip0",
                                        "/etc/default/sroute.any", "/etc/default/eroute.any"};
    for (const char *hook : hooks) {
        std::string path = vg_path(hook);
        // "test -x <hook> && <hook>": only an executable hook runs; its result is ignored.
        if (::access(path.c_str(), X_OK) != 0)
            continue;
        // argv[0] is the hook name without the vg_path prefix, while the program executed is the
        // prefixed path.
        char *argv[] = {const_cast<char *>(hook), nullptr};
        run_program(path.c_str(), argv, 0);
    }
}

void RoamClient::stateChanged(uint32_t state)
{
    const char *text = nullptr;
    // State values not listed leave the status file unchanged.
    switch (state) {
    case TunnelController::IDLE:
        text = "idle\n";
        break;
    case TunnelController::REGISTERING:
    case TunnelController::RETRY_DELAY:
        text = "registering\n";
        break;
    case TunnelController::ACTIVE:
        text = "active\n";
        break;
    case TunnelController::UNREGISTERING:
        text = "unregistering\n";
        break;
    default:
        return;
    }
    status_.setStatus("status", String(text));
}

// The payload and its length are ignored: any write to a FIFO only selects the action by FIFO id.
void RoamClient::statusFifoData(int id, const char *, int) { onFifoData(id); }

void RoamClient::onFifoData(int id)
{
    syslog(LOG_DEBUG, ">fifo event");
    // The configure FIFO always reloads; the register FIFO only reactivates when the tunnel is
    // enabled and a controller exists.
    if (id == configureFifo_)
        configure();
    else if (id == registerFifo_ && enabled_ && controller_)
        controller_->activate();
    syslog(LOG_DEBUG, "<fifo event");
}
