/*
 * Builds the channel's configuration in App().cnf from the command line and the configuration
 * store. Main_cnf_init sets defaults and parses the options once to learn the channel, then loads
 * the store. It reads the port base, the LAN address and the service ports, names the channel
 * files, and reads the channel's own parameters. A second option parse then lets command-line
 * values override the files, and the SCC settings are rewritten after it. Reads depend on the
 * store's current group and instance, so each reader sets them before its items.
 */
#include "startup_cnf.h"

#include "app_state.h"
#include "kx_cnf_items.h"
#include "kx_cnf_store.h"
#include "kx_path.h"
#include "kx_ports.h"
#include "kx_scc.h"
#include "options.h"
#include "srv_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The raw text of an item of the store's current group, NUL-terminated (empty when absent).
std::string rawValue(CnfStore_C &store, const char *key)
{
    // Any failure of Cnf_get_raw, or a null text, yields an empty string, so callers cannot tell
    // an absent item from an empty one.
    CnfToken_C k;
    k.Set(key);
    CnfToken_C v;
    if (Cnf_get_raw(store, &k, &v) != 0 || v.p == nullptr)
        return std::string();
    return std::string(v.p, v.len);
}

// An option text of the "opt" group, or its default when empty.
std::string optValue(CnfStore_C &store, const char *key, const char *dflt)
{
    // Reads from whatever group the caller set; a null default leaves an empty text empty.
    std::string v = rawValue(store, key);
    return v.empty() && dflt ? std::string(dflt) : v;
}

// The item's text (store's group and instance) as a whole decimal number with an optional
// sign, in a type wide enough that nothing wraps; false when absent or not such a number.
bool wideNumber(CnfStore_C &store, const CnfItemDef *def, std::string *text, int64_t *value)
{
    *text = rawValue(store, def->key);
    // Examples: "+80" gives 80, "-1" gives -1; "", "-" and "80a" give false.
    const char *p = text->c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return false;
    int64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Once v reaches 10^12, further digits are ignored, so a long text cannot overflow int64_t
        // and still lies far outside 65535.
        if (v < 1000000000000LL)      // saturates far beyond any port
            v = v * 10 + (*p - '0');
    }
    *value = negative ? -v : v;
    return true;
}

// The largest offset of a port in the suite's reserved interval (kxsp22).
constexpr uint32_t kLastPortOffset = 28;

// Checks a port item (or the port base) before it is scanned into its 16-bit field as
// usual: a value outside the item's declared range gets a WARN line; a value outside
// lowest..65535 would wrap, so it is an ERR line and -1, and dest is left alone.
int readPortItem(CnfStore_C &store, uint16_t id, uint16_t *dest, int64_t lowest)
{
    // If the item has no definition or its text is not a whole number, both checks are skipped and
    // Cnf_get_item scans it as usual.
    const CnfItemDef *def = Cnf_item_def(id);
    std::string text;
    int64_t v = 0;
    if (def != nullptr && wideNumber(store, def, &text, &v)) {
        if (def->range != nullptr && (v < def->range->min || v > def->range->max))
            Srv_log("WARN: Cnf item %s=%s is outside its range %s..%s", def->key, text.c_str(),
                    def->range->minText, def->range->maxText);
        // Example with lowest 1: "0" and "70000" are rejected with -1. A value such as 40000 that
        // lies outside a narrower declared range only gets the WARN line.
        if (v < lowest || v > 65535) {
            Srv_log("ERR: Cnf item %s=%s is out of the port range %ld..65535", def->key, text.c_str(),
                    static_cast<long>(lowest));
            return -1;
        }
    }
    Cnf_get_item(store, id, dest);
    return 0;
}

// Four unsigned decimal numbers separated by points; false unless all four were read.
bool dottedQuad(const std::string &text, uint32_t *out)
{
    unsigned a, b, c, d;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return false;
    *out = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(c) << 8) | static_cast<uint32_t>(d);
    return true;
}

struct BitRateText {
    const char *text;
    uint32_t index;
    uint16_t minIdle;
};
// Bit-rate text, the index stored in bitRateIdx, and the minimum idle that Check_idle enforces for
// that rate.
const BitRateText kBitRates[] = {
    {"115200", 16, 120}, {"57600", 15, 60}, {"38400", 14, 30}, {"19200", 13, 20},
    {"9600", 12, 10},    {"4800", 11, 5},   {"2400", 10, 5},   {"1200", 8, 5},
    {"600", 7, 5},       {"300", 6, 5},
};

// The own service name and the port offset of a channel.
struct ChannelPorts {
    uint8_t app;
    const char *service;
    uint8_t offset;
};
// App number, own service name in the ports file, and offset from udpPortBase; 28 is
// kLastPortOffset. Example: app 17 uses kxsp11 and own UDP port base + 16.
const ChannelPorts kChannels[] = {
    {1, "kxsp1", 5},   {2, "kxsp2", 6},   {17, "kxsp11", 16}, {18, "kxsp12", 17},
    {19, "kxsp13", 18}, {20, "kxsp14", 19}, {21, "kxsp15", 20}, {33, "kxsp21", 26},
    {49, "kxsp22", 28},
};
const ChannelPorts *channelPorts(uint8_t app)
{
    for (const ChannelPorts &c : kChannels)
        if (c.app == app)
            return &c;
    // Apps missing from the table have no service port; Read_main_cnf rejects them.
    return nullptr;
}

int readEthTermServer(CnfStore_C &store, EthCnf_S &eth)
{
    // The two groups are read in turn; items of the first group must be read before the group is
    // switched.
    store.SetGroup("EthTermServer");
    Cnf_get_item(store, CNF_ID_ETHPROT_TCP_DCLOSE_MAX, &eth.TcpDCloseMax);
    Cnf_get_item(store, CNF_ID_ETHPROT_TS_TCPCN_MAX, &eth.TcpCnMax);
    if (Cnf_verb() > 3)
        Srv_log("KX_CNF_DBG: TcpDCloseMax:%d TcpCnMax:%d", eth.TcpDCloseMax, eth.TcpCnMax);
    store.SetGroup("EthProtTable_v1");
    Cnf_get_item(store, CNF_ID_COM_PROT_TYPE, &eth.ethProtType);
    Cnf_get_item(store, CNF_ID_ETHPROT_ENABLE, &eth.lineEnable);
    Cnf_get_item(store, CNF_ID_ETHPROT_TYPE, &eth.sockType);
    Cnf_get_item(store, CNF_ID_ETHPROT_TIMEOUT, &eth.sockTimeout);
    Cnf_get_item(store, CNF_ID_ETHPROT_DSTIP, &eth.partnerIp);
    // A partner port of 0 means none; the own port is bound and must be a real one.
    if (readPortItem(store, CNF_ID_ETHPROT_DSTPORT, &eth.partnerPort, 0) != 0)
        return -1;
    // The bound own port must be at least 1, while the partner port may be 0.
    return readPortItem(store, CNF_ID_ETHPROT_MYPORT, &eth.ownSockPort, 1);
}

void readComChannel(CnfStore_C &store, AppCnf_S &cnf)
{
    LineCnf_S &line = cnf.line;
    // Called only for COM1 or COM2, so anything other than COM1 means COM2.
    store.SetGroup(cnf.appNo == APP_COM1 ? "Kxsp1Main_v1" : "Kxsp2Main_v1");
    // The type is read through an 8-bit temporary and stored only when the read succeeds, so an
    // absent item keeps the earlier value.
    uint8_t prot = static_cast<uint8_t>(line.comProtType);
    if (Cnf_get_item(store, CNF_ID_COM_PROT_TYPE, &prot) == 0)
        line.comProtType = prot;
    Cnf_get_item(store, CNF_ID_COM_IDLE_SIZE, &line.idle);
    Cnf_get_item(store, CNF_ID_COM_MTU, &line.frameSize);
    Cnf_get_item(store, CNF_ID_COM_BREAK_LEN, &line.breakLen);

    store.SetGroup("opt");
    // No default: an empty or unknown rate falls back to index 13 and minimum idle 20, the values
    // of the 19200 entry, with a log line.
    std::string v = optValue(store, "baud_rate", nullptr);
    uint16_t minIdle = 20;
    if (!Bit_rate_of_text(v.c_str(), &line.bitRateIdx, &minIdle))
        Srv_log("Unknown bit_rate:%s", v.c_str());
    // Example: 115200 requires idle 120, so a configured idle of 50 becomes 120 with a WARN line.
    Check_idle(minIdle, v.c_str());

    v = optValue(store, "databits", "8");
    if (v == "7") {
        line.dataBitsCode = 3;
    } else {
        line.dataBitsCode = 4;
        if (v != "8")
            Srv_log("Unknown databits:%s", v.c_str());
    }

    v = optValue(store, "stopbits", "1");
    if (v == "2") {
        line.stopBits = 2;
    } else {
        line.stopBits = 1;
        if (v != "1")
            Srv_log("Unknown stopbits:%s", v.c_str());
    }

    // RS485 is chosen only on the command line (-X 1).
    v = optValue(store, "phys_proto", "RS232");
    // Any text other than RS232 still leaves type 0 and is only logged.
    line.physType = 0;
    if (v != "RS232")
        Srv_log("Unknown phys_proto:%s", v.c_str());

    v = optValue(store, "parity", "NONE");
    if (v == "ODD") {
        line.parity = 1;
    } else if (v == "EVEN") {
        line.parity = 2;
    } else {
        line.parity = 0;
        if (v != "NONE")
            Srv_log("Unknown parity:%s", v.c_str());
    }

    v = optValue(store, "rtscts", "0");
    // Handshake is always 0 here; any other text is only logged.
    line.handshake = 0;
    if (v != "0")
        Srv_log("rtscts:%s", v.c_str());

    if (App_verb() > 2) {
        Srv_log("INFO: protocol:%d", static_cast<int>(line.comProtType));
        Srv_log("INFO: ptype:%d", line.physType);
        Srv_log("INFO: handshake:%d", line.handshake);
        Srv_log("INFO: parity:%d", static_cast<int>(line.parity));
        Srv_log("INFO: stopbits:%d", line.stopBits);
        Srv_log("INFO: bitrate:%d", static_cast<int>(line.bitRateIdx));
        Srv_log("INFO: databits:%d", line.dataBitsCode);
        Srv_log("INFO: idle:%d", line.idle);
        Srv_log("INFO: size:%d", line.frameSize);
        Srv_log("INFO: breaklen:%d", line.breakLen);
        Srv_log_flush();
    }
}

} // namespace

uint8_t Mask_length(uint32_t mask)
{
    uint8_t n = 0;
    while (n < 32 && static_cast<int32_t>(mask) < 0) {
        n++;
        mask <<= 1;
    }
    return n;
}

bool Bit_rate_of_text(const char *text, uint32_t *index, uint16_t *minIdle)
{
    for (const BitRateText &b : kBitRates) {
        if (std::strcmp(text, b.text) == 0) {
            *index = b.index;
            *minIdle = b.minIdle;
            return true;
        }
    }
    *index = 13;
    *minIdle = 20;
    return false;
}

void Check_idle(uint16_t minIdle, const char *bitRateText)
{
    // Always corrects App().cnf.line, whichever line the caller is reading.
    LineCnf_S &line = App().cnf.line;
    if (minIdle > line.idle) {
        Srv_log("WARN: Idle value %d for %s is too small. Correcting to %d", line.idle, bitRateText,
                minIdle);
        line.idle = minIdle;
    }
}

// Resets all verbosity levels and the log mode, the state, the SCC tables and the fixed file
// paths; channel-specific file names are left to Set_cnf_file_names.
void Set_defaults()
{
    AppState_S &app = App();
    KxContext &ctx = kxCtx();
    ctx.verbApp = 0;
    ctx.verbCnf = 0;
    ctx.verbPack = 0;
    ctx.verbSock = 0;
    ctx.verbImc = 0;
    ctx.logMode = KX_LOG_STDERR;
    app.verb.Reset();
    // Allocation failures are counted into app.verb.failedAllocs from here on.
    kxSetAllocFailCounter(&app.verb.failedAllocs);
    app.termApps.Cleanup();
    kxSccTablesInit();
    app.names.Clear();
    app.cnf.Reset();
    std::snprintf(app.cnf.files[FILE_PRODUCT], APP_NAME_ROOM, "%s", "/tmp/cnf/dyn/product.cnf");
    std::snprintf(app.cnf.files[FILE_MAIN], APP_NAME_ROOM, "%s", "/etc/kxconf/actual/main.cnf");
    std::snprintf(app.cnf.files[FILE_COMMON], APP_NAME_ROOM, "%s", "/etc/kxconf/actual/common.cnf");
    std::snprintf(app.cnf.files[FILE_RLP], APP_NAME_ROOM, "%s", "/etc/kxconf/actual/rlp.cnf");
    std::snprintf(app.cnf.files[FILE_MONITORING], APP_NAME_ROOM, "%s", "/kxrwmnt/moni/monitoring.cnf");
    app.cnf.admPort = 0;
    app.cnf.lpPort = 0;
    app.cnf.monPort = 0;
    app.cnf.svcPort = 0;
}

int Read_default_cnf()
{
    AppState_S &app = App();
    if (Cnf_load(app.store, app.cnf.appNo, app.names) != 0) {
        Srv_log("ERR: Error while read default-parvo.cnf");
        return CNF_ERR_READ;
    }
    return 0;
}

int Read_main_cnf()
{
    AppState_S &app = App();
    AppCnf_S &cnf = app.cnf;
    CnfStore_C &store = app.store;

    store.SetInstance("0");
    store.SetGroup("Main_v1");
    // The base itself may be 0; the check below then covers the whole interval of offsets.
    if (readPortItem(store, CNF_ID_UDP_PORT_BASE, &cnf.udpPortBase, 0) != 0)
        return CNF_ERR_READ;
    // Own and partner ports are the base plus an offset: all of them must be ports.
    const uint32_t last = static_cast<uint32_t>(cnf.udpPortBase) + kLastPortOffset;
    // Example: base 65500 gives 65528 and passes; base 65510 gives 65538 and is rejected.
    if (last > 65535) {
        Srv_log("ERR: Cnf item UDP_PORT_BASE=%u: the ports of its interval up to %lu are out of the port range 1..65535",
                static_cast<unsigned>(cnf.udpPortBase), static_cast<unsigned long>(last));
        return CNF_ERR_READ;
    }

    if (App_is_com(cnf.appNo)) {
        // COM channels have no LAN interface: the address is 0 and the mask length 24.
        cnf.lan.addr = 0;
        cnf.lan.maskLen = 24;
    } else {
        store.SetGroup("lanInterface");
        std::string v = rawValue(store, "address");
        uint32_t a;
        // When the text does not parse, the earlier value stays in place and only a log line is
        // written.
        if (dottedQuad(v, &a))
            cnf.lan.addr = a;
        else
            Srv_log("Can't read IPaddr value:%s", v.c_str());
        v = rawValue(store, "netmask");
        if (dottedQuad(v, &a))
            cnf.lan.maskLen = Mask_length(a);
        else
            Srv_log("Can't read IPmask value:%s", v.c_str());
    }
    if (App_verb() > 3)
        Srv_log("DBG: Using local IP:0x%08lX Mask:%u", static_cast<unsigned long>(cnf.lan.addr),
                cnf.lan.maskLen);

    // Cleared so that a failed lookup cannot leave a port from an earlier read.
    cnf.admPort = 0;
    cnf.lpPort = 0;
    cnf.monPort = 0;

    const std::string portsFile = kxPath(KX_PORTS_SERVICES_FILE);
    PortEntry_S *list = nullptr;
    // The list is owned here and freed on every exit after a successful read; a nonzero r becomes
    // CNF_ERR_READ in Main_cnf_init.
    int32_t r = Read_ports_file(portsFile.c_str(), &list);
    if (r != 0) {
        Srv_log("INFO: Parse services ports cnf file \"%s\" failed: %d", portsFile.c_str(), r);
        return r;
    }

    struct Partner {
        const char *service;
        uint16_t *port;
        const char *role;
    };
    const Partner partners[] = {
        {"kxadm", &cnf.admPort, "ADM"},
        {"kxlp", &cnf.lpPort, "RF"},
        {"kxmon", &cnf.monPort, "MON"},
    };
    // The ports file keeps a port outside 1..65535 as 0, which is no port to send to or bind.
    auto badPort = [&](const char *service) {
        Srv_log("ERR: Services port of \"%s\" in \"%s\" is out of the port range 1..65535", service,
                portsFile.c_str());
        Free_ports_list(list);
        return 1;
    };
    for (const Partner &p : partners) {
        uint16_t port = 0;
        if (Parse_ports(list, p.service, KX_PORT_UDP, &port) != 0) {
            Srv_log("ERR: Can't find services port of \"%s\" application", p.service);
            Free_ports_list(list);
            return 1;
        }
        if (port == 0)
            return badPort(p.service);
        *p.port = port;
        // Each partner's port is also registered in termApps under its role, in the table's order.
        app.termApps.DynListEatItem(port, p.role);
    }

    // A channel missing from kChannels fails like a service missing from the file, logged with an
    // empty name.
    const ChannelPorts *ch = channelPorts(cnf.appNo);
    uint16_t port = 0;
    if (ch == nullptr || Parse_ports(list, ch->service, KX_PORT_UDP, &port) != 0) {
        Srv_log("ERR: Can't find services port of \"%s\" application", ch ? ch->service : "");
        Free_ports_list(list);
        return 1;
    }
    if (port == 0)
        return badPort(ch->service);
    cnf.svcPort = port;
    Free_ports_list(list);
    return 0;
}

void Set_cnf_file_names()
{
    AppCnf_S &cnf = App().cnf;
    auto setName = [&cnf](int which, const char *name) {
        // A name that is already set is kept; only empty slots get the channel default.
        if (cnf.files[which][0] == '\0')
            std::snprintf(cnf.files[which], APP_NAME_ROOM, "%s", name);
    };
    uint8_t app = cnf.appNo;
    if (app == APP_COM1) {
        setName(FILE_CHAN_MAIN, "/etc/kxconf/actual/com1_main.cnf");
        setName(FILE_CHAN_PROT, "/etc/kxconf/actual/com1_prot.cnf");
        // COM1 uses SCC 0 and COM2 uses SCC 1, the pairing Check_app_com later requires (appNo ==
        // sccNo + 1).
        cnf.line.sccNo = 0;
        cnf.line.device = "/dev/ttyS0";
    } else if (app == APP_COM2) {
        setName(FILE_CHAN_MAIN, "/etc/kxconf/actual/com2_main.cnf");
        setName(FILE_CHAN_PROT, "/etc/kxconf/actual/com2_prot.cnf");
        cnf.line.sccNo = 1;
        cnf.line.device = "/dev/ttyS1";
    } else if (app >= APP_ETHTS1 && app <= APP_ETHTS5) {
        char name[64];
        std::snprintf(name, sizeof name, "/etc/kxconf/actual/eth_prot%d.cnf", app - APP_ETHTS1 + 1);
        setName(FILE_CHAN_PROT, name);
        setName(FILE_ETH_CHAN, "/etc/kxconf/actual/eth_ts.cnf");
    } else if (app == APP_ETHTCPMOD1) {
        setName(FILE_CHAN_PROT, "/etc/kxconf/actual/eth_tcpmod1.cnf");
        setName(FILE_ETH_CHAN, "NoName");
    } else if (app == APP_TCPPROXY) {
        setName(FILE_CHAN_PROT, "NoName");
        setName(FILE_ETH_CHAN, "/etc/kxconf/actual/eth_tcpproxy.cnf");
    }
}

int Set_parameters_application()
{
    AppState_S &app = App();
    AppCnf_S &cnf = app.cnf;
    CnfStore_C &store = app.store;
    uint8_t ch = cnf.appNo;

    store.SetInstance("0");
    if (ch >= APP_ETHTS1 && ch <= APP_ETHTS5) {
        if (App_verb() > 3)
            Srv_log("DBG: Set_parameters_application f:%s", cnf.files[FILE_ETH_CHAN]);
        if (readEthTermServer(store, cnf.eth) != 0)
            return CNF_ERR_READ;
    } else if (ch == APP_ETHTCPMOD1) {
        cnf.eth.ethProtType = 16;
    } else if (ch == APP_COM1 || ch == APP_COM2) {
        readComChannel(store, cnf);
    } else if (ch == APP_TCPPROXY) {
        if (App_verb() > 3)
            Srv_log("DBG: Set_parameters_application f:%s", cnf.files[FILE_ETH_CHAN]);
        cnf.eth.localProxyIp = cnf.lan.addr;
        cnf.eth.ethProtType = 17;
        // Offset 28 is kLastPortOffset, so the port lies within the interval Read_main_cnf
        // checked.
        cnf.eth.ownSockPort = static_cast<uint16_t>(cnf.udpPortBase + 28);
        if (Cnf_verb() > 3)
            Srv_log("KX_CNF_DBG: TcpDCloseMax:%d TcpCnMax:%d", cnf.eth.TcpDCloseMax, cnf.eth.TcpCnMax);
    }

    const ChannelPorts *cp = channelPorts(ch);
    // Channels missing from the table get offset 0 and own UDP port 0.
    cnf.portOffset = cp ? cp->offset : 0;
    cnf.line.ownUdpPort = cp ? static_cast<uint16_t>(cnf.udpPortBase + cp->offset) : 0;
    const uint8_t *mac = cnf.lan.mac.addr;
    // Example: MAC ending 12:34:56 with offset 5 gives tail 0x123456 and ownId 0x12345605.
    uint32_t tail = (static_cast<uint32_t>(mac[3]) << 16) | (static_cast<uint32_t>(mac[4]) << 8) | mac[5];
    cnf.ownId = (tail << 8) | cnf.portOffset;
    // The broadcast counter starts at a random value, seeded in System_setup.
    cnf.bcastCounter = static_cast<uint16_t>(std::rand() % 65536);
    return 0;
}

void Set_scc_settings()
{
    const LineCnf_S &line = App().cnf.line;
    SccSettings_S *s = kxSccSettings(0);
    s->bitRate = kxSccRateOfIndex(line.bitRateIdx);
    s->dataBits = kxSccDataBitsOfCode(line.dataBitsCode);
    s->parity = line.parity;
    // The configured 1 or 2 stop bits become 0 or 1 in the SCC settings.
    s->stopBits = static_cast<uint8_t>(line.stopBits - 1);
    s->flow = line.handshake;
    kxSccSetDevName(s, line.device);
    s->devIndex = line.sccNo;
    s->idleChars = line.idle;
    s->frameSize = line.frameSize;
    s->breakChars = line.breakLen;
    s->portType = line.physType;
}

int Check_app_com()
{
    const AppCnf_S &cnf = App().cnf;
    if (App_verb() > 3)
        Srv_log("DBG: App:%d Scc:%d", cnf.appNo, cnf.line.sccNo);
    // Numbers above 15 pass unchecked; lower ones must satisfy appNo == sccNo + 1, e.g. COM2 (2)
    // with SCC 1.
    if (cnf.appNo > 15)
        return 0;
    if (cnf.appNo == cnf.line.sccNo + 1)
        return 0;
    Srv_log("ERR: The application number %d and com port number %d does not fit.", cnf.appNo,
            cnf.line.sccNo);
    return 1;
}

int Main_cnf_init(int argc, char **argv)
{
    AppState_S &app = App();
    app.progName = argc > 0 ? argv[0] : "kxsp";
    Set_defaults();

    // This first parse only has to find the channel and the logging options; the store is not
    // loaded yet.
    if (Parse_options(argc, argv, OPT_MODE_STARTUP) != 0)
        return CNF_ERR_OPTION;
    if (app.cnf.appNo == APP_NONE) {
        Srv_log("ERR: Com port number not entered.\nParameter '--com1' or '--com2' is mandatory!");
        return CNF_ERR_NO_CHANNEL;
    }
    // Opened after the first parse so that a log target given on the command line is used from
    // here on.
    Srv_log_open_target();

    if (Read_default_cnf() != 0)
        return CNF_ERR_READ;
    if (Read_main_cnf() != 0)
        return CNF_ERR_READ;
    Set_cnf_file_names();
    // A failing result is held back until the end, so the SCC settings and the second parse still
    // run.
    int result = Set_parameters_application();
    Set_scc_settings();

    // This second parse overrides the values read from the files; the SCC settings are then
    // rewritten so they reflect those overrides.
    if (Parse_options(argc, argv, OPT_MODE_STARTUP) != 0)
        return CNF_ERR_OPTION;
    Set_scc_settings();
    if (Check_app_com() != 0)
        return CNF_ERR_OPTION;
    // The routing socket uses the channel's own UDP port.
    app.cnf.lan.routingPort = app.cnf.line.ownUdpPort;
    if (App_verb() != 0)
        Srv_log("WARN: Starting kxsp on com%d", app.cnf.appNo);
    return result;
}
