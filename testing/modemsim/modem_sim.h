// A simulated modem card on a test board: one pty per port, named and linked as the card's
// family lays them out ("<root>/dev/ttyUSBn" bind-mounted from the pty, tty class entries
// with the card index and the USB device number), answered by a ModemEngine from a thread
// of its own. It watches the slot's "power" and "perst" files and the SIM slot files:
// switching the slot off (or pulling PERST) drops the card from the bus, switching it on
// brings it back after a delay with new ptys and a new USB device number; the family's
// reset command does the same after its answer.
//
// Needs root and a private mount namespace: the constructor calls vgfix::privateMounts(),
// which must first run while the process is single-threaded (construct the first ModemSim
// before starting threads, or call privateMounts() at the start of the test).
#pragma once

#include "modem_engine.h"
#include "temp_root.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modemsim {

enum class ReturnMode { NewDevnum, SameDevnum, Never };

struct SimOptions {
    int card = 0;
    std::string model = "mc7710";
    int slot = -1;              // PCIe slot; -1: the card index
    int firstTty = -1;          // tty number of the first port; -1: 5 * card
    int devnum = -1;            // first USB device number; -1: 10 + 10 * card
    int sim = -2;               // SIM wired to the slot at start when its files are missing
                                // (-2: SIM <card>; -1: none)
    std::string operModes;      // "/proc/sysinfo/wwan%d/operModes" when missing ("" = by family)
    bool echo = true;           // echo at start (ATE1)
    ReturnMode comeBack = ReturnMode::NewDevnum;
    int backDelayMs = 300;      // power on (or reset) to the card's return
    int resetDropMs = 50;       // reset command's answer to the drop
    bool ownMounts = true;      // enter a private mount namespace (false in a helper program
                                // started inside the test's namespace)
};

enum class Kind { Received, Command, Sent, Power, Perst, SimSlot, Bus, Urc };
const char *kindName(Kind k);

struct Event {
    std::chrono::steady_clock::time_point when;
    int port;                  // port index, -1 for the card
    Kind kind;
    std::string text;
};

class ModemSim {
public:
    ModemSim(const TempRoot &root, const SimOptions &options);
    ~ModemSim();
    ModemSim(const ModemSim &) = delete;
    ModemSim &operator=(const ModemSim &) = delete;

    // Runs fn on the engine's state under the simulator's lock.
    void with(const std::function<void(ModemEngine &)> &fn);
    void addRule(const std::string &rule);

    // --- transcript ---
    std::vector<Event> transcript();
    std::vector<std::string> commands();      // every command cut so far, all ports
    // Waits until an event of the kind whose text contains text exists (searching from
    // event number `from`); returns its number or -1 after timeoutMs.
    int waitFor(Kind kind, const std::string &text, int timeoutMs = 5000, size_t from = 0);
    size_t eventCount();

    // --- ports and bus ---
    size_t portCount() const { return roles_.size(); }
    PortRole role(size_t port) const { return roles_[port]; }
    int portIndex(PortRole role) const;       // first port of the role, -1 when none
    std::string ttyName(size_t port);         // "ttyUSB8"; empty while off the bus
    std::string devPath(PortRole role);       // "<root>/dev/ttyUSB8"
    int devnum();
    bool onBus();
    void drop();                              // off the bus now
    void comeBack();                          // on the bus now (unless mode Never)

    // --- unsolicited output and faults ---
    void urc(const std::string &line, PortRole role = PortRole::App);
    void urcInNextAnswer(const std::string &line);
    void ring(const std::string &number);     // RING and +CLIP, one incoming call
    // From the moment the call returns no byte is read from the ports (a read under way
    // when it was made has ended, and its command was taken, before it returns); what
    // arrives meanwhile waits in the ports until reading is switched on again.
    void stopReading(bool on);
    // From the moment the call returns, commands read get no answer (nor echo).
    void silent(bool on);
    void hangUp();                            // closes the masters, leaves the entries
    void noise(size_t port, const std::string &bytes);

    // One control line (the modem-sim program's control socket and scenario files);
    // returns the reply text ("OK", "ERROR ...", or data).
    std::string control(const std::string &line);

    // For the simulator's own tests: the simulator's thread calls hook each time its wait
    // for the ports ends, before it takes its lock again, with whether a port was found
    // readable; the hook may block. An empty function removes it.
    void onWaitEnd(std::function<void(bool portReadable)> hook);

private:
    struct Port {
        int number = -1;
        std::string name;
        int master = -1;
        int keep = -1;        // our own slave descriptor: no hang-up while nobody opened it
        Session session;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> outbox;
        std::string partial;
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void record(int port, Kind kind, const std::string &text);
    void wake();
    void attachLocked();
    void comeBackLocked();
    void detachLocked(const std::string &why);
    void syncSimLocked();
    void handleInputLocked(size_t port, const std::string &bytes);
    void queueLocked(size_t port, const Output &out);
    void flushLocked(size_t port);
    void inotifyLocked();
    void boardFileLocked(const std::string &dir, const std::string &name);
    void afterLocked(int ms, std::function<void()> fn);

    const TempRoot &root_;
    SimOptions opt_;
    std::vector<PortRole> roles_;
    ModemEngine engine_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Port> ports_;
    std::vector<Event> events_;
    std::vector<std::string> commands_;
    std::string usbDev_;
    int devnum_;
    bool onBus_ = false;
    bool stopReading_ = false, silent_ = false;
    std::string urcNext_;
    std::function<void(bool)> waitEndHook_;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> timers_;
    int inotify_ = -1;
    std::vector<std::pair<int, std::string>> watches_;
    int wakeFd_[2] = {-1, -1};
    bool stop_ = false;
    std::thread thread_;
};

} // namespace modemsim
