// Private kernel namespaces for tests that must not touch the machine's shared state.
// Each call takes effect for the calling process (which must be single-threaded) and for
// every child it starts afterwards; repeated calls do nothing more.
#pragma once

#include <cstddef>
#include <string>

namespace vgfix {

// Own System V IPC objects (semaphores, shared memory, message queues).
void privateIpc();

// Own mount table; mounts made afterwards stay invisible to the rest of the machine.
void privateMounts();

// privateMounts() plus an own /dev: a tmpfs holding binds of every entry of the real /dev
// but "/dev/log", which is left out, so that entries such as "/dev/log" can be created
// without touching the machine and nothing logged inside reaches the machine's log.
void privateDev();

// Mounts a tmpfs of the given size on an existing directory (after privateMounts()); with
// inodes, it holds at most that many entries (its root directory included).
void mountTmpfs(const std::string &dir, size_t bytes, size_t inodes = 0);
void unmount(const std::string &dir);

// Makes an existing directory (after privateMounts()) a mount point whose later submounts,
// such as the ptys of a simulated card that comes back on the bus, also appear in the
// mount namespaces of programs started afterwards (NetNs::spawn). Undo with unmount().
void sharedMounts(const std::string &dir);

} // namespace vgfix
