// Start-up, the main loop and shutdown of uplink-warden.
#include "loglevel.h"
#include "uplink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

void onTerminate(int sig)
{
    // The handlers only store flags, and reportSignals does the logging later, outside signal
    // context.
    uw.stop = 1;
    uw.stop_signal = sig;
}

void onPipe(int)
{
    uw.pipe_signal = 1;
}

// Logs what the signal handlers only marked.
void reportSignals()
{
    // Each flag is cleared once it is read, so a signal that arrives again before the next report
    // is logged only once.
    if (uw.stop_signal != 0) {
        int sig = uw.stop_signal;
        uw.stop_signal = 0;
        uw_log(0, LOG_NOTICE, "got signal %d, going down", sig);
    }
    if (uw.pipe_signal) {
        uw.pipe_signal = 0;
        uw_log(0, LOG_INFO, "received signal %d", SIGPIPE);
    }
}

} // namespace

int uplink_init()
{
    // Initialization stops at the first failing step, and the steps already done are not undone
    // here.
    if (create_directory(vg_path(UPLINK_NVSTATUS_DIR)) != 0 ||
        create_directory(vg_path(UPLINK_STATUS_DIR)) != 0)
        return -1;
    hotlink_link(nullptr);
    if (uw_hooks.cards_discover() != 0)
        return -1;
    if (notify_create() != 0)
        return -1;
    if (uw_hooks.routing_init() != 0)
        return -1;
    const std::string common = vg_path(UPLINK_CONFIG_DIR "/common");
    // The common settings file must be readable before parsing, so a missing file is logged by its
    // path.
    if (::access(common.c_str(), R_OK) != 0) {
        uw_log(0, LOG_ERR, "%s not found", common.c_str());
        return -1;
    }
    settings_table *s = settings_read(common.c_str());
    if (s == nullptr)
        return -1;
    // The table is freed on every path once settings_read has succeeded, and links_setup runs
    // while it is still held.
    if (common_configure(s) != 0) {
        settings_free(s);
        return -1;
    }
    links_setup();
    settings_free(s);
    return 0;
}

void uplink_install_signals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a signal ends the loop's waits early.
    sa.sa_handler = onTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // SIGALRM ends the daemon the same way as SIGTERM and SIGINT.
    sigaction(SIGALRM, &sa, nullptr);
    sa.sa_handler = onPipe;
    sigaction(SIGPIPE, &sa, nullptr);
}

void uplink_adjust_timestamps()
{
    const time_t now = uw_clock.wallclock();
    for_each_link(l) {
        uw_log(0, LOG_INFO, "%s: adjusting timestamps", l->name);
        // Each link's "since" status gets the current wall time after the clock jumped.
        link_status_write(l->name, "since", timeformat(&now));
    }
}

void uplink_loop_pass(time_t *wall)
{
    notify_poll(1);
    reportSignals();
    time_t now = uw_clock.uptime();
    // A job runs once more than 5 seconds of uptime have passed. With the last run at 100, uptime
    // 105 skips and 106 runs. After a reset the stamps are 0, so the first run comes once uptime
    // exceeds 5.
    if (now - uw.last_link_job > 5) {
        links_tick();
        uw.last_link_job = now;
    }
    now = uw_clock.uptime();
    if (now - uw.last_stats_job > 5) {
        uw_hooks.stats_job();
        uw.last_stats_job = now;
    }
    reportSignals();
    loglevel_poll();
    // The pause is skipped once a stop was requested, so shutdown is not delayed by a second.
    if (!uw.stop)
        uw_clock.sleep(1);
    reportSignals();
    time_t current = uw_clock.wallclock();
    time_t diff = current - *wall;
    // A wall-clock jump of more than 600 seconds either way between passes triggers the rewrite. A
    // jump from 1000 to 1700 gives a diff of 700 and qualifies.
    if (diff < -600 || diff > 600) {
        uw_log(0, LOG_NOTICE, "time disparity of %ds detected", static_cast<int>(diff));
        uplink_adjust_timestamps();
    }
    *wall = current;
}

void uplink_shutdown()
{
    notify_close();
    // Links are removed first, then the SIMs, cards and pings are released.
    links_remove_all();
    uw_hooks.sims_release();
    uw_hooks.cards_release();
    uw_hooks.pings_release();
    uw_log(0, LOG_NOTICE, "exiting");
}

int uplink_main(int argc, char **argv)
{
    loglevel_init();
    // Resets the state that the static initializer already set, while the seams keep whatever they
    // hold.
    uplink_reset_globals();
    int opt;
    while ((opt = ::getopt(argc, argv, "dh")) != -1) {
        switch (opt) {
        case 'd':
            // Each -d raises the debug level by one, and unknown options are ignored.
            uw.debug++;
            break;
        case 'h':
            std::fprintf(stderr, "Usage: %s [options]\n", "uplink-warden");
            return 1;
        default:
            break;
        }
    }
    uw_log(0, LOG_NOTICE, "starting up");
    if (uplink_init() != 0)
        uw_log(1, LOG_CRIT, "unable to initialize");
    uplink_install_signals();
    uw_log(0, LOG_INFO, "ready to rumble");
    time_t wall = uw_clock.wallclock();
    while (!uw.stop)
        uplink_loop_pass(&wall);
    // Logs the signal that ended the loop before shutting down.
    reportSignals();
    uplink_shutdown();
    return 0;
}
