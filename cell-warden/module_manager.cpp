// The module manager: set-up, the operation queue, the status operations, the poll and
// the timers. The configuration (operation 1) is in module_config.cpp.
#include "module_manager.h"

#include "vgutils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// Calls the system sleep; it is the default that the sleepSeconds pointer below starts with.
void realSleep(unsigned seconds)
{
    ::sleep(seconds);
}

} // namespace

// The network selection pauses go through this pointer, so a test can swap in its own function and
// avoid real waiting.
void (*WwanModuleManager::sleepSeconds)(unsigned) = realSleep;

namespace {

// How a value taken from a module's answer is kept in the status tree: always one line of
// printable text (no control characters, never a split UTF-8 character, see module_line),
// and no longer than its field holds.
enum class Form {
    Line,   // up to the first CR or LF
    Lines,  // the module's description: its lines joined with "; "
    Digits, // decimal digits only (the IMSI)
    Serial, // decimal digits, or "0x" and hexadecimal digits (the ESN of CDMA modules)
    Hex,    // hexadecimal digits, "0x" allowed in front (ICCID with its F padding, MEID)
};

// One status key and how its value is trimmed; max is a byte count applied after the form's
// filtering.
struct Field {
    const char *key;
    Form form;
    size_t max;
};

// Names, numbers and codes of the network, the SIM's numbers and the temperature are kept
// as one line of at most 64 characters.
const Field kLine = {"", Form::Line, 64};
// Keys not listed here take kLine, so every other module value becomes one line of at most 64
// bytes.
const Field kFields[] = {
    {"modemInfo", Form::Lines, 256}, {"imsi", Form::Digits, 15}, {"imei", Form::Serial, 16},
    {"iccid", Form::Hex, 20},        {"meid", Form::Hex, 18},
};

// A linear search by exact key; an unknown key never fails but falls back to kLine.
const Field &fieldOf(const char *key)
{
    for (const Field &f : kFields)
        if (std::strcmp(f.key, key) == 0)
            return f;
    return kLine;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Needs at least two characters, so a lone "0" is not taken as a prefix.
bool hexPrefix(const std::string &s)
{
    return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// The longest head of s made of characters that keep(c) accepts, after the first from
// characters (taken as they are).
std::string headOf(const std::string &s, size_t from, bool (*keep)(char))
{
    // The first from characters are skipped unchecked and still returned, because substr starts at
    // 0. Example: headOf("0x12G4", 2, isHexDigit) stops at the G (index 4) and gives "0x12".
    size_t end = from;
    while (end < s.size() && keep(s[end]))
        ++end;
    return s.substr(0, end);
}

// The first line of s as printable text of at most max bytes (see module_line).
std::string printableLine(const std::string &s, size_t max)
{
    std::vector<char> buf(max + 1);
    // Only the n bytes that module_line reports are kept; the rest of the buffer is ignored.
    size_t n = module_line(s.data(), s.size(), buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// The value as the field keeps it; cut tells whether something of it was left out or
// replaced (the line ends between a description's lines are its form, not something cut).
std::string fitted(const Field &f, const std::string &s, bool &cut)
{
    std::string out;
    switch (f.form) {
    case Form::Line:
        out = printableLine(s, f.max);
        break;
    // Two joins run side by side: sent, the raw lines, and out, their printable forms. Comparing
    // them tells whether anything was replaced or cut. For "A\r\nB\r\n" both give "A; B", so cut
    // stays false.
    case Form::Lines: {
        std::string sent; // the lines as the module sent them, joined the same way
        size_t at = 0;
        while (at < s.size()) {
            size_t end = s.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = s.size();
            const std::string line = s.substr(at, end - at);
            if (!line.empty())
                sent += (sent.empty() ? "" : "; ") + line;
            // The limit here is the whole input's size, so no single line is shortened; only the
            // joined result is bounded, at 118.
            const std::string shown = printableLine(line, s.size());
            if (!shown.empty())
                out += (out.empty() ? "" : "; ") + shown;
            // Skips exactly one line-end character, so a CR LF pair yields an empty line in
            // between, which both joins drop.
            at = end + 1;
        }
        out = printableLine(out, f.max);
        cut = out != sent;
        return out;
    }
    // Stops at the first non-digit. "123\r\nOK" gives "123", and because out then differs from s,
    // cut is set for the trailing text as well.
    case Form::Digits:
        out = headOf(s, 0, isDigit);
        break;
    case Form::Serial:
        // A hexadecimal head is allowed only after "0x"; without the prefix only decimal digits
        // are kept.
        out = hexPrefix(s) ? headOf(s, 2, isHexDigit) : headOf(s, 0, isDigit);
        break;
    case Form::Hex:
        out = headOf(s, hexPrefix(s) ? 2 : 0, isHexDigit);
        break;
    }
    // For the trimming forms, anything dropped counts as cut, including a trailing line end.
    cut = out != s;
    // The length bound comes after the filtering, and a kept "0x" prefix counts within max. A
    // 22-digit ICCID is shortened to 20 characters and marked cut.
    if (out.size() > f.max) {
        out.resize(f.max);
        cut = true;
    }
    return out;
}

} // namespace

String WwanModuleManager::moduleValue(const char *key, const String &value) const
{
    const Field &f = fieldOf(key);
    bool cut = false;
    std::string kept = fitted(f, value.std(), cut);
    // Two debug lines distinguish the cases: a change in length is logged as cut, and a
    // same-length difference as characters replaced. An unchanged value logs nothing.
    if (cut && kept.size() != static_cast<size_t>(value.length()))
        cwlog(LOG_DEBUG, "wwan%ld: %s from the module cut from %ld to %ld characters",
              (long)slot_, key, (long)value.length(), (long)kept.size());
    else if (cut)
        cwlog(LOG_DEBUG, "wwan%ld: %s from the module had characters replaced", (long)slot_,
              key);
    return String(kept.c_str(), kept.size());
}

void WwanModuleManager::setModuleKey(const char *key, const String &value)
{
    setKey(key, moduleValue(key, value));
}

// The names are indexed by operation id, so their order must follow the Operation enum. Negative
// ids and ids above OP_UPDATE_SERVICE_TYPE give "unknown".
const char *WwanModuleManager::operationName(int id)
{
    static const char *const kNames[] = {"idle",
                                         "config",
                                         "networkStatusRequest",
                                         "registrationStatusRequest",
                                         "signalStrengthRequest",
                                         "serviceTypeRequest",
                                         "tempRequest",
                                         "updateServiceTypeRequest"};
    return id >= 0 && id <= OP_UPDATE_SERVICE_TYPE ? kNames[id] : "unknown";
}

WwanModuleManager::WwanModuleManager(int slot, ConfigDaemonBackend *config)
    : slot_(slot), config_(config)
{
    // A descriptor of -1 makes these pure timers. Each callback receives this manager as arg.
    event_set(&retryTimer_, -1, 0, retryCallback, this);
    event_set(&stepTimer_, -1, 0, stepCallback, this);
    event_set(&pollTimer_, -1, 0, pollCallback, this);
}

WwanModuleManager::~WwanModuleManager()
{
    teardown();
}

bool WwanModuleManager::setup(WwanInterface *driver)
{
    // The driver is stored before anything is checked, so the teardown at 213 deletes it even when
    // set-up fails.
    driver_ = driver;
    bool ok = driver_ != nullptr && config_.open();
    if (ok) {
        // A capacity of 8 is already a power of two, so the queue holds at most 7 waiting
        // operations.
        queue_ = new RingQueue<OperationEntry>(kQueueCapacity);
        char dir[48];
        std::snprintf(dir, sizeof dir, "/cell-warden/wwan%d/", slot_);
        ok = status_.setup(StatusInterface::BASE_TMP_STATUS, dir) &&
             counters_.setup(StatusInterface::BASE_NV_STATUS, dir);
    }
    if (ok) {
        // A non-positive FIFO id counts as failure and is stored as 0, the value teardown and
        // onFifoData treat as no FIFO.
        int id = status_.setupIpcRxFifo("configure", this);
        configureFifo_ = id > 0 ? static_cast<unsigned long>(id) : 0;
        ok = configureFifo_ != 0;
    }
    if (ok) {
        int id = status_.setupIpcRxFifo("networkStatusRequest", this);
        networkStatusFifo_ = id > 0 ? static_cast<unsigned long>(id) : 0;
        ok = networkStatusFifo_ != 0;
    }
    if (ok) {
        cwlog(LOG_NOTICE, "wwan%ld: Setup successful!", (long)slot_);
        return true;
    }
    cwlog(LOG_ERR, "wwan%ld: Setup failed!", (long)slot_);
    teardown();
    return false;
}

// Runs from both a failed setup and the destructor. The pointers and FIFO ids are reset
// afterwards, so running it a second time releases nothing twice.
void WwanModuleManager::teardown()
{
    removeTimer(&pollTimer_);
    removeTimer(&retryTimer_);
    removeTimer(&stepTimer_);
    if (queue_ != nullptr) {
        // The queue does not own its entries, so each waiting entry is popped and deleted here
        // before the queue itself goes.
        while (OperationEntry *e = queue_->pop())
            delete e;
        delete queue_;
        queue_ = nullptr;
    }
    if (configureFifo_ != 0)
        status_.deleteIpcRxFifo(static_cast<int>(configureFifo_));
    if (networkStatusFifo_ != 0)
        status_.deleteIpcRxFifo(static_cast<int>(networkStatusFifo_));
    configureFifo_ = networkStatusFifo_ = 0;
    delete driver_;
    driver_ = nullptr;
}

void WwanModuleManager::removeTimer(struct event *ev)
{
    // Leaves alone an event that was never set or is not pending; only a pending timeout is
    // removed.
    if (event_initialized(ev) && event_pending(ev, EV_TIMEOUT, nullptr))
        event_del(ev);
}

void WwanModuleManager::armTimer(struct event *ev, int seconds)
{
    // Removing the timer first means re-arming restarts the countdown from now instead of keeping
    // an earlier expiry.
    removeTimer(ev);
    struct timeval tv = {seconds, 0};
    event_add(ev, &tv);
}

void WwanModuleManager::setKey(const char *key, const String &value)
{
    status_.setStatus(key, value);
}

String WwanModuleManager::counter(const char *name) const
{
    char key[64];
    // name is a printf format that receives simIndex_ as a long, so each SIM gets its own counter
    // key. The key is cut at 63 characters by snprintf.
    std::snprintf(key, sizeof key, name, (long)simIndex_);
    String value;
    counters_.getStatus(key, value);
    return value;
}

void WwanModuleManager::setCounter(const char *name, const String &value)
{
    char key[64];
    std::snprintf(key, sizeof key, name, (long)simIndex_);
    counters_.setStatus(key, value);
}

bool WwanModuleManager::scheduleOperation(int id, const String &argument)
{
    // The entry is allocated before the checks and deleted again when there is no queue or the
    // queue is full (7 entries), so nothing leaks.
    OperationEntry *e = new OperationEntry{id, argument};
    if (queue_ == nullptr || queue_->push(e) == nullptr) {
        cwlog(LOG_ERR, "wwan%ld: Could not schedule operation!", (long)slot_);
        delete e;
        return false;
    }
    // Starts the entry at once only when no operation is current; otherwise it waits until endRun.
    runNextOperation();
    return true;
}

void WwanModuleManager::runNextOperation()
{
    // Ensures exactly one operation is current at a time.
    if (current_ != OP_IDLE || queue_ == nullptr)
        return;
    OperationEntry *e = queue_->pop();
    if (e == nullptr)
        return;
    int id = e->id;
    delete e;
    current_ = id;
    // Each started operation gets a fresh run id. Endings from older runs no longer match
    // runIsLive and are ignored.
    ++runId_;
    runEnded_ = false;
    setKey("currentOperation", operationName(id));
    // The exchanges of this run report to it; a run started further down (when this one
    // ends inside its own starter) sets and restores its own.
    unsigned long outer = callRun_;
    callRun_ = runId_;
    // The starter can end the run synchronously and start the next one inside this call, which is
    // why callRun_ is restored only afterwards.
    startOperation(id);
    callRun_ = outer;
}

void WwanModuleManager::endRun(unsigned long run)
{
    // An ending for a stale or already-ended run is dropped, so a double report cannot end a later
    // operation.
    if (!runIsLive(run))
        return;
    runEnded_ = true;
    setKey("currentOperation", "idle");
    current_ = OP_IDLE;
    // Ending a run starts the next queued operation, one call deeper.
    runNextOperation();
}

void WwanModuleManager::operationDone()
{
    // Inside a driver exchange this ends the exchange's run; outside any exchange it ends the
    // current run.
    endRun(reportRun());
}

void WwanModuleManager::startOperation(int id)
{
    const long slot = slot_;
    // The run is captured before the driver call, because nested callbacks may end it and start
    // others that change runId_.
    unsigned long run = callRun_;
    switch (id) {
    case OP_CONFIG:
        // The poll timer is stopped while configuring, so no status polling runs during a
        // configuration.
        removeTimer(&pollTimer_);
        triggerConfiguration();
        return;
    case OP_NETWORK_STATUS:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating network status request", slot);
        setKey("networkStatusRequestState", "inProgress");
        if (!driver_->networkStatus(0, String())) {
            // Keys are cleared only if this run is still live; a run that already ended may have
            // newer results in them.
            if (runIsLive(run)) {
                for (const char *key : {"currentNetworkLAI", "currentNetworkName",
                                        "currentNetworkLAC", "currentNetworkCID",
                                        "currentNetworkRSRP", "currentNetworkRSRQ",
                                        "currentNetworkSINR"})
                    setKey(key, "");
                setKey("networkStatusRequestState", "failed");
            }
            endRun(run);
        }
        return;
    case OP_REGISTRATION:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating registration status request", slot);
        if (!driver_->registrationState()) {
            cwlog(LOG_ERR, "wwan%ld: registration request failed", slot);
            if (runIsLive(run))
                setKey("registrationState", "");
            endRun(run);
        }
        return;
    case OP_SIGNAL:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating signal strength request", slot);
        if (!driver_->signalStrength()) {
            cwlog(LOG_ERR, "wwan%ld: signal strength request failed", slot);
            if (runIsLive(run))
                setKey("rssi", "");
            endRun(run);
        }
        return;
    case OP_SERVICE_TYPE:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating service type request", slot);
        if (!driver_->queryServiceType()) {
            cwlog(LOG_ERR, "wwan%ld: service type request failed", slot);
            if (runIsLive(run))
                setKey("serviceType", "");
            endRun(run);
        }
        return;
    case OP_TEMPERATURE:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating temperature request", slot);
        if (!driver_->queryTemperature()) {
            cwlog(LOG_ERR, "wwan%ld: temperature request failed", slot);
            if (runIsLive(run))
                setKey("temperature", "");
            endRun(run);
        }
        return;
    case OP_UPDATE_SERVICE_TYPE:
        cwlog(LOG_DEBUG, "wwan%ld: Initiating update of service type", slot);
        if (!driver_->updateServiceType(requestedServiceType_)) {
            cwlog(LOG_ERR, "wwan%ld: Updating requested service type failed!", slot);
            endRun(run);
        }
        return;
    // Unknown ids, and OP_IDLE, end their run at once so the queue keeps moving.
    default:
        endRun(run);
        return;
    }
}

void WwanModuleManager::networkStatus(int result, const String &lai, const String &name,
                                      const String &lac, const String &cid,
                                      const String &rsrp, const String &rsrq,
                                      const String &sinr)
{
    setModuleKey("currentNetworkLAI", lai);
    setModuleKey("currentNetworkName", name);
    setModuleKey("currentNetworkLAC", lac);
    // The filtered cell id is kept separately so the same value can be compared with lastCellId_
    // below.
    const String cell = moduleValue("currentNetworkCID", cid);
    setKey("currentNetworkCID", cell);
    setModuleKey("currentNetworkRSRP", rsrp);
    setModuleKey("currentNetworkRSRQ", rsrq);
    setModuleKey("currentNetworkSINR", sinr);
    if (result == 1) {
        setKey("networkStatusRequestState", "finished");
        // An empty cell id never replaces the last one; only a real change is logged.
        if (cell.length() > 0 && cell != lastCellId_) {
            lastCellId_ = cell;
            cwlog(LOG_DEBUG, "wwan%ld: new CellId is %s", (long)slot_, cell.buffer());
        }
    } else {
        cwlog(LOG_DEBUG, "wwan%ld: network status request failed!", (long)slot_);
        setKey("networkStatusRequestState", "failed");
    }
    operationDone();
}

void WwanModuleManager::registrationState(int state)
{
    const char *name = registrationStateName(state);
    setKey("registrationState", name);
    cwlog(LOG_DEBUG, "wwan%ld: registration state is '%s'", (long)slot_, name);
    operationDone();
}

void WwanModuleManager::signalStrength(int dbm)
{
    String text;
    // For example, -71 dBm is stored as "-71".
    text.format("%d", dbm);
    setKey("rssi", text);
    cwlog(LOG_DEBUG, "wwan%ld: signal strength is '%ld'", (long)slot_, (long)dbm);
    operationDone();
}

void WwanModuleManager::serviceType(int type)
{
    const char *name = serviceTypeName(type);
    setKey("serviceType", name);
    cwlog(LOG_DEBUG, "wwan%ld: service type is '%s'", (long)slot_, name);
    operationDone();
}

void WwanModuleManager::temperature(const String &text)
{
    // An empty answer leaves the previous temperature in place, but the run still ends.
    if (text.length() > 0) {
        const String shown = moduleValue("temperature", text);
        setKey("temperature", shown);
        cwlog(LOG_DEBUG, "wwan%ld: current temperature is %s degree", (long)slot_,
              shown.buffer());
    }
    operationDone();
}

void WwanModuleManager::serviceTypeUpdated(int result)
{
    if (result != 1)
        cwlog(LOG_ERR, "wwan%ld: Updating requested service type failed!", (long)slot_);
    operationDone();
}

void WwanModuleManager::pollStatus()
{
    // Queues six operations. If the queue already holds entries, for example while a configuration
    // runs, some of them may not fit; each failure is logged and skipped.
    for (int op : {OP_REGISTRATION, OP_SIGNAL, OP_SERVICE_TYPE, OP_NETWORK_STATUS,
                   OP_TEMPERATURE, OP_UPDATE_SERVICE_TYPE})
        scheduleOperation(op, String());
    // Re-arming here keeps the poll repeating every kPollSeconds until a configuration removes the
    // timer.
    armTimer(&pollTimer_, kPollSeconds);
}

void WwanModuleManager::onFifoData(unsigned long id, const char *data, int length)
{
    // A null pointer or a non-positive length gives an empty argument.
    String argument(data != nullptr && length > 0 ? String(data, static_cast<size_t>(length))
                                                  : String());
    // The id != 0 check stops an unset FIFO (stored as 0) from matching a zero id.
    if (id != 0 && id == configureFifo_)
        scheduleOperation(OP_CONFIG, argument);
    else if (id != 0 && id == networkStatusFifo_)
        scheduleOperation(OP_NETWORK_STATUS, argument);
}

void WwanModuleManager::statusFifoData(int id, const char *data, int length)
{
    // A non-positive id becomes 0, which matches no FIFO, so the data is dropped.
    onFifoData(id > 0 ? static_cast<unsigned long>(id) : 0, data, length);
}

void WwanModuleManager::pollCallback(int, short, void *arg)
{
    // arg is the manager that was passed to event_set in the constructor.
    static_cast<WwanModuleManager *>(arg)->pollStatus();
}

void WwanModuleManager::retryCallback(int, short, void *arg)
{
    WwanModuleManager *m = static_cast<WwanModuleManager *>(arg);
    cwlog(LOG_INFO, "wwan%ld: Retrying configuration", (long)m->slot_);
    // A retry queues a fresh configuration rather than continuing the old run.
    m->scheduleOperation(OP_CONFIG, String());
}

void WwanModuleManager::stepCallback(int, short, void *arg)
{
    WwanModuleManager *m = static_cast<WwanModuleManager *>(arg);
    // Only the configuration that armed the timer goes on.
    if (!m->runIsLive(m->stepTimerRun_) || m->current_ != OP_CONFIG)
        return;
    unsigned long outer = m->callRun_;
    // Makes callbacks that arrive during step 4 report to the run that armed the timer; the
    // previous callRun_ is restored afterwards.
    m->callRun_ = m->stepTimerRun_;
    m->configStep(4);
    m->callRun_ = outer;
}
