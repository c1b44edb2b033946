// The link table: the common keys, link creation from "/etc/uplink-warden/wanlink%d",
// configuration and removal.
#include "uplink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

const char *value(settings_table *s, const char *key)
{
    settings_entry *e = settings_get(s, key);
    return e != nullptr ? e->value : nullptr;
}

// A name as it may be logged: control characters shown escaped.
std::string shown(const char *name)
{
    char buf[4 * 256 + 1];
    escape(name, std::strlen(name), buf, sizeof buf);
    return buf;
}

// A missing key leaves the address zeroed and returns 0. An invalid one is also zeroed, is logged,
// and returns -1, which fails common_configure.
int commonDns(settings_table *s, const char *key, struct sockaddr_storage *out)
{
    std::memset(out, 0, sizeof *out);
    const char *text = value(s, key);
    if (text == nullptr)
        return 0;
    if (str2addr(text, reinterpret_cast<struct sockaddr *>(out)) != 0) {
        std::memset(out, 0, sizeof *out);
        uw_log(0, LOG_ERR, "invalid address '%s' for common %s", text, key);
        return -1;
    }
    return 0;
}

void freeLink(wan_link *link)
{
    std::free(link->parms);
    std::free(link);
}

} // namespace

// The attempt limit is 8 only when area is "mobile", and 5 otherwise, including when no area is
// set. A ping entry with no link is added when either host is set, with a 2000 default timeout.
int common_configure(settings_table *common)
{
    const char *area = value(common, "area");
    uw.max_attempts = area != nullptr && std::strcmp(area, "mobile") == 0 ? 8 : 5;
    if (commonDns(common, "dns0", &uw.dns0) != 0 || commonDns(common, "dns1", &uw.dns1) != 0)
        return -1;
    if (uw_hooks.resolver_init() != 0)
        uw_log(1, LOG_CRIT, "unable to initialize resolver");
    const char *h1 = value(common, "pinghost1");
    const char *h2 = value(common, "pinghost2");
    settings_entry *t = settings_get(common, "pingtimeout");
    if (h1 != nullptr || h2 != nullptr)
        uw_hooks.ping_add(nullptr, h1, h2, t != nullptr ? t->number : 2000);
    return 0;
}

wan_link *link_find(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for_each_link(l) {
        if (std::strcmp(l->name, name) == 0)
            return l;
    }
    return nullptr;
}

int link_configure(wan_link *link, settings_table *s)
{
    // The dial counters restart at "0" on every configuration, even one that fails later.
    link_status_write(link->name, "dial-attempts", "0");
    link_status_write(link->name, "dial-failures", "0");
    link_status_write(link->name, "dial-success", "0");

    const char *iface = value(s, "interface");
    if (iface == nullptr) {
        uw_log(0, LOG_ERR, "%s: no interface defined", link->name);
        return -1;
    }
    // The name reaches file paths and command words: only names Linux can give pass.
    if (!link_valid_ifname(iface)) {
        uw_log(0, LOG_ERR, "%s: invalid interface name '%s'", link->name, shown(iface).c_str());
        return -1;
    }
    std::snprintf(link->interface, sizeof link->interface, "%s", iface);
    link_status_write(link->name, "interface", link->interface);

    settings_entry *prio = settings_get(s, "prio");
    if (prio == nullptr) {
        uw_log(0, LOG_ERR, "%s: no prio defined", link->name);
        return -1;
    }
    link->prio = static_cast<uint8_t>(prio->number);
    link_status_write(link->name, "priority", prio->value);

    settings_entry *weight = settings_get(s, "weight");
    // A weight of 0 or less, or no weight at all, leaves the link out of distribution.
    if (weight != nullptr && weight->number > 0) {
        link->mode |= LINK_MODE_DISTRIBUTED;
        link->weight = static_cast<uint8_t>(weight->number);
    }
    settings_entry *mtu = settings_get(s, "mtu");
    link->mtu = mtu != nullptr ? static_cast<uint16_t>(mtu->number) : 0;

    // Permanent links never get a switchback. Values outside 60 to 3600 are ignored, so for
    // example 30 leaves switchback at 0 and the link never switches back.
    settings_entry *permanent = settings_get(s, "permanent");
    if (permanent != nullptr && permanent->number == 1) {
        link->mode |= LINK_MODE_PERMANENT;
    } else {
        settings_entry *sb = settings_get(s, "switchback");
        if (sb != nullptr && sb->number >= 60 && sb->number <= 3600)
            link->switchback = sb->number;
    }

    const char *passthru = value(s, "passthru");
    if (passthru != nullptr && *passthru != '\0') {
        // The table holds only links already added, since this one joins it after configuration.
        // So at most one link in the table has passthru.
        for_each_link(other) {
            if (other->mode & LINK_MODE_PASSTHRU) {
                uw_log(0, LOG_ERR, "%s: multiple passthru links detected", link->name);
                return -1;
            }
        }
        if (!link_valid_ifname(passthru)) {
            uw_log(0, LOG_ERR, "%s: invalid passthru interface name '%s'", link->name,
                   shown(passthru).c_str());
            return -1;
        }
        link->mode |= LINK_MODE_PASSTHRU;
        std::snprintf(link->passthru, sizeof link->passthru, "%s", passthru);
        uw_log(0, LOG_INFO, "%s: will passthru things to interface %s", link->name, link->passthru);
        link_status_write(link->name, "passthru", link->passthru);
    }

    // Common DNS is copied before the type's configure runs, so the type can replace it.
    std::memcpy(&link->dns0, &uw.dns0, sizeof link->dns0);
    std::memcpy(&link->dns1, &uw.dns1, sizeof link->dns1);

    // The type returns -1 or the state that link_create hands to link_set_state.
    int state = link->ops->configure(link, s);
    if (state == -1) {
        uw_log(0, LOG_ERR, "%s: unable to add link", link->name);
        return -1;
    }

    // The ping entry only for a link that will be in the table.
    const char *h1 = value(s, "pinghost1");
    const char *h2 = value(s, "pinghost2");
    settings_entry *t = settings_get(s, "pingtimeout");
    if (h1 != nullptr || h2 != nullptr)
        uw_hooks.ping_add(link, h1, h2, t != nullptr ? t->number : 2000);

    uw_hooks.stats_load(link);
    return state;
}

// Returns -1 on failure. A disabled link returns 0 with its status written but no link allocated.
// Otherwise it returns link_set_state's result.
int link_create(int number, settings_table *s)
{
    if (uw.link_count >= UPLINK_MAX_LINKS) {
        uw_log(0, LOG_ERR, "wanlink%d: maximum number of links reached", number);
        return -1;
    }
    const char *typeText = value(s, "type");
    if (typeText == nullptr) {
        uw_log(0, LOG_ERR, "wanlink%d: no type configured", number);
        return -1;
    }
    int type;
    if (std::strcmp(typeText, "wwan") == 0)
        type = LINK_TYPE_WWAN;
    else if (std::strcmp(typeText, "wlan") == 0)
        type = LINK_TYPE_WLAN;
    else if (std::strcmp(typeText, "eth") == 0)
        type = LINK_TYPE_ETH;
    else {
        uw_log(0, LOG_ERR, "wanlink%d: unknown type '%s'", number, typeText);
        return -1;
    }

    char name[UPLINK_NAME_MAX];
    std::snprintf(name, sizeof name, "wanlink%d", number);
    // The status directory is emptied and recreated, so no entry from an earlier configuration of
    // this number survives.
    link_status_dir_delete(name);
    link_status_dir_create(name);
    link_status_write(name, "type", typeText);

    settings_entry *enabled = settings_get(s, "enabled");
    if (enabled != nullptr && enabled->number == 0) {
        uw_log(0, LOG_NOTICE, "wanlink%d: link is disabled", number);
        link_status_write(name, "state", "disabled");
        return 0;
    }

    // The type table is indexed from the type value minus one.
    const link_type *ops = &link_types[type - 1];
    auto *link = static_cast<wan_link *>(zalloc(sizeof(wan_link)));
    if (link == nullptr) {
        uw_log(0, LOG_ERR, "wanlink%d: no mem for link", number);
        return -1;
    }
    // A type with no parameters still gets one byte, so parms is non-null for every link in the
    // table.
    link->parms = zalloc(ops->parms_size > 0 ? ops->parms_size : 1);
    if (link->parms == nullptr) {
        uw_log(0, LOG_ERR, "wanlink%d: no mem for parms", number);
        std::free(link);
        return -1;
    }
    // A self-linked node counts as an unlinked node until list_add_tail puts the link in the
    // table.
    link->node.next = link->node.prev = &link->node;
    link->index = static_cast<uint8_t>(number);
    link->type = static_cast<uint8_t>(type);
    link->ops = ops;
    std::snprintf(link->name, sizeof link->name, "%s", name);
    link->suspension_duration = 45;
    link->dial_timeout = 30;
    link->state = LINK_STATE_DOWN;
    link->state_since = uw_uptime();
    link_status_write(name, "state", "down");
    std::memset(&link->address, 0, sizeof link->address);
    std::memset(&link->netmask, 0, sizeof link->netmask);
    std::memset(&link->gateway, 0, sizeof link->gateway);
    create_directory(vg_path((std::string(UPLINK_NVSTATUS_DIR "/") + name).c_str()));

    // Configuration comes before the link joins the table, so a failing link is freed without ever
    // being listed or counted.
    int state = link_configure(link, s);
    if (state == -1) {
        freeLink(link);
        return -1;
    }

    list_add_tail(&link->node, &uw.links);
    uw.link_count++;
    uw_log(0, LOG_INFO, "%s: %s link has been added (type %s, prio %d, weight %d)", link->name,
           link_mode_name(link), link_type_name(link->type), link->prio, link->weight);
    if (!(link->mode & LINK_MODE_PERMANENT) && link->switchback > 0)
        uw_log(0, LOG_INFO, "%s: will switchback switchover link after %ds", link->name,
               link->switchback);
    return link_set_state(link, state);
}

// Each number from 0 below UPLINK_MAX_LINKS is tried. Unreadable or unparsable files and failed
// creations are skipped, and the result is always 0.
int links_setup()
{
    uw_log(0, LOG_INFO, "adding available wanlinks");
    for (int n = 0; n < UPLINK_MAX_LINKS; ++n) {
        char path[128];
        std::snprintf(path, sizeof path, UPLINK_CONFIG_DIR "/wanlink%d", n);
        const char *file = vg_path(path);
        // Only asks whether it is readable: opening it here could wait on a FIFO.
        if (::access(file, R_OK) != 0)
            continue;
        settings_table *s = settings_read(file);
        if (s == nullptr) {
            uw_log(0, LOG_INFO, "wanlink%d: skipping due to bogus config", n);
            continue;
        }
        link_create(n, s);
        settings_free(s);
    }
    return 0;
}

// The link goes down before its type deletes its files. The hotlink is cleared and the node
// unlinked before the memory is freed.
void link_remove(wan_link *link)
{
    link_down(link);
    link->ops->destroy(link);
    link_status_dir_delete(link->name);
    uw_hooks.ping_remove(link);
    if (uw.hotlink == link)
        uw.hotlink = nullptr;
    list_del(&link->node);
    uw.link_count--;
    freeLink(link);
}

void links_remove_all()
{
    uw_log(0, LOG_INFO, "removing all wanlinks");
    // link_remove unlinks the head on each pass, so the loop ends once the list is back to
    // pointing at itself.
    while (uw.links.next != &uw.links)
        link_remove(reinterpret_cast<wan_link *>(uw.links.next));
}
