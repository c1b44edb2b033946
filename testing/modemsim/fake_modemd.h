// A fake of the modem daemon's control socket for the tests of its clients: serves
// "<root>/var/run/modemd<card>/server" with the daemon's wire format (one command per
// read, one answer per command without terminator: "OK" and payload, "ERROR" or "BUSY"),
// keeps the card's alive file "/tmp/status/modemd/card<card>/alive", answers "hayes" from
// a ModemEngine (no pty), and records connections, client names and time-stamped commands.
//
// Rules, tried in order before the defaults:
//   WORD [AT-REGEX] => ACTION [; delay=MS times=N]
// WORD is the command word ("hayes", "setup", ... or "*"); AT-REGEX (optional, hayes
// only) must match the whole AT text. ACTION: "ok [PAYLOAD]" (every "{at}" in the payload
// is the AT text received, without its CR: an echo), "error", "busy N" (BUSY for
// the next N matching commands), "silent" (no answer), "close" (closes the connection).
// "delay" holds the answer back (an answer after the client's time-out is a delay longer
// than that time-out). "busyfirst=N" sends N extra "BUSY" answers before the rule's own
// answer (or before nothing, for "silent"), one every "gap=MS" (default 50) from the
// delay on, as a daemon would whose card comes up while the client waits; "errorfirst=N"
// sends N "ERROR" answers the same way (after the "BUSY" ones), for clients that wait
// again after a failed answer.
// Defaults: "init" names the client; "hayes" answers the engine's text (echo included);
// "setup" removes the alive file for setupAliveGapMs, then answers OK; every other
// command answers "OK".
#pragma once

#include "modem_engine.h"
#include "temp_root.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace modemsim {

struct FakeRule {
    std::string word;
    std::string atPattern;
    std::regex at;
    enum Action { Ok, Error, Busy, Silent, Close } action = Ok;
    std::string payload;
    int count = 0;        // busy: how many BUSY answers are left
    int delayMs = 0;
    int times = -1;
    int busyFirst = 0;    // extra BUSY answers before the answer
    int errorFirst = 0;   // extra ERROR answers before the answer (after the BUSY ones)
    int gapMs = 50;       // spacing of those answers
};

FakeRule parseFakeRule(const std::string &text);

struct FakeRecord {
    std::chrono::steady_clock::time_point when;
    int connection;       // number of the connection, from 0
    std::string client;   // the client's name at the time ("client<n>" before "init")
    std::string text;     // the command as received
    std::string answer;   // what was answered ("" for none)
    int answers = 0;      // answers the command gets: BUSY and ERROR ones first, then its own
                          // (none when silent; the closing counts as one)
};

class FakeModemd {
public:
    FakeModemd(const TempRoot &root, int card, const std::string &model = "mc7710");
    ~FakeModemd();
    FakeModemd(const FakeModemd &) = delete;
    FakeModemd &operator=(const FakeModemd &) = delete;

    void addRule(const std::string &rule);
    void with(const std::function<void(ModemEngine &)> &fn);
    void setAlive(bool on);
    int setupAliveGapMs = 300;

    std::string socketPath() const { return path_; }
    std::vector<FakeRecord> records();
    size_t connections();                // connections accepted so far
    size_t openConnections();
    std::vector<std::string> clientNames(); // names of the open connections
    bool waitForCommands(size_t n, int timeoutMs = 5000);

private:
    struct Client {
        int fd = -1;
        int number = 0;
        std::string name;
    };
    struct Pending {
        std::chrono::steady_clock::time_point due;
        int fd;
        std::string answer;
        bool close;
    };
    void run();
    void serveLocked(Client &c, const std::string &text);
    std::string defaultAnswerLocked(Client &c, const std::vector<std::string> &words);

    const TempRoot &root_;
    int card_;
    std::string path_, alive_;
    ModemEngine engine_;
    Session session_;
    std::vector<FakeRule> rules_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Client> clients_;
    std::vector<FakeRecord> records_;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point aliveBack_{};
    bool aliveGap_ = false;
    size_t accepted_ = 0;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    bool stop_ = false;
    std::thread thread_;
};

} // namespace modemsim
