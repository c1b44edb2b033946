// surveyor's start-up, loop and shutdown, the watchdog keep-alive, the digital I/O events,
// the IPsec and GNSS supervision and the time stamp.
#include "surveyor.h"
#include "loglevel.h"
#include "vgevents.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// Each flag holds the number of the last signal of its kind, with 0 meaning none. Only the
// handlers below write them; sv_poll_signals and sv_loop read them from the main flow. They are
// volatile sig_atomic_t so that a store made inside a handler is seen there.
volatile std::sig_atomic_t sv_stop_signal = 0;
volatile std::sig_atomic_t sv_alarm_signal = 0;
volatile std::sig_atomic_t sv_pipe_signal = 0;

namespace {

time_t realNow()
{
    return jiffy();
}

// An interrupted nanosleep is not resumed, so a signal cuts short the one-second wait of sv_loop
// and the flags are looked at sooner.
void realSleep(unsigned seconds)
{
    struct timespec t = {static_cast<time_t>(seconds), 0};
    ::nanosleep(&t, nullptr);
}

// This is true when text starts with prefix, so begins("1\n", "1") is true. An empty prefix
// matches any text, and text must not be null.
bool begins(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Runs an init script with fixed words and waits for it.
void runInitScript(const char *board_path, const char *word)
{
    // The part after the last '/' becomes argv[0], so "/etc/init.d/ipsec" gives "ipsec". Both
    // words are copied into strings because argv needs writable char pointers.
    const char *base = std::strrchr(board_path, '/');
    std::string name = base != nullptr ? base + 1 : board_path;
    std::string w = word;
    char *argv[] = {&name[0], &w[0], nullptr};
    run_program(vg_path(board_path), argv, 0);
}

void onStop(int sig)
{
    sv_stop_signal = sig;
}
void onAlarm(int sig)
{
    sv_alarm_signal = sig;
}
void onPipe(int sig)
{
    sv_pipe_signal = sig;
}

} // namespace

// Every time read and every sleep in these passes go through sv_clock. It points at the real pair
// unless another sv_clock_ops is put in its place.
const sv_clock_ops sv_clock_real = {realNow, realSleep};
const sv_clock_ops *sv_clock = &sv_clock_real;

// The message is formatted into 1024 bytes, and longer text is cut by vsnprintf. It is then handed
// to syslog as one "%s" argument, so a '%' in it is not read again. A nonzero fatal exits with
// status 1 after the message is logged.
void sv_log(int fatal, int priority, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ::syslog(priority, "%s", buf);
    if (fatal)
        std::exit(1);
}

// The whole state is zeroed, and then both list heads point at themselves, which makes them empty
// circular lists. If a head were left all zero its next would be null, and sv_ping_release takes a
// null next to mean the lists were never set up.
void sv_state_clear(surveyor_state *st)
{
    std::memset(st, 0, sizeof *st);
    st->configs.next = st->configs.prev = &st->configs;
    st->links.next = st->links.prev = &st->links;
}

// After system_reboot the process waits 15 s and then exits 1, so this call never returns to its
// caller.
void sv_reboot(void)
{
    system_reboot(5, -1);
    sv_clock->sleep(15);
    std::exit(1);
}

// Because SIGPIPE gets a handler, a write to a closed pipe or fifo fails with EPIPE instead of
// ending the process.
void sv_install_signals(void)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: sleeps and waits end so the flags are seen at once
    sa.sa_handler = onStop;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = onAlarm;
    ::sigaction(SIGALRM, &sa, nullptr);
    sa.sa_handler = onPipe;
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// An alarm flag ends the process with status 1, and this is what bounds the wait in emergency's
// alarm(180). A pipe flag is logged once and then cleared. The stop flag is left for sv_loop to
// read.
void sv_poll_signals(void)
{
    if (sv_alarm_signal != 0) {
        sv_log(0, LOG_ERR, "got signal %d, aborting", static_cast<int>(sv_alarm_signal));
        std::exit(1);
    }
    if (sv_pipe_signal != 0) {
        sv_log(0, LOG_INFO, "received signal %d", static_cast<int>(sv_pipe_signal));
        sv_pipe_signal = 0;
    }
    loglevel_poll();
}

// This writes "ping,<pid>\n" into the watchdog fifo. A success resets the failure count. The third
// failure in a row reboots: with sv_pass calling this every 30 passes, failures at passes 0, 30
// and 60 reboot at pass 60.
void sv_keepalive(surveyor_state *st)
{
    const char *board = "/tmp/status/watchdog/config";
    const char *path = vg_path(board);
    bool ok = false;
    struct stat sb;
    if (::stat(path, &sb) != 0) {
        sv_log(0, LOG_ERR, "%s is not present", board);
    } else if (!S_ISFIFO(sb.st_mode)) {
        sv_log(0, LOG_ERR, "%s is not a fifo", board);
    } else {
        // Without a reader the open fails at once (no wait without bound).
        int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            sv_log(0, LOG_ERR, "unable to open %s", board);
        } else {
            char rec[32];
            int len = std::snprintf(rec, sizeof rec, "ping,%d\n", static_cast<int>(::getpid()));
            ssize_t w;
            // The write is repeated on EINTR because the handlers are installed without
            // SA_RESTART.
            do
                w = ::write(fd, rec, static_cast<size_t>(len));
            while (w < 0 && errno == EINTR);
            ::close(fd);
            // A short write counts as a failure, the same as an error.
            if (w != len)
                sv_log(0, LOG_ERR, "unable to write to %s", board);
            else
                ok = true;
        }
    }
    if (ok) {
        sv_log(0, LOG_INFO, "pinged watchdog");
        st->wd_failures = 0;
        return;
    }
    if (++st->wd_failures >= 3) {
        sv_log(0, LOG_ERR, "unable to ping watchdog for %d times, rebooting", st->wd_failures);
        sv_reboot();
    }
}

// The first call, marked by dio_time 0, only stores a baseline word and time. After that the word
// is read only when more than 2 s have passed: with dio_time 100 the next read is at 103. Each of
// the four top bits that changed raises its on or off event. A failed read keeps the old word and
// time, so it is tried again on the next pass.
void sv_dio_pass(surveyor_state *st, time_t now)
{
    uint32_t word = 0;
    if (st->dio_time == 0) {
        if (dio_status(&word) == 0) {
            st->dio_word = word;
            st->dio_time = now;
        }
        return;
    }
    if (now - st->dio_time <= 2)
        return;
    if (dio_status(&word) != 0) {
        sv_log(0, LOG_ERR, "cannot obtain dio state");
        return;
    }
    static const struct {
        uint32_t bit;
        uint32_t on, off;
    } kBits[] = {
        {0x80000000u, VGEVENT_DIO_IN1_ON, VGEVENT_DIO_IN1_OFF},
        {0x40000000u, VGEVENT_DIO_IN2_ON, VGEVENT_DIO_IN2_OFF},
        {0x20000000u, VGEVENT_DIO_OUT1_ON, VGEVENT_DIO_OUT1_OFF},
        {0x10000000u, VGEVENT_DIO_OUT2_ON, VGEVENT_DIO_OUT2_OFF},
    };
    for (const auto &b : kBits) {
        if ((word & b.bit) != (st->dio_word & b.bit))
            vgevent((word & b.bit) ? b.on : b.off, 0, nullptr);
    }
    st->dio_word = word;
    st->dio_time = now;
}

int sv_ipsec_init(surveyor_state *st)
{
    st->max_ipsec = systeminfo_getint(st->sysinfo, "MAX_IPSEC_IFC");
    if (st->max_ipsec < 0) {
        sv_log(0, LOG_ERR, "unable to determine MAX_IPSEC_IFC");
        return -1;
    }
    // At least one element is allocated, so a count of zero still gives a non-null pointer and is
    // not taken for "no mem".
    st->tunnels = static_cast<sv_tunnel *>(std::calloc(st->max_ipsec > 0 ? st->max_ipsec : 1,
                                                       sizeof(sv_tunnel)));
    if (st->tunnels == nullptr) {
        sv_log(0, LOG_ERR, "no mem");
        return -1;
    }
    for (int t = 0; t < st->max_ipsec; ++t) {
        st->tunnels[t].state = SV_UNSET;
        // The caller must set st->now before this runs; surveyor_main does so.
        st->tunnels[t].since = st->now;
    }
    return 0;
}

void sv_gnss_init(surveyor_state *st)
{
    st->gnss_state = SV_UNSET;
    st->gnss_since = st->now;
    // Setting gnss_last to now means the first supervision comes only after more than 14 s.
    st->gnss_last = st->now;
}

void sv_ipsec_pass(surveyor_state *st, time_t now)
{
    // ipsec_last starts at 0, so the first pass supervises at once. It is stored only after the
    // status reads "1", so while the service is not "1" the status file is read again on every
    // pass.
    if (now - st->ipsec_last <= 14)
        return;
    if (!begins(readfile(vg_path("/tmp/status/ipsec/status")), "1"))
        return;
    sv_log(0, LOG_INFO, "supervising ipsec");
    bool restart = false;
    for (int t = 0; t < st->max_ipsec; ++t) {
        char path[96];
        std::snprintf(path, sizeof path, "/tmp/status/ipsec/tunnel%d-running", t);
        if (!begins(readfile(vg_path(path)), "1"))
            continue;
        std::snprintf(path, sizeof path, "/tmp/status/ipsec/tunnel%d-state", t);
        const char *state = readfile(vg_path(path));
        // A tunnel state of "1" or "2" counts as up; anything else, including an empty file,
        // counts as down.
        int now_state = begins(state, "1") || begins(state, "2") ? SV_UP : SV_DOWN;
        const char *word = now_state == SV_UP ? "up" : "down";
        sv_tunnel &tun = st->tunnels[t];
        if (tun.state == SV_UNSET) {
            sv_log(0, LOG_INFO, "ipsec tunnel%d is %s", t, word);
            tun.state = now_state;
            tun.since = now;
        } else if (tun.state == now_state) {
            if (now_state == SV_DOWN) {
                long down = static_cast<long>(now - tun.since);
                sv_log(0, LOG_INFO, "ipsec tunnel%d is %s since %lds", t, word, down);
                if (down > 179) {
                    sv_log(0, LOG_ERR, "ipsec tunnel%d is down since %lds", t, down);
                    restart = true;
                }
            }
        } else {
            sv_log(0, LOG_INFO, "ipsec tunnel%d went %s", t, word);
            tun.state = now_state;
            tun.since = now;
        }
    }
    st->ipsec_last = now;
    // The restart runs once for all tunnels. Afterwards every tunnel goes back to unset with the
    // time taken after the script, so the time the restart took is not counted as downtime.
    if (restart) {
        sv_log(0, LOG_NOTICE, "restarting ipsec after max. downtime reached");
        runInitScript("/etc/init.d/ipsec", "restart");
        time_t after = sv_clock->now();
        for (int t = 0; t < st->max_ipsec; ++t) {
            st->tunnels[t].state = SV_UNSET;
            st->tunnels[t].since = after;
        }
    }
}

void sv_gnss_pass(surveyor_state *st, time_t now)
{
    if (now - st->gnss_last <= 14)
        return;
    // Unlike ipsec_last, gnss_last is stored before the status check, so a service that is off is
    // also read only every 15 s or more.
    st->gnss_last = now;
    if (!begins(readfile(vg_path("/tmp/status/gnss0/status")), "1"))
        return;
    sv_log(0, LOG_INFO, "supervising gnss");
    int state = begins(readfile(vg_path("/tmp/status/gnss0/signal")), "1") ? SV_UP : SV_DOWN;
    const char *word = state == SV_UP ? "up" : "down";
    if (st->gnss_state == SV_UNSET) {
        sv_log(0, LOG_INFO, "gnss is %s", word);
        st->gnss_state = state;
        st->gnss_since = now;
    } else if (st->gnss_state == state) {
        if (state == SV_DOWN) {
            long down = static_cast<long>(now - st->gnss_since);
            sv_log(0, LOG_INFO, "gnss is down since %lds", down);
            // Down for more than 1799 s, that is from 1800 s on, restarts gpsd. The state then
            // goes back to unset, timed from after the restart.
            if (down > 1799) {
                sv_log(0, LOG_ERR, "gnss is down since %lds, restarting gpsd", down);
                runInitScript("/etc/init.d/gpsd", "restart");
                st->gnss_state = SV_UNSET;
                st->gnss_since = sv_clock->now();
            }
        }
    } else {
        sv_log(0, LOG_INFO, "gnss went %s", word);
        st->gnss_state = state;
        st->gnss_since = now;
    }
}

void sv_stamp(surveyor_state *st, time_t now)
{
    // stamp_last 0 lets the first call through at once; after that a stamp is written at most
    // every 10 s.
    if (st->stamp_last != 0 && now - st->stamp_last < 10)
        return;
    if (::access(vg_path("/tmp/progress/rebooting"), F_OK) == 0)
        return;
    // Written beside the stamp and renamed over it: a power cut never leaves it empty.
    std::string target = vg_path("/etc/nvstatus/system-time");
    std::string tmp = target + ".XXXXXX";
    // A failed stamp is tried again after the next 10 s, not at every pass.
    st->stamp_last = now;
    // mkstemp puts a unique suffix in place of XXXXXX and creates the file with mode 0600, which
    // is why fchmod follows.
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0) {
        sv_log(0, LOG_ERR, "unable to open %s for writing", "/etc/nvstatus/system-time");
        return;
    }
    std::string text = std::string(timeformat(nullptr)) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Each call is placed before "&& ok" so it still runs after an earlier step failed. fsync
    // comes before rename so the text is on disk before it takes the stamp's place.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        sv_log(0, LOG_ERR, "unable to write %s", "/etc/nvstatus/system-time");
    }
}

void sv_pass(surveyor_state *st)
{
    // The ping pass runs first, with the time sv_loop has just stored. The later passes read the
    // clock again because ping checks and emergency actions can take a long time.
    if (st->ping_on)
        sv_ping_pass(st, st->now);
    st->now = sv_clock->now();
    sv_dio_pass(st, st->now);
    sv_ipsec_pass(st, st->now);
    sv_gnss_pass(st, st->now);
    sv_stamp(st, st->now);
    // passes is incremented only after this check, so the watchdog is pinged on the very first
    // pass and then on every 30th pass.
    if (st->passes % 30 == 0)
        sv_keepalive(st);
    ++st->passes;
}

void sv_loop(surveyor_state *st, long passes)
{
    bool stopLogged = false;
    // A negative passes value runs until a stop signal; otherwise the loop runs at most that many
    // passes. A stop that arrives during the sleep still lets that pass run, and the loop ends at
    // the next check. The log after the loop covers a stop that came during a pass or before the
    // first one.
    for (long done = 0; passes < 0 || done < passes; ++done) {
        if (sv_stop_signal != 0)
            break;
        sv_clock->sleep(1);
        st->now = sv_clock->now();
        sv_poll_signals();
        if (sv_stop_signal != 0 && !stopLogged) {
            sv_log(0, LOG_NOTICE, "got signal %d, going down", static_cast<int>(sv_stop_signal));
            stopLogged = true;
        }
        sv_pass(st);
    }
    if (sv_stop_signal != 0 && !stopLogged)
        sv_log(0, LOG_NOTICE, "got signal %d, going down", static_cast<int>(sv_stop_signal));
}

int surveyor_main(int argc, char **argv)
{
    // st is static, so it lasts for the whole process.
    static surveyor_state st;
    sv_state_clear(&st);
    create_directory(vg_path("/tmp/status/surveyor"));
    loglevel_init();

    opterr = 0; // other options are ignored
    // With GNU getopt, an optind of 0 starts a full new scan. Since opterr is 0, unknown options
    // are skipped without a message.
    optind = 0;
    int c;
    while ((c = ::getopt(argc, argv, "h")) != -1) {
        if (c == 'h') {
            std::fprintf(stderr, "Usage: %s [options]\n", argc > 0 ? argv[0] : "surveyor");
            return 1;
        }
    }

    st.now = sv_clock->now();
    const char *failed = nullptr;
    st.sysinfo = systeminfo_init();
    // The checks are set up in order. The first one that fails logs its reason, and then the fatal
    // log exits with status 1, so later setup never runs on a half-built state.
    if (st.sysinfo == nullptr)
        failed = "Unable to get system info";
    else if (sv_ping_init(&st) != 0)
        failed = "unable to init ping check";
    else if (sv_ipsec_init(&st) != 0)
        failed = "unable to init ipsec check";
    else
        sv_gnss_init(&st);
    if (failed != nullptr) {
        sv_log(0, LOG_ERR, "%s", failed);
        sv_log(1, LOG_ERR, "initialization failed");
    }

    // The handlers are installed only after setup, so a SIGTERM during setup still has its default
    // action.
    sv_install_signals();
    if (st.ping_on)
        sv_log(0, LOG_NOTICE, "ping supervision is active");
    sv_log(0, LOG_NOTICE, "ready to rumble");

    sv_loop(&st, -1);

    systeminfo_free(st.sysinfo);
    st.sysinfo = nullptr;
    sv_ping_release(&st);
    std::free(st.tunnels);
    st.tunnels = nullptr;
    st.gnss_state = SV_UNSET;
    sv_log(0, LOG_NOTICE, "exiting");
    return 0;
}
