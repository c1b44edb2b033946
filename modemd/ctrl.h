/* modemd's per-card control socket "/var/run/modemd<card>/server": the server record, its
 * clients and the command handlers.
 *
 * Wire format: one read is one command (at most 4095 bytes, no terminator), split into
 * words by makeargv; one write is one answer (at most 4094 bytes): "OK" and the payload,
 * "ERROR", or "BUSY" while the card is not up. */
#ifndef MODEMD_CTRL_H
#define MODEMD_CTRL_H

#include "at_engine.h"
#include "modemd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CTRL_MAX_CLIENTS 32
#define CTRL_MAX_INDEX 1023
#define CTRL_MAX_FAILURES 10      /* the 11th failure in a row disconnects */
#define CTRL_HAYES_TIMEOUT 5      /* default "hayes" time-out, seconds */
#define CTRL_HAYES_TIMEOUT_MAX 300
#define CTRL_REPLY_MAX 4094

typedef struct ctrl_server {
    char path[256];               /* the socket's path (after vg_path) */
    uint8_t index;                /* card index */
    int32_t sock;                 /* listening socket, -1 when closed */
    wwan_card *card;
    list_node clients;
    int32_t count;
    int32_t next_index;           /* 0 to 1023 */
    int32_t walking;              /* > 0 while clients are being served: removals are
                                     marked and freed when the outermost walk ends */
} ctrl_server;

typedef struct ctrl_client {
    list_node node;
    char name[32];
    int32_t index;
    int32_t sock;                 /* -1 when closed */
    wwan_card *card;
    ctrl_server *server;
    int32_t failures;
    int32_t removed;              /* removed during a walk, freed at its end */
    int32_t polled;               /* its socket is in the current read set */
} ctrl_client;

/* The directory "/var/run/modemd%d" (board path, static buffer). */
const char *ctrl_dir(int index);

int server_accept(ctrl_server *server);
ctrl_client *client_add(ctrl_server *server, int sock);
int client_index_next(ctrl_server *server);
/* Takes the client out (closes its socket, count - 1) and frees it; while the server's
 * clients are being served the record stays until that walk ends, marked removed. */
void client_remove(ctrl_client *client);
int client_read(ctrl_client *client);
int client_command(ctrl_client *client, at_request *block);
int client_init(ctrl_client *client, const char *name);
int cmd_setup(wwan_card *card, char **args);
int cmd_hayes(wwan_card *card, char **args, at_request *block);
int cmd_gps(wwan_card *card, char **args, at_request *block);
int reply_ok(ctrl_client *client, at_request *block);
int reply_error(ctrl_client *client, at_request *block);
int reply_busy(ctrl_client *client, at_request *block);

#ifdef __cplusplus
}
#endif

#endif
