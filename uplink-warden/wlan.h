// The WLAN link type: the router as a station of a wireless network. wpa_supplicant does the
// association and authentication; the link watches it through the wireless extensions and
// wpa_cli and takes its addresses statically or by DHCP.
#pragma once

#include "uplink.h"

#include <cstdint>

enum {
    WLAN_MODE_STATIC = 1,
    WLAN_MODE_DHCP = 2,
};

enum {
    WLAN_ASSOC_DOWN = 0,
    WLAN_ASSOC_STARTING = 1,
    WLAN_ASSOC_ASSOCIATED = 2,
    WLAN_ASSOC_AUTHENTICATED = 3,
};

#define WLAN_NETWORKS_MAX 8
#define WLAN_SSID_MAX 32 // 31 characters and the terminator
#define WLAN_NO_SIGNAL (-999)
#define WLAN_FLAG_NEGDNS 0x80000000u

struct wlan_link_params {
    uint32_t mode;
    int32_t association;
    int32_t minsst;
    int32_t failures;
    char networks[WLAN_NETWORKS_MAX][WLAN_SSID_MAX];
    int32_t network_count;
    uint32_t last_scan;
    uint8_t station[6];
    char ssid[WLAN_SSID_MAX];
    int32_t signal;
    int32_t bitrate;
    // static mode
    struct sockaddr address;
    struct sockaddr netmask;
    struct sockaddr gateway;
    struct sockaddr_storage dns0;
    struct sockaddr_storage dns1;
    // dhcp mode
    uint32_t flags;
};

// What one probe saw.
struct wlan_probe_result {
    uint8_t station[6];
    char ssid[WLAN_SSID_MAX];
    int32_t signal;
    int32_t bitrate;
};

const char *wlan_association_name(int association);
// One look at the association: the association state it finds, or -1.
int wlan_probe(wan_link *link, wlan_probe_result *seen);
// The probe with its results published: the association state to take over.
int wlan_check(wan_link *link);
