// lamp-warden's command line, layout, bank schedule and stages, with a fake sleep.
#include "lamp.h"
#include "lamp_test_util.h"

#include "vgfixture/board_root.h"
#include "vgfixture/syslog_capture.h"
#include "fifo_wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <syslog.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The off value under a short name, so the rows of the tables below read as kOff.
const led_value kOff = LED_MODE_OFF;

// Standard output of a call, as text.
template <class F> std::string stdoutOf(F f)
{
    // Anything still buffered from before the redirect is flushed first, so it reaches the real
    // stdout and not the capture.
    std::fflush(stdout);
    // An anonymous temporary file takes the output; it goes away at the fclose below.
    FILE *tmp = std::tmpfile();
    // The real descriptor 1 is kept under another number so it can be put back after the call.
    int saved = ::dup(1);
    ::dup2(fileno(tmp), 1);
    f();
    // Output that f left in the stdio buffer is flushed while descriptor 1 still points at the
    // temporary file; without this it would turn up later on the real stdout.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    // Reading starts again at the beginning of what f wrote.
    std::rewind(tmp);
    std::string out;
    char b[512];
    size_t n;
    // Reads in 512-byte pieces until fread returns 0 at the end of the file.
    while ((n = std::fread(b, 1, sizeof b, tmp)) > 0)
        out.append(b, n);
    std::fclose(tmp);
    return out;
}

// args is taken by value so the program name can be put in front without touching the caller's
// vector; argv points into those strings, which stay alive for the whole call.
int parse(std::vector<std::string> args, lamp_options *opt)
{
    // argv[0] is the program name, as a real command line has it.
    args.insert(args.begin(), "lamp-warden");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // argv ends with a null pointer, as main's does; argc below does not count it.
    argv.push_back(nullptr);
    return lamp_parse_options(static_cast<int>(args.size()), argv.data(), opt);
}

// The exact text that help and unknown-option rows must print on stdout, blank lines included.
const char kUsage[] =
    "usage: lamp-warden [opt] \n\n"
    "    -t <bank>        bank to display (left, right or both)\n"
    "    -i <intv>        update interval\n"
    "    -r <dur>         right bank will be displayed for <dur> seconds\n"
    "    -l <dur>         left bank will be displayed for <dur> seconds\n\n";

TEST(LampOptions, CommandLine)
{
    const int L = LAMP_BANK_LEFT, R = LAMP_BANK_RIGHT, B = LAMP_BANK_BOTH;
    // Defaults are interval 3, right 10 and left 3 seconds. The rows accept interval 2..100, right
    // 5..30 and left 2..10. Values outside these ranges, large numbers such as 65538 or
    // 4294967299, negative and non-numeric text all end with status 1 and one log line. '7s' is
    // taken as 7. With "-t left -t both" the mode becomes both while the starting bank stays left.
    const struct {
        std::vector<std::string> args;
        int result;
        int mode, bank, interval, rdur, ldur;
        const char *log;   // expected log line, "" for none
        // True when the row expects kUsage on stdout and status 1; this holds for -h, for an
        // unknown option, and for -h after a valid option.
        bool usage;
    } cases[] = {
        {{}, 0, R, R, 3, 10, 3, "", false},
        {{"-t", "left"}, 0, L, L, 3, 10, 3, "", false},
        {{"-t", "right"}, 0, R, R, 3, 10, 3, "", false},
        {{"-t", "both"}, 0, B, R, 3, 10, 3, "", false},
        {{"-t", "left", "-t", "both"}, 0, B, L, 3, 10, 3, "", false},
        {{"-t", "middle"}, 1, 0, 0, 0, 0, 0, "Invalid bank 'middle'\n", false},
        {{"-t", "Left"}, 1, 0, 0, 0, 0, 0, "Invalid bank 'Left'\n", false},
        {{"-i", "2"}, 0, R, R, 2, 10, 3, "", false},
        {{"-i", "100"}, 0, R, R, 100, 10, 3, "", false},
        {{"-i", "1"}, 1, 0, 0, 0, 0, 0, "Invalid update interval '1'\n", false},
        {{"-i", "101"}, 1, 0, 0, 0, 0, 0, "Invalid update interval '101'\n", false},
        {{"-i", "65538"}, 1, 0, 0, 0, 0, 0, "Invalid update interval '65538'\n", false},
        {{"-i", "4294967299"}, 1, 0, 0, 0, 0, 0, "Invalid update interval '4294967299'\n", false},
        {{"-i", "-65534"}, 1, 0, 0, 0, 0, 0, "Invalid update interval '-65534'\n", false},
        {{"-i", "abc"}, 1, 0, 0, 0, 0, 0, "Invalid update interval 'abc'\n", false},
        {{"-i", "7s"}, 0, R, R, 7, 10, 3, "", false},
        {{"-r", "5"}, 0, R, R, 3, 5, 3, "", false},
        {{"-r", "30"}, 0, R, R, 3, 30, 3, "", false},
        {{"-r", "4"}, 1, 0, 0, 0, 0, 0, "Invalid right duration '4'\n", false},
        {{"-r", "31"}, 1, 0, 0, 0, 0, 0, "Invalid right duration '31'\n", false},
        {{"-r", "65541"}, 1, 0, 0, 0, 0, 0, "Invalid right duration '65541'\n", false},
        {{"-l", "2"}, 0, R, R, 3, 10, 2, "", false},
        {{"-l", "10"}, 0, R, R, 3, 10, 10, "", false},
        {{"-l", "1"}, 1, 0, 0, 0, 0, 0, "Invalid left duration '1'\n", false},
        {{"-l", "11"}, 1, 0, 0, 0, 0, 0, "Invalid left duration '11'\n", false},
        {{"-l", "65538"}, 1, 0, 0, 0, 0, 0, "Invalid left duration '65538'\n", false},
        {{"-t", "both", "-r", "12", "-l", "4", "-i", "5"}, 0, B, R, 5, 12, 4, "", false},
        {{"-h"}, 1, 0, 0, 0, 0, 0, "", true},
        {{"-x"}, 1, 0, 0, 0, 0, 0, "", true},
        {{"-i", "3", "-h"}, 1, 0, 0, 0, 0, 0, "", true},
    };
    // Log lines are captured for the whole table and cleared before each row, so a row sees only
    // its own.
    lamptest::LogTap log;
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        // Failures are labelled with the row's arguments joined by spaces.
        SCOPED_TRACE(name);
        log.clear();
        // Value-initialised, so a failing row still leaves opt defined; its fields are compared
        // only when the row expects status 0.
        lamp_options opt{};
        int result = -1;
        std::string out = stdoutOf([&] { result = parse(c.args, &opt); });
        EXPECT_EQ(c.result, result);
        // Every row except the usage rows must print nothing at all on stdout.
        EXPECT_EQ(c.usage ? std::string(kUsage) : std::string(), out);
        if (*c.log) {
            std::string want = c.log;
            // The table keeps the message's newline; the captured line is matched without it and
            // with the program prefix added.
            if (!want.empty() && want.back() == '\n')
                want.pop_back();
            // Exactly one matching line, so a message logged twice also fails.
            EXPECT_EQ(1u, log.matching("lamp-warden: " + want).size());
        }
        if (c.result == 0) {
            EXPECT_EQ(c.mode, opt.bank_mode);
            EXPECT_EQ(c.bank, opt.bank);
            EXPECT_EQ(c.interval, opt.interval);
            EXPECT_EQ(c.rdur, opt.rdur);
            EXPECT_EQ(c.ldur, opt.ldur);
        }
    }
}

// Each line of the layout file is "left,right", with blanks around the names trimmed. Malformed
// entries are logged with their 1-based line number and take no slot. A name that is no source
// becomes code 1 but still takes its slot. After 8 LEDs the rest is ignored. Slots left unused
// keep 1 on both sides.
TEST(LampLayout, LinesBecomeLedPairs)
{
    // 240 blanks + "wwan0,dout1" (11) + 3 blanks is a 254-character line, which is read; with 4
    // blanks it is 255 and that whole line is refused, so "vpn,can" becomes led0.
    const std::string pad(240, ' ');
    const struct {
        const char *name;
        std::string content;
        int count;
        std::vector<std::pair<int, int>> pairs;
        std::vector<std::string> logs;
    } cases[] = {
        {"two LEDs", "wwan0,dout1\n vpn , gnss \n", 2, {{2, 20}, {1, 1}},
         {"assigning led0 (left wwan0, right dout1)", "assigned 2 leds"}},
        {"trimmed", "\t wlan,voice \r\n", 1, {{10, 13}}, {"assigning led0 (left wlan, right voice)"}},
        {"empty file", "", 0, {}, {"assigned 0 leds"}},
        {"nothing after the comma", "wwan0,\ndin1,din2\n", 1, {{22, 23}},
         {"invalid led entry 'wwan0,' (1)", "assigned 1 leds"}},
        {"nothing before the comma", ",wwan0\n", 0, {}, {"invalid led entry ',wwan0' (1)"}},
        {"no comma, then an empty line", "wwan0\n\ncan,ibis", 1, {{24, 25}},
         {"invalid led entry 'wwan0' (1)", "invalid led entry '' (2)"}},
        {"unknown name", "gps,wwan9\nwwan,wwan1\n", 2, {{1, 1}, {2, 3}},
         {"assigning led0 (left gps, right wwan9)"}},
        {"ninth line", "wwan0,din1\nwwan1,din2\nwwan2,dout1\nwwan3,dout2\nwwan4,can\n"
                       "wwan5,ibis\nwlan0,vpn\nwlan1,gnss\nvoice,pppoe\n",
         8, {{2, 22}, {3, 23}, {4, 20}, {5, 21}, {6, 24}, {7, 25}, {10, 9}, {11, 12}},
         {"max. number of LEDs (8) reached", "assigned 8 leds"}},
        {"a 254-character line", pad + "wwan0,dout1" + std::string(3, ' ') + "\n", 1, {{2, 20}},
         {"assigning led0 (left wwan0, right dout1)"}},
        {"a 255-character line is refused whole", pad + "wwan0,dout1" + std::string(4, ' ') + "\nvpn,can\n",
         1, {{9, 24}}, {"assigning led0 (left vpn, right can)"}},
    };
    lamptest::LogTap log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each row gets a fresh board root whose product name must come back in layout->product.
        vgfix::BoardRoot root("sysinfo bd/0/prod_name0 = Router 1000");
        root.write("/proc/sysinfo/pd/led", c.content);
        lamp_layout *layout = lamp_read_layout();
        ASSERT_NE(nullptr, layout);
        EXPECT_STREQ("Router 1000", layout->product);
        EXPECT_EQ(c.count, layout->count);
        // All LAMP_MAX_LEDS slots are checked, not only the assigned ones, so slots past count
        // must hold the pair (1, 1).
        for (int i = 0; i < LAMP_MAX_LEDS; ++i) {
            std::pair<int, int> want = i < static_cast<int>(c.pairs.size()) ? c.pairs[i]
                                                                             : std::make_pair(1, 1);
            EXPECT_EQ(want.first, layout->left[i]) << i;
            EXPECT_EQ(want.second, layout->right[i]) << i;
        }
        for (const std::string &l : c.logs)
            EXPECT_EQ(1u, log.matching("lamp-warden: " + l).size()) << l;
        lamp_free_layout(layout);
    }
    // No layout file: no layout.
    vgfix::BoardRoot root;
    log.clear();
    EXPECT_EQ(nullptr, lamp_read_layout());
    EXPECT_FALSE(log.matching("lamp-warden: cannot open LED PD").empty());
}

// The board's descriptions of the LEDs and of the digital I/O are read as every settings
// file is: a FIFO there, or a link to /proc/kmsg (regular to fstat, its read waits for the
// next kernel message), holds nothing up and is a description that cannot be read: no
// layout ("cannot open LED PD"), no digital I/O.
TEST(LampLayout, ADescriptionThatCannotBeReadIsNeverWaitedOn)
{
    enum File { Led, Dio };
    const struct {
        const char *name;
        File file;
        bool kmsg; // a link to /proc/kmsg, else a FIFO
    } cases[] = {
        {"the LED description as a FIFO", Led, false},
        {"the LED description as a link to /proc/kmsg", Led, true},
        {"the digital I/O description as a FIFO", Dio, false},
        {"the digital I/O description as a link to /proc/kmsg", Dio, true},
    };
    lamptest::LogTap log;
    // Holds the reason the /proc/kmsg rows cannot run here; it stays empty while they can.
    std::string noKmsg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A kmsg row runs only while kmsgDrained succeeds. After its first failure the reason is
        // kept in noKmsg, and the remaining kmsg rows are skipped without asking again.
        if (c.kmsg && (!noKmsg.empty() || !kmsgDrained(&noKmsg)))
            continue;
        log.clear();
        // Both descriptions exist as ordinary content, then the row replaces one of them with a
        // file whose read would block.
        vgfix::BoardRoot root("sysinfo pd/led = wwan0,din1\nsysinfo pd/dio = in1");
        const std::string path =
            root.waitingFile(c.file == Led ? "/proc/sysinfo/pd/led" : "/proc/sysinfo/pd/dio", c.kmsg);
        bool waited = false;
        // Every call under test goes through callPast with the row's kind and path; waited must
        // still be false afterwards.
        auto past = [&](auto call) { return callPast(c.kmsg, path, call, waited); };
        if (c.file == Led) {
            lamp_layout *layout = past([] { return lamp_read_layout(); });
            EXPECT_FALSE(waited);
            EXPECT_EQ(nullptr, layout);
            EXPECT_FALSE(log.matching("lamp-warden: cannot open LED PD").empty());
            lamp_free_layout(layout);
        } else {
            // Left uninitialised; lamp_find_sources fills it.
            lamp_sources s;
            past([&] {
                lamp_find_sources(&s);
                // Returns a dummy value, since the wrapper passes on a result.
                return 0;
            });
            EXPECT_FALSE(waited);
            // The blocked DIO description counts as absent, so the DIO flag stays off.
            EXPECT_FALSE(s.present[LAMP_FLAG_DIO]);
        }
    }
    // The skip is reported only after the loop, so the FIFO rows still run and count when kmsg
    // cannot be used.
    if (!noKmsg.empty())
        GTEST_SKIP() << "the rows of /proc/kmsg did not run: " << noKmsg;
}

// A daemon state over a board root, with recorded LED writes and a counting sleep.
struct Daemon {
    // Builds on the board root that each test creates first, since the layout is read here. It
    // zeroes the sleep count, swaps in the counting sleep and clears any stop signal. The
    // arguments must parse, or the test fails.
    explicit Daemon(const std::vector<std::string> &args)
    {
        lamptest::sleeps() = 0;
        savedSleep = lamp_sleep;
        lamp_sleep = lamptest::fakeSleep;
        lamp_stop_signal = 0;
        lamp_options opt;
        EXPECT_EQ(0, parse(args, &opt));
        layout = lamp_read_layout();
        EXPECT_NE(nullptr, layout);
        // State starts from the parsed options and the layout; the layout is freed only in the
        // destructor.
        lamp_state_init(&st, &opt, layout);
    }
    // Undoes the constructor's global changes so the next Daemon or test starts with the real
    // sleep and no pending stop.
    ~Daemon()
    {
        lamp_free_layout(layout);
        lamp_sleep = savedSleep;
        lamp_stop_signal = 0;
    }
    // Slot 0 of the last written frame is the status LED; indicators are slots 1 and up.
    led_value status() const { return st.last.v[0]; }
    led_value ind(int n) const { return st.last.v[n]; }

    // Declared first, so it records from before the constructor body, including any writes made by
    // lamp_state_init.
    lamptest::WriteRecorder rec;
    lamp_layout *layout = nullptr;
    lamp_state st;
    lamp_sleep_fn savedSleep = nullptr;
};

TEST(LampLoop, BothBanksAlternateOnTheCounter)
{
    // Two LEDs, so both banks have sources to show.
    vgfix::BoardRoot root("sysinfo pd/led = wwan0,din1\\nvpn,din2");
    // Right shown for 10 seconds, left for 3, with an update every 3 counted seconds.
    Daemon d({"-t", "both", "-r", "10", "-l", "3", "-i", "3"});
    std::vector<std::pair<unsigned long, int>> switches;
    int bank = d.st.bank;
    EXPECT_EQ(LAMP_BANK_RIGHT, bank);
    // Each lamp_loop call with 1 runs one pass, and each pass adds the interval 3 to the counter.
    // A switch is recorded with the counter from before that pass.
    for (int pass = 0; pass < 20; ++pass) {
        unsigned long counter = d.st.counter;
        ASSERT_EQ(0, lamp_loop(&d.st, 1));
        if (d.st.bank != bank) {
            bank = d.st.bank;
            switches.emplace_back(counter, bank);
        }
        // The status LED tells the bank: solid yellow left, solid green right.
        EXPECT_EQ(LED_MODE_SOLID | (bank == LAMP_BANK_LEFT ? LED_YELLOW : LED_GREEN), d.status());
        EXPECT_EQ(counter + 3, d.st.counter);
    }
    // Left comes on in the pass that starts at counter 30 and lasts one pass, until 33. Right then
    // runs from 33 until the pass at 45, and left again from 45 to 48.
    std::vector<std::pair<unsigned long, int>> want = {
        {30, LAMP_BANK_LEFT}, {33, LAMP_BANK_RIGHT}, {45, LAMP_BANK_LEFT}, {48, LAMP_BANK_RIGHT}};
    EXPECT_EQ(want, switches);
    // Two sleeps of one second per pass of three counted seconds.
    EXPECT_EQ(40u, lamptest::sleeps());
}

TEST(LampLoop, OneBankNeverSwitches)
{
    vgfix::BoardRoot root("sysinfo pd/led = wwan0,din1");
    // The Daemon is rebuilt for each word, so its constructor zeroes the sleep count before each
    // check of 40.
    for (const char *word : {"left", "right"}) {
        Daemon d({"-t", word, "-i", "2"});
        int bank = d.st.bank;
        // 40 passes at interval 2 give counter 80, with one sleep per pass at this interval.
        ASSERT_EQ(0, lamp_loop(&d.st, 40));
        EXPECT_EQ(bank, d.st.bank);
        EXPECT_EQ(80u, d.st.counter);
        EXPECT_EQ(40u, lamptest::sleeps());
    }
}

TEST(LampLoop, StagesFollowTheProgressFiles)
{
    // The layout puts wwan0, wwan1 and vpn on the right sides of indicators 1 to 3. Slot 0 has an
    // up link with rssi -60, and an override asks for led1 to blink fast red.
    vgfix::BoardRoot root(R"(
        sysinfo pd/led = din1,wwan0\ndin2,wwan1\ncan,vpn
        sysinfo wwan0/type = MC7304
        status uplink-warden/wanlink0/type = wwan
        status uplink-warden/wanlink0/card = 0
        status uplink-warden/wanlink0/state = up
        status uplink-warden/wanlink0/rssi = -60
        status lamp-warden/led1 = FAST RED
    )");
    // The Daemon is built on default options: right bank only, interval 3.
    Daemon d({});
    lamptest::LogTap log;
    const led_value slowGreen = LED_MODE_SLOW | LED_GREEN;
    const led_value fastRed = LED_MODE_FAST | LED_RED;
    const struct {
        const char *name;
        std::vector<const char *> progress;
        led_value status;
        std::vector<led_value> ind; // indicators 1 .. 3, then 4 stays 0
        const char *log;
    } cases[] = {
        {"startup", {"startup"}, slowGreen, {kOff, kOff, kOff}, "setting LEDs for startup stage"},
        {"startup during a software update", {"startup", "swupdate"}, LED_MODE_SMOOTH | LED_GREEN,
         {kOff, kOff, kOff}, "setting LEDs for startup stage"},
        {"software update", {"swupdate"}, slowGreen, {slowGreen, slowGreen, slowGreen},
         "setting LEDs for maintenance stage"},
        {"firmware update", {"fwupdate"}, slowGreen, {slowGreen, slowGreen, slowGreen},
         "setting LEDs for maintenance stage"},
        {"configuration: override files are not read", {"config"}, slowGreen,
         {slowGreen, slowGreen, slowGreen}, "setting LEDs for maintenance stage"},
        {"operation", {}, LED_MODE_SOLID | LED_GREEN, {LED_MODE_SOLID | LED_GREEN, fastRed, kOff},
         "setting right LEDs for operation stage"},
    };
    // Each row creates its progress markers, runs one pass, then removes them, so the next row
    // sees only its own markers.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *p : c.progress)
            root.write(std::string("/tmp/progress/") + p, "");
        log.clear();
        ASSERT_EQ(0, lamp_loop(&d.st, 1));
        EXPECT_EQ(c.status, d.status());
        for (size_t i = 0; i < c.ind.size(); ++i)
            EXPECT_EQ(c.ind[i], d.ind(static_cast<int>(i) + 1)) << i;
        // The layout has three entries, so indicator 4 must stay 0.
        EXPECT_EQ(0, d.ind(4));
        EXPECT_FALSE(log.matching(std::string("lamp-warden: ") + c.log).empty());
        bool overrideRead = !log.matching("led1 is present, reading state").empty();
        // The override file for led1 is read only in the operation stage, that is only when no
        // progress marker exists.
        EXPECT_EQ(c.progress.empty(), overrideRead);
        for (const char *p : c.progress)
            ::unlink(root.at(std::string("/tmp/progress/") + p).c_str());
    }
    // A progress marker that is no regular file selects nothing.
    root.mkdirs("/tmp/progress/startup");
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    EXPECT_EQ(LAMP_STAGE_OPERATION, lamp_select_stage());
}

TEST(LampLoop, OverrideFilesWinOnBothBanksUntilRemoved)
{
    // Slot 0 is up with rssi -60. led0 has a valid override; led2's override names a colour this
    // daemon refuses. The board has IN1 as a digital input.
    vgfix::BoardRoot root(R"(
        sysinfo pd/led = din1,wwan0\ndin2,wwan1\ncan,vpn
        sysinfo wwan0/type = MC7304
        sysinfo pd/dio = in1
        status uplink-warden/wanlink0/type = wwan
        status uplink-warden/wanlink0/card = 0
        status uplink-warden/wanlink0/state = up
        status uplink-warden/wanlink0/rssi = -60
        status lamp-warden/led0 = SLOW YELLOW
        status lamp-warden/led2 = SOLID BLUE
    )");
    // The top bit of the DIO word is IN1, so din1 is lit whenever the left bank is read.
    root.write("/dev/dio", lamptest::dioWord(0x80000000u));
    // Both banks, right for 5 and left for 4 seconds, an update every 2.
    Daemon d({"-t", "both", "-r", "5", "-l", "4", "-i", "2"});
    lamptest::LogTap log;
    // Right bank first, then (counter 26) left.
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    // The led0 override wins over the right side's wwan0 and is logged as such.
    EXPECT_EQ(LED_MODE_SLOW | LED_YELLOW, d.ind(1));
    // The refused override for led2 leaves indicator 3 dark and logs the bad value with its file
    // path.
    EXPECT_EQ(kOff, d.ind(3));
    EXPECT_FALSE(log.matching("lamp-warden: invalid state 'SOLID BLUE' in /tmp/status/lamp-warden/led2").empty());
    EXPECT_FALSE(log.matching("lamp-warden: right led0 (wwan) is slow blinking yellow").empty());
    // Passes run until the left bank comes up; the led0 override must still hold there.
    while (d.st.bank != LAMP_BANK_LEFT)
        ASSERT_EQ(0, lamp_loop(&d.st, 1));
    EXPECT_EQ(LED_MODE_SOLID | LED_YELLOW, d.status());
    EXPECT_EQ(LED_MODE_SLOW | LED_YELLOW, d.ind(1));

    // led0 released: indicator 1 shows IN1 on the left bank at the next update.
    ::unlink(root.at("/tmp/status/lamp-warden/led0").c_str());
    // With the override gone, the next pass, still on the left bank, shows din1 from IN1.
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    ASSERT_EQ(LAMP_BANK_LEFT, d.st.bank);
    EXPECT_EQ(LED_MODE_SOLID | LED_YELLOW, d.ind(1));
    EXPECT_FALSE(log.matching("lamp-warden: left led0 (din1) is solid yellow").empty());
    // ... and its cellular slot on the right bank.
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    ASSERT_EQ(LAMP_BANK_RIGHT, d.st.bank);
    EXPECT_EQ(LED_MODE_SOLID | LED_GREEN, d.ind(1));
}

TEST(LampLoop, UnchangedFramesAreNotWrittenAgain)
{
    // The layout gives the LEDs something to show, so the first pass must write.
    vgfix::BoardRoot root("sysinfo pd/led = wwan0,din1\\nvpn,din2");
    Daemon d({});
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    EXPECT_FALSE(d.rec.take().empty());
    // Three more passes with nothing changed must write nothing; take hands over and clears what
    // was recorded since the last take.
    ASSERT_EQ(0, lamp_loop(&d.st, 3));
    EXPECT_TRUE(d.rec.take().empty());
    // A configuration marker moves the daemon to the maintenance stage, so the frame changes and
    // is written again.
    root.write("/tmp/progress/config", "");
    ASSERT_EQ(0, lamp_loop(&d.st, 1));
    EXPECT_FALSE(d.rec.take().empty());
}

// Stands in for the sleep: it counts, and at the fifth sleep sets the stop flag as a SIGTERM
// handler would.
void stopDuringSleep()
{
    if (++lamptest::sleeps() == 5)
        lamp_stop_signal = SIGTERM;
}

TEST(LampLoop, ASignalEndsTheLoopAndTheEmergencyStageFollows)
{
    vgfix::BoardRoot root("sysinfo pd/led = wwan0,din1\\nvpn,din2");
    Daemon d({"-i", "4"});
    lamp_sleep = stopDuringSleep;
    // With a pass count of -1, only the stop flag ends the loop here, and the loop returns the
    // signal number.
    EXPECT_EQ(SIGTERM, lamp_loop(&d.st, -1));
    EXPECT_EQ(5u, lamptest::sleeps());
    // The loop's own writes are dropped so only the emergency writes are compared.
    d.rec.take();

    // The emergency stage turns both status colours off, lets red blink at 500 ms on and 500 ms
    // off, then darkens red and green of indicators 1 to 8, in exactly this order.
    lamp_stage_emergency(&d.st);
    std::vector<std::string> w = d.rec.take();
    std::vector<std::string> want = {"status:red/brightness=0", "status:green/brightness=0",
                                     "status:red/trigger=timer", "status:red/delay_on=500",
                                     "status:red/delay_off=500"};
    for (int i = 1; i <= 8; ++i) {
        want.push_back("ind" + std::to_string(i) + ":red/brightness=0");
        want.push_back("ind" + std::to_string(i) + ":green/brightness=0");
    }
    EXPECT_EQ(want, w);
}

TEST(LampMain, EndsWithStatusOneOnBadOptionsOrWithoutLayout)
{
    lamptest::WriteRecorder rec;
    lamptest::LogTap log;
    {
        // Only a log configuration exists, so the bad interval is refused before anything else
        // matters.
        vgfix::BoardRoot root("file /etc/ploverlog.cfg = lamp-warden 7\\n");
        char a0[] = "lamp-warden", a1[] = "-i", a2[] = "1";
        char *argv[] = {a0, a1, a2, nullptr};
        EXPECT_EQ(1, lamp_main(3, argv));
        EXPECT_FALSE(log.matching("lamp-warden: Invalid update interval '1'").empty());
    }
    {
        // Valid options but no layout file: main logs its start and then gives up with status 1.
        vgfix::BoardRoot root("file /etc/ploverlog.cfg = lamp-warden 7\\n");
        char a0[] = "lamp-warden";
        char *argv[] = {a0, nullptr};
        EXPECT_EQ(1, lamp_main(1, argv));
        EXPECT_FALSE(log.matching("lamp-warden: no layout defined for this product").empty());
        EXPECT_FALSE(log.matching("lamp-warden: starting up").empty());
    }
    // Neither failed start wrote a single LED value.
    EXPECT_TRUE(rec.take().empty());
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR1, SIG_DFL);
    ::setlogmask(LOG_UPTO(LOG_DEBUG));
}

} // namespace
