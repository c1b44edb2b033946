// Ping supervision: checks read from the configuration daemon, one check per pair of a
// configuration and a link it applies to, the ping-state file of every link, and the
// emergency action when links stay down.
#include "surveyor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// rawPing and icmpPing only adapt rawping and icmpping to the sv_ping_ops table. runCheck counts a
// result of 0 as an answer.
int rawPing(const char *ifname, const char *target, const char *gateway, int timeout_ms)
{
    return rawping(ifname, target, gateway, timeout_ms);
}

int icmpPing(const char *ifname, const char *target, int timeout_ms)
{
    return icmpping(ifname, target, timeout_ms);
}

template <class T> T *entryOf(list_node *n)
{
    return reinterpret_cast<T *>(n); // the node is the first member
}

// The next node is read before the body runs, so the body may unlink and free the current node, as
// freeLinks does. The trailing if only scopes var to the body. Because an if is not a loop, a
// break in the body leaves the for loop itself.
#define SV_FOR_EACH(type, var, head)                                                       \
    for (list_node *var##_n = (head)->next, *var##_next = var##_n->next; var##_n != (head); \
         var##_n = var##_next, var##_next = var##_n->next)                                 \
        if (type *var = entryOf<type>(var##_n))

// Copies text into a field, cut to its size.
void copyField(char *dst, size_t size, const char *src)
{
    // At most size - 1 bytes are copied and the result is always terminated, so size must be at
    // least 1. With size 4, "eth0" becomes "eth".
    size_t n = std::strlen(src);
    if (n >= size)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

bool begins(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string pingStatePath(const sv_link *link)
{
    return std::string(link->dir) + "/ping-state";
}

void dropPingState(const sv_link *link)
{
    dropfile(vg_path(pingStatePath(link).c_str()));
}

// Each link's checks are freed first, then its ping-state file is dropped and the link itself is
// freed. The configs are left to sv_ping_release.
void freeLinks(surveyor_state *st)
{
    SV_FOR_EACH(sv_link, link, &st->links)
    {
        SV_FOR_EACH(sv_check, check, &link->checks)
        {
            list_del(&check->node);
            std::free(check);
        }
        dropPingState(link);
        list_del(&link->node);
        std::free(link);
    }
}

// Runs the SIM reset script and waits for it; a SIGALRM meanwhile ends the process.
void runSimReset(void)
{
    const char *path = vg_path("/usr/local/sbin/www-scripts/wwan/sim-reset");
    pid_t pid = ::fork();
    // The child runs the script and exits 127 if execv fails. If fork fails, nothing runs and the
    // function returns at once.
    if (pid == 0) {
        ::signal(SIGALRM, SIG_DFL);
        char arg0[] = "sim-reset";
        char *argv[] = {arg0, nullptr};
        ::execv(path, argv);
        ::_exit(127);
    }
    if (pid < 0)
        return;
    for (;;) {
        int status;
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return;
        // EINTR means a signal arrived. sv_poll_signals then ends the process if it was the alarm
        // that emergency set, so the wait lasts at most 180 s.
        if (r < 0 && errno != EINTR)
            return;
        sv_poll_signals(); // an expired alarm ends the process here
    }
}

void emergency(surveyor_state *st, sv_check *check)
{
    const sv_ping_config *cfg = check->config;
    // When the lock is readable, neither lastcheck nor lastsuccess is reset. The downtime keeps
    // growing, and every later downtime pass tries the action again.
    if (::access(vg_path("/var/lock/maintenance.lock"), R_OK) == 0) {
        sv_log(0, LOG_ERR, "%s: detected maintenance lock, skipping emergency action", cfg->name);
        return;
    }
    if (cfg->action == SV_ACTION_REBOOT) {
        sv_log(0, LOG_ERR, "%s: triggering emergency reboot", cfg->name);
        sv_reboot();
    }
    if (cfg->action == SV_ACTION_RESTART) {
        sv_log(0, LOG_ERR, "%s: triggering emergency restart of link services", cfg->name);
        ::alarm(180);
        runSimReset();
        sv_log(0, LOG_NOTICE, "%s: restarting services finished", cfg->name);
        ::alarm(0);
        // This poll catches an alarm that fired just before alarm(0) cancelled it.
        sv_poll_signals();
    }
    // After the action both times are reset, so this check's downtime starts again from now. A
    // reboot never reaches this point.
    st->now = sv_clock->now();
    check->lastcheck = st->now;
    check->lastsuccess = st->now;
}

// Runs one check; true when it reached its maximum number of failures.
bool runCheck(surveyor_state *st, sv_link *link, sv_check *check)
{
    const sv_ping_config *cfg = check->config;
    sv_log(0, LOG_INFO,
           "%s: checking %s on interface %s (failures %d, lastcheck %lu, interval %ld, retry "
           "interval %ld)",
           cfg->name, link->name, link->interface, check->failures,
           static_cast<unsigned long>(check->lastcheck), static_cast<long>(cfg->interval),
           static_cast<long>(cfg->retry));
    int answered = 0;
    const struct {
        const char *host;
        const char *which;
    } hosts[] = {{cfg->primary, "primary"}, {cfg->secondary, "secondary"}};
    if (link->passthru)
        sv_log(0, LOG_INFO, "%s: checking passthru interface %s", cfg->name, link->interface);
    for (const auto &h : hosts) {
        if (h.host[0] == '\0')
            continue;
        // A passthru link is pinged with ICMP. Any other link gets a raw ping, with its gateway,
        // or with null when the gateway is empty.
        int r = link->passthru ? sv_ping->icmp(link->interface, h.host, cfg->timeout)
                               : sv_ping->raw(link->interface, h.host,
                                              link->gateway[0] != '\0' ? link->gateway : nullptr,
                                              cfg->timeout);
        st->now = sv_clock->now();
        if (r == 0) {
            sv_log(0, LOG_INFO, "%s: successfully pinged %s host %s", cfg->name, h.which, h.host);
            ++answered;
        }
    }
    st->now = sv_clock->now();
    check->lastcheck = st->now;
    // One answer from either host counts as a success. With maxfailures 3, three rounds without
    // any answer return false, false and then true. Later rounds keep returning true, because
    // failures is reset only by a success or by the link going down.
    if (answered == 0) {
        ++check->failures;
        if (check->failures < cfg->maxfailures) {
            sv_log(0, LOG_INFO, "%s: faced %d ping failures (max %d) on %s", cfg->name,
                   check->failures, cfg->maxfailures, link->name);
            return false;
        }
        sv_log(0, LOG_ERR, "%s: max. ping failures reached on %s", cfg->name, link->name);
        return true;
    }
    check->failures = 0;
    check->lastsuccess = st->now;
    return false;
}

} // namespace

const sv_ping_ops sv_ping_real = {rawPing, icmpPing};
const sv_ping_ops *sv_ping = &sv_ping_real;

int sv_ping_read_config(surveyor_state *st, configd_connection *conn, int n)
{
    static const char *const kKeys[] = {"wanlink",  "mode",    "primary",     "secondary",
                                        "interval", "retry",   "timeout",     "maxfailures",
                                        "maxdowntime", "action"};
    enum { WANLINK, MODE, PRIMARY, SECONDARY, INTERVAL, RETRY, TIMEOUT, MAXFAIL, MAXDOWN, ACTION };
    const int nkeys = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
    // There are nkeys + 1 entries, and the extra last one stays zeroed.
    configd_query *q = static_cast<configd_query *>(zalloc(sizeof(configd_query) * (nkeys + 1)));
    if (q == nullptr) {
        sv_log(0, LOG_ERR, "no mem");
        return -1;
    }
    for (int i = 0; i < nkeys; ++i)
        std::snprintf(q[i].key, sizeof q[i].key, "surveyor.ping.%d.%s", n, kKeys[i]);
    if (configd_get(conn, q) != 0) {
        sv_log(0, LOG_ERR, "unable to query configd");
        std::free(q);
        return -1;
    }
    int result = 0;
    // An empty wanlink or a mode below 1 returns 0 and adds nothing. -1 means an error, and 1
    // means a config was added to st->configs.
    if (q[WANLINK].value[0] == '\0') {
        std::free(q);
        return 0;
    }
    sv_log(0, LOG_INFO, "ping%d monitors %s", n, q[WANLINK].value);
    int mode = std::atoi(q[MODE].value);
    if (mode < 1) {
        sv_log(0, LOG_INFO, "ignoring ping%d due to mode %d", n, mode);
        std::free(q);
        return 0;
    }
    sv_ping_config *cfg = static_cast<sv_ping_config *>(zalloc(sizeof(sv_ping_config)));
    if (cfg == nullptr) {
        sv_log(0, LOG_ERR, "no mem");
        std::free(q);
        return -1;
    }
    std::snprintf(cfg->name, sizeof cfg->name, "ping%d", n);
    copyField(cfg->link, sizeof cfg->link, q[WANLINK].value);
    copyField(cfg->primary, sizeof cfg->primary, q[PRIMARY].value);
    copyField(cfg->secondary, sizeof cfg->secondary, q[SECONDARY].value);
    cfg->interval = std::atoi(q[INTERVAL].value);
    if (cfg->interval < 3)
        cfg->interval = 3;
    // An empty retry, or one below 1, becomes -1, and sv_link_pass then spaces every check by
    // interval alone.
    cfg->retry = q[RETRY].value[0] == '\0' ? -1 : std::atoi(q[RETRY].value);
    if (cfg->retry < 1)
        cfg->retry = -1;
    // timeout is handed to the pings as milliseconds, so it is at least 500 ms.
    cfg->timeout = std::atoi(q[TIMEOUT].value);
    if (cfg->timeout < 500)
        cfg->timeout = 500;
    cfg->maxfailures = std::atoi(q[MAXFAIL].value);
    if (cfg->maxfailures < 1)
        cfg->maxfailures = 1;
    // maxdowntime is at least 3 minutes and is kept in seconds, so "10" becomes 600.
    int minutes = std::atoi(q[MAXDOWN].value);
    if (minutes < 3)
        minutes = 3;
    // Minutes kept as seconds; large values stay within 32 bits.
    cfg->maxdowntime = minutes > INT32_MAX / 60 ? INT32_MAX : minutes * 60;
    if (std::strcmp(q[ACTION].value, "restart") == 0)
        cfg->action = SV_ACTION_RESTART;
    else if (std::strcmp(q[ACTION].value, "reboot") == 0)
        cfg->action = SV_ACTION_REBOOT;
    else
        cfg->action = SV_ACTION_NONE;

    bool all = std::strcmp(cfg->link, "all") == 0;
    bool second = cfg->secondary[0] != '\0';
    sv_log(0, LOG_NOTICE, "%s: will check %s (%s%s%s, interval %ds)", cfg->name,
           all ? "all links" : cfg->link, cfg->primary, second ? " " : "", cfg->secondary,
           static_cast<int>(cfg->interval));
    if (cfg->action == SV_ACTION_RESTART)
        sv_log(0, LOG_NOTICE, "%s: services will be restarted after maxdowntime of %d minutes",
               cfg->name, static_cast<int>(cfg->maxdowntime / 60));
    else if (cfg->action == SV_ACTION_REBOOT)
        sv_log(0, LOG_NOTICE, "%s: system will be rebooted after maxdowntime of %d minutes",
               cfg->name, static_cast<int>(cfg->maxdowntime / 60));
    list_add_tail(&cfg->node, &st->configs);
    result = 1;
    std::free(q);
    return result;
}

int sv_ping_init(surveyor_state *st)
{
    st->configs.next = st->configs.prev = &st->configs;
    st->links.next = st->links.prev = &st->links;
    st->ping_on = 0;
    st->max_wan_links = systeminfo_getint(st->sysinfo, "MAX_WAN_LINKS");
    if (st->max_wan_links < 0) {
        sv_log(0, LOG_ERR, "unable to determine MAX_WAN_LINKS");
        return -1;
    }
    time_t now = st->now;
    // A link exists only for an index whose /etc/uplink-warden/wanlink<i> file is readable. Any
    // ping-state file left from an earlier run is dropped.
    for (int i = 0; i < st->max_wan_links; ++i) {
        char conf[64];
        std::snprintf(conf, sizeof conf, "/etc/uplink-warden/wanlink%d", i);
        if (::access(vg_path(conf), R_OK) != 0)
            continue;
        sv_link *link = static_cast<sv_link *>(zalloc(sizeof(sv_link)));
        if (link == nullptr) {
            sv_log(0, LOG_ERR, "no mem");
            sv_ping_release(st);
            return -1;
        }
        link->index = i;
        std::snprintf(link->name, sizeof link->name, "wanlink%d", i);
        std::snprintf(link->dir, sizeof link->dir, "/tmp/status/uplink-warden/%s", link->name);
        link->state = SV_LINK_UNSEEN;
        link->checks.next = link->checks.prev = &link->checks;
        list_add_tail(&link->node, &st->links);
        dropPingState(link);
    }

    configd_connection *conn = configd_open();
    if (conn == nullptr) {
        sv_log(0, LOG_ERR, "unable to connect to configd");
        sv_ping_release(st);
        return -1;
    }
    configd_query q[2];
    std::memset(q, 0, sizeof q);
    std::snprintf(q[0].key, sizeof q[0].key, "surveyor.ping.status");
    if (configd_get(conn, q) != 0) {
        sv_log(0, LOG_ERR, "unable to query configd");
        configd_close(conn);
        sv_ping_release(st);
        return -1;
    }
    int status = std::atoi(q[0].value);
    sv_log(0, LOG_NOTICE, "ping supervision is %s", status != 0 ? "enabled" : "disabled");
    // Any nonzero status is logged as enabled, but only 1 turns supervision on. configs therefore
    // stays empty, and no checks are made, unless ping_on is set.
    st->ping_on = status == 1;
    int read = 0;
    if (st->ping_on) {
        // Configs are read from index 0 upward and reading stops at the first one that adds
        // nothing. So when ping0 and ping2 are set but ping1 is empty, only ping0 is read.
        for (int n = 0; n < 5; ++n) {
            int r = sv_ping_read_config(st, conn, n);
            if (r < 0) {
                configd_close(conn);
                sv_ping_release(st);
                return -1;
            }
            if (r == 0)
                break;
            ++read;
        }
    }
    if (status != 0 && read == 0) {
        sv_log(0, LOG_ERR, "no pings have been configured");
        st->ping_on = 0;
    }
    SV_FOR_EACH(sv_ping_config, cfg, &st->configs)
    {
        SV_FOR_EACH(sv_link, link, &st->links)
        {
            // One check is made for each pair of a config and a link it names, or for every link
            // when the config says "all". lastsuccess starts at the time of setup, so downtime is
            // counted from then.
            if (std::strcmp(cfg->link, "all") != 0 && std::strcmp(cfg->link, link->name) != 0)
                continue;
            sv_check *check = static_cast<sv_check *>(zalloc(sizeof(sv_check)));
            if (check == nullptr) {
                sv_log(0, LOG_ERR, "no mem");
                configd_close(conn);
                sv_ping_release(st);
                return -1;
            }
            check->config = cfg;
            check->lastsuccess = now;
            list_add_tail(&check->node, &link->checks);
            sv_log(0, LOG_NOTICE, "will run %s on %s", cfg->name, link->name);
        }
    }
    configd_close(conn);
    return 0;
}

void sv_link_pass(surveyor_state *st, sv_link *link, time_t now)
{
    st->now = now;
    int previous = link->state;
    bool fileDown = false;
    if (::access(vg_path(link->dir), R_OK) == 0) {
        const char *ps = readfile(vg_path(pingStatePath(link).c_str()));
        // A missing or unknown ping-state counts as down here. fileDown, though, is true only when
        // the file really says "down".
        link->ping_state = begins(ps, "up") ? SV_PING_UP : SV_PING_DOWN;
        fileDown = begins(ps, "down");
        std::string dir = link->dir;
        if (std::strcmp(readfile(vg_path((dir + "/state").c_str())), "up") == 0) {
            link->state = SV_LINK_UP;
            copyField(link->interface, sizeof link->interface,
                      readfile(vg_path((dir + "/interface").c_str())));
            copyField(link->gateway, sizeof link->gateway,
                      readfile(vg_path((dir + "/gateway").c_str())));
            // passthru is true for any file that is not empty.
            link->passthru = readfile(vg_path((dir + "/passthru").c_str()))[0] != '\0';
        } else {
            link->state = SV_LINK_DOWN;
        }
    } else {
        link->state = SV_LINK_DOWN;
        link->ping_state = SV_PING_DOWN;
    }

    int ran = 0, atMax = 0;
    SV_FOR_EACH(sv_check, check, &link->checks)
    {
        const sv_ping_config *cfg = check->config;
        if (link->state == SV_LINK_DOWN) {
            sv_log(0, LOG_DEBUG, "%s: skipping ping check as %s is not up", cfg->name, link->name);
            // The failure counts of every check of a link that is not up start again.
            SV_FOR_EACH(sv_check, c, &link->checks)
            {
                c->failures = 0;
            }
            break;
        }
        // A link that was down in the last pass runs all its checks at once. A check whose
        // lastcheck is still 0 has never run and also runs at once.
        if (previous == SV_LINK_DOWN) {
            sv_log(0, LOG_DEBUG, "%s: %s came up, pinging now", cfg->name, link->name);
        } else if (check->lastcheck != 0) {
            long since = static_cast<long>(st->now - check->lastcheck);
            // With no failures, or with no retry set, a check waits for interval; after a failure
            // it waits for retry. So with interval 60 and retry 10, a check is run again 10 s
            // after a failure. Because a check that is not due breaks the loop, the checks after
            // it wait for a later pass as well.
            if (check->failures == 0 || cfg->retry < 0) {
                if (since < cfg->interval) {
                    sv_log(0, LOG_DEBUG, "%s: %lds is below ping interval of %ds", cfg->name, since,
                           static_cast<int>(cfg->interval));
                    break;
                }
            } else if (since < cfg->retry) {
                sv_log(0, LOG_DEBUG, "%s: %lds is below retry interval of %ds", cfg->name, since,
                       static_cast<int>(cfg->retry));
                break;
            }
        }
        ++ran;
        if (runCheck(st, link, check))
            ++atMax;
    }

    // A link that is down loses its file and goes to none. If every check that ran is at its
    // maximum and the file does not already say "down", "down" is written. If any check that ran
    // is below its maximum and the state is down, which includes a missing file, "up" is written.
    std::string path = pingStatePath(link);
    if (link->state == SV_LINK_DOWN) {
        dropfile(vg_path(path.c_str()));
        link->ping_state = SV_PING_NONE;
    } else if (ran > 0) {
        if (atMax == ran && !fileDown) {
            // Every check of the pass is at its maximum: "down", whatever the file said
            // before (also when it was missing).
            link->ping_state = SV_PING_DOWN;
            writefile(vg_path(path.c_str()), "down");
            sv_log(0, LOG_NOTICE, "%s: %s is considered down", link->name, link->interface);
        } else if (atMax < ran && link->ping_state == SV_PING_DOWN) {
            link->ping_state = SV_PING_UP;
            writefile(vg_path(path.c_str()), "up");
            sv_log(0, LOG_NOTICE, "%s: %s is considered up", link->name, link->interface);
        }
    }
}

namespace {

// The shortest time since the last success among the "all" checks; -1 when there is none.
long shortestAllDowntime(surveyor_state *st)
{
    // An "all" config has one check on each link. A success on any link therefore keeps this
    // minimum small.
    long shortest = -1;
    SV_FOR_EACH(sv_link, link, &st->links)
    {
        SV_FOR_EACH(sv_check, check, &link->checks)
        {
            if (std::strcmp(check->config->link, "all") != 0)
                continue;
            long d = static_cast<long>(st->now - check->lastsuccess);
            if (shortest < 0 || d < shortest)
                shortest = d;
        }
    }
    return shortest;
}

} // namespace

void sv_downtime_pass(surveyor_state *st)
{
    st->now = sv_clock->now();
    // allDown is true when no link is up; a link never yet seen also counts as not up.
    bool allDown = true;
    SV_FOR_EACH(sv_link, link, &st->links)
    {
        if (link->state == SV_LINK_UP)
            allDown = false;
    }
    long shortest = shortestAllDowntime(st);
    // Downtimes are logged only at whole multiples of 10 s, such as 10, 20 and 30.
    if (allDown && shortest >= 10 && shortest % 10 == 0)
        sv_log(0, LOG_INFO, "all links are down for %lds", shortest);

    SV_FOR_EACH(sv_link, link, &st->links)
    {
        if (link->state == SV_LINK_UP)
            continue;
        SV_FOR_EACH(sv_check, check, &link->checks)
        {
            const sv_ping_config *cfg = check->config;
            if (cfg->action == SV_ACTION_NONE)
                continue;
            long downtime;
            if (std::strcmp(cfg->link, "all") == 0) {
                if (!allDown)
                    continue;
                downtime = shortest;
            } else {
                downtime = static_cast<long>(st->now - check->lastsuccess);
                if (downtime >= 10 && downtime % 10 == 0)
                    sv_log(0, LOG_INFO, "%s: %s is down for %lds", cfg->name, link->name, downtime);
            }
            // The action runs once the downtime reaches maxdowntime: with lastsuccess 1000 and
            // maxdowntime 180, it runs at now 1180. A shortest of -1, meaning no "all" check,
            // never acts.
            if (downtime < 0 || downtime < cfg->maxdowntime)
                continue;
            sv_log(0, LOG_ERR, "%s: performing action due to max. downtime of %d minutes reached",
                   cfg->name, static_cast<int>(cfg->maxdowntime / 60));
            emergency(st, check);
            // The action starts the downtime of this check again: an "all" check acted
            // for every link at once.
            shortest = shortestAllDowntime(st);
        }
    }
}

void sv_ping_pass(surveyor_state *st, time_t now)
{
    st->now = now;
    SV_FOR_EACH(sv_link, link, &st->links)
    {
        sv_link_pass(st, link, st->now);
    }
    sv_downtime_pass(st);
}

void sv_ping_release(surveyor_state *st)
{
    // A null next means the state was only zeroed and the lists were never set up, so there is
    // nothing to free.
    if (st->links.next == nullptr)
        return;
    freeLinks(st);
    SV_FOR_EACH(sv_ping_config, cfg, &st->configs)
    {
        list_del(&cfg->node);
        std::free(cfg);
    }
}
