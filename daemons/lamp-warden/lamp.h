// lamp-warden: drives the front-panel LEDs (one status LED and up to eight indicator LEDs,
// each with a red and a green element) from the state of the router's link and service
// sources, from the start-up and update progress markers and from the LED override files
// that sandboxed scripts write.
//
// Every fixed board path goes through vg_path. The LED class writes, the one-second sleep
// and the CAN flag query sit behind replaceable function pointers so that tests can record
// the writes, run schedules without waiting and fake CAN interfaces.
#pragma once

#include <csignal>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// LED values, override files and LED output
// ---------------------------------------------------------------------------------------

// A value per LED: the low byte holds the mode, the high byte the colour.
typedef uint16_t led_value;

enum : uint16_t {
    LED_MODE_OFF = 1,
    LED_MODE_SOLID = 2,
    LED_MODE_SLOW = 4,    // timer blinking 500/500 ms
    LED_MODE_FAST = 8,    // timer blinking 250/250 ms
    LED_MODE_SMOOTH = 16, // timer blinking 300/300 ms
};

enum : uint16_t {
    LED_RED = 0x100,
    LED_GREEN = 0x200,
    LED_YELLOW = 0x400, // both elements
};

#define LAMP_MAX_LEDS 8
#define LED_FRAME_SIZE (LAMP_MAX_LEDS + 1)

// The status LED first, then indicators 1 to 8 (0 behind the LEDs in use).
struct led_frame {
    led_value v[LED_FRAME_SIZE];
};

// The board's LED layout, from "/proc/sysinfo/pd/led".
struct lamp_layout {
    char product[128];
    int count;                    // indicator LEDs in use, 0 to 8
    int left[LAMP_MAX_LEDS];      // source code per LED and bank (1: none)
    int right[LAMP_MAX_LEDS];
};

// Logs one line to the system log, prefixed "lamp-warden: " (1024 bytes in all).
void lamp_log(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes one attribute of one LED element ("status" or "ind%d", "red" or "green",
// "brightness", "trigger", "delay_on" or "delay_off"). The default writes the value and LF
// into "/sys/class/leds/<led>:<colour>/<attribute>" when that file is writable and skips
// it silently otherwise. Tests put a recorder here.
typedef void (*lamp_attr_writer_fn)(const char *led, const char *colour, const char *attr,
                                    const char *value);
extern lamp_attr_writer_fn lamp_attr_writer;
void lamp_write_attr(const char *led, const char *colour, const char *attr, const char *value);

// The value an override text stands for: "OFF...", or a mode word ("SOLID", "SLOW",
// "SMOOTH", "FAST"), one separating character and a colour word ("RED", "GREEN",
// "YELLOW"), each recognised by its beginning. Anything else logs "invalid state" with the
// text and the path and gives off.
led_value led_parse_text(const char *text, const char *path);

// Reads the override file at a board path: 0 with the value when the file is there, -1
// when there is none (also when it vanished while being read).
int led_read_override(const char *board_path, led_value *value);

// Puts one value out on one LED ("status", "ind1" .. "ind8").
void led_apply(led_value value, const char *led);

// Puts out a frame: the status LED and the layout's indicators, or all eight indicators
// without a layout. With a layout, a frame equal to *last is not written again, and the
// frame put out is kept in *last.
void led_put_frame(const led_frame *frame, const lamp_layout *layout, led_frame *last);

// "off", or the mode ("solid ", "slow blinking ", ...) and the colour, for the log.
const char *led_describe(led_value value);

// ---------------------------------------------------------------------------------------
// LED sources
// ---------------------------------------------------------------------------------------

enum lamp_source_code {
    LAMP_SRC_NONE = 1,
    LAMP_SRC_WWAN0 = 2, // cellular slots 0 to 5: 2 to 7
    LAMP_SRC_PPPOE = 8,
    LAMP_SRC_VPN = 9,
    LAMP_SRC_WLAN0 = 10,
    LAMP_SRC_WLAN1 = 11,
    LAMP_SRC_GNSS = 12,
    LAMP_SRC_VOICE = 13,
    LAMP_SRC_DOUT1 = 20,
    LAMP_SRC_DOUT2 = 21,
    LAMP_SRC_DIN1 = 22,
    LAMP_SRC_DIN2 = 23,
    LAMP_SRC_CAN = 24,
    LAMP_SRC_IBIS = 25,
};

// The twelve network sources, each with a state and a signal quality.
enum lamp_net_index {
    LAMP_NET_WWAN0 = 0, // 0 to 5
    LAMP_NET_VPN = 6,
    LAMP_NET_WLAN0 = 7,
    LAMP_NET_WLAN1 = 8,
    LAMP_NET_GNSS = 9,
    LAMP_NET_PPPOE = 10,
    LAMP_NET_VOICE = 11,
    LAMP_NET_COUNT = 12,
};

// Presence and activity flags: the network sources, then CAN, IBIS and digital I/O.
enum { LAMP_FLAG_CAN = LAMP_NET_COUNT, LAMP_FLAG_IBIS, LAMP_FLAG_DIO, LAMP_FLAG_COUNT };

enum { LAMP_STATE_DOWN = 0, LAMP_STATE_CONNECTING = 1, LAMP_STATE_UP = 2 };

enum { LAMP_DIO_IN1 = 1, LAMP_DIO_IN2 = 2, LAMP_DIO_OUT1 = 4, LAMP_DIO_OUT2 = 8 };

enum { LAMP_BANK_LEFT = 1, LAMP_BANK_RIGHT = 2, LAMP_BANK_BOTH = 3 };

struct lamp_sources {
    bool present[LAMP_FLAG_COUNT];
    bool active[LAMP_FLAG_COUNT];
    int state[LAMP_NET_COUNT];  // 0 down, 1 connecting, 2 up
    int signal[LAMP_NET_COUNT]; // 0 none, 1 poor, 2 fair, 3 good
    int can_state;              // 0 or 2
    int ibis_state;             // always 0
    unsigned dio_bits;          // LAMP_DIO_*
};

// Source code of a layout name (1 for an unknown name) and the name of a code ("none").
int lamp_source_code(const char *name);
const char *lamp_source_name(int code);

// The first WAN link 0..4 of the given type ("wwan" with a card number, "wlan" with a
// module number, "pppoe"); -1 when none matches.
int lamp_wan_lookup(const char *type, int number);

// Presence (once at start), activity (every update) and state (every update, for the
// sources the bank shows: network sources on the right bank, digital I/O, CAN and IBIS on
// the left bank; sources that are not active keep their values).
void lamp_find_sources(lamp_sources *s);
void lamp_update_activity(lamp_sources *s);
void lamp_collect_state(lamp_sources *s, int bank);

// The value a source's LED shows.
led_value lamp_source_value(const lamp_sources *s, int code);

// Files the sources read since the process started (for measurements).
unsigned long lamp_source_reads(void);

// CAN interface flags through a raw CAN socket. open gives a descriptor or -1; flags
// gives 0 with the interface flags or -1 when the interface does not answer.
struct lamp_can_ops {
    int (*open)(void);
    int (*flags)(int fd, const char *ifname, short *flags);
    void (*close)(int fd);
};
extern const lamp_can_ops lamp_can_kernel;
extern const lamp_can_ops *lamp_can;

// ---------------------------------------------------------------------------------------
// Main loop, layout, stages and banks
// ---------------------------------------------------------------------------------------

struct lamp_options {
    int bank_mode;     // LAMP_BANK_*
    int bank;          // bank shown first
    uint16_t interval; // update interval (s)
    uint16_t rdur;     // right bank duration (s)
    uint16_t ldur;     // left bank duration (s)
};

// Defaults, then the command line ("l:r:t:i:h"). 0, or 1 when the program must end with
// status 1 (usage printed to standard output, or a value refused in the log).
int lamp_parse_options(int argc, char **argv, lamp_options *opt);

// Reads "/proc/sysinfo/pd/led"; NULL (logged) when it cannot be opened.
lamp_layout *lamp_read_layout(void);
void lamp_free_layout(lamp_layout *layout);

enum lamp_stage { LAMP_STAGE_STARTUP, LAMP_STAGE_MAINTENANCE, LAMP_STAGE_OPERATION };

struct lamp_state {
    lamp_options opt;
    lamp_layout *layout;
    int bank;                  // bank shown
    unsigned long counter;     // seconds counted by the loop
    unsigned long last_switch; // counter at the last bank switch
    led_frame last;            // frame put out last
    lamp_sources sources;
};

// Sets up the state for a layout and options; finds the sources the board has.
void lamp_state_init(lamp_state *st, const lamp_options *opt, lamp_layout *layout);

// The stage the progress files select, and the stages themselves.
lamp_stage lamp_select_stage(void);
void lamp_stage_startup(lamp_state *st);
void lamp_stage_maintenance(lamp_state *st);
void lamp_stage_operation(lamp_state *st);
void lamp_stage_emergency(lamp_state *st);

// One pass: the bank schedule, then the selected stage.
void lamp_pass(lamp_state *st);

// Sleeps one second (the default returns early when a signal arrives).
typedef void (*lamp_sleep_fn)(void);
extern lamp_sleep_fn lamp_sleep;

// Set by SIGINT and SIGTERM: the signal number.
extern volatile std::sig_atomic_t lamp_stop_signal;
void lamp_on_signal(int sig);

// Runs passes (forever for passes < 0) until a stop signal arrives. Returns the signal
// number, or 0 after the passes.
int lamp_loop(lamp_state *st, long passes);

// The whole program; returns its exit status.
int lamp_main(int argc, char **argv);
