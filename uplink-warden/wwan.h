// WWAN links: the modem cards and SIMs of the board, the readiness of a card judged from
// cell-warden's status files, AT commands through modemd, and the WWAN link type with the
// table of its connection modes (PPP, DirectIP, QMI).
#pragma once

#include "uplink.h"
#include "vgutils_modemd.h"

#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------------------------------
// Modem families (the bits that card2family gives a card type)
// ------------------------------------------------------------------------------------------

#define CARD_FAMILY_GTM (1u << 16)     // "_OCHAP" in the chat script
#define CARD_FAMILY_GSTATUS (1u << 17) // "AT!GSTATUS?" reports the packet-switched state
#define CARD_FAMILY_NDISDUP (1u << 19) // connections through "AT^NDISDUP"
#define CARD_FAMILY_MC509 (1u << 20)   // attached without a command, "ATD" dialling
#define CARD_FAMILY_MPN (1u << 21)     // attached with "AT+CRM=1"

#define UPLINK_MAX_CARDS 6
#define UPLINK_APP_NAME "uplink-warden"

// ------------------------------------------------------------------------------------------
// Cards and SIMs
// ------------------------------------------------------------------------------------------

struct uw_sim;

struct uw_card {
    list_node node;
    char name[16];          // "card%d"
    char type[65];          // "/proc/sysinfo/wwan%d/type"
    uint32_t family;        // card2family of the type; never 0
    int32_t number;         // 0 .. 5
    int32_t slot;           // "/proc/sysinfo/wwan%d/slot"
    uw_sim *sim;            // the SIM the card holds
    uw_sim *last_sim;       // the SIM it held before
    wan_link *owner;        // the link that holds the card
    int32_t ready;          // 1 while the last readiness check passed
    uint32_t last_check;    // uptime of the last full readiness check
    int32_t unready;        // failed checks in a row while ready
    char regstate[32];      // last registration word read
    char stype[32];         // last service type word read
    int32_t rssi;           // last signal level in dBm, -999 when none was read
};

#define SIM_FLAG_READY (1u << 31)
#define SIM_FLAG_BLOCKED (1u << 30)
#define SIM_FLAG_PRESENT (1u << 29)
#define SIM_NONE (-1)       // the pseudo SIM "nosim" of cards without SIM requirement
#define SIM_BLOCK_FAILURES 10

struct uw_sim {
    list_node node;         // the SIM list runs in ascending SIM number
    char name[16];          // "sim%d" or "nosim"
    int32_t number;         // SIM number; -1 for "nosim"
    int32_t tech;           // technology mode last used with the SIM, -1 when none
    int32_t slot;           // slot of the card the SIM belongs to, -1 when none
    int32_t failures;       // failed SIM checks in a row
    uint32_t flags;         // SIM_FLAG_*
    uw_card *holder;        // the card that holds the SIM
};

// Discovery at start-up and release at shutdown.
int cards_setup();          // 0
int sims_setup();           // 0
void cards_free();
void sims_free();
uw_card *card_find(int number);
uw_sim *sim_find(int number);
// The card whose slot the SIM sits in now (the SIM's slot read afresh); none for "nosim".
uw_card *sim_card(uw_sim *sim);

// Per WWAN link.
int card_acquire(wan_link *link);   // 0 or -1
void card_release(wan_link *link);
int sim_acquire(wan_link *link);    // 0 or -1
int sim_release(wan_link *link);    // 0 or -1
int sim_check(wan_link *link);      // 1 when the SIM is usable, else 0
int sim_usable(wan_link *link);     // 1 when the held SIM is present and not blocked
// Asks modemd to switch the link's card to the SIM and technology mode: 0 or -1.
int card_request_setup(wan_link *link, int sim, int tech);

// ------------------------------------------------------------------------------------------
// Readiness and AT commands
// ------------------------------------------------------------------------------------------

// Technology modes (the WWAN key "stype") with the radio generations they accept.
#define WWAN_TECH_MAX 7
const char *wwan_tech_name(int tech);
int wwan_tech_accepts(int tech, int generation); // 1 or 0

// 1 when registration, service type and signal allow dialling, else 0.
int card_ready(wan_link *link);
// True when the card's alive file "/tmp/status/modemd/card%d/alive" is readable.
int card_alive(int number);

struct wwan_link_params;
// One AT command through modemd ("hayes"): 0 or -1. The reply (at most size - 1
// characters) goes into reply when one is given.
int modem_at(wwan_link_params *parms, const char *command, char *reply, size_t size,
             int timeout);

// ------------------------------------------------------------------------------------------
// The WWAN link type
// ------------------------------------------------------------------------------------------

enum {
    WWAN_MODE_PPP = 1,
    WWAN_MODE_DIRECTIP = 2,
    WWAN_MODE_QMI = 3,
};

#define WWAN_FLAG_NEGDNS (1u << 31)
#define WWAN_FLAG_HOME_ONLY (1u << 30)
#define WWAN_FLAG_HDRCOMP (1u << 29)
#define WWAN_FLAG_SOFTCOMP (1u << 28)
#define WWAN_FLAG_ISDN (1u << 27)

#define WWAN_SIGNAL_NONE (-999)
#define WWAN_SIGNAL_MIN (-120)
#define WWAN_SIGNAL_MAX (-40)

struct wwan_link_params {
    char device[64];        // serial device (PPP) or network device (DirectIP, QMI)
    uint8_t unit;           // PPP unit ("interface-index")
    int32_t sim;
    int32_t card_number;
    int32_t mode;           // WWAN_MODE_*
    char apn[64];
    char number[64];        // dial number
    char username[64];
    char password[64];
    char address[32];       // local address for pppd
    uint8_t auth;           // 1 PAP only, 2 CHAP only, 3 both, other none
    uint8_t stype;          // technology mode
    int32_t signal;         // last signal level in dBm, -999 when none
    int32_t minsst;         // minimum signal level, -120 by default
    uint32_t flags;         // WWAN_FLAG_*
    int32_t maxfail;        // 0: not written
    int32_t ppp_mtu;        // 0: not written
    uw_card *card;          // the acquired card
    modemd_connection *modemd; // opened by the first AT command or setup
    int32_t phase;          // DirectIP and QMI: -1 idle, 1 dialling, 2 DHCP on the interface
    uint32_t last_dial;     // DirectIP on "^NDISDUP" cards: uptime of the last dial
};

inline wwan_link_params *wwan_parms(const wan_link *link)
{
    return static_cast<wwan_link_params *>(link->parms);
}

// The steps of one connection mode. The WWAN type calls them:
//   configure  after the keys were read (PPP files, DHCP script): the link's state or -1
//   destroy    after the modemd connection was closed: 0
//   up         once card, SIM, readiness and signal allow dialling (PPP: after the
//              attach): the link's new state
//   down       the mode's tear-down (stop pppd, hang up): 0
//   supervise  the mode's check while the card is ready: the state the mode sees
//   notify     words beginning "ppp" (PPP) or "dhcp" (DirectIP, QMI): the new state
struct wwan_mode_ops {
    int (*configure)(wan_link *link);
    int (*destroy)(wan_link *link);
    int (*up)(wan_link *link);
    int (*down)(wan_link *link);
    int (*supervise)(wan_link *link);
    int (*notify)(wan_link *link, const char *word);
};
// Rows in the order PPP, DirectIP, QMI (index: mode - 1); filled in wwan_modes.cpp.
extern wwan_mode_ops wwan_modes[3];

// The WWAN row of the link-type table.
int wwan_configure(wan_link *link, settings_table *settings);
int wwan_destroy(wan_link *link);
int wwan_up(wan_link *link);
int wwan_down(wan_link *link);
int wwan_supervise(wan_link *link);
int wwan_notify(wan_link *link, const char *word);

// PPP mode, before pppd: attaches the card to the packet service (0) or fails (-1).
int wwan_attach(wan_link *link);
// The link's modemd connection, opened when missing; NULL when modemd cannot be reached.
modemd_connection *wwan_modemd(wwan_link_params *parms);

// The hooks of the daemon that this code fills.
int wwan_discover();
int wwan_link_card(const wan_link *link, int *card, int *sim);
