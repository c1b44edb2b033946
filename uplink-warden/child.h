// Helpers of the dialers: files generated for outside programs and the outside programs'
// processes found through their pid files.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/types.h>

// Writes a generated file whole: a temporary file beside it gets the text and the mode
// and then replaces the path in one step, so that a reader never sees half a file, a mode
// never depends on an older file, and a symbolic link at the path is replaced, not
// followed. 0, or -1 with errno set.
int uw_write_generated(const char *path, const std::string &text, mode_t mode);

// The process id that a pid file names, when the file is readable, not empty, begins with
// a number and that process lives; otherwise 0.
pid_t uw_pidfile_pid(const char *path);

// Sends sig, checks up to two times, one second apart (the daemon's clock seam), whether
// the process still lives, and sends SIGKILL when it does.
void uw_stop_pid(pid_t pid, int sig);

// Reads a dotted IPv4 address from a file into addr (cleared first): 0, or -1 for a
// missing file or any other text (an IPv6 text never reaches the 16-byte sockaddr).
int uw_read_ipv4(const char *path, struct sockaddr *addr);
