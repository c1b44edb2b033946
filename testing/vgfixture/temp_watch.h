// Another user who watches a directory while a program of root writes a file there: the
// writer runs in a child that is stopped at the entry and the exit of each of its system
// calls, and at every stop a watcher process of another user (testing/support/
// other_user.h) opens each hidden entry of the directory (".<name>.XXXXXX", the new files
// that are renamed over their paths) for reading and for writing, as an attacker who can
// list the directory would, and keeps every descriptor it gets. When the writer is done the watcher reads what its descriptors
// hold. So the watcher gets whatever access the new file ever granted, at any moment.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace vgfix {

struct TemporaryWatch {
    bool traced = false;            // false where a process cannot be traced (qemu's user mode)
    int writerStatus = -1;          // the writer's exit code (-1: killed or not run)
    unsigned stops = 0;             // system-call stops at which the watcher looked
    std::set<std::string> seen;     // hidden names the watcher found
    std::set<std::string> readable; // names it opened for reading
    std::set<std::string> writable; // names it opened for writing
    std::string bytesRead;          // what its descriptors held at the end, all files
};

// Runs writer (its result is the exit code) in a traced child of this process and watches
// dir as the other user at every system-call stop of it. The other user must be able to
// list dir (kxtest::letOtherUserReach).
TemporaryWatch watchTemporaries(const std::string &dir, const std::function<int()> &writer);

} // namespace vgfix
