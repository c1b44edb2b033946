// A writer held at its system calls, for tests of what another user can do between any two
// of them: the writer runs in a forked child that is stopped at the entry and the exit of
// each system call it makes, and at every stop this process acts before the child goes on.
//
// On top of that, the links another user plants at the name of a file that a program of
// root's writes in a directory that user may write (a spool, a result file's directory):
// the four rows every such writer is tested with.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kxtest {

// One stop of the held child inside a system call.
struct CallStop {
    pid_t pid = 0;
    bool entry = false;            // at the entry (false: at the exit)
    long number = -1;              // the call (at the exit: the one entered)
    unsigned long args[6] = {};    // its arguments (at the exit: those of the entry)
    long result = 0;               // at the exit: what it returned (-errno for a failure)
};

struct TracedRun {
    bool traced = false; // false where no process can be traced (qemu's user mode)
    int status = -1;     // the child's exit code (-1: killed or not run)
    unsigned stops = 0;
};

// Runs child (its result is the exit code, 0 to 255) in a forked process traced at every
// system call; at each stop onStop runs here while the child waits. The child ends with
// _exit: nothing of this process's tear-down runs in it.
TracedRun runTraced(const std::function<int()> &child,
                    const std::function<void(const CallStop &)> &onStop);

// The links another user plants at a name, the rows of the writers' tables.
enum class LinkAttack {
    Symlink,              // a symbolic link to root's file, planted before the writer runs
    HardLinkLeft,         // a hard link to root's file, left in place
    HardLinkGoneAtOpen,   // a hard link, removed right after the writer's open of the name
    HardLinkSwapped,      // a hard link, removed after the open, planted again for each later
                          // call that names the file and removed again right after it
};
extern const LinkAttack kLinkAttacks[4];
const char *linkAttackName(LinkAttack a);

struct AttackReport {
    TracedRun run;
    bool planted = false;     // the link stood at the name before the writer ran
    bool sawOpen = false;     // the writer opened the name (or tried to)
    unsigned swaps = 0;       // links removed or planted while it ran
    // Every file the writer opened for writing while it ran, whatever the path (a reopen
    // through /proc/self/fd included), as fstat gives it right after the open.
    std::vector<struct stat> writeOpens;
    // One of them was root's file (the victim): what must never be.
    bool victimOpenedForWriting = false;

    // "" when the row ran as meant (the link planted, the writer at the name) and the writer
    // opened for writing only regular files of its own user, never the victim; else what
    // went wrong.
    std::string fault() const;
};

// Runs writer held at its calls while the other user (testing/support/other_user.h) plants
// at name a link to victim as the row says. Planting removes whatever stands at the name
// first, as the other user may in a directory it can write (the test makes it so). A hard
// link that fs.protected_hardlinks refuses to that user is made by root in its place, as a
// kernel without that protection would let the user make it.
AttackReport attackName(LinkAttack row, const std::string &victim, const std::string &name,
                        const std::function<int()> &writer);

} // namespace kxtest
