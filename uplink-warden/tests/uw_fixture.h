// In-process fixture for uplink-warden's unit tests: a board root, a scripted link type in
// every type row, a fake clock, fake interface operations and recording hooks.
#pragma once

#include "log_sink.h"
#include "uplink.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace uwtest {

inline struct sockaddr ip4(const char *text)
{
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    struct sockaddr out;
    std::memcpy(&out, &a, sizeof out);
    return out;
}

// What the scripted type does for one link (by link name).
struct Script {
    int configure = LINK_STATE_DOWN; // configure's result
    std::vector<int> ups;            // results of successive up calls (last one repeats)
    int supervise = -99;             // -99: the link's own state
    std::map<std::string, int> notify;
    int upCalls = 0, downCalls = 0, destroyCalls = 0, superviseCalls = 0;
    int card = -1, sim = -1;         // WWAN card and SIM (-1: none)
    const char *address = "10.0.0.2", *netmask = "255.255.255.0"; // address nullptr: none
};

struct IfFake {
    int state = 2;
    bool address = true, netmask = true;
    int missingTries = 0; // the address is missing at this many reads first
};

struct World {
    std::map<std::string, Script> scripts;
    std::map<std::string, IfFake> ifs;
    bool configureFails = false;
    int pingResult = 0;
    time_t uptime = 1000;
    time_t wall = 1700000000;
    int sleeps = 0;
    std::vector<std::string> routes; // "name up|down hot|cold"
    std::vector<std::string> dns;
    std::vector<std::string> pings;  // ping entries added
    std::vector<std::string> deconfigured;
};

World &world();

class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "/etc/uplink-warden/<name>" from a text of lines.
    void config(const std::string &name, const std::string &text)
    {
        root.write(std::string(UPLINK_CONFIG_DIR "/") + name, text);
    }
    std::string status(const std::string &link, const std::string &file)
    {
        return root.exists(std::string(UPLINK_STATUS_DIR "/") + link + "/" + file)
                   ? root.read(std::string(UPLINK_STATUS_DIR "/") + link + "/" + file)
                   : std::string("<none>");
    }
    bool statusExists(const std::string &path)
    {
        return root.exists(std::string(UPLINK_STATUS_DIR "/") + path);
    }
    // Adds a link of the scripted Ethernet row from key=value lines.
    wan_link *add(int n, const std::string &text);
    void advance(time_t seconds) { world().uptime += seconds; }

    vgfix::BoardRoot root;
    LogSink log;
};

} // namespace uwtest
