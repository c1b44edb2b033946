/*
 * Puts a simulated modem card onto a board root and keeps it running. The constructor writes the
 * card's board files, then attachLocked opens one pty per port role and binds each slave to
 * /dev/ttyUSBn or /dev/ttyHSn. A background thread polls the ports, a wake pipe and inotify on the
 * PCIe slot and SIM directories. Bytes read from command ports go to ModemEngine, and its Output
 * is queued per port as timed chunks and written once due. Power, perst and reset commands detach
 * the card and timers bring it back. Methods ending in Locked need mu_ held, and every event lands
 * in a transcript that waitFor blocks on.
 */
#include "modem_sim.h"

#include "vgfixture/board_root.h"
#include "vgfixture/namespaces.h"
#include "vgfixture/wwan_board.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace modemsim {

namespace {

// Reads a whole file and strips trailing newlines, spaces and CRs. A file that cannot be opened
// yields an empty string, which callers treat as "no value".
std::string readAbs(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The oper-modes value used when the options give none. A QMI card gets "QMI" whatever its family.
std::string defaultOperModes(const Profile &p)
{
    if (p.qmi)
        return "QMI";
    if (p.family == Family::Sierra || p.family == Family::HuaweiLte)
        return "PPP DIRECTIP";
    return "PPP";
}

} // namespace

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Received: return "received";
    case Kind::Command: return "command";
    case Kind::Sent: return "sent";
    case Kind::Power: return "power";
    case Kind::Perst: return "perst";
    case Kind::SimSlot: return "simslot";
    case Kind::Bus: return "bus";
    case Kind::Urc: return "urc";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

// Option fields left negative are derived from the card number. For card 2 this gives slot 2,
// first tty 10 and devnum 30; sim -2 becomes SIM 2, while any other negative sim means no SIM slot
// file is written.
ModemSim::ModemSim(const TempRoot &root, const SimOptions &options)
    : root_(root), opt_(options), engine_(profileFor(options.model))
{
    if (opt_.ownMounts)
        vgfix::privateMounts();
    if (opt_.slot < 0)
        opt_.slot = opt_.card;
    if (opt_.firstTty < 0)
        opt_.firstTty = 5 * opt_.card;
    if (opt_.devnum < 0)
        opt_.devnum = 10 + 10 * opt_.card;
    if (opt_.sim == -2)
        opt_.sim = opt_.card;
    devnum_ = opt_.devnum;
    roles_ = engine_.profile.ports;
    ports_.resize(roles_.size());

    std::string c = std::to_string(opt_.card), s = std::to_string(opt_.slot);
    // Board files are created only when absent, so a test may prepare its own beforehand.
    if (!exists(root_.at("/proc/sysinfo/wwan" + c + "/type")))
        vgfix::wwanCard(root_, opt_.card, opt_.model, opt_.slot,
                        opt_.operModes.empty() ? defaultOperModes(engine_.profile) : opt_.operModes);
    if (!exists(root_.at("/proc/pcie" + s + "/power")))
        vgfix::pcieSlot(root_, opt_.slot);
    if (opt_.sim >= 0 && !exists(root_.at("/proc/sysinfo/sim" + std::to_string(opt_.sim) + "/slot")))
        vgfix::simSlot(root_, opt_.sim, opt_.slot, true);
    // The platform's default SIM and tech of the card (automatic tech), when the file has
    // no line for it yet.
    {
        // The trailing space in the prefix keeps "wwan1 " from matching a "wwan10" line. The line
        // is matched at the file start or after a newline; for card 1 the appended line is "wwan1
        // = sim 1, stype -1".
        std::string prefix = "wwan" + c + " ";
        std::string sims = readAbs(root_.at("/etc/default/sims"));
        bool named = sims.compare(0, prefix.size(), prefix) == 0 ||
                     sims.find("\n" + prefix) != std::string::npos;
        if (!named) {
            if (!sims.empty())
                sims += "\n";
            root_.write("/etc/default/sims",
                        sims + prefix + "= sim " + std::to_string(opt_.sim) + ", stype -1\n");
        }
    }
    // Twelve SIM cards, indices 0 to 11, each with an IMSI and ICCID ending in its two-digit
    // index. Index 7, for example, gets IMSI "001010123456707".
    engine_.sims.clear();
    for (int i = 0; i < 12; ++i)
        engine_.sims[i] = SimCard();
    for (int i = 0; i < 12; ++i) {
        SimCard &sc = engine_.sims[i];
        char imsi[32];
        std::snprintf(imsi, sizeof imsi, "0010101234567%02d", i);
        sc.imsi = imsi;
        char iccid[32];
        std::snprintf(iccid, sizeof iccid, "894900010000000000%02d", i);
        sc.iccid = iccid;
    }

    // The pipe is non-blocking so wake() never stalls and run() can drain it to empty.
    if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe");
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0)
        throw std::runtime_error("inotify_init1");
    // Only directories that exist now are watched; one created later produces no events.
    std::vector<std::string> dirs = {"/proc/pcie" + s};
    for (int i = 0; i < 12; ++i)
        dirs.push_back("/proc/sysinfo/sim" + std::to_string(i));
    for (const std::string &d : dirs) {
        if (!exists(root_.at(d)))
            continue;
        // IN_MOVED_TO catches files replaced by rename as well as those written in place.
        int w = ::inotify_add_watch(inotify_, root_.at(d).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
        if (w >= 0)
            watches_.push_back({w, d});
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The card starts on the bus unless the power file begins with "inactive". A missing power
        // file reads as empty and so attaches.
        if (readAbs(root_.at("/proc/pcie" + s + "/power")).compare(0, 8, "inactive") != 0)
            attachLocked();
        else
            record(-1, Kind::Bus, "off (power inactive)");
    }
    // The thread starts only after all state is set up, because run() takes mu_ and uses every
    // member.
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under the lock and the pipe is written so poll returns at once. Joining before
// detachLocked keeps the thread from touching ports while they are closed.
ModemSim::~ModemSim()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard<std::mutex> lock(mu_);
    if (onBus_)
        detachLocked("gone");
    ::close(inotify_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

void ModemSim::wake()
{
    char c = 1;
    // One byte is enough; a full pipe already means a wake is pending, so the result is ignored.
    ssize_t n = ::write(wakeFd_[1], &c, 1);
    (void)n;
}

// Callers hold mu_. Command events also go to commands_, and the notify lets waitFor re-check its
// condition.
void ModemSim::record(int port, Kind kind, const std::string &text)
{
    events_.push_back({Clock::now(), port, kind, text});
    if (kind == Kind::Command)
        commands_.push_back(text);
    changed_.notify_all();
}

// Each attach gives every port a fresh Session (echo from the options) and drops any queued
// output. The /dev/pts/ptmx open comes first and posix_openpt is the fallback; any failure throws.
void ModemSim::attachLocked()
{
    usbDev_ = vgfix::usbDevice(root_, opt_.card, devnum_);
    for (size_t i = 0; i < roles_.size(); ++i) {
        Port &p = ports_[i];
        p.number = opt_.firstTty + static_cast<int>(i);
        p.name = (engine_.profile.ttyHS ? "ttyHS" : "ttyUSB") + std::to_string(p.number);
        p.session = Session();
        p.session.echo = opt_.echo;
        p.outbox.clear();
        p.partial.clear();
        // The devpts instance's own multiplexer first: a private /dev made of bind mounts
        // (vgfix::privateDev) has a /dev/ptmx that no longer finds its devpts.
        p.master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (p.master < 0)
            p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0)
            throw std::runtime_error("posix_openpt");
        std::string slave = ::ptsname(p.master);
        // The slave is kept open here so the master stays usable while no client has the tty open.
        // Raw mode stops the line discipline from echoing or translating bytes, since echo is the
        // engine's job.
        p.keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct termios t;
        if (p.keep >= 0 && ::tcgetattr(p.keep, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(p.keep, TCSANOW, &t);
        }
        // The node in the root's /dev is bound to the pts slave, so the daemon opens the pty under
        // the card's tty name.
        vgfix::bindNode(root_, "/dev/" + p.name, slave);
        if (engine_.profile.ttyHS)
            vgfix::ttyHsPort(root_, usbDev_, p.number, opt_.card, hsotypeName(roles_[i]));
        else
            vgfix::ttyUsbPort(root_, usbDev_, p.number, opt_.card);
    }
    if (engine_.profile.qmi)
        vgfix::cdcWdm(root_, opt_.card);
    onBus_ = true;
    record(-1, Kind::Bus, "on devnum " + std::to_string(devnum_));
}

// Both descriptors are closed and the nodes removed. Queued and partial output is dropped so
// nothing from before the drop appears after a return. powerCycle then applies the engine's reset
// to its state.
void ModemSim::detachLocked(const std::string &why)
{
    for (Port &p : ports_) {
        if (p.master >= 0)
            ::close(p.master);
        if (p.keep >= 0)
            ::close(p.keep);
        p.master = p.keep = -1;
        vgfix::unbindNode(root_, "/dev/" + p.name);
        vgfix::ttyRemove(root_, p.name);
        p.outbox.clear();
        p.partial.clear();
    }
    if (engine_.profile.qmi)
        ::unlink(root_.at("/dev/cdc-wdm" + std::to_string(opt_.card)).c_str());
    vgfix::usbDeviceRemove(usbDev_);
    onBus_ = false;
    engine_.powerCycle();
    record(-1, Kind::Bus, "off (" + why + ")");
}

// The timer runs from run() once due. The list is unordered, and run() scans all of it each round.
void ModemSim::afterLocked(int ms, std::function<void()> fn)
{
    timers_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
}

// Called before every command so the engine sees the current wiring. If sim3/slot holds "2" and
// the card sits in slot 2, simIndex becomes 3 and simInserted follows whether sim3/state begins
// with "1". When no SIM matches, simIndex is -1 and simInserted keeps its old value.
void ModemSim::syncSimLocked()
{
    // The SIM wired to the card's slot by "/proc/sysinfo/sim%d/slot".
    engine_.simIndex = -1;
    for (int i = 0; i < 12; ++i) {
        std::string base = root_.at("/proc/sysinfo/sim" + std::to_string(i));
        std::string slot = readAbs(base + "/slot");
        if (slot.empty() || slot != std::to_string(opt_.slot))
            continue;
        engine_.simIndex = i;
        engine_.simInserted = readAbs(base + "/state").compare(0, 1, "1") == 0;
        return;
    }
}

// Chunk times add up from now, or from the last queued chunk if that is later, so answers never
// overtake earlier output. With the last chunk due at now+50 and delays of 100 and 20, the chunks
// fall due at now+150 and now+170.
void ModemSim::queueLocked(size_t port, const Output &out)
{
    Port &p = ports_[port];
    Clock::time_point t = Clock::now();
    if (!p.outbox.empty() && p.outbox.back().first > t)
        t = p.outbox.back().first;
    bool first = true;
    for (const Chunk &c : out.chunks) {
        t += std::chrono::milliseconds(c.delayMs);
        std::string bytes = c.bytes;
        // A pending URC goes into the first chunk longer than two bytes that contains a CRLF. It
        // is inserted before that CRLF and then cleared, so it is used once.
        if (first && !urcNext_.empty() && bytes.size() > 2 && c.delayMs >= 0 &&
            bytes.find("\r\n") != std::string::npos) {
            // A URC slipped in before the answer's first line.
            size_t at = bytes.find("\r\n");
            bytes.insert(at, "\r\n" + urcNext_ + "\r\n");
            record(static_cast<int>(port), Kind::Urc, urcNext_);
            urcNext_.clear();
            first = false;
        }
        p.outbox.push_back({t, bytes});
    }
    // The drop is timed for when the last chunk is due plus resetDropMs, and the return for
    // backDelayMs after the drop. The onBus_ check skips it if power or perst already took the
    // card off.
    if (out.reset) {
        int delay = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count());
        afterLocked(delay + opt_.resetDropMs, [this] {
            if (!onBus_)
                return;
            detachLocked("reset command");
            afterLocked(opt_.backDelayMs, [this] { comeBackLocked(); });
        });
    }
}

// Input is recorded on every port, but Spare, Gps and Diag ports never answer. Commands are
// recorded even when silent_ is on. Silence discards the whole Output, including its reset flag,
// so a reset command then does not drop the card.
void ModemSim::handleInputLocked(size_t port, const std::string &bytes)
{
    record(static_cast<int>(port), Kind::Received, bytes);
    if (roles_[port] == PortRole::Spare || roles_[port] == PortRole::Gps ||
        roles_[port] == PortRole::Diag)
        return;
    syncSimLocked();
    Output out = engine_.feed(ports_[port].session, bytes);
    for (const std::string &c : engine_.takeCommands())
        record(static_cast<int>(port), Kind::Command, c);
    if (silent_)
        return;
    queueLocked(port, out);
}

// partial holds the unwritten rest of a chunk after a short write, so the next chunk cannot start
// early. A write of zero or less, such as a full pty, stops here; run() then polls for POLLOUT.
// Sent events record only the bytes actually written.
void ModemSim::flushLocked(size_t port)
{
    Port &p = ports_[port];
    if (p.master < 0)
        return;
    Clock::time_point now = Clock::now();
    while (!p.partial.empty() || (!p.outbox.empty() && p.outbox.front().first <= now)) {
        if (p.partial.empty()) {
            p.partial = p.outbox.front().second;
            p.outbox.pop_front();
        }
        ssize_t n = ::write(p.master, p.partial.data(), p.partial.size());
        if (n <= 0)
            return;
        record(static_cast<int>(port), Kind::Sent, p.partial.substr(0, static_cast<size_t>(n)));
        p.partial.erase(0, static_cast<size_t>(n));
    }
}

// On the slot, power "inactive" drops the card and "active" brings it back after backDelayMs.
// Perst works the other way round: "active" drops it and "inactive" returns it. A SIM slot change
// is only recorded, and the wiring is re-read at the next command.
void ModemSim::boardFileLocked(const std::string &dir, const std::string &name)
{
    std::string value = readAbs(root_.at(dir + "/" + name));
    if (dir.compare(0, 10, "/proc/pcie") == 0) {
        if (name == "power") {
            record(-1, Kind::Power, value);
            if (value.compare(0, 8, "inactive") == 0 && onBus_)
                detachLocked("power inactive");
            else if (value.compare(0, 6, "active") == 0 && !onBus_)
                afterLocked(opt_.backDelayMs, [this] { comeBackLocked(); });
        } else if (name == "perst") {
            record(-1, Kind::Perst, value);
            if (value.compare(0, 6, "active") == 0 && onBus_)
                detachLocked("perst active");
            else if (value.compare(0, 8, "inactive") == 0 && !onBus_)
                afterLocked(opt_.backDelayMs, [this] { comeBackLocked(); });
        }
    } else if (name == "slot") {
        record(-1, Kind::SimSlot, dir.substr(dir.rfind('/') + 1) + "=" + value);
    }
}

// Reads until the non-blocking descriptor is empty. Each record is a header followed by len name
// bytes, and records without a name are skipped.
void ModemSim::inotifyLocked()
{
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(inotify_, buf, sizeof buf)) > 0) {
        for (char *p = buf; p < buf + n;) {
            auto *ev = reinterpret_cast<struct inotify_event *>(p);
            for (const auto &w : watches_) {
                if (w.first == ev->wd && ev->len > 0)
                    boardFileLocked(w.second, ev->name);
            }
            p += sizeof(struct inotify_event) + ev->len;
        }
    }
}

// Holds mu_ except during poll and the hook. Each round rebuilds the poll set from the wake pipe,
// the inotify descriptor and every open master, so ports opened or closed meanwhile are picked up
// after a wake.
void ModemSim::run()
{
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        std::vector<struct pollfd> fds;
        std::vector<int> which;
        fds.push_back({wakeFd_[0], POLLIN, 0});
        which.push_back(-1);
        fds.push_back({inotify_, POLLIN, 0});
        which.push_back(-2);
        // The wait is at most 200 ms, and shorter when an outbox chunk or a timer is due earlier.
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
        for (size_t i = 0; i < ports_.size(); ++i) {
            Port &p = ports_[i];
            if (p.master < 0)
                continue;
            // While stopReading_ is on, POLLIN is left out, so unread bytes pile up in the pty.
            // POLLOUT is asked for only when a partial write is pending.
            short ev = stopReading_ ? 0 : POLLIN;
            if (!p.partial.empty())
                ev |= POLLOUT;
            else if (!p.outbox.empty() && p.outbox.front().first < next)
                next = p.outbox.front().first;
            fds.push_back({p.master, ev, 0});
            which.push_back(static_cast<int>(i));
        }
        for (const auto &t : timers_) {
            if (t.first < next)
                next = t.first;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // A deadline already past gives a zero timeout, not a negative one, which would block
        // without limit.
        int ms = static_cast<int>(std::max<long long>(0, wait.count()));
        lock.unlock();
        ::poll(fds.data(), fds.size(), ms);
        // The hook as it is when the wait ends: one set while this thread waited (and
        // woke it) sees the wait that its setter's next step ends.
        lock.lock();
        // The hook is copied under the lock and called without it, so it may call ModemSim methods
        // that take mu_. readable is true only for port descriptors, not for the pipe or inotify.
        std::function<void(bool)> hook = waitEndHook_;
        lock.unlock();
        if (hook) {
            bool readable = false;
            for (size_t k = 0; k < fds.size(); ++k)
                readable = readable || (which[k] >= 0 && (fds[k].revents & POLLIN));
            hook(readable);
        }
        lock.lock();
        // A destructor that ran during the wait must end the loop before any port or timer is
        // touched.
        if (stop_)
            break;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            if (which[k] == -1) {
                char b[64];
                while (::read(wakeFd_[0], b, sizeof b) > 0) {
                }
            } else if (which[k] == -2) {
                inotifyLocked();
            } else {
                size_t i = static_cast<size_t>(which[k]);
                Port &p = ports_[i];
                // The port may have been detached or re-attached during the wait; results for a
                // stale descriptor are ignored.
                if (p.master < 0 || p.master != fds[k].fd)
                    continue;
                // Switched off while this thread waited: the bytes stay in the port.
                if ((fds[k].revents & POLLIN) && !stopReading_) {
                    char b[4096];
                    ssize_t n = ::read(p.master, b, sizeof b);
                    if (n > 0)
                        handleInputLocked(i, std::string(b, static_cast<size_t>(n)));
                }
            }
        }
        // Due timers (a timer may add timers).
        Clock::time_point now = Clock::now();
        // Due timers are moved out before any runs, so a timer that adds timers does not disturb
        // this scan.
        std::vector<std::function<void()>> due;
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->first <= now) {
                due.push_back(std::move(it->second));
                it = timers_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &f : due)
            f();
        // Flushing after input and timers lets output that is already due leave in the same round.
        for (size_t i = 0; i < ports_.size(); ++i)
            flushLocked(i);
    }
}

// fn runs under mu_, which is not recursive, so fn must not call ModemSim methods that lock.
void ModemSim::with(const std::function<void(ModemEngine &)> &fn)
{
    std::lock_guard<std::mutex> lock(mu_);
    fn(engine_);
}

void ModemSim::addRule(const std::string &rule)
{
    // Parsing happens before the lock, so a malformed rule throws and leaves the engine unchanged.
    Rule r = parseRule(rule);
    std::lock_guard<std::mutex> lock(mu_);
    engine_.addRule(r);
}

std::vector<Event> ModemSim::transcript()
{
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

std::vector<std::string> ModemSim::commands()
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

size_t ModemSim::eventCount()
{
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size();
}

// Scans events from index from onward for the kind and a substring of text. It returns the first
// match's index, or -1 on timeout. Passing eventCount() taken before an action ignores older
// events.
int ModemSim::waitFor(Kind kind, const std::string &text, int timeoutMs, size_t from)
{
    std::unique_lock<std::mutex> lock(mu_);
    int found = -1;
    auto check = [&] {
        for (size_t i = from; i < events_.size(); ++i) {
            if (events_[i].kind == kind && events_[i].text.find(text) != std::string::npos) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), check);
    return found;
}

// Takes no lock because roles_ is fixed after construction; returns the first port with the role.
int ModemSim::portIndex(PortRole role) const
{
    for (size_t i = 0; i < roles_.size(); ++i) {
        if (roles_[i] == role)
            return static_cast<int>(i);
    }
    return -1;
}

std::string ModemSim::ttyName(size_t port)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Empty while the card is off the bus or for an index past the last port.
    return onBus_ && port < ports_.size() ? ports_[port].name : std::string();
}

// Derived from the options alone, so it gives the path even while the card is off the bus.
std::string ModemSim::devPath(PortRole role)
{
    int i = portIndex(role);
    if (i < 0)
        return "";
    std::string name = (engine_.profile.ttyHS ? "ttyHS" : "ttyUSB") +
                       std::to_string(opt_.firstTty + i);
    return root_.at("/dev/" + name);
}

int ModemSim::devnum()
{
    std::lock_guard<std::mutex> lock(mu_);
    return devnum_;
}

bool ModemSim::onBus()
{
    std::lock_guard<std::mutex> lock(mu_);
    return onBus_;
}

// The card stays off until comeBack. The wake makes run() rebuild its poll set without the closed
// descriptors.
void ModemSim::drop()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (onBus_)
        detachLocked("dropped");
    wake();
}

void ModemSim::comeBack()
{
    std::lock_guard<std::mutex> lock(mu_);
    comeBackLocked();
    wake();
}

// With ReturnMode::Never the card stays off. NewDevnum raises devnum_ so the card reappears as
// another USB device; otherwise it keeps its number.
void ModemSim::comeBackLocked()
{
    if (onBus_)
        return;
    if (opt_.comeBack == ReturnMode::Never) {
        record(-1, Kind::Bus, "stays off");
        return;
    }
    if (opt_.comeBack == ReturnMode::NewDevnum)
        ++devnum_;
    attachLocked();
}

void ModemSim::urc(const std::string &line, PortRole role)
{
    std::lock_guard<std::mutex> lock(mu_);
    int i = portIndex(role);
    if (i < 0 || !onBus_)
        return;
    Output o;
    // Queued without delay behind any pending output on that port.
    o.chunks.push_back({"\r\n" + line + "\r\n", 0});
    record(i, Kind::Urc, line);
    queueLocked(static_cast<size_t>(i), o);
    wake();
}

void ModemSim::urcInNextAnswer(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mu_);
    urcNext_ = line;
}

void ModemSim::ring(const std::string &number)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The call is added under the lock, which is then released because urc() takes mu_ itself.
        // The CLIP type is 145 for a number starting with "+" and 129 otherwise.
        engine_.calls.push_back({number, 1, 4});
    }
    urc("RING");
    urc("+CLIP: \"" + number + "\"," + (number.compare(0, 1, "+") == 0 ? "145" : "129") + ",,,,0");
}

void ModemSim::stopReading(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    stopReading_ = on;
    wake();
}

void ModemSim::onWaitEnd(std::function<void(bool portReadable)> hook)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The wake ends the current wait, so the new hook sees the wait that follows.
    waitEndHook_ = std::move(hook);
    wake();
}

void ModemSim::silent(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    silent_ = on;
}

// Only the ptys are closed; the nodes stay and onBus_ remains true, so the card counts as on the
// bus without working ports.
void ModemSim::hangUp()
{
    std::lock_guard<std::mutex> lock(mu_);
    for (Port &p : ports_) {
        if (p.master >= 0)
            ::close(p.master);
        if (p.keep >= 0)
            ::close(p.keep);
        p.master = p.keep = -1;
    }
    record(-1, Kind::Bus, "hung up");
    wake();
}

// The bytes go out as they stand, without the Urc record that urc() adds.
void ModemSim::noise(size_t port, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (port >= ports_.size() || ports_[port].master < 0)
        return;
    Output o;
    o.chunks.push_back({bytes, 0});
    queueLocked(port, o);
    wake();
}

// Takes the first word as the command and the rest as its argument. It returns "OK", a value, or
// "ERROR ..."; exceptions, such as failed number parsing, become "ERROR " plus their text.
std::string ModemSim::control(const std::string &lineIn)
{
    std::string line = lineIn;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    size_t sp = line.find(' ');
    std::string cmd = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    auto onOff = [&] { return rest == "on" || rest == "1"; };
    try {
        if (cmd.empty() || cmd[0] == '#')
            return "OK";
        if (cmd == "rule")
            addRule(rest);
        else if (cmd == "clear-rules")
            with([](ModemEngine &e) { e.clearRules(); });
        else if (cmd == "urc")
            urc(rest);
        else if (cmd == "urc-next")
            urcInNextAnswer(rest);
        else if (cmd == "ring")
            ring(rest);
        else if (cmd == "drop")
            drop();
        else if (cmd == "back")
            comeBack();
        else if (cmd == "stop-reading")
            stopReading(onOff());
        else if (cmd == "silent")
            silent(onOff());
        else if (cmd == "hangup")
            hangUp();
        else if (cmd == "noise") {
            // "noise 1 abc" queues "abc" on port 1; without text nothing but an empty chunk is
            // queued.
            size_t sp2 = rest.find(' ');
            noise(static_cast<size_t>(std::stoul(rest.substr(0, sp2))),
                  sp2 == std::string::npos ? "" : rest.substr(sp2 + 1));
        } else if (cmd == "reg")
            with([&](ModemEngine &e) { e.regStat = std::stoi(rest); });
        else if (cmd == "rssi")
            with([&](ModemEngine &e) { e.rssi = std::stoi(rest); });
        else if (cmd == "scan-delay")
            with([&](ModemEngine &e) { e.copsScanDelayMs = std::stoi(rest); });
        else if (cmd == "deliver") {
            // The +CMTI URC is sent only when the store had room; deliver returns -1 when full.
            int idx = -1;
            with([&](ModemEngine &e) { idx = e.deliver(rest); });
            if (idx >= 0)
                urc("+CMTI: \"SM\"," + std::to_string(idx));
        } else if (cmd == "sim") {
            // sim N key=value ... (pin, puk, imsi, iccid, centre, number, lock=0|1, tries=N)
            std::istringstream in(rest);
            // All key=value pairs are parsed before the lock, so a word without "=" returns an
            // error with nothing changed. An unknown key does not stop the other keys, and the
            // last unknown one is reported.
            int n = -1;
            in >> n;
            std::string kv;
            std::vector<std::pair<std::string, std::string>> sets;
            while (in >> kv) {
                size_t eq = kv.find('=');
                if (eq == std::string::npos)
                    return "ERROR bad sim setting " + kv;
                sets.push_back({kv.substr(0, eq), kv.substr(eq + 1)});
            }
            std::string bad;
            with([&](ModemEngine &e) {
                SimCard &s = e.sims[n];
                for (const auto &p : sets) {
                    if (p.first == "pin") s.pin = p.second;
                    else if (p.first == "puk") s.puk = p.second;
                    else if (p.first == "imsi") s.imsi = p.second;
                    else if (p.first == "iccid") s.iccid = p.second;
                    else if (p.first == "centre") s.centre = p.second;
                    else if (p.first == "number") s.number = p.second;
                    else if (p.first == "lock") s.pinEnabled = p.second == "1";
                    else if (p.first == "tries") s.pinTries = std::stoi(p.second);
                    else bad = p.first;
                }
            });
            if (!bad.empty())
                return "ERROR bad sim setting " + bad;
        } else if (cmd == "echo") {
            // Sets the option for later attaches as well as every current port session.
            std::lock_guard<std::mutex> lock(mu_);
            opt_.echo = onOff();
            for (Port &p : ports_)
                p.session.echo = opt_.echo;
        } else if (cmd == "devnum")
            return std::to_string(devnum());
        else if (cmd == "commands") {
            std::string out;
            for (const std::string &c : commands())
                out += c + "\n";
            return out;
        } else if (cmd == "transcript") {
            std::string out;
            std::vector<Event> ev = transcript();
            // Each line holds ms since the first event, the port (-1 for the whole card), the kind
            // name and the text. Bytes outside printable ASCII show as \xNN, so "\r\n" prints as
            // "\x0d\x0a".
            Clock::time_point t0 = ev.empty() ? Clock::now() : ev.front().when;
            for (const Event &e : ev) {
                char esc[8];
                std::string text;
                for (unsigned char c : e.text) {
                    if (c < 0x20 || c > 0x7e) {
                        std::snprintf(esc, sizeof esc, "\\x%02x", c);
                        text += esc;
                    } else {
                        text += static_cast<char>(c);
                    }
                }
                out += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          e.when - t0).count()) +
                       " " + std::to_string(e.port) + " " + kindName(e.kind) + " " + text + "\n";
            }
            return out;
        } else
            return "ERROR unknown control command " + cmd;
    } catch (const std::exception &e) {
        return std::string("ERROR ") + e.what();
    }
    return "OK";
}

} // namespace modemsim
