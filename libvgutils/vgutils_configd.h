/* Configuration-daemon client.
 *
 * The configuration daemon answers on the local datagram socket "daemon.sock" in
 * "/var/run/configd"; every connection binds a socket of its own in that directory (mode
 * 0600) and talks to the daemon only (the socket is connected to the daemon's, so the
 * kernel drops datagrams of other senders). One datagram per request, one per reply:
 *
 *   query   "?" key LF NUL          reply  value LF NUL
 *   write   key "=" value LF ...    reply  the same bytes (an echo), NUL included
 *
 * Keys hold neither CR, LF nor "="; values hold neither CR nor LF. Requests with such
 * keys or values are refused with -1 before anything is sent.
 *
 * Two ways of use:
 *  - list style: configd_open, several configd_add_query, configd_fetch per key (the first
 *    fetch reads all keys of the list), configd_clear before a new batch, configd_close;
 *  - array style: a caller-owned, zero-filled array of configd_query ended by an entry
 *    with an empty key, handed to configd_get or configd_set.
 * Any failed get or set reconnects the connection at once on a fresh socket and a fresh
 * client socket path, so that a late reply can never be taken for the next answer. */
#ifndef VGUTILS_CONFIGD_H
#define VGUTILS_CONFIGD_H

#include "vgutils.h"

#ifndef VG_PRINTF
#if defined(__GNUC__)
#define VG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VG_PRINTF(f, a)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIGD_DIR "/var/run/configd"
#define CONFIGD_KEY_SIZE 256      /* formatted keys hold at most 254 characters */
#define CONFIGD_VALUE_SIZE 1024   /* values keep at most 1023 characters */
#define CONFIGD_PATH_SIZE 256
#define CONFIGD_MAX_QUERIES 100   /* entries of a connection's list */
#define CONFIGD_DGRAM_MAX 8192    /* bytes of a request or reply datagram */
#define CONFIGD_TIMEOUT_MS 5000   /* wait for one reply */

/* One key and its value. Entries of a connection's list are made by configd_add_query;
 * in caller-owned arrays the node is not used. */
typedef struct configd_query {
    list_node node;
    char key[CONFIGD_KEY_SIZE];
    char value[CONFIGD_VALUE_SIZE];
} configd_query;

typedef struct configd_connection {
    int32_t sock;                          /* -1 while closed */
    char client_path[CONFIGD_PATH_SIZE];   /* own socket file */
    char daemon_path[CONFIGD_PATH_SIZE];
    int32_t count;                         /* queries in the list */
    list_node queries;
    int32_t fetched;                       /* the list's values have been read */
} configd_connection;

/* A new open connection with an empty list, or NULL. */
configd_connection *configd_open(void);
/* Closes the socket, removes its file, frees the list and the connection; NULL ignored. */
void configd_close(configd_connection *conn);

/* Adds a key (printf format) to the list: 0 when it is there afterwards (also when it
 * already was); -1 for NULL arguments, a key longer than 254 characters or holding CR, LF
 * or "=", a full list (100 keys) or a failed allocation. */
int configd_add_query(configd_connection *conn, const char *fmt, ...) VG_PRINTF(2, 3);
/* The value of a listed key (printf format); reads all values of the list first when
 * they have not been read yet. "" when it cannot be had. The text lives in the list
 * entry until configd_clear or configd_close. */
const char *configd_fetch(configd_connection *conn, const char *fmt, ...) VG_PRINTF(2, 3);
/* Frees the list and clears the fetched flag. */
void configd_clear(configd_connection *conn);

/* Reads the value of every array entry up to the first empty key, or with NULL of every
 * list entry: 0, or -1 (after reconnecting when a query failed). */
int configd_get(configd_connection *conn, configd_query *queries);
/* Writes every array entry up to the first empty key in one request. 0 when the daemon
 * echoed it; -1 for NULL arguments, nothing to write, a refused key or value, or a
 * request longer than 8190 characters; -2 when the request was not sent whole; -3 when
 * the echo has another length or none came; -4 when the echo differs. The connection is
 * reconnected after -2, -3 and -4. */
int configd_set(configd_connection *conn, const configd_query *queries);

/* One query: 0 with the value in q->value, or -1. */
int configd_prepare_get(configd_connection *conn, configd_query *q);
/* Sends one datagram to the daemon: the count sent, or -1. */
int configd_send(configd_connection *conn, const void *data, int len);
/* Waits up to 5 s for one datagram of the daemon: its byte count (at most size - 1,
 * NUL-terminated), or -1. */
int configd_recv(configd_connection *conn, char *buf, int size);
/* Creates and binds the connection's socket (closing an open one first): 0 or -1. */
int __configd_open(configd_connection *conn);
/* Closes the socket, removes the client socket file and clears both paths. */
void __configd_close(configd_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
