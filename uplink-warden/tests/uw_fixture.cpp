/*
 * Shared test world for uplink-warden unit tests: one static World holds the scripted behaviour
 * and records calls. The scripted link type looks up each link's Script by name, and the fake
 * clock and interface operations read from the World. The hooks append readable strings to its
 * vectors. SetUp resets World and the program globals before installing these seams and creating
 * the config and status directories. TearDown frees leftover links directly and restores the
 * defaults.
 */
#include "uw_fixture.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace uwtest {

World &world()
{
    // Lives for the whole run; SetUp resets it by assigning a fresh World.
    static World w;
    return w;
}

namespace {

Script &script(wan_link *l)
{
    // operator[] creates a default Script for a name not yet scripted, so unscripted links get the
    // defaults.
    return world().scripts[l->name];
}

int tConfigure(wan_link *l, settings_table *s)
{
    Script &sc = script(l);
    // A "dialtimeout" setting is copied onto the link only when present.
    settings_entry *dt = settings_get(s, "dialtimeout");
    if (dt != nullptr)
        l->dial_timeout = static_cast<uint32_t>(dt->number);
    return sc.configure;
}
int tDestroy(wan_link *l)
{
    script(l).destroyCalls++;
    return 0;
}
int tUp(wan_link *l)
{
    Script &sc = script(l);
    int r = LINK_STATE_DOWN;
    // The index is clamped to the last entry. With ups {DIALING, UP}: call 0 gives DIALING and
    // every later call gives UP. An empty list gives DOWN.
    if (!sc.ups.empty())
        r = sc.ups[std::min<size_t>(static_cast<size_t>(sc.upCalls), sc.ups.size() - 1)];
    sc.upCalls++;
    if ((r == LINK_STATE_UP || r == LINK_STATE_DIALING) && sc.address != nullptr) {
        struct sockaddr a = ip4(sc.address), m = ip4(sc.netmask);
        l->address = a;
        l->netmask = m;
    }
    return r;
}
int tDown(wan_link *l)
{
    script(l).downCalls++;
    return 0;
}
int tSupervise(wan_link *l)
{
    Script &sc = script(l);
    sc.superviseCalls++;
    // The -99 sentinel returns the link's current state unchanged.
    return sc.supervise == -99 ? l->state : sc.supervise;
}
int tNotify(wan_link *l, const char *word)
{
    Script &sc = script(l);
    auto it = sc.notify.find(word);
    // A word the script does not list leaves the state as it is.
    if (it == sc.notify.end())
        return l->state;
    if (it->second == LINK_STATE_UP) {
        l->address = ip4(sc.address);
        l->netmask = ip4(sc.netmask);
    }
    return it->second;
}

time_t fUptime()
{
    return world().uptime;
}
time_t fWall()
{
    return world().wall;
}
// Moves uptime and wall time together, while Fixture::advance moves uptime only.
void fSleep(unsigned sec)
{
    world().sleeps++;
    world().uptime += sec;
    world().wall += sec;
}

int fConfigure(const char *name, const struct sockaddr *, const struct sockaddr *)
{
    return world().configureFails ? -1 : 0;
}
int fDeconfigure(const char *name)
{
    world().deconfigured.push_back(name);
    return 0;
}
int fState(const char *name)
{
    return world().ifs[name].state;
}
int fAddress(const char *name, struct sockaddr *a)
{
    IfFake &f = world().ifs[name];
    // The first missingTries reads fail, then the address appears.
    if (f.missingTries > 0) {
        f.missingTries--;
        return -1;
    }
    if (!f.address)
        return -1;
    *a = ip4("10.0.0.2");
    return 0;
}
int fNetmask(const char *name, struct sockaddr *a)
{
    if (!world().ifs[name].netmask)
        return -1;
    *a = ip4("255.255.255.0");
    return 0;
}

int hPingAdd(wan_link *l, const char *h1, const char *h2, int timeout)
{
    // Records "name host1 host2 timeout", using "common" for a null link and "-" for a null host.
    world().pings.push_back(std::string(l != nullptr ? l->name : "common") + " " +
                            (h1 ? h1 : "-") + " " + (h2 ? h2 : "-") + " " +
                            std::to_string(timeout));
    return 0;
}
int hPingCheck(wan_link *)
{
    return world().pingResult;
}
void hRoute(wan_link *l, int up, int hot)
{
    world().routes.push_back(std::string(l->name) + (up ? " up" : " down") + (hot ? " hot" : " cold"));
}
void hDns(wan_link *l)
{
    world().dns.push_back(l->name);
}
int hCard(const wan_link *l, int *card, int *sim)
{
    Script &sc = world().scripts[l->name];
    // When both card and sim are negative, the link reports no card.
    if (sc.card < 0 && sc.sim < 0)
        return -1;
    *card = sc.card;
    *sim = sc.sim;
    return 0;
}

} // namespace

void Fixture::SetUp()
{
    // The World is reset before the globals so no state carries over from the previous test.
    world() = World();
    uplink_reset_globals();
    uplink_default_seams();
    // Every row of link_types gets the same scripted callbacks, whatever type a config names.
    const link_type scripted = {tConfigure, tDestroy, tUp, tDown, tSupervise, tNotify, 16};
    for (auto &row : link_types)
        row = scripted;
    uw_clock = {fUptime, fWall, fSleep};
    uw_ifops = {fConfigure, fDeconfigure, fState, fAddress, fNetmask};
    uw_hooks.ping_add = hPingAdd;
    uw_hooks.ping_check = hPingCheck;
    uw_hooks.link_route = hRoute;
    uw_hooks.dns_apply = hDns;
    uw_hooks.link_card = hCard;
    root.dir(UPLINK_STATUS_DIR);
    root.dir(UPLINK_CONFIG_DIR);
}

void Fixture::TearDown()
{
    // Free what the test left without running the state machine.
    uw.stop = 1;
    // Unlinks and frees each remaining link without calling its destroy callback, until the list
    // head points to itself.
    while (uw.links.next != &uw.links) {
        auto *l = reinterpret_cast<wan_link *>(uw.links.next);
        list_del(&l->node);
        free(l->parms);
        free(l);
    }
    if (uw.notify_fd >= 0)
        close(uw.notify_fd);
    uplink_reset_globals();
    uplink_default_seams();
}

wan_link *Fixture::add(int n, const std::string &text)
{
    std::string path = std::string(UPLINK_CONFIG_DIR "/wanlink") + std::to_string(n);
    root.write(path, text);
    settings_table *s = settings_read(root.at(path).c_str());
    EXPECT_NE(s, nullptr);
    // A config that fails to read fails the test and yields nullptr.
    if (s == nullptr)
        return nullptr;
    link_create(n, s);
    settings_free(s);
    // Looks the link up by name, so the result is nullptr when link_create did not register it.
    return link_find(("wanlink" + std::to_string(n)).c_str());
}

} // namespace uwtest
