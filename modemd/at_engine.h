// The AT command engine of modemd: request blocks, answer completion and answer parsing.
// What it logs goes through the masking of SIM codes of libvgutils (vgutils_modemd.h).
#ifndef MODEMD_AT_ENGINE_H
#define MODEMD_AT_ENGINE_H

#include "vgutils_modemd.h" /* at_mask_secrets, at_masked_copy */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AT_TEXT_SIZE 4096
#define AT_NAME_SIZE 32
#define AT_CAPTURE_SIZE 256
#define AT_MAX_MATCHES 1024

/* One command and its answer; also the reply block of the control commands. */
typedef struct at_request {
    uint32_t length;          /* bytes used in text */
    int32_t timeout;          /* seconds; below 3 means 3 */
    char text[AT_TEXT_SIZE];  /* the command as sent (ending in CR), then the answer */
    char command[AT_NAME_SIZE];
} at_request;

/* Clears the block, appends the command and takes its name; 0, or -1 when refused. */
int at_request_build(at_request *block, const char *command);
/* Appends the command to the text and ends it with CR; 0, or -1 when refused (empty, a
 * byte above 127, or no room). */
int at_append(at_request *block, const char *command);
/* Copies the start of text up to CR, LF, NUL, '=' or '?' (at most size - 1 characters);
 * the copied length. */
size_t at_command_name(const char *text, char *dst, size_t size);
/* 1 when the answer in the block is complete, else 0. */
int at_complete(const at_request *block);
/* 1 when the block is not empty and the pattern occurs in its text. */
int at_match(const at_request *block, const char *pattern);
/* Matches text against a PCRE pattern and copies up to count captured groups into the
 * following char[256] destinations (empty for groups not captured); the number of groups
 * matched, or -1 when the pattern does not match or cannot be compiled. */
int regex_capture(const char *text, const char *pattern, int count, ...);

struct wwan_card;
struct card_port;

/* Opens "/dev/<port>" (character devices only) with the engine's tty settings; the
 * descriptor, or -1. */
int tty_open_port(struct wwan_card *card, struct card_port *port);
/* Runs one command in the engine's own block; its answer text (valid until the next
 * call), or NULL. */
const char *at_run(struct wwan_card *card, const char *command, int timeout);
void urc_handle(struct wwan_card *card, at_request *block);
int urc_store(struct wwan_card *card, at_request *block);
/* direction '>' for data read from the card, '<' for data written to it. */
void frame_log(struct wwan_card *card, at_request *block, char direction);

#ifdef __cplusplus
}
#endif

#endif
