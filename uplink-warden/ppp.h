// pppd of a link: the generated options, chat and interface scripts under
// "/etc/ppp/peers", and the start, stop, check and notify words of the pppd process.
#pragma once

#include "uplink.h"

#include <cstdint>
#include <string>

#define PPP_PEERS_DIR "/etc/ppp/peers"
#define PPP_DAEMON_PROGRAM "/usr/sbin/pppd"
#define PPP_CHAT_PROGRAM "/usr/sbin/chat"

// Card families that change the dialer (family bits of the card type).
#define PPP_FAMILY_GTM (1u << 16)
#define PPP_FAMILY_MC509 (1u << 20)
#define PPP_FAMILY_MPN (1u << 21)

// Everything the dialer files are made of.
struct ppp_dialer {
    const char *link;      // link name, e.g. "wanlink0"
    const char *interface; // "ifname"
    const char *device;    // the modem's serial device
    int unit;              // "unit"
    uint32_t family;       // card family bits
    int auth;              // 1 PAP only, 2 CHAP only, 3 both, other: none
    const char *number;    // dial number ("*" first: packet data)
    const char *apn;
    const char *user;      // "" or nullptr: none
    const char *password;  // "" or nullptr: none
    const char *address;   // local address, "" or nullptr: none
    int debug;             // the daemon's debug level
    bool hdrcomp, softcomp, isdn, negdns;
    int maxfail;           // 0: not written
    int mtu;               // 0: not written
};

// The texts of the six files (paths inside them through the path seam).
std::string ppp_options_text(const ppp_dialer &d);
std::string ppp_connect_text(const ppp_dialer &d);
std::string ppp_disconnect_text(const ppp_dialer &d);
std::string ppp_chat_text(const ppp_dialer &d);
std::string ppp_ip_up_text(const char *link);
std::string ppp_ip_down_text(const char *link);

// A word as pppd's option parser reads it back unchanged: in double quotes with a
// backslash before each quote and backslash.
std::string ppp_quoted(const char *text);

// Writes "<link>-ip-up" and "<link>-ip-down" (mode 0555), creating the directory: 0 or -1
// (logged).
int ppp_write_scripts(const char *link);
// Writes ip-up, ip-down, the options file, connect, disconnect and the chat script: 0 or
// -1 (logged). An options file holding a password is readable by its owner only.
int ppp_write_dialer(const ppp_dialer &d);
// Deletes the six files of the link: 0.
int ppp_remove_link_files(const char *link);

// pppd's process id from "/var/run/ppp-<link>.pid", 0 when none lives.
pid_t ppp_pid(const wan_link *link);
// Runs "/usr/sbin/pppd call <link>" detached and waits up to 10 s for its pid file:
// dialing, or down.
int ppp_start(wan_link *link);
// Stops a running pppd (SIGTERM, then SIGKILL): 0.
int ppp_stop(wan_link *link);
// Down when the pppd of a link that is not down is gone; otherwise the state.
int ppp_check(wan_link *link);
// "ppp-up" and "ppp-down" from the interface scripts.
int ppp_notify(wan_link *link, const char *word);

// The WWAN link's six files from its parameters and card ("%s: PPP only supports WWAN
// yet" for other links): the link's state, or -1.
int ppp_write_files(wan_link *link);
// Deletes the six files of a WWAN link: 0 (-1 for other links).
int ppp_remove_files(wan_link *link);
