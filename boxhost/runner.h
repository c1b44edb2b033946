// The one way boxhost starts outside programs: an argument vector, fork and exec, never a
// shell line. Program paths are board paths (they go through vg_path); every argument
// reaches the program as one word, whatever it holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace box {

using Argv = std::vector<std::string>; // argv[0] first

// Runs the program and waits: its exit status (0..255), or -1 when it could not be
// started or was ended by a signal.
int runWait(const std::string &program, const Argv &argv);

// Runs the program and hands each line of its standard output (without the line feed;
// lines longer than 4095 bytes come in pieces) to onLine; then waits. The exit status as
// runWait. onLine returning false stops the reading (the rest of the output is drained).
int runLines(const std::string &program, const Argv &argv,
             const std::function<bool(const std::string &)> &onLine);

// Starts the program fully detached (double fork, own session, descriptors on
// /dev/null) and returns at once: 0, or -1 when it could not be started. The caller's
// SIGCHLD handling is left alone, so waited runs keep their exit status.
int runDetached(const std::string &program, const Argv &argv);

} // namespace box
