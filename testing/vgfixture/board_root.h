// A temporary board root for the router daemons' tests, built from a compact description.
//
// One item a line (leading blanks ignored); blank lines and lines starting with '#' are
// ignored. Everything after the first " = " is the content, with the escapes \n, \t, \r
// and \\.
//
//   file    <board path> [mode=0755] = <content>     the content exactly
//   sysinfo <name> = <value>                         "/proc/sysinfo/<name>", value + LF
//   status  <relative path> = <value>                "/tmp/status/<path>", value + LF
//   dir     <board path>
//   fifo    <board path>
//   link    <board path> -> <target>                 a symbolic link (target as written)
//   stub    <board path> [exit=N] [= <output>]       a program that records its arguments,
//                                                    prints the output and exits with N
//   script  <board path> = <shell body>              an executable "#!/bin/sh" script
//
// Example:
//   vgfix::BoardRoot root(R"(
//     sysinfo kvhw = 5
//     file /etc/default/system-info = MAX_WAN_LINKS=4\n
//     status uplink-warden/wanlink0/state = up
//     stub /usr/local/sbin/pdb = provider: Example Mobile\n
//   )");
//   ... root.calls("/usr/local/sbin/pdb") gives {{"-n", "24001"}}
#pragma once

#include "temp_root.h"

#include <functional>
#include <string>
#include <vector>

namespace vgfix {

class BoardRoot : public TempRoot {
public:
    explicit BoardRoot(const std::string &description = std::string());

    // Adds the items of a description (syntax above); throws std::invalid_argument on a
    // line it does not understand.
    void apply(const std::string &description);

    void sysinfo(const std::string &name, const std::string &value) const;
    void status(const std::string &relPath, const std::string &value) const;
    void dir(const std::string &boardPath) const;
    void fifo(const std::string &boardPath) const;
    void link(const std::string &boardPath, const std::string &target) const;
    // Replaces the file at a board path by one that makes a reader wait: a FIFO nobody
    // holds (its open waits), or with kmsg a link to /proc/kmsg (regular to fstat, its read
    // waits for the next kernel message). Gives the real path, the FIFO to hand to
    // callPast (testing/support/fifo_wait.h).
    std::string waitingFile(const std::string &boardPath, bool kmsg) const;
    void stub(const std::string &boardPath, const std::string &output, int exitCode = 0) const;
    void script(const std::string &boardPath, const std::string &body) const;

    // The argument vectors (without the program name) of every run of a stub so far.
    std::vector<std::vector<std::string>> calls(const std::string &stubPath) const;
    // Waits until the stub ran at least n times; false after timeoutMs.
    bool waitForCalls(const std::string &stubPath, size_t n, int timeoutMs = 10000) const;

private:
    std::string recordFile(const std::string &stubPath) const;
};

// Polls cond every 10 ms until it holds (true) or timeoutMs passed (false).
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 10000);

} // namespace vgfix
