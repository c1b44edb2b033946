// The link state machine: transitions, turn-up attempts, suspension, supervision and the
// notify words.
#include "uplink.h"
#include "vgevents.h"

#include <cstring>
#include <syslog.h>

namespace {

// The suspension length after a fall: 5 s when there is only one link, else 45 s; link_set_state
// uses it after an up link goes down or a dial ends in DOWN.
uint32_t fallDownSeconds()
{
    return uw.link_count == 1 ? 5 : 45;
}

// An unset address (family 0) never counts as equal, so a gateway of family 0 is never cleared
// below; otherwise equality is addr_differs returning 0.
bool sameAddress(const struct sockaddr *a, const struct sockaddr *b)
{
    return a->sa_family != 0 && addr_differs(a, b) == 0;
}

// Called by link_set_state before l->state changes, so "state" gets the new state while the dial
// counters have already been bumped for this transition.
void publish(wan_link *l, int state)
{
    const char *n = l->name;
    link_status_write(n, "state", link_state_name(state));
    link_status_write_addr(n, "address", &l->address);
    link_status_write_addr(n, "netmask", &l->netmask);
    // The gateway is cleared in the link itself, not only in its file, so it stays unset for later
    // publishes and readers.
    if (sameAddress(&l->gateway, &l->address))
        std::memset(&l->gateway, 0, sizeof l->gateway);
    link_status_write_addr(n, "gateway", &l->gateway);
    link_status_write_addr(n, "dns0", reinterpret_cast<struct sockaddr *>(&l->dns0));
    link_status_write_addr(n, "dns1", reinterpret_cast<struct sockaddr *>(&l->dns1));
    const time_t now = uw_clock.wallclock();
    link_status_write(n, "since", timeformat(&now));
    link_status_write(n, "dial-attempts", strformat("%d", l->dial_attempts));
    link_status_write(n, "dial-failures", strformat("%d", l->dial_failures));
    link_status_write(n, "dial-success", strformat("%d", l->dial_successes));
}

// Reads the address or the netmask through uw_ifops; true only when the call returns 0 and the
// result has a nonzero family.
bool hasAddress(const char *iface, bool netmask)
{
    struct sockaddr a;
    std::memset(&a, 0, sizeof a);
    int rc = netmask ? uw_ifops.get_netmask(iface, &a) : uw_ifops.get_address(iface, &a);
    return rc == 0 && a.sa_family != 0;
}

} // namespace

int link_set_state(wan_link *l, int state)
{
    // While terminating, no transition is recorded: l->state stays as it is, and only an up link
    // being taken down emits the WAN-down event and, in passthrough mode, runs passthru-changed
    // with "down".
    if (uw.stop) {
        uw_log(0, LOG_DEBUG, "%s: skipping check because we get terminated", l->name);
        if (state == LINK_STATE_DOWN && l->state == LINK_STATE_UP) {
            vgevent(VGEVENT_WAN_DOWN, l->index, l->interface);
            if (l->mode & LINK_MODE_PASSTHRU) {
                const char *argv[] = {"passthru-changed", l->name, "down", nullptr};
                run_program(vg_path("/usr/local/sbin/passthru-changed"),
                            const_cast<char *const *>(argv), 0);
            }
        }
        return 0;
    }
    // ERROR is never stored as a state: the link is auto-suspended for 45 s, which takes it down
    // through link_down, and -1 is returned.
    if (state == LINK_STATE_ERROR) {
        uw_log(0, LOG_ERR, "%s: suspending link due to an error", l->name);
        link_suspend(l, LINK_SUSPEND_AUTO, 45);
        return -1;
    }
    // Entering UP needs both the interface configuration and the ping check; a failure turns the
    // request into DOWN, so a DIALING link counts a dial failure below.
    if (state == LINK_STATE_UP && l->state != LINK_STATE_UP) {
        if (uw_ifops.configure(l->interface, &l->address, &l->netmask) != 0) {
            uw_log(0, LOG_ERR, "%s: unable to configure interface %s", l->name, l->interface);
            state = LINK_STATE_DOWN;
        } else if (uw_hooks.ping_check(l) != 0) {
            uw_log(0, LOG_INFO, "%s: link is down", l->name);
            state = LINK_STATE_DOWN;
        }
    }
    // An unchanged state returns here: no counters, status files, routes or log.
    if (state == l->state)
        return 0;

    // Example: DOWN to DIALING to DOWN gives one attempt and one failure; any change into UP, DOWN
    // to UP included, counts a success.
    const int old = l->state;
    if (old == LINK_STATE_DOWN && state == LINK_STATE_DIALING)
        l->dial_attempts++;
    else if (old == LINK_STATE_DIALING && state != LINK_STATE_UP)
        l->dial_failures++;
    else if (state == LINK_STATE_UP)
        l->dial_successes++;

    publish(l, state);
    uw_log(0, LOG_INFO, "%s: checking %s link (currently %s%s, becomes %s)", l->name,
           link_mode_name(l), link_state_name(old), uw.hotlink == l ? " and hotlink" : "",
           link_state_name(state));
    l->state = state;
    l->state_since = uw_uptime();

    // link_best is asked after l->state is set, so it already sees this link's new state.
    wan_link *best = link_best();
    if (state == LINK_STATE_UP && old != LINK_STATE_UP) {
        if (best == l)
            hotlink_set(l);
        else
            uw_hooks.link_route(l, 1, 0);
    }
    // This inner link_suspend calls link_down, whose link_set_state(DOWN) returns at the equality
    // check because the state is already DOWN.
    if (state == LINK_STATE_DOWN && old == LINK_STATE_UP) {
        if (uw.hotlink == l)
            hotlink_set(best);
        else
            uw_hooks.link_route(l, 0, 0);
        link_suspend(l, LINK_SUSPEND_AUTO, fallDownSeconds());
    }
    if (state == LINK_STATE_DOWN && old == LINK_STATE_DIALING)
        link_suspend(l, LINK_SUSPEND_AUTO, fallDownSeconds());
    return 0;
}

// Each call makes at most one attempt; a manual-only suspension always blocks, while an auto
// suspension is lifted here once its time has passed.
void link_turn_up(wan_link *l)
{
    const uint32_t now = uw_uptime();
    if (l->suspension & LINK_SUSPEND_AUTO) {
        // Unsigned difference of uptimes. Example: suspended at 100 for 45 s, a call at 130
        // reports 15 s left; from 145 on the auto bit is cleared.
        uint32_t passed = now - l->suspended_since;
        if (passed < l->suspension_duration) {
            uw_log(0, LOG_INFO, "%s: still waiting %ds for getting unsuspended", l->name,
                   static_cast<int>(l->suspension_duration - passed));
            return;
        }
        link_unsuspend(l, LINK_SUSPEND_AUTO, 45);
    } else if (l->suspension == LINK_SUSPEND_MANUAL) {
        uw_log(0, LOG_INFO, "%s: link is manually suspended", l->name);
        return;
    }
    if (l->state != LINK_STATE_DOWN)
        return;
    // Attempts are at least 5 s apart; reaching uw.max_attempts auto-suspends the link, and since
    // link_suspend zeroes attempts on a first suspension, the count starts again afterwards.
    if (l->attempts != 0) {
        if (now - l->last_attempt < 5)
            return;
        if (l->attempts >= uw.max_attempts) {
            uw_log(0, LOG_NOTICE, "%s: suspending link after %d attempts", l->name, l->attempts);
            link_suspend(l, LINK_SUSPEND_AUTO, 45);
            return;
        }
    }
    // Catches a manual bit left after the auto one was cleared above, so that link stays down
    // until "activate".
    if (l->suspension != 0) {
        uw_log(0, LOG_INFO, "%s: %s link is %s", l->name, link_mode_name(l),
               link_suspension_text(l->suspension));
        return;
    }
    // Counted before ops->up, so the first attempt logs "attempt 1"; the driver's answer goes
    // straight into link_set_state.
    l->attempts++;
    l->last_attempt = now;
    uw_log(0, LOG_INFO, "%s: turning up %s link (attempt %d of %d)", l->name, link_mode_name(l),
           l->attempts, uw.max_attempts);
    l->backoff = 0;
    link_set_state(l, l->ops->up(l));
}

// Only the first suspension takes the link down; later bits are only added. The duration is
// replaced either way, but the start time is kept.
void link_suspend(wan_link *l, uint32_t bits, uint32_t seconds)
{
    if (l->suspension == 0) {
        l->attempts = 0;
        l->suspension |= bits;
        l->suspended_since = uw_uptime();
        link_down(l);
        link_status_write(l->name, "state", "down");
        uw_log(0, LOG_INFO, "%s: %s link is suspended for %ds", l->name, link_mode_name(l),
               static_cast<int>(seconds));
    } else {
        l->suspension |= bits;
    }
    l->suspension_duration = seconds;
}

// The clock and duration restart and attempts reset even when other bits remain set.
void link_unsuspend(wan_link *l, uint32_t bits, uint32_t seconds)
{
    l->suspension &= ~bits;
    l->suspended_since = uw_uptime();
    l->suspension_duration = seconds;
    l->attempts = 0;
    if (l->suspension == 0) {
        // A suspended link is down; an "activate" may also reach a link that is up (modemd
        // sends one after every setup of its card), whose status must keep saying so.
        link_status_write(l->name, "state", link_state_name(l->state));
        uw_log(0, LOG_NOTICE, "%s: %s link is unsuspended now", l->name, link_mode_name(l));
    }
}

// link_set_state runs first so the route, hotlink and counter handling sees the old state; the
// final assignment forces DOWN even when link_set_state skipped the change during termination.
void link_down(wan_link *l)
{
    if (l->state != LINK_STATE_DOWN)
        uw_log(0, LOG_INFO, "%s: %s link is going down", l->name, link_mode_name(l));
    link_set_state(l, LINK_STATE_DOWN);
    l->attempts = 0;
    l->last_attempt = 0;
    l->ops->down(l);
    uw_ifops.deconfigure(l->interface);
    l->state = LINK_STATE_DOWN;
}

void link_supervise(wan_link *l)
{
    uw_log(0, LOG_INFO, "%s: supervising %s link (state %s, triggered %d, %s%s)", l->name,
           link_mode_name(l), link_state_name(l->state), l->attempts,
           link_suspension_text(l->suspension),
           l->backoff > 0 ? strformat(", sleeping %d", l->backoff) : "");
    // The driver's view of the link; the checks below apply only when both the recorded and the
    // seen state are UP.
    int seen = l->ops->supervise(l);
    if (l->state == LINK_STATE_UP && seen == LINK_STATE_UP) {
        bool passed = false;
        // Up to two tries one second apart; a passthrough link needs only the interface state,
        // other links also an address and a netmask.
        for (int attempt = 0; attempt < 2 && !passed; ++attempt) {
            if (attempt > 0)
                uw_clock.sleep(1);
            if (uw_ifops.state(l->interface) != 2) {
                uw_log(0, LOG_INFO, "%s: interface %s is not up", l->name, l->interface);
                continue;
            }
            if (!(l->mode & LINK_MODE_PASSTHRU)) {
                if (!hasAddress(l->interface, false)) {
                    uw_log(0, LOG_INFO, "%s: no address for interface %s", l->name, l->interface);
                    continue;
                }
                if (!hasAddress(l->interface, true)) {
                    uw_log(0, LOG_INFO, "%s: no netmask for interface %s", l->name, l->interface);
                    continue;
                }
            }
            passed = true;
        }
        bool pingFailed = false;
        // Any text beginning with "down" in the link's ping-state status file fails the link, even
        // when the interface checks passed.
        const char *ping = link_status_read(l->name, "ping-state");
        if (std::strncmp(ping, "down", 4) == 0) {
            uw_log(0, LOG_INFO, "%s: ping check failed", l->name);
            pingFailed = true;
        }
        if (!passed || pingFailed) {
            uw_log(0, LOG_ERR, "%s: interface %s went down", l->name, l->interface);
            link_set_state(l, LINK_STATE_DOWN);
            return;
        }
    }
    if (seen == LINK_STATE_DIALING) {
        // Measured from the last attempt. Example: dial_timeout 60 and last_attempt 1000 give up
        // at uptime 1061; the resulting DOWN counts a dial failure and suspends the link.
        uint32_t elapsed = uw_uptime() - l->last_attempt;
        if (elapsed > l->dial_timeout) {
            uw_log(0, LOG_ERR, "%s: link is dialing too long (%ds)", l->name,
                   static_cast<int>(elapsed));
            link_set_state(l, LINK_STATE_DOWN);
            return;
        }
    }
    // Any other seen state goes through link_set_state, where an unchanged state does nothing.
    link_set_state(l, seen);
}

// "reset-stats" and "deactivate" match as prefixes, "activate" only exactly; every other word goes
// to the driver's notify and its answer becomes the new state. Always 0.
int link_request(wan_link *l, const char *word)
{
    if (std::strncmp(word, "reset-stats", 11) == 0) {
        uw_hooks.stats_reset(l);
    } else if (std::strncmp(word, "deactivate", 10) == 0) {
        uw_log(0, LOG_NOTICE, "%s: suspending link (state %s) on request", l->name,
               link_state_name(l->state));
        // link_turn_up never times out a manual suspension, so the 3600 s do not end it; only
        // "activate" does.
        link_suspend(l, LINK_SUSPEND_MANUAL, 3600);
    } else if (std::strcmp(word, "activate") == 0) {
        uw_log(0, LOG_NOTICE, "%s: unsuspending link on request", l->name);
        link_unsuspend(l, LINK_SUSPEND_MANUAL, 45);
    } else {
        link_set_state(l, l->ops->notify(l, word));
    }
    return 0;
}
