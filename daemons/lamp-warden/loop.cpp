// lamp-warden's command line, layout, bank schedule, stages and main loop.
#include "lamp.h"
#include "loglevel.h"
#include "vgutils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// Written only by lamp_on_signal; lamp_loop checks it before each pass and before each sleep.
volatile std::sig_atomic_t lamp_stop_signal = 0;

void lamp_on_signal(int sig)
{
    lamp_stop_signal = sig;
}

namespace {

// One second, cut short by a signal so that a stop is seen at once.
void sleepOneSecond()
{
    struct timespec t = {1, 0};
    ::nanosleep(&t, nullptr);
}

void usage(const char *prog)
{
    std::printf("usage: %s [opt] \n\n"
                "    -t <bank>        bank to display (left, right or both)\n"
                "    -i <intv>        update interval\n"
                "    -r <dur>         right bank will be displayed for <dur> seconds\n"
                "    -l <dur>         left bank will be displayed for <dur> seconds\n\n",
                prog);
    std::fflush(stdout);
}

// The number as atoi reads it, but without narrowing: "65538" stays 65538.
long long wholeNumber(const char *text)
{
    errno = 0;
    // Trailing text is ignored, so "5x" reads as 5; text without digits reads as 0.
    long long v = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE)
        return v < 0 ? -1 : 1LL << 40;
    return v;
}

bool inRange(const char *text, long long lo, long long hi, uint16_t *out)
{
    long long v = wholeNumber(text);
    // out is written only when the value lies within lo to hi, inclusive.
    if (v < lo || v > hi)
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

bool isRegular(const char *board_path)
{
    struct stat st;
    // A missing path, a directory or any other non-regular file gives false.
    return ::stat(vg_path(board_path), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

lamp_sleep_fn lamp_sleep = sleepOneSecond;

int lamp_parse_options(int argc, char **argv, lamp_options *opt)
{
    // Defaults: right bank only, shown first, a 3 s interval, 10 s for the right bank and 3 s for
    // the left.
    opt->bank = LAMP_BANK_RIGHT;
    opt->bank_mode = LAMP_BANK_RIGHT;
    opt->interval = 3;
    opt->rdur = 10;
    opt->ldur = 3;
    const char *prog = argc > 0 && argv[0] != nullptr ? argv[0] : "lamp-warden";
    optind = 0; // a full restart of getopt, also for a second call
    int c;
    while ((c = ::getopt(argc, argv, "l:r:t:i:h")) != -1) {
        switch (c) {
        case 't':
            if (std::strcmp(optarg, "left") == 0) {
                opt->bank_mode = opt->bank = LAMP_BANK_LEFT;
            } else if (std::strcmp(optarg, "right") == 0) {
                opt->bank_mode = opt->bank = LAMP_BANK_RIGHT;
            } else if (std::strcmp(optarg, "both") == 0) {
                // "both" changes only the mode and keeps the bank shown first. With "-t left -t
                // both" the mode is both and the left bank is shown first.
                opt->bank_mode = LAMP_BANK_BOTH;
            } else {
                lamp_log(LOG_ERR, "Invalid bank '%s'\n", optarg);
                return 1;
            }
            break;
        case 'i':
            if (!inRange(optarg, 2, 100, &opt->interval)) {
                lamp_log(LOG_ERR, "Invalid update interval '%s'\n", optarg);
                return 1;
            }
            break;
        case 'r':
            if (!inRange(optarg, 5, 30, &opt->rdur)) {
                lamp_log(LOG_ERR, "Invalid right duration '%s'\n", optarg);
                return 1;
            }
            break;
        case 'l':
            if (!inRange(optarg, 2, 10, &opt->ldur)) {
                lamp_log(LOG_ERR, "Invalid left duration '%s'\n", optarg);
                return 1;
            }
            break;
        // getopt gives '?' for an unknown option or a missing value; that, like -h, prints usage
        // and asks for exit status 1.
        default: // -h and every other option
            usage(prog);
            return 1;
        }
    }
    return 0;
}

lamp_layout *lamp_read_layout(void)
{
    lamp_layout *layout = static_cast<lamp_layout *>(zalloc(sizeof(lamp_layout)));
    if (layout == nullptr) {
        lamp_log(LOG_ERR, "no mem");
        return nullptr;
    }
    // The product name is cut to 127 characters.
    std::snprintf(layout->product, sizeof layout->product, "%s",
                  readfile(vg_path("/proc/sysinfo/bd/0/prod_name0")));
    // Every slot starts as "none", so LEDs beyond the entries read map to no source.
    for (int i = 0; i < LAMP_MAX_LEDS; ++i)
        layout->left[i] = layout->right[i] = LAMP_SRC_NONE;

    // Read as every settings file is (see fopen_regular): a regular file only, and nothing
    // waited on; one whose read fails or would wait cannot be opened either, whatever came
    // before that read.
    FILE *f = fopen_regular(vg_path("/proc/sysinfo/pd/led"), "r");
    if (f == nullptr) {
        lamp_log(LOG_ERR, "cannot open LED PD");
        lamp_free_layout(layout);
        return nullptr;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int lineNo = 0;
    while ((len = ::getline(&line, &cap, f)) >= 0) {
        ++lineNo;
        // A line holds at most 254 characters; a longer one is refused whole rather than
        // read as several entries.
        size_t body = static_cast<size_t>(len);
        if (body > 0 && line[body - 1] == '\n')
            --body;
        // The line is cut to its first 254 characters for the log, and the entry is skipped.
        if (body > 254) {
            line[254] = '\0';
            lamp_log(LOG_ERR, "invalid led entry '%s' (%d)", stripwhite(line), lineNo);
            continue;
        }
        char *text = stripwhite(line);
        char *comma = std::strchr(text, ',');
        // An entry needs a comma with text on both sides: "a," and ",b" are refused.
        if (comma == nullptr || comma == text || comma[1] == '\0') {
            lamp_log(LOG_ERR, "invalid led entry '%s' (%d)", text, lineNo);
            continue;
        }
        // Only valid entries count; the ninth valid entry ends the reading, and the lines after it
        // are not read.
        if (layout->count >= LAMP_MAX_LEDS) {
            lamp_log(LOG_ERR, "max. number of LEDs (%d) reached", LAMP_MAX_LEDS);
            break;
        }
        *comma = '\0';
        int i = layout->count++;
        // An unknown name gives LAMP_SRC_NONE (1).
        layout->left[i] = lamp_source_code(text);
        layout->right[i] = lamp_source_code(comma + 1);
        lamp_log(LOG_DEBUG, "assigning led%d (left %s, right %s)", i, text, comma + 1);
    }
    std::free(line);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // A read error discards the whole layout, including entries already read.
    if (failed) {
        lamp_log(LOG_ERR, "cannot open LED PD");
        lamp_free_layout(layout);
        return nullptr;
    }
    lamp_log(LOG_DEBUG, "assigned %d leds", layout->count);
    return layout;
}

void lamp_free_layout(lamp_layout *layout)
{
    std::free(layout);
}

void lamp_state_init(lamp_state *st, const lamp_options *opt, lamp_layout *layout)
{
    // The zeroed last frame differs from any frame a stage builds, since the status value is never
    // 0, so the first pass always writes the LEDs.
    std::memset(st, 0, sizeof *st);
    st->opt = *opt;
    st->layout = layout;
    st->bank = opt->bank;
    st->counter = 0;
    // With counter at 0 and the default rdur of 10, the first switch from right to left waits
    // until counter reaches 30.
    st->last_switch = 20;
    lamp_find_sources(&st->sources);
}

lamp_stage lamp_select_stage(void)
{
    // The startup marker takes precedence over the maintenance markers.
    if (isRegular("/tmp/progress/startup"))
        return LAMP_STAGE_STARTUP;
    if (isRegular("/tmp/progress/swupdate") || isRegular("/tmp/progress/fwupdate") ||
        isRegular("/tmp/progress/config"))
        return LAMP_STAGE_MAINTENANCE;
    return LAMP_STAGE_OPERATION;
}

namespace {

// Status LED value, and one value for every indicator in use.
void fixedFrame(lamp_state *st, led_value status, led_value indicators)
{
    led_frame frame;
    // Entries past the layout's count stay 0, the same as in the zeroed last frame, so the
    // comparison in led_put_frame only sees the LEDs in use.
    std::memset(&frame, 0, sizeof frame);
    frame.v[0] = status;
    for (int i = 1; i <= st->layout->count; ++i)
        frame.v[i] = indicators;
    led_put_frame(&frame, st->layout, &st->last);
}

} // namespace

void lamp_stage_startup(lamp_state *st)
{
    lamp_log(LOG_DEBUG, "setting LEDs for startup stage");
    // The status LED blinks green, smoothly while a software update marker is present and slowly
    // otherwise; all indicators are off.
    led_value status = isRegular("/tmp/progress/swupdate") ? LED_MODE_SMOOTH | LED_GREEN
                                                            : LED_MODE_SLOW | LED_GREEN;
    fixedFrame(st, status, LED_MODE_OFF);
}

void lamp_stage_maintenance(lamp_state *st)
{
    lamp_log(LOG_DEBUG, "setting LEDs for maintenance stage");
    fixedFrame(st, LED_MODE_SLOW | LED_GREEN, LED_MODE_SLOW | LED_GREEN);
}

void lamp_stage_operation(lamp_state *st)
{
    bool left = st->bank == LAMP_BANK_LEFT;
    lamp_log(LOG_DEBUG, "setting %s LEDs for operation stage", left ? "left" : "right");
    // The sources are refreshed before any LED value is taken from them, and only for the bank
    // shown.
    lamp_update_activity(&st->sources);
    lamp_collect_state(&st->sources, st->bank);

    led_frame frame;
    std::memset(&frame, 0, sizeof frame);
    // The status LED shows which bank is displayed: yellow for the left bank, green for the right.
    frame.v[0] = LED_MODE_SOLID | (left ? LED_YELLOW : LED_GREEN);
    for (int i = 0; i < st->layout->count; ++i) {
        int code = left ? st->layout->left[i] : st->layout->right[i];
        char board[64];
        // Override files count from 0: led0 sets indicator ind1, stored at v[1].
        std::snprintf(board, sizeof board, "/tmp/status/lamp-warden/led%d", i);
        led_value v;
        if (::access(vg_path(board), R_OK) == 0) {
            lamp_log(LOG_DEBUG, "%s is present, reading state", board);
            // A file that vanishes between the two checks falls back to the source's value.
            if (led_read_override(board, &v) != 0)
                v = lamp_source_value(&st->sources, code);
        } else {
            v = lamp_source_value(&st->sources, code);
        }
        lamp_log(LOG_DEBUG, "%s led%d (%s) is %s", left ? "left" : "right", i,
                 lamp_source_name(code), led_describe(v));
        frame.v[i + 1] = v;
    }
    led_put_frame(&frame, st->layout, &st->last);
}

void lamp_stage_emergency(lamp_state *st)
{
    lamp_log(LOG_DEBUG, "setting LEDs in emergency stage");
    led_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.v[0] = LED_MODE_SLOW | LED_RED;
    for (int i = 1; i <= LAMP_MAX_LEDS; ++i)
        frame.v[i] = LED_MODE_OFF;
    // Without a layout, all eight indicators are written and no comparison is made, so this frame
    // is always put out; st may be null.
    led_put_frame(&frame, nullptr, st != nullptr ? &st->last : nullptr);
}

void lamp_pass(lamp_state *st)
{
    // Banks alternate only in "both" mode. With an interval of 3, counter takes the values 0, 3, 6
    // and so on. The right bank switches at 30, the left switches back at 33, and the right
    // switches again at 45 rather than 43. Each duration is therefore rounded up to the interval's
    // steps.
    if (st->opt.bank_mode == LAMP_BANK_BOTH) {
        if (st->bank == LAMP_BANK_RIGHT && st->counter >= st->last_switch + st->opt.rdur) {
            lamp_log(LOG_DEBUG, "switching from right to left after %ds", st->opt.rdur);
            st->bank = LAMP_BANK_LEFT;
            st->last_switch = st->counter;
        } else if (st->bank == LAMP_BANK_LEFT && st->counter >= st->last_switch + st->opt.ldur) {
            lamp_log(LOG_DEBUG, "switching from left to right after %ds", st->opt.ldur);
            st->bank = LAMP_BANK_RIGHT;
            st->last_switch = st->counter;
        }
    }
    // The emergency stage is never selected here; lamp_main shows it only after the loop ends.
    switch (lamp_select_stage()) {
    case LAMP_STAGE_STARTUP: lamp_stage_startup(st); break;
    case LAMP_STAGE_MAINTENANCE: lamp_stage_maintenance(st); break;
    case LAMP_STAGE_OPERATION: lamp_stage_operation(st); break;
    }
}

int lamp_loop(lamp_state *st, long passes)
{
    for (long done = 0; passes < 0 || done < passes; ++done) {
        if (lamp_stop_signal != 0)
            return lamp_stop_signal;
        loglevel_poll();
        lamp_pass(st);
        // The counter moves on by the interval; the first of those seconds is not slept.
        unsigned long start = st->counter;
        // Sleeps interval - 1 times, for example twice with interval 3, so the pass itself counts
        // as the first second.
        for (unsigned step = 1; step < st->opt.interval; ++step) {
            if (lamp_stop_signal != 0)
                return lamp_stop_signal;
            lamp_sleep();
        }
        st->counter = start + st->opt.interval;
    }
    // After the given passes this is 0 unless a signal has arrived meanwhile.
    return lamp_stop_signal;
}

int lamp_main(int argc, char **argv)
{
    loglevel_init();
    lamp_log(LOG_DEBUG, "starting up");
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = lamp_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: the sleep ends when a signal arrives
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    lamp_options opt;
    // The signal handlers are installed before option parsing, so a stop is recorded from then on.
    if (lamp_parse_options(argc, argv, &opt) != 0)
        return 1;
    lamp_layout *layout = lamp_read_layout();
    if (layout == nullptr) {
        lamp_log(LOG_ERR, "no layout defined for this product\n");
        return 1;
    }
    static lamp_state st;
    lamp_state_init(&st, &opt, layout);
    lamp_log(LOG_DEBUG, "looping (bank %d, interval %d, rdur %d, ldur %d)", opt.bank_mode,
             opt.interval, opt.rdur, opt.ldur);
    int sig = lamp_loop(&st, -1);
    lamp_log(LOG_DEBUG, "got signal %d, terminating...", sig);
    // On a stop the LEDs are left showing slow red on the status LED, with all indicators off.
    lamp_stage_emergency(&st);
    lamp_free_layout(layout);
    // Exits with status 1 even after a stop by signal.
    return 1;
}
