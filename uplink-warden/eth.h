// The Ethernet link type: a static address, an address by DHCP, or PPPoE (pppd with the
// pppoe program over an Ethernet device).
#pragma once

#include "uplink.h"

#include <cstdint>
#include <string>
#include <vector>

enum {
    ETH_MODE_STATIC = 1,
    ETH_MODE_DHCP = 2,
    ETH_MODE_PPPOE = 3,
};

#define ETH_FLAG_NEGDNS 0x80000000u
#define ETH_TEXT_MAX 64 // 63 characters and the terminator

struct eth_link_params {
    uint32_t mode;
    union {
        struct {
            struct sockaddr address;
            struct sockaddr netmask;
            struct sockaddr gateway;
            struct sockaddr_storage dns0;
            struct sockaddr_storage dns1;
        } stat;
        struct {
            uint32_t flags;
        } dhcp;
        struct {
            char device[ETH_TEXT_MAX];
            char access_concentrator[ETH_TEXT_MAX];
            char service[ETH_TEXT_MAX];
            char username[ETH_TEXT_MAX];
            char password[ETH_TEXT_MAX];
            uint32_t flags;
        } pppoe;
    } u;
};

// PPPoE of an Ethernet link (pppoe.cpp).
#define PPPOE_PROGRAM "/usr/sbin/pppoe"
#define PPPOE_NICE_PROGRAM "/bin/nice"

// The unit that the link's interface name "ppp<unit>" gives, or -1.
int pppoe_unit(const wan_link *link);
// The options file's text.
std::string pppoe_options_text(const wan_link *link);
// The options file (readable by its owner only) and the ip-up and ip-down scripts: 0 or -1.
int pppoe_write_files(wan_link *link);
// Deletes the options file and the two scripts: 0.
int pppoe_remove_files(wan_link *link);
// The argument vector of pppd (its first word "pppd").
std::vector<std::string> pppoe_command(const wan_link *link);
// Runs pppd over pppoe and waits up to 10 s for the pppoe pid file: dialing, or down.
int pppoe_start(wan_link *link);
// Stops pppd (or the pppoe program when pppd is not known): 0.
int pppoe_stop(wan_link *link);
// Down when the pppoe program of a link that is not down is gone; otherwise the state.
int pppoe_check(wan_link *link);
// "ppp-up" and "ppp-down" from the interface scripts.
int pppoe_notify(wan_link *link, const char *word);
// 1 when a service or access concentrator text may be handed to pppoe.
int pppoe_valid_text(const char *text);
