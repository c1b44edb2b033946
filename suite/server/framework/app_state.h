// kxsp's application state: one set of global objects, built before main runs and read
// directly by every part of the server and its protocol modules.
#pragma once
#include "kx_cnf_store.h"
#include "kx_context.h"
#include "kx_monitor.h"
#include "kx_ports.h"
#include "kx_tick.h"

#include <cstdint>

// Application numbers: which channel the process serves.
enum : uint8_t {
    APP_NONE = 0,
    APP_COM1 = 1,
    APP_COM2 = 2,
    APP_ETHTS1 = 17,        // Ethernet terminal-server channels 1..5 are 17..21
    APP_ETHTS5 = 21,
    APP_ETHTCPMOD1 = 33,    // Modbus-TCP channel
    APP_TCPPROXY = 49,      // TCP-proxy channel
    APP_COM_LAST = 16,      // numbers up to this one are COM channels
};

inline bool App_is_com(uint8_t app) { return app != APP_NONE && app <= APP_COM_LAST; }

// Room of every file-name field (the text and its NUL).
constexpr unsigned APP_NAME_ROOM = 256;

// The serial line part of the channel configuration.
struct LineCnf_S {
    uint32_t bitRateIdx;    // bit-rate index (13 = 19200 bit/s)
    uint8_t dataBitsCode;   // data-bits code (3 = 7 bits, 4 = 8 bits)
    uint32_t parity;        // 0 none, 1 odd, 2 even
    uint8_t stopBits;       // 1 or 2
    uint8_t handshake;      // 0 off, 1 on, 2 envelope
    const char *device;     // board path of the line's device
    uint8_t sccNo;          // 0 COM1, 1 COM2
    uint16_t idle;          // end-of-frame idle time in characters
    uint16_t frameSize;     // MTU in bytes
    uint16_t breakLen;      // break length in characters
    uint8_t physType;       // 0 RS232, 1 RS485
    uint32_t comProtType;   // COM protocol type
    uint16_t ownUdpPort;    // replaced at start-up by UDP port base + port offset
    uint8_t reserved;

    void Reset();
};

// The Ethernet part of the channel configuration.
struct EthCnf_S {
    uint8_t reserved0[3];
    uint8_t TcpCnMax;       // most TCP connections at once
    uint8_t TcpDCloseMax;   // most ignored close attempts
    uint16_t lineEnable;
    uint8_t reserved1;
    uint8_t ethProtType;    // Ethernet protocol type
    uint16_t sockType;      // 1 UDP, 0 TCP
    uint16_t sockTimeout;   // seconds
    uint32_t partnerIp;     // host order
    uint16_t partnerPort;
    uint32_t localProxyIp;  // host order
    uint16_t ownSockPort;

    void Reset();
};

// A MAC address as text and as six bytes (never filled by the server: all zero).
struct LanMac_S {
    char text[18];
    uint8_t addr[6];
};

// The LAN interface as the server sees it.
struct LanIf_S {
    uint16_t reserved;
    uint32_t addr;          // IPv4, host order; 0 on COM channels
    LanMac_S mac;
    uint8_t maskLen;        // 24 on COM channels
    uint16_t routingPort;   // UDP port of the IP-routing socket (= own UDP port)

    void Reset();
};

// The file names of the suite's configuration tree, recorded for messages only.
enum AppFile : int {
    FILE_PRODUCT = 0,
    FILE_MAIN,
    FILE_COMMON,
    FILE_CHAN_MAIN,
    FILE_CHAN_PROT,
    FILE_RLP,
    FILE_ETH_CHAN,
    FILE_MONITORING,
    FILE_COUNT
};

// The channel configuration.
struct AppCnf_S {
    uint8_t appNo;          // APP_* (0 = none chosen)
    uint8_t portOffset;     // offset in the suite's reserved UDP port interval
    uint16_t admPort;       // service ports of kxadm, kxlp and kxmon
    uint16_t lpPort;
    uint16_t monPort;
    uint16_t svcPort;       // this server's own service port
    uint16_t bcastCounter;  // counts broadcast frames sent
    LineCnf_S line;
    uint16_t udpPortBase;   // UDP_PORT_BASE of the main group
    EthCnf_S eth;
    char files[FILE_COUNT][APP_NAME_ROOM];
    uint32_t ownId;         // MAC tail << 8 | port offset; carried in broadcast headers
    LanIf_S lan;

    void Reset();
};

// Verbosities and monitor settings. The application and configuration verbosities live in
// the runtime context (kxCtx().verbApp, kxCtx().verbCnf) so that the library reads the very
// same values; App_verb() and Cnf_verb() read them.
enum MonPoint : int { MON_COM = 0, MON_SPARE1, MON_SPARE2, MON_SVC, MON_IPR, MON_COUNT };

struct Verbosity_S {
    uint8_t schedPrio;      // --sched-prio
    uint8_t reserved;       // third verbosity byte, set by -V
    uint16_t failedAllocs;  // objects that could not be allocated
    MonSet_S mon[MON_COUNT];

    void Reset();
};

inline uint8_t App_verb() { return kxCtx().verbApp; }
inline uint8_t Cnf_verb() { return kxCtx().verbCnf; }

// The application state. Objects that belong to the sockets, the IMC channels and the
// protocol live beside the code that owns them and are reached through their own headers.
struct AppState_S {
    AppState_S();
    AppState_S(const AppState_S &) = delete;
    AppState_S &operator=(const AppState_S &) = delete;

    volatile uint32_t terminate;    // set by the termination handler; ends the main loop
    CnfFileNames_S &names;          // -c, -p and --to-file (the store's own record)
    CnfStore_C store;               // emptied once the main setup has succeeded
    AppCnf_S cnf;
    const char *progName;           // argv[0], for the usage text
    char syslogIdent[32];           // "kxsp%X" with the application number
    SecondTimer_C tick;             // one-second tick
    UtSvc_TermApps_C termApps;      // "ADM", "RF" and "MON" by service port
    Verbosity_S verb;
};

// The one application state of the process.
AppState_S &App();
