// Command-file channel: an outside tool writes command lines into "/var/run/kxctl/kxctl.cmd",
// takes "/var/lock/kxctl/kxctldir.lock" and sends SIGHUP; the process (from its event loop)
// runs each line against the registered sub-applications and writes "kxctl.dat" (output)
// and "kxctl.err" (errors and help). All paths go through the board path seam.
#pragma once
#include <cstdint>
#include <cstdio>

// Command handler: (output stream, error stream, row argument). The after-handler of the
// row runs when the handler returned non-zero or is null.
using KxctlHandler = int (*)(FILE *out, FILE *err, void *arg);

struct KxctlCmd_S {
    const char *name;           // null ends the table
    KxctlHandler handler;
    KxctlHandler after;
    void *arg;
};

struct KxctlApp_S {
    const char *name;
    const KxctlCmd_S *cmds;     // ended by a row whose name is null
};

int kxctlInit();                        // 1, or 0 after a failure
int kxctlRegister(const KxctlApp_S *app);   // 1, or 0; an entry of the same name is replaced
int kxctlUnregister(const char *name);  // 1, or 0 when there is none
int kxctlEnable();                      // 1, or 0: installs RunCtl for SIGHUP
void kxctlCleanup();
void RunCtl(int sig);                   // one run of the command file

// Inspection.
int kxctlCount();
int kxctlCapacity();
const KxctlApp_S *kxctlEntry(int i);    // the channel's own copy, null past the count
const char *kxctlCmdFile();             // assembled names, null while not set up
const char *kxctlOutFile();
const char *kxctlErrFile();

// Line parser for command handlers (works on the line being executed).
void kxctl_skip_blanks();
char *kxctl_next_word();                // malloc'ed copy (free it), null when no word
int kxctl_get_int(int *ok);
double kxctl_get_double(int *ok);
bool kxctl_at_end();
const char *kxctl_position();
bool kxctl_read_line(FILE *in);
long kxctl_read_pid(FILE *in);
