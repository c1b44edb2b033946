/* Log-level module: every router daemon compiles loglevel.cpp in with its own ident (the
 * syslog ident and the key of its line in "/etc/ploverlog.cfg"); see loglevel.cmake. */
#ifndef LOGLEVEL_H
#define LOGLEVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the system log under the program's ident, reads the program's level from
 * "/etc/ploverlog.cfg" (appending "<ident> 0" when the file has no line for it), applies
 * it as the log mask and installs loglevel_signal for SIGUSR1. */
void loglevel_init(void);

/* Reads the level again and applies it; a missing file or line changes nothing. Runs
 * file I/O and logging, so it is called from the program's loop (see loglevel_poll),
 * never from a signal handler. The argument is not looked at. */
void loglevel_reread(int sig);

/* The SIGUSR1 handler: only marks a re-read as due. */
void loglevel_signal(int sig);

/* Called from the program's main loop: runs a due re-read and returns 1, else 0. */
int loglevel_poll(void);

/* The log mask of a level: all priorities up to it; levels of 31 and more open the mask
 * completely, except that a shift count wrapping to 0 (level 63) gives 0, which leaves
 * the mask as it is. */
uint32_t loglevel_mask(int level);

#ifdef __cplusplus
}
#endif

#endif
