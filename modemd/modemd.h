/* modemd: the WWAN modem daemon. One master process and one worker ("hawk") per modem
 * card. This header holds what the master, the hawk core, the card files and the port
 * module share. */
#ifndef MODEMD_H
#define MODEMD_H

#include "vgutils.h"

#include <signal.h>
#include <sys/select.h>
#include <stddef.h>
#include <stdint.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODEMD_CARDS 6
#define MODEMD_SIMS 12

/* ------------------------------------------------------------------------------------ */
/* Process-wide settings and logging                                                     */
/* ------------------------------------------------------------------------------------ */

typedef struct modemd_globals_t {
    int32_t hawk_pids[MODEMD_CARDS];
    int32_t verbosity;
    int32_t stop;
    int32_t respawn;
    int32_t dump_frames;
    int32_t max_wan_links;
    int32_t power_management;
    uint32_t passes;
} modemd_globals_t;

extern modemd_globals_t modemd_globals;

/* Formats at most 4095 characters and hands them to the system log as text; debug is
 * raised to info under -v; a NULL format logs nothing; a non-zero exit flag ends the
 * process with status 1 after logging. */
void log_message(int exit_flag, int priority, const char *fmt, ...) VG_PRINTF(3, 4);

/* Signal bookkeeping. The handlers only record the signal (and the master's termination
 * handler also sends SIGQUIT to the hawks, which is async-signal-safe); the code that sees
 * a recorded signal logs the handler's line and acts. */
void master_signal(int sig);
void hawk_signal(int sig);
void pipe_signal(int sig);
void plover_signal(int sig);
/* Installs a handler without SA_RESTART: blocked calls return EINTR. */
void modemd_handle(int sig, void (*handler)(int));
/* In a hawk: when a termination signal arrived, logs it and exits with status 0. Also
 * logs a pending SIGPIPE note. Called after every blocking call. */
void hawk_signals_check(void);
/* Sleeps ms milliseconds (a hawk checks its signals when a signal cuts the sleep short,
 * and sleeps the rest). */
void modemd_sleep_ms(int ms);
/* Set in a hawk process (checked by modemd_sleep_ms). */
extern int modemd_is_hawk;

/* Master functions. */
void usage(void);
int hawk_launch(int index);
void hawk_run(int index);
int hawks_reap(void);
int reset_flag_update(void);
/* The master's loop after start-up (steps 9 and 10): returns when no hawk is left. */
int master_loop(void);
/* Remembers the argument area for renaming processes. */
void modemd_set_argument_area(int argc, char **argv);
int modemd_main(int argc, char **argv);

/* ------------------------------------------------------------------------------------ */
/* Card record, operation table, model table                                             */
/* ------------------------------------------------------------------------------------ */

#define CARD_FLAG_RESET_REQUESTED 0x2u
#define CARD_FLAG_UP 0x10000u
#define CARD_FLAG_SUSPENDED 0x20000u

#define OPER_MODE_PPP 2u
#define OPER_MODE_DIRECTIP 4u
#define OPER_MODE_QMI 8u

#define OPS_FLAG_POWER_CYCLE 0x1u
#define OPS_FLAG_PERST 0x2u
#define OPS_FLAG_ECHO_PREFILL 0x4u

struct wwan_card;
struct card_port;
struct ctrl_server;
struct at_request;

typedef struct modem_ops {
    uint32_t flag;
    int (*open)(struct wwan_card *card);
    int (*close)(struct wwan_card *card);
    int (*read)(struct wwan_card *card);
    int (*write)(struct wwan_card *card);
    int (*enumerate)(struct wwan_card *card, struct card_port *port);
    int (*reset)(struct wwan_card *card);
    int (*setup)(struct wwan_card *card);
    int (*hayes)(struct wwan_card *card, struct at_request *block);
    int (*set)(struct wwan_card *card, int item, struct at_request *block);
    int (*get)(struct wwan_card *card, int item, struct at_request *block);
    int (*scan)(struct wwan_card *card, char **args, struct at_request *block);
    int (*gps)(struct wwan_card *card, char **args, struct at_request *block);
    int (*sms)(struct wwan_card *card, char **args, struct at_request *block);
    int (*dial)(struct wwan_card *card, char **args, struct at_request *block);
    int (*hangup)(struct wwan_card *card, char **args, struct at_request *block);
    int (*registrate)(struct wwan_card *card, char **args, struct at_request *block);
} modem_ops;

typedef struct wwan_card {
    uint8_t index;
    char name[64];
    char model[64];
    int32_t family;
    uint32_t oper_modes;
    int32_t slot;
    int32_t fd;
    int32_t tech;
    int32_t sim;
    uint32_t flags;
    void *port_context;
    const modem_ops *ops;
    struct ctrl_server *server;
    list_node ports;
    list_node networks;
    int32_t failures;
    uint32_t urc_count;
    int32_t last_scan;
    int32_t last_spare_flush;
    int32_t last_call_event;
    struct at_request *pending_request;
    /* USB device number of the application port as the last open found it (0: none yet);
       a reset of a card whose ports went with a failed re-open waits for a newer one. */
    int32_t app_devnum;
} wwan_card;

typedef struct modem_model {
    const char *prefix;
    int32_t family;
    const modem_ops *ops;
} modem_model;

/* Families. */
#define FAMILY_OPTION 1
#define FAMILY_SIERRA 2
#define FAMILY_HUAWEI 3
#define FAMILY_HUAWEI_LTE 4
#define FAMILY_CELLIENT 5

/* The model table: 13 rows, ended by a row with family -1. */
extern const modem_model modem_models[];
/* The first row whose prefix starts the model text; NULL when none. */
const modem_model *modem_model_find(const char *model);

/* The operation tables. Not constant: an operation may switch a flag of its card's table
 * for the time of one command (each hawk has its own copy). */
extern modem_ops ops_gtm380, ops_gtm382, ops_gtm661, ops_gtm671, ops_gtm689;
extern modem_ops ops_em770, ops_em820, ops_me909;
extern modem_ops ops_mc7700, ops_mc7710, ops_mc7750, ops_mpn200;

void card_set_ops(wwan_card *card, const modem_ops *ops);
/* "QMI", "DIRECTIP" and "PPP" for the bits set, joined by one blank (static buffer). */
const char *oper_modes_text(uint32_t modes);
/* Oper modes of an operModes text: 8 when it holds "QMI", else 2 for "PPP" plus 4 for
 * "DIRECTIP"; 0 when neither. */
uint32_t oper_modes_parse(const char *text);

void card_main(int index);
void card_poll(wwan_card *card);
void card_check(wwan_card *card);
void spare_flush_check(wwan_card *card);
/* The card record of card_main's first steps (1 to 7 without ending the process): 0 and
 * the record, or -1 after logging the step's message. Used by card_main and tests. */
int card_init(int index, wwan_card **out);
void card_free(wwan_card *card);

/* ------------------------------------------------------------------------------------ */
/* Card files                                                                            */
/* ------------------------------------------------------------------------------------ */

/* Board paths (before vg_path) of the card files. Each returns its own static buffer. */
const char *card_status_dir(int index);     /* "/tmp/status/modemd/card%d" */
const char *card_alive_path(int index);     /* ".../alive" */
const char *card_reset_path(int index);     /* ".../reset" */
const char *card_urc_dir(int index);        /* ".../urc" */
const char *card_nv_dir(int index);         /* "/etc/nvstatus/modemd/card%d" */
const char *card_sim_path(int index);       /* ".../sim" */
const char *card_tech_path(int index);      /* ".../tech" */
const char *card_frame_log_path(const char *name); /* "/var/log/%s-frames.log" */
#define MODEMD_STATUS_DIR "/tmp/status/modemd"
#define MODEMD_RESET_PATH "/tmp/status/modemd/reset"
#define MODEMD_SIMS_PATH "/etc/default/sims"

/* Removes from the card's URC directory every entry (not starting with ".") that does not
 * parse as "URC-%u-%s" or whose number lies more than 20 below the card's URC count,
 * logging "deleting %s". */
void urc_files_clean(wwan_card *card);
/* The file name "URC-%d-%s" of the card's current URC count and the time stamp. */
const char *urc_file_name(const wwan_card *card, const char *stamp);
/* "%c %s\n" of a direction and the bytes made visible (at most 1023 characters). */
const char *frame_log_line(char direction, const char *data, size_t length);
/* Appends one line to the card's frame log (created with mode 0600); nothing when it
 * cannot be opened. */
void frame_log_append(const wwan_card *card, char direction, const char *data, size_t length);

/* Tech mode table. */
const char *tech_name(int value);
int tech_value(const char *name);
int tech_check(int value);

/* Reads "/etc/default/sims" for the card: 0 with the SIM and the tech of the first valid
 * line of the card, or -1 (messages per line, and "no SIM settings found"). */
int sims_default_read(int index, int *sim, int *tech);

/* SIM topology. */
int card_of_sim(int sim);
int sim_of_card(const wwan_card *card);

/* ------------------------------------------------------------------------------------ */
/* Ports and links                                                                       */
/* ------------------------------------------------------------------------------------ */

#define PORT_APPLICATION 1
#define PORT_MODEM 2
#define PORT_CONTROL 3
#define PORT_GPS 4
#define PORT_GPS_CONTROL 5
#define PORT_DIAGNOSTIC 6
#define PORT_NETWORK 7
#define PORT_VOICE 8
#define PORT_SPARE 255

typedef struct card_port {
    list_node node;
    int32_t port_index;
    int32_t tty_number;
    int32_t port_type;
    int32_t devnum;
    char name[32];
    char link[32];
} card_port;

const char *port_type_name(int type);
int port_type_value(const char *name);
int tty_devnum(const char *tty);
card_port *card_port_find(wwan_card *card, int type);
card_port *card_port_add(wwan_card *card, const char *tty, int number);
int card_ports_add(wwan_card *card);
int card_links_create(wwan_card *card);
void card_links_remove(wwan_card *card);
int card_tty_present(wwan_card *card, int devnum);
int card_wait(wwan_card *card, int devnum);
/* "/dev/modemd%d" (board path, static buffer). */
const char *card_link_dir(int index);

/* ------------------------------------------------------------------------------------ */
/* Card operations                                                                       */
/* ------------------------------------------------------------------------------------ */

/* Sets the card's sim and tech from the persistent files or "/etc/default/sims"; 0 or -1. */
int card_defaults(wwan_card *card);
/* Adds the ports and links and runs the table's open; 0, or -1 (the card closed again). */
int card_open(wwan_card *card);
/* Clears up, tells uplink-warden, runs the table's close and removes the links; 0. The
 * alive file stays. */
int card_close(wwan_card *card);
/* Makes the card usable with its sim and tech; 0 or -1. A SIM that sits in another slot
 * requests the reset that moves it (and still returns 0). */
int card_setup(wwan_card *card);
/* Powers the slot off (only with power management); 0. */
int card_suspend(wwan_card *card);
/* Powers the slot on and opens and sets up the card; 0, or the result of card_reset when
 * any step fails; -1 for a card that is not suspended. */
int card_resume(wwan_card *card);
/* Resets the card (power cycle, PERST or the table's reset, by the table's flag and what
 * the slot supports), wires its SIM to the slot meanwhile and opens and sets it up again;
 * 0, or -1 after the failure path (which reboots the system unless a progress marker
 * exists). */
int card_reset(wwan_card *card);
/* Wires the card's SIM to the card's slot and tells its previous holder to give it up; 0. */
int sim_switch(wwan_card *card);
/* 1 when the GNSS service reads this card's GPS port, else 0. */
int card_holds_gnss(wwan_card *card);
void gpsd_stop(void);
void gpsd_restart(void);
/* Writes "1\n" into cell-warden's configure FIFO of the card, or of every card for NULL. */
void cellwarden_trigger(wwan_card *card);
/* Tells uplink-warden about every WAN link that uses the card: up 1 activates, 0
 * deactivates. */
void uplink_notify(wwan_card *card, int up);

/* The control socket (ctrl.h has the records and the command handlers). */
int server_create(wwan_card *card);
void server_destroy(struct ctrl_server *server);
void client_sweep(struct ctrl_server *server);
/* Descriptors the server wants read (listening socket first, then clients); returns the
 * count written into fds (at most max). */
int server_fds(struct ctrl_server *server, int *fds, int max);
/* Serves what select found ready of those descriptors: the listening socket, then each
 * client once in list order. */
void server_serve(struct ctrl_server *server, const fd_set *ready);

/* SIM watcher of the master. */
int sim_driver_open(void);
int sim_driver_poll(void);
int sim_reset_schedule(int sim);
void sim_resets_drop(int card);
void sim_resets_run(void);
int sim_watch(void);
void sim_driver_close(void);
/* 1 while the SIM driver is open (the master's loop is paced by its poll then). */
int sim_driver_active(void);
/* Sends one control command to a card's hawk and waits for its answer; always 0. */
int peer_command(int card, const char *command, int timeout);

/* Network scan and registration query. */
typedef struct scanned_network {
    list_node node;
    int32_t status;        /* 1 available, 2 current, 3 forbidden, 4 other */
    char long_name[64];
    char short_name[32];
    char numeric[16];
    char technology[32];
    int32_t service_type;
} scanned_network;

/* "Available", "Current", "Forbidden", else "Unknown". */
const char *scan_status_name(int status);
/* "CSD" (1) ... "LTE" (9), else "unknown". */
const char *service_type_name(int value);
/* The registration state word of a +CREG state number ("unknown" for others). */
const char *regstate_word(int value);
/* Parses one network and inserts it by short name (byte order); 0 or -1. */
int scanned_network_add(list_node *list, const char *status, const char *technology,
                        const char *long_name, const char *short_name, const char *numeric);
/* Walks the groups of a scan answer and adds the network groups to list: 0, -1 when the
 * answer holds no group list, -2 when a network could not be added. */
int scan_answer_parse(const char *answer, list_node *list);
/* Moves a non-empty new list into the card's list and writes the payload lines into the
 * block; 0, or -1 when they pass 4094 bytes. */
int scan_list_format(wwan_card *card, list_node *list, struct at_request *block);
void scanned_networks_free(list_node *list);
/* Registration query: 0 with the state word as the block's text, or -1. */
int at_regstate(wwan_card *card, struct at_request *block);

/* Short messages (PDU mode). */
int sms_storage(wwan_card *card, int *used, int *size);
int sms_send(wwan_card *card, const char *path, int *reference);
int sms_read(wwan_card *card, int index, const char *path);
int sms_delete(wwan_card *card, int index);

/* Family and engine operations used by the tables. */
int at_open(wwan_card *card);
int at_close(wwan_card *card);
int at_read(wwan_card *card);
int at_write(wwan_card *card);
int at_hayes(wwan_card *card, struct at_request *block);
int at_scan(wwan_card *card, char **args, struct at_request *block);
int at_sms(wwan_card *card, char **args, struct at_request *block);
int qmi_open(wwan_card *card);
int qmi_close(wwan_card *card);
int qmi_read(wwan_card *card);
int qmi_write(wwan_card *card);
int qmi_hayes(wwan_card *card, struct at_request *block);
/* QMI services of a card in QMI mode: connect gives 0 (its bit set in the card's QMI
 * context) or -1; disconnect undoes a connection. */
int qmi_service_connect(wwan_card *card, int service);
void qmi_service_disconnect(wwan_card *card, int service);
int huawei_enumerate(wwan_card *card, card_port *port);
int option_enumerate(wwan_card *card, card_port *port);
int sierra_enumerate(wwan_card *card, card_port *port);
int mpn200_enumerate(wwan_card *card, card_port *port);
int huawei_reset(wwan_card *card);
int option_reset(wwan_card *card);
int sierra_reset(wwan_card *card);
int mpn200_reset(wwan_card *card);
int huawei_setup(wwan_card *card);
int huawei_lte_setup(wwan_card *card);
int option_setup(wwan_card *card);
int sierra_setup(wwan_card *card);
int huawei_gps(wwan_card *card, char **args, struct at_request *block);
int option_gps(wwan_card *card, char **args, struct at_request *block);
int sierra_gps(wwan_card *card, char **args, struct at_request *block);
/* The command-mode access code of the Sierra Wireless modems that sierra_gps needs to
 * enable GNSS: 4 letters and digits in a file only its owner (root) may read. */
#define SIERRA_CND_CODE_PATH "/etc/modemd/sierra-cnd-code"
void spare_flush(wwan_card *card);

#ifdef __cplusplus
}
#endif

#endif
