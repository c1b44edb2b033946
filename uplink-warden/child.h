// Helpers of the dialers: the outside programs' processes found through their pid files,
// and addresses they leave in files. (Files generated for them are written whole with
// libvgutils' replace_file.)
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/types.h>

// The process id that a pid file names, when the file is readable, not empty, begins with
// a number and that process lives; otherwise 0.
pid_t uw_pidfile_pid(const char *path);

// Sends sig, checks up to two times, one second apart (the daemon's clock seam), whether
// the process still lives, and sends SIGKILL when it does.
void uw_stop_pid(pid_t pid, int sig);

// Reads a dotted IPv4 address from a file into addr (cleared first): 0, or -1 for a
// missing file or any other text (an IPv6 text never reaches the 16-byte sockaddr).
int uw_read_ipv4(const char *path, struct sockaddr *addr);
