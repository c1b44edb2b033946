// The server's commands: what kxcmd can ask a running kxsp (through the local service
// socket and the command service).
//
//   putcl [options]                    re-runs the option parser in command mode
//   status dbuf | dbi | qscc | qtcp    pool, timers, queues and TCP connections
//   dbg datasvc sendbcast [type] [size] [pattern]   (hidden) a broadcast task to kxlp
//   dbg datasvc senddata [rx|tx] [dhex=|ddec=|dstr=data]   (hidden) inject one frame
//   stdout <words> / stderr <words>    print the words on the process's streams
#pragma once
#include "kx_cmd.h"

#include <cstdint>

// The root of the command table handed to the command service.
extern const CmdRow_S Server_cmd_table[];

int put_command_line(void *user, Reply_S *reply, int argc, char **argv);
int Status_dbuf(void *user, Reply_S *reply, int argc, char **argv);
int Status_dbi(void *user, Reply_S *reply, int argc, char **argv);
int print_status_queues(void *user, Reply_S *reply, int argc, char **argv);
int Status_qtcp(void *user, Reply_S *reply, int argc, char **argv);
int dbg_datasvc_sendbcast(void *user, Reply_S *reply, int argc, char **argv);
int dbg_datasvc_senddata(void *user, Reply_S *reply, int argc, char **argv);
int Print_words(void *user, Reply_S *reply, int argc, char **argv);

// Data representations of the debug broadcast.
enum : int { PATTERN_RND = 0, PATTERN_HEX = 1, PATTERN_STR = 2 };

// Writes size data bytes at dst by the representation: random bytes, the pattern's
// characters repeated, or the pattern read as pairs of hexadecimal digits repeated.
// 0; -2 for an odd number of hexadecimal characters, -1 for a character that is not a
// hexadecimal digit (each with its error text in the reply).
int Fill_pattern(uint8_t *dst, uint16_t size, int type, const char *pattern, Reply_S *reply);
