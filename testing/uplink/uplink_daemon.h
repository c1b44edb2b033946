// Harness for process tests of uplink-warden: a temp board root with the configuration files,
// the daemon started inside a network namespace of its own (with the namespace's /sys), the
// system log captured, waits with deadlines on status files and "hotlink", notify lines,
// and a stop that checks the exit status.
//
//   uwharness::Daemon d(UPLINK_WARDEN_EXE);
//   d.config("common", "area=mobile\n");
//   d.config("wanlink0", "type=eth\ninterface=eth0\nprio=1\n");
//   d.start();
//   ASSERT_TRUE(d.waitStatus("wanlink0/state", "down"));
//   d.notify("wanlink0 deactivate");
//   auto ev = d.events().read(1);       // call events() before start() to catch every record
//   EXPECT_EQ(d.stop(), 0);
#pragma once

#include "vgfixture/board_root.h"
#include "vgfixture/event_reader.h"
#include "vgfixture/netns.h"
#include "vgfixture/syslog_capture.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace uwharness {

class Daemon {
public:
    static constexpr const char *kStatus = "/tmp/status/uplink-warden";

    // The board root holds "/etc/ploverlog.cfg" with the daemon at level 7 (every line
    // logged) and the directory "/etc/uplink-warden".
    explicit Daemon(std::string exe);
    ~Daemon(); // kills a daemon that is still running

    vgfix::BoardRoot root;
    vgfix::NetNs ns;
    vgfix::SyslogCapture syslog;

    // Writes "/etc/uplink-warden/<name>".
    void config(const std::string &name, const std::string &text);
    // Starts the daemon with these arguments; its standard error is kept (see stderrText).
    void start(const std::vector<std::string> &args = {});
    bool running();
    // Waits for the daemon to exit by itself: its exit status, or -1 after the deadline
    // (-2 when it ended by a signal).
    int wait(int timeoutMs = 10000);
    // Sends the signal and waits: the exit status as for wait().
    int stop(int sig = 15, int timeoutMs = 10000);
    std::string stderrText() const;

    // Waits until "/tmp/status/uplink-warden/<rel>" holds value (trimmed like readfile);
    // an empty value waits for the file to be gone.
    bool waitStatus(const std::string &rel, const std::string &value, int timeoutMs = 10000) const;
    std::string status(const std::string &rel) const;
    bool exists(const std::string &rel) const;
    // The target of "hotlink" ("" when there is none).
    std::string hotlink() const;
    bool waitHotlink(const std::string &target, int timeoutMs = 10000) const;
    // Writes one line (LF added) into the notify FIFO; false when it cannot be opened.
    bool notify(const std::string &line) const;
    // The event records the daemon writes into the event manager's FIFO. The reader (and
    // the FIFO) is made at the first call: call it before start() to see every event.
    vgfix::EventFifoReader &events();

    // Waits for a syslog line of the daemon that contains text.
    bool waitLog(const std::string &text, int timeoutMs = 10000) { return syslog.waitFor(text, timeoutMs); }

private:
    std::string exe_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string errFile_;
    std::unique_ptr<vgfix::EventFifoReader> events_;
};

} // namespace uwharness
