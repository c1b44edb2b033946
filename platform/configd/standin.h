// Stand-in configuration daemon: answers the configuration client's datagram protocol on
// "<socket dir>/daemon.sock" from a key=value file.
//
//   query   "?" key LF NUL         reply  value LF NUL ("" for an unknown key)
//   write   key "=" value LF ...   every line is stored (the file is rewritten), and
//                                  the whole request is echoed back as the acknowledgement
//
// Test mode can inject faults: the fault file, read again for every request, holds one of
//   silence          no reply at all
//   short            a reply of one byte
//   short-echo       the echo of a write one byte shorter (queries are answered)
//   changed-echo     the echo of a write with its first byte changed (queries answered)
//   delay <ms>       the right reply, <ms> milliseconds late
// and the request log gets one line per request ("? key" or "= text" with line feeds shown
// as \n) and one per late reply ("late reply to <path>: sent" or ": <error>").
#pragma once

#include <csignal>
#include <string>

namespace configd_standin {

struct Options {
    std::string socketDir;   // daemon.sock is made here (the directory is created)
    std::string storePath;   // key=value lines; a missing file is an empty store
    std::string faultPath;   // test mode: the fault to inject ("" for none)
    std::string requestLog;  // test mode: requests are appended here ("" for none)
};

// Serves until *stop becomes non-zero (a signal interrupts the wait). 0 after a stop, -1
// when the socket cannot be set up. The socket file is removed on the way out.
int run(const Options &opt, volatile std::sig_atomic_t *stop);

}  // namespace configd_standin
