// cell-warden (or the stand-in configuration daemon) as a process in a board root of its
// own: started with $ROUTER_ROOT, its standard output kept, waited for with deadlines.
#pragma once

#include "vgfixture/board_root.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cwtest {

class Warden {
public:
    explicit Warden(const vgfix::BoardRoot &root, const std::string &exe = CELL_WARDEN_EXE);
    ~Warden(); // kills a daemon that still runs
    Warden(const Warden &) = delete;
    Warden &operator=(const Warden &) = delete;

    void start(const std::vector<std::string> &args = {});
    bool running();
    // The exit status, -1 after the deadline, -2 when a signal ended it.
    int wait(int timeoutMs = 10000);
    int stop(int sig = SIGTERM, int timeoutMs = 10000);
    void signal(int sig) const;
    pid_t pid() const { return pid_; }
    std::string output() const;

private:
    const vgfix::BoardRoot &root_;
    std::string exe_;
    std::string outFile_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = true;
};

} // namespace cwtest
