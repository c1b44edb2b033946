// The suite's event loop: one poll loop per process over the descriptor table KX_FD_SIGNAL,
// the sleep functions that run passes of it, and deferred signals (the kernel only counts a
// delivery; the handler runs later from the loop as ordinary code).
//
// One pass: timer expiry pass, stop checks, poll over every slot, descriptor handlers,
// deferred signal handlers.
#pragma once
#include <csignal>
#include <cstdint>
#include <poll.h>

#include "kx_context.h"
#include "kx_timer.h"

// The global stop flag lives in the runtime context: setting it to 1 ends the program's
// loop (a sleep in progress returns -3); only kxSleepSetup clears it.
#define kxStopFlag (kxCtx().stopFlag)

// ---- Descriptor table -------------------------------------------------------------------
// Descriptor handler: called with its registered argument; a non-zero result ends the
// sleep in progress at the end of the pass. It learns what happened with kxFdRevents.
using KxFdHandler = int (*)(void *arg);

// Interest kinds.
enum : unsigned {
    KX_FD_READ = 0,     // POLLRDNORM
    KX_FD_WRITE = 1,    // POLLOUT
    KX_FD_PRIO = 2,     // POLLRDBAND
    KX_FD_ALL = 3,      // removal only
    KX_FD_INPUT = 4,    // POLLIN
};

struct KxFdHandlerRec {
    KxFdHandler handler;
    void *arg;
};
// The process's table: a poll array (descriptor -1 marks a free slot) and a parallel
// handler array. Grows one slot at a time, never shrinks, free slots are reused.
struct KxFdTable {
    struct pollfd *pfd;
    KxFdHandlerRec *hnd;
    int32_t count;
};
extern KxFdTable KX_FD_SIGNAL;

// Adds the interest of kind to the slot (fd, handler, arg), taking a free slot or growing
// the table when there is none. 0, or 1 after "No room in KX_FD_SIGNAL table\n".
int kxFdRegister(int fd, KxFdHandler handler, void *arg, unsigned kind);
// Clears the interest of kind (KX_FD_ALL: all) in every slot of fd; a slot left with no
// interest is freed. 1 when fd held a slot, -1 otherwise.
int kxFdUnregister(int fd, unsigned kind);
// Returned events of fd's slot masked by what kind reports (POLLERR and POLLHUP included).
int kxFdRevents(int fd, int kind);
// Grows the table by one free slot; its index, or -1 after "SigAlloc: Error: No memory left.\n".
int SigAlloc();

// ---- Sleeping ---------------------------------------------------------------------------
int kxSleepSetup();             // 0, or 1 when the timer library is not set up
int kxSleepCleanup();           // 0
// Runs loop passes for *ms milliseconds or until ended early; writes back the ms not yet
// elapsed (0 when the stop flag is set). 0, -1 (poll interrupted by a signal) or -3 (stop
// flag set, or poll failed otherwise).
int kxSleep(int *ms);
int kxSleepFor(int ms);         // the ms not yet elapsed
int kxSleepFull(int ms);        // 1 when the whole time passed, else 0
// Ends the sleep in progress at the end of its current pass (the wake timer's handler).
void kxSleepBreak(void *unused = nullptr);
// Poll timeout for the next pass; only the timer library calls it.
void kxSleepSetTimeout(int unused, const KxTime *timeout);
int kxSleepIsSetUp();

// ---- Deferred signals -------------------------------------------------------------------
// act->sa_handler (or sa_sigaction with SA_SIGINFO) runs from the loop. With SA_SIGINFO the
// third argument points to an int32_t: the number of deliveries this call stands for.
// sig must be 1..31 and neither SIGKILL nor SIGSTOP (else errno EINVAL and -1).
int kxSigAction(int sig, const struct sigaction *act, struct sigaction *old);
// how 0 blocks, 1 unblocks, anything else sets the loop's own blocked set.
int kxSigProcMask(int how, const sigset_t *set, sigset_t *old);
int kxSigPending(sigset_t *set);
int kxSigCount(int sig);
int kxSigReset(int sig, int n);
