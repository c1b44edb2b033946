// Test doubles of the module manager's surroundings: a modem driver that answers from a
// script (at once, refusing, reporting and then refusing, reporting twice, or silent), a
// configuration backend from a map, the one event base of the test program, and helpers
// that read or fire the manager's armed timers.
#pragma once

#include "module_manager.h"

#include "vgfixture/board_root.h"
#include "vgfixture/log_tap.h"

#include <gtest/gtest.h>

#include <event.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace cwtest {

struct Reply {
    enum Mode {
        Answer,      // reports, returns true
        Refuse,      // returns false without a report
        FailedTwice, // reports, then returns false (a failed exchange)
        Twice,       // reports twice, returns true
        Silent,      // returns true, reports nothing (the report comes later: deliver())
    } mode = Answer;
    int result = 1;
    std::string text; // the reported text; networkStatus: seven fields separated by '|'
};

inline Reply answer(int result, const std::string &text = std::string())
{
    return Reply{Reply::Answer, result, text};
}

inline Reply reply(Reply::Mode mode, int result = 1)
{
    return Reply{mode, result, std::string()};
}

class ScriptedDriver : public WwanInterface {
public:
    // What was called, in order ("unlockPin 1234", "selectNetwork ", ...).
    std::vector<std::string> calls;
    // Replies by operation name: queued ones first (one per call), then the standing one.
    std::map<std::string, std::deque<Reply>> queued;
    std::map<std::string, Reply> standing;
    bool *destroyed = nullptr;

    ScriptedDriver();
    ~ScriptedDriver() override;

    void set(const std::string &op, const Reply &r) { standing[op] = r; }
    void queue(const std::string &op, const Reply &r) { queued[op].push_back(r); }
    // The calls whose text starts with op.
    size_t count(const std::string &op) const;
    // Delivers a report of op now (for Silent replies).
    void deliver(const std::string &op, const Reply &r);

    bool initModem() override;
    bool querySimStatus() override;
    bool unlockPin(const String &pin) override;
    bool unlockPuk(const String &puk, const String &newPin) override;
    bool queryPinProtection() override;
    bool setPinProtection(bool enable, const String &pin) override;
    bool querySmsCenter() override;
    bool setSmsCenter(const String &number) override;
    bool setRegistrationMode(int mode) override;
    bool selectNetwork(const String &network) override;
    bool getRequestedServiceType() override;
    bool setRequestedServiceType(int type) override;
    bool updateServiceType(int type) override;
    bool queryServiceType() override;
    bool queryTemperature() override;
    bool networkStatus(int step, const String &lastReply) override;
    bool modemInfo() override;
    bool imei() override;
    bool imsi() override;
    bool meid() override;
    bool iccid() override;
    bool registrationState() override;
    bool signalStrength() override;
    bool msisdn() override;
    bool enableClip() override;

private:
    bool run(const std::string &op, const std::string &call);
    void report(const std::string &op, const Reply &r);
};

class MapBackend : public ConfigDaemonBackend {
public:
    std::map<std::string, std::string> values;
    std::vector<std::string> asked;
    bool get(const char *key, String &value) override
    {
        asked.push_back(key);
        auto it = values.find(key);
        value = it == values.end() ? String() : String(it->second.c_str());
        return true;
    }
};

// The event base of the test program (event_init once).
void eventBase();
// Runs the loop for ms milliseconds.
void runLoop(int ms);
// Milliseconds until an armed timer fires (-1 when it is not armed); the loop's clock
// is read as libevent caches it, so allow a little either way.
long timerLeftMs(struct event *ev);
// Takes an armed timer out of the loop and runs its callback now; false when not armed.
bool fireTimer(struct event *ev);

// Slot 0 of a board root with SIM 1 inserted and stored for the card, a configuration
// backend and a scripted driver that the manager takes over at make().
inline constexpr char kDir[] = "/tmp/status/cell-warden/wwan0/";

class Slot {
public:
    Slot()
    {
        eventBase();
        root.write("/etc/nvstatus/modemd/card0/sim", "1\n");
        root.sysinfo("sim1/state", "1");
    }
    ~Slot()
    {
        m.reset();
        if (!handedOver)
            delete driver;
    }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    void make()
    {
        m.reset(new WwanModuleManager(0, &config));
        handedOver = true;
        driver->setObserver(m.get()); // as the modem factory does
        ASSERT_TRUE(m->setup(driver));
    }

    // A file as a reader sees it (one trailing LF dropped); "" when it is missing.
    std::string file(const std::string &boardPath) const
    {
        std::ifstream f(root.at(boardPath));
        std::stringstream ss;
        ss << f.rdbuf();
        std::string v = ss.str();
        if (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }
    std::string key(const std::string &name) const { return file(kDir + name); }
    std::string counter(const std::string &name) const
    {
        return file("/etc/nvstatus/cell-warden/wwan0/" + name);
    }

    void writeFifo(const std::string &name, const std::string &data)
    {
        int fd = ::open(root.at(kDir + name).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(static_cast<ssize_t>(data.size()), ::write(fd, data.data(), data.size()));
        ::close(fd);
    }

    vgfix::BoardRoot root;
    MapBackend config;
    ScriptedDriver *driver = new ScriptedDriver();
    std::unique_ptr<WwanModuleManager> m;
    bool handedOver = false;
};

class SlotTest : public ::testing::Test, public Slot {
protected:
    vgfix::LogTap log;
};

} // namespace cwtest
