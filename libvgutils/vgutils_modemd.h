/* Client of modemd's per-card control socket "/var/run/modemd<card>/server".
 *
 * Wire format: one command per write (at most 4095 bytes, no terminator), one answer per
 * command (at most 4094 bytes, no terminator): "OK" directly followed by the payload,
 * "ERROR", or "BUSY" while the card is not up (the client then goes on waiting for a
 * further answer within the request's time-out).
 *
 * A connection waits up to five seconds for the card's alive file
 * "/tmp/status/modemd/card<card>/alive" before it talks to the socket, introduces itself
 * with "init <name>", keeps two commands at least 300 ms apart, and reconnects after the
 * fourth failure in a row (a broken pipe counts as the fourth at once), after the
 * seventeenth busy outcome in a row, and before the next command after an answer did not
 * come in time (so that a late answer is never taken for the next command's; calling
 * modemd_recv again instead still takes the late answer).
 *
 * Every function ignores SIGPIPE while it uses the socket and sets it back to the default
 * disposition afterwards. All log lines are written at debug priority. One connection
 * belongs to one caller in a single-threaded process. */
#ifndef VGUTILS_MODEMD_H
#define VGUTILS_MODEMD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MODEMD_TEXT_SIZE 4096      /* request text; commands are below 4096 characters */
#define MODEMD_APP_SIZE 16         /* application names hold at most 15 characters */
#define MODEMD_NOT_AVAILABLE (-11) /* the card's alive file did not appear within 5 s */
#define MODEMD_TIMEOUT_MIN 5       /* request time-outs are used clamped to 5 .. 300 s */
#define MODEMD_TIMEOUT_MAX 300

#define MODEMD_FLAG_INIT 0x1u      /* introduced once ("init" answered OK); never cleared */
#define MODEMD_FLAG_AWAITING 0x2u  /* an answer timed out and has not been read since */
#define MODEMD_FLAG_OPENING 0x4u   /* the introduction of a new connection is under way */

typedef struct modemd_connection {
    int32_t card;
    char app[MODEMD_APP_SIZE];
    int32_t sock;                  /* -1 while closed */
    uint32_t flags;
    int32_t failures;              /* consecutive failed sends or receives */
    int32_t busy;                  /* consecutive requests that ended busy */
    struct timeval last;           /* time of the last command (monotonic clock) */
} modemd_connection;

typedef struct modemd_request {
    char text[MODEMD_TEXT_SIZE];   /* the command going out; on return the payload */
    int32_t length;                /* the command's length; on return the payload's
                                      (-1 while an answer is awaited) */
    int32_t timeout;               /* seconds, clamped to 5 .. 300; 0 means 5 */
} modemd_request;

/* A new connection to the card, connected and introduced as app (1 to 15 characters), or
 * NULL (also while the card is not available). */
modemd_connection *modemd_init(int card, const char *app);
/* (Re)connects and introduces the connection: 0, -1, or -11 when the card is not
 * available. */
int modemd_open(modemd_connection *conn);
/* Sends the request's command (length 1 to 4095): 0, -1, or -11. */
int modemd_send(modemd_connection *conn, modemd_request *req);
/* Waits for the answer: 0 on "OK" with the payload and its length in the request; -1 on
 * anything else ("ERROR" leaves its rest as payload); -11 when the card is not
 * available. */
int modemd_recv(modemd_connection *conn, modemd_request *req);
/* modemd_send then modemd_recv: 0 on "OK", else -1. */
int modemd_command(modemd_connection *conn, modemd_request *req);
/* Closes the socket when open and frees the connection; NULL is ignored. */
void modemd_free(modemd_connection *conn);

/* AT texts as they may be logged, for every program that sends AT commands or shows
 * answers. Hides the arguments of the commands that carry a SIM code or a credential
 * (AT+CPIN=, AT+CPIN2=, AT^CPIN=, AT+CLCK=, AT+CPWD=, AT$$CHV1=, AT$$PUKCHV=, AT!ENTERCND=,
 * and the connection commands AT$QCPDPP= and AT^NDISDUP=) in place: every character after their "=" up to the
 * ";" that ends the command outside double quotes, or up to the end of the line (CR), becomes
 * '*'. Matches in any letter case, anywhere (echoes in answers and every command of a chained
 * line included), in every spelling a modem takes: blanks and control characters inside the
 * name and before "=", "AT" only before the line's first command, a backspace or DEL taking
 * back the character before it. Where the modem's reading is in doubt (an open quote, a
 * backslash in quotes that is not "\HH", a line with a backspace or DEL) the rest of
 * the line is hidden. */
void at_mask_secrets(char *text, size_t length);
/* A masked, NUL-terminated copy of length bytes of text in dst (cut to size - 1). */
const char *at_masked_copy(const char *text, size_t length, char *dst, size_t size);

#ifdef __cplusplus
}
#endif

#endif
