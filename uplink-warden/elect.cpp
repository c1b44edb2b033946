// The link job: election of the link to bring up, the hotlink, switchback and back-off.
#include "uplink.h"

#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

bool permanent(const wan_link *l)
{
    return (l->mode & LINK_MODE_PERMANENT) != 0;
}

bool addressSet(const struct sockaddr *a)
{
    return a->sa_family != 0;
}

wan_link *bestCandidate()
{
    wan_link *best = nullptr;
    for_each_link(l) {
        if (l->backoff == 0 && (best == nullptr || l->prio < best->prio))
            best = l;
    }
    return best;
}

wan_link *nextCandidate()
{
    wan_link *next = nullptr;
    for_each_link(l) {
        if (l->backoff == 0 && l->suspension == 0 && (next == nullptr || l->prio < next->prio))
            next = l;
    }
    if (next != nullptr)
        return next;
    for_each_link(l) {
        if (l->backoff == 0 && (next == nullptr || l->suspended_since < next->suspended_since))
            next = l;
    }
    return next;
}

wan_link *betterLink(const wan_link *asking)
{
    wan_link *better = nullptr;
    for_each_link(l) {
        if (l == asking)
            continue;
        if (better == nullptr || l->prio < better->prio)
            better = l;
    }
    return better != nullptr && better->prio < asking->prio ? better : nullptr;
}

// Other WWAN links that share the card or the SIM of a WWAN link.
int sharing(const wan_link *link)
{
    int card, sim;
    if (link->type != LINK_TYPE_WWAN || uw_hooks.link_card(link, &card, &sim) != 0)
        return 0;
    int n = 0;
    for_each_link(l) {
        int c, s;
        if (l == link || l->type != LINK_TYPE_WWAN || uw_hooks.link_card(l, &c, &s) != 0)
            continue;
        if (c == card || s == sim)
            ++n;
    }
    return n;
}

} // namespace

wan_link *link_best()
{
    wan_link *best = nullptr;
    for_each_link(l) {
        if (l->backoff == 0 && l->state == LINK_STATE_UP && addressSet(&l->address) &&
            addressSet(&l->netmask) && (best == nullptr || l->prio < best->prio))
            best = l;
    }
    return best;
}

void hotlink_set(wan_link *link)
{
    // Any previous hotlink other than the new one loses its route first. A switchover link is
    // suspended for 45 s. A permanent one is only held back: for example, two other WWAN links on
    // its card or SIM give 30 + 15 * 2 = 60, which links_elect counts down by 5 each run, so about
    // 12 elections pass.
    wan_link *old = uw.hotlink;
    if (old != nullptr && old != link) {
        uw_hooks.link_route(old, 0, 1);
        if (!permanent(old)) {
            uw_log(0, LOG_INFO, "suspending old switchover hotlink %s", old->name);
            link_suspend(old, LINK_SUSPEND_AUTO, 45);
        } else {
            uw_log(0, LOG_INFO, "putting old permanent hotlink %s to sleep", old->name);
            old->backoff = 30 + 15 * sharing(old);
        }
    }
    // The old hotlink is cleared even when the same link is passed again, so a nullptr argument
    // leaves no hotlink at all.
    hotlink_link(nullptr);
    uw.hotlink = nullptr;
    if (link != nullptr) {
        uw_log(0, LOG_NOTICE, "%s: elected %s as new hotlink", link->name, link->interface);
        hotlink_link(link->name);
        uw.hotlink = link;
        uw_hooks.dns_apply(link);
        uw_hooks.link_route(link, 1, 1);
    }
}

void links_elect()
{
    // While re-configuration runs, no election is held, and back-off does not count down either.
    if (::access(vg_path("/tmp/progress/config"), R_OK) == 0) {
        uw_log(0, LOG_INFO, "re-configuration is in progress");
        return;
    }
    for_each_link(l) {
        // Back-off drops by 5 per election and stops at 0, for example 12, then 7, then 2, then 0.
        // Permanent links are triggered again as soon as it reaches 0.
        l->backoff = l->backoff > 5 ? l->backoff - 5 : 0;
        if (permanent(l) && l->backoff == 0) {
            uw_log(0, LOG_DEBUG, "triggering permanent link %s", l->name);
            link_turn_up(l);
        }
    }
    // Lower prio numbers win. Suspended links can still be best here; they are only skipped when
    // one is turned up.
    wan_link *best = bestCandidate();
    if (best == nullptr) {
        uw_log(0, LOG_DEBUG, "no best link found");
        return;
    }
    // With no hotlink, nextCandidate picks the link to try. Only an automatic suspension is lifted
    // before turning it up.
    if (uw.hotlink == nullptr) {
        uw_log(0, LOG_DEBUG, "no hotlink at present");
        wan_link *next = nextCandidate();
        if (next == nullptr)
            next = best;
        if (next->suspension == LINK_SUSPEND_AUTO)
            link_unsuspend(next, LINK_SUSPEND_AUTO, 45);
        uw_log(0, LOG_DEBUG, "triggering next %s link %s", link_mode_name(next), next->name);
        link_turn_up(next);
    } else if (uw.hotlink == best) {
        uw_log(0, LOG_DEBUG, "current hotlink %s is best", best->name);
    } else if (best->suspension == 0) {
        uw_log(0, LOG_INFO, "trying to bring up best %s link %s", link_mode_name(best), best->name);
        link_turn_up(best);
    }
}

void link_switchback(wan_link *link)
{
    if (link->state != LINK_STATE_UP || link->switchback <= 0)
        return;
    // For example, with state_since 1000, uptime 1700 and switchback 600, upFor is 700 and exceeds
    // 600, so the link switches back. Exactly 600 would not.
    uint32_t upFor = uw_uptime() - link->state_since;
    if (upFor <= static_cast<uint32_t>(link->switchback))
        return;
    wan_link *better = betterLink(link);
    if (better == nullptr) {
        uw_log(0, LOG_INFO, "no better link found, skipping switchback");
        return;
    }
    uw_log(0, LOG_NOTICE, "%s: switching back link after being up for %ds", link->name,
           static_cast<int>(upFor));
    // The link suspends itself and lifts the other automatic suspensions, so the next election can
    // turn up a better link.
    link_suspend(link, LINK_SUSPEND_AUTO, 45);
    for_each_link(l) {
        // Only an automatic suspension is lifted: unsuspending a link that has none would
        // publish "down" for a link that may be up.
        if (l != link && (l->suspension & LINK_SUSPEND_AUTO))
            link_unsuspend(l, LINK_SUSPEND_AUTO, 45);
    }
}

void links_tick()
{
    // The election runs before supervision. Switchback is tried only for switchover links.
    links_elect();
    for_each_link(l) {
        link_supervise(l);
        if (!permanent(l))
            link_switchback(l);
    }
}
