/*
 * Builds and runs a simulated router for end-to-end tests. start() lays out a file tree under
 * root, two simulated cellular cards below a shared /dev mount and, optionally, a veth to a peer
 * with a DHCP server; it then starts the daemons in a fixed order, waiting for files that later
 * daemons need. Each daemon is a Proc in procs_ whose stderr is appended to a file named after it.
 * alive() reaps with WNOHANG and keeps the exit status, which stopAll, signalAndWait and restart
 * rely on. The remaining methods read status files, links, LEDs, logs and /proc, and step()
 * records a timeline of reached conditions.
 */
#include "board.h"

#include "vgfixture/led_class.h"
#include "vgfixture/namespaces.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace road {

namespace {

// Strips blanks and line ends from both sides; an all-blank input gives an empty string.
std::string trimmed(const std::string &s)
{
    const char *ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The link of card 0: PPP on the modem port, SIM 0, automatic technology; a ping to the
// peer proves the link. Once up for a minute it gives way to a better link (switchback).
const char kWanLink0[] =
    "type=wwan\ninterface=ppp0\nprio=2\ninterface-index=0\ndevice=/dev/modemd0/modem\n"
    "card=0\nmode=ppp\nsim=0\nnumber=*99#\nstype=6\napn=internet\npinghost1=10.64.0.1\n"
    "switchback=60\n";

// The Ethernet link: DHCP on the veth to the peer, proven by a ping to the peer's router.
const char kWanLink1[] = "type=eth\ninterface=wan1\nprio=1\nmode=dhcp\npinghost1=10.9.1.1\n";

// surveyor pings the peer of each link through it every 10 s while the link is up (3
// failures in a row count the link down) and takes no emergency action.
const char kSurveyorChecks[] =
    "surveyor.ping.status=1\n"
    "surveyor.ping.0.wanlink=wanlink0\nsurveyor.ping.0.mode=1\nsurveyor.ping.0.primary=10.64.0.1\n"
    "surveyor.ping.0.interval=10\nsurveyor.ping.0.timeout=1000\nsurveyor.ping.0.maxfailures=3\n"
    "surveyor.ping.0.maxdowntime=3\n"
    "surveyor.ping.1.wanlink=wanlink1\nsurveyor.ping.1.mode=1\nsurveyor.ping.1.primary=10.9.1.1\n"
    "surveyor.ping.1.interval=10\nsurveyor.ping.1.timeout=1000\nsurveyor.ping.1.maxfailures=3\n"
    "surveyor.ping.1.maxdowntime=3\n";

// The front panel: the status LED and one indicator per cellular slot (right bank; the
// left bank shows the digital inputs).
const char *const kLeds[][2] = {{"status", "status"}, {"wwan0", "ind1"}, {"wwan1", "ind2"}};

// Debian's udhcpc takes the host name as "-x hostname:": the wrapper hands it on so.
const char kUdhcpc[] = "prev=\n"
                       "for a in \"$@\"; do\n"
                       "  shift\n"
                       "  if [ \"$prev\" = -h ]; then set -- \"$@\" -x \"hostname:$a\";\n"
                       "  elif [ \"$a\" != -h ]; then set -- \"$@\" \"$a\"; fi\n"
                       "  prev=$a\n"
                       "done\n"
                       "exec /usr/sbin/udhcpc \"$@\"\n";

// One process as /proc shows it: parent, program file and costs.
struct ProcInfo {
    pid_t ppid = -1;
    std::string exe;
    // In kB, as VmRSS reports it; 0 when status has no VmRSS line.
    long rssKb = 0;
    // utime plus stime in clock ticks; ticksPerSecond() converts them to seconds.
    long cpuTicks = 0;
};

bool procInfo(pid_t pid, ProcInfo &out)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The command name is in parentheses and may hold blanks: fields follow the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream f(text.substr(close + 1));
    std::string state;
    long ppid = 0, skip = 0, utime = 0, stime = 0;
    // After ')' come state and ppid, then nine fields that are skipped, then utime and stime, the
    // 14th and 15th fields of /proc/pid/stat.
    f >> state >> ppid;
    for (int i = 0; i < 9; ++i) // pgrp .. cmajflt
        f >> skip;
    f >> utime >> stime;
    // A truncated line sets the stream's fail state, so it yields false instead of zeros.
    if (!f)
        return false;
    out.ppid = static_cast<pid_t>(ppid);
    out.cpuTicks = utime + stime;
    out.rssKb = 0;
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            out.rssKb = std::atol(line.c_str() + 6);
    char buf[4096];
    // readlink does not terminate the text, hence the explicit length. An exe link that cannot be
    // read leaves exe empty.
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    out.exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return true;
}

} // namespace

// events is built from root, so root must be declared before events in Board.
Board::Board() : events(root)
{
    t0_ = std::chrono::steady_clock::now();
}

Board::~Board()
{
    // Daemons are killed in reverse order of spawning. Reaped ones are skipped, so a pid that may
    // since have been reused is never signalled.
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) {
        if (it->pid > 0 && !it->reaped) {
            ::kill(it->pid, SIGKILL);
            ::waitpid(it->pid, nullptr, 0);
        }
    }
    if (watchdog_ >= 0)
        ::close(watchdog_);
    if (dhcpServer_ > 0) {
        ::kill(dhcpServer_, SIGTERM);
        ::waitpid(dhcpServer_, nullptr, 0);
    }
    // The cards' ptys before the shared mount point that carries them.
    cards.clear();
    if (sharedDev_)
        vgfix::unmount(root.at("/dev"));
    // A stand-in pppd left behind by a daemon that was killed.
    const std::string own = "/tmp/pppstub-wanlink0.pid";
    // Only a positive pid is signalled, which keeps kill(0) and kill(-1) from reaching whole
    // process groups.
    if (root.exists(own)) {
        pid_t pid = std::atoi(root.read(own).c_str());
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}

void Board::start(bool ethernet)
{
    // Configuration, sysinfo files and the watchdog FIFO all exist before any daemon starts. The
    // startup progress file exists only until the end of start().
    root.apply(R"(
        dir /var/run
        file /etc/ploverlog.cfg = modemd 7\ncell-warden 7\nuplink-warden 7\nsurveyor 7\nlamp-warden 7\n
        file /etc/default/system-info = MAX_WAN_LINKS=5\nMAX_IPSEC_IFC=2\n
        file /proc/sysinfo/pd/sim = SIM1=sim0\nSIM2=sim1\n
        sysinfo bd/0/prod_name0 = Router 1000
        sysinfo pd/led = din1,wwan0\ndin2,wwan1
        file /tmp/progress/startup =
        fifo /tmp/status/watchdog/config
        dir /etc/pppstub
        file /etc/pppstub/wanlink0 = local=10.64.0.2\nremote=10.64.0.1\ndns1=10.64.0.53\n
        stub /usr/local/sbin/wan-up
        stub /usr/local/sbin/wan-down
    )");
    root.write("/etc/configd/config", std::string("sim.0.pincode=1234\nsim.1.pincode=1234\n") + kSurveyorChecks);
    // The digital I/O driver: every input and output off (the word in the machine's order).
    root.write("/dev/dio", std::string(4, '\0'));
    vgfix::ledClass(root, {"status", "ind1", "ind2"});
    // The watchdog daemon's end of its FIFO: surveyor's keep-alive finds a reader.
    watchdog_ = ::open(root.at("/tmp/status/watchdog/config").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    root.link("/usr/sbin/pppd", PPPSTUB_EXE);
    root.link("/usr/sbin/ip", "/bin/ip");
    root.write("/etc/uplink-warden/common", "");
    root.write("/etc/uplink-warden/wanlink0", kWanLink0);

    // A card that comes back on the bus binds new ptys below "/dev": the daemons, each in a
    // mount namespace of its own, see them there too.
    root.mkdirs("/dev");
    vgfix::sharedMounts(root.at("/dev"));
    // Recorded so the destructor unmounts only what was mounted.
    sharedDev_ = true;

    // Two families of the factory, each card with its SIM.
    const char *models[] = {"me909", "mc7710"};
    // Cards are made in slot order, so cards[i] is card i; atCommandSeen and dropCard index them
    // that way.
    for (int i = 0; i < 2; ++i) {
        vgfix::wwanCard(root, i, models[i], i, "PPP", "GSM,UMTS,LTE");
        modemsim::SimOptions o;
        o.card = i;
        o.model = models[i];
        cards.emplace_back(new modemsim::ModemSim(root, o));
    }
    // These extra rules apply to card 0 only.
    cards[0]->addRule("AT\\^CHIPTEMP\\? => ^CHIPTEMP: 410,410,65535,36,65535,385");
    // Attached to the packet service once asked.
    cards[0]->addRule("AT\\+CGATT\\? => +CGATT: 1");
    simDriver.reset(new vgfix::SimDriverFifo(root));

    // Without ethernet, no wanlink1 configuration is written and only the cellular link exists.
    if (ethernet) {
        ns.veth("wan1", "p1", &peer);
        peer.must({"ip", "addr", "add", "10.9.1.1/24", "dev", "p1"});
        peer.must({"ip", "link", "set", "p1", "up"});
        root.write("/udhcpd.conf", "start 10.9.1.100\nend 10.9.1.120\ninterface p1\n"
                                   "lease_file " + root.at("/udhcpd.leases") + "\n"
                                   "pidfile " + root.at("/udhcpd.pid") + "\n"
                                   "option subnet 255.255.255.0\noption router 10.9.1.1\n"
                                   "option dns 10.9.1.53\noption lease 600\n");
        root.write("/udhcpd.leases", "");
        dhcpServer_ = peer.spawn({"udhcpd", "-f", root.at("/udhcpd.conf")});
        root.script("/sbin/udhcpc", kUdhcpc);
        root.write("/etc/uplink-warden/wanlink1", kWanLink1);
    }

    // t0_ is reset here, so step times count from the first daemon rather than from the setup.
    t0_ = std::chrono::steady_clock::now();
    // For lamp-warden a clean stop is exit status 1, which stopAll checks.
    spawn("lamp-warden", {LAMP_WARDEN_EXE}, 1);
    spawn("configd", {CONFIGD_STANDIN_EXE});
    // configd's socket must exist before uplink-warden and cell-warden start. The wait's result is
    // not checked, so after 5 s startup goes on regardless.
    vgfix::waitUntil([&] { return root.exists("/var/run/configd/daemon.sock"); }, 5000);
    spawn("uplink-warden", {UPLINK_WARDEN_EXE});
    spawn("cell-warden", {CELL_WARDEN_EXE});
    // cell-warden makes its FIFOs after a first look for each card's modemd (up to five
    // seconds each): modemd's wake-ups after the setup find them.
    vgfix::waitUntil([&] {
        return root.exists("/tmp/status/cell-warden/wwan0/configure") &&
               root.exists("/tmp/status/cell-warden/wwan1/configure");
    }, 30000);
    spawn("modemd", {MODEMD_EXE, "-r"});
    spawn("surveyor", {SURVEYOR_EXE});
    ::unlink(root.at("/tmp/progress/startup").c_str());
}

void Board::ethernetPeer(bool up)
{
    peer.must({"ip", "link", "set", "p1", up ? "up" : "down"});
}

void Board::spawn(const std::string &name, const std::vector<std::string> &argv, int stopStatus)
{
    Proc p;
    p.name = name;
    p.stopStatus = stopStatus;
    p.argv = argv;
    // launch fills pid before push_back stores a copy; restart later relaunches that copy with the
    // same argv.
    launch(p);
    procs_.push_back(p);
}

void Board::launch(Proc &p)
{
    // Every run appends to one /<name>.stderr under root, so restarts add to the same file. If
    // open fails, fd is -1 and is passed on as is.
    std::string err = root.at("/" + p.name + ".stderr");
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    p.pid = ns.spawn(p.argv, {"ROUTER_ROOT=" + root.path()}, fd, fd);
    p.status = 0;
    p.reaped = false;
    if (fd >= 0)
        ::close(fd);
}

Board::Proc *Board::find(const std::string &name)
{
    for (Proc &p : procs_)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool Board::alive(Proc &p)
{
    if (p.pid <= 0 || p.reaped)
        return false;
    // Once reaped, a Proc is never waited on again; its status stays in status for stopAll and
    // signalAndWait.
    if (::waitpid(p.pid, &p.status, WNOHANG) == p.pid) {
        p.reaped = true;
        return false;
    }
    return true;
}

bool Board::allRunning()
{
    bool all = true;
    for (Proc &p : procs_)
        all = alive(p) && all;
    return all;
}

std::string Board::stopAll()
{
    std::string out;
    // Stopping goes in reverse spawn order, so later daemons end before those started earlier.
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) {
        Proc &p = *it;
        if (!alive(p)) {
            out += p.name + " was not running; ";
            continue;
        }
        ::kill(p.pid, SIGTERM);
        if (!vgfix::waitUntil([&] { return !alive(p); }, 20000)) {
            out += p.name + " did not stop; ";
            continue;
        }
        // A stop counts as clean only on a normal exit with stopStatus. For example, lamp-warden
        // exiting with 1 is clean, while a death by signal is reported with the raw wait status.
        if (!WIFEXITED(p.status) || WEXITSTATUS(p.status) != p.stopStatus)
            out += p.name + " ended with status " + std::to_string(p.status) + "; ";
        else if (live_)
            std::printf("[%7.1f s] %s stopped\n", msSinceStart() / 1000.0, p.name.c_str());
    }
    return out;
}

long Board::ticksPerSecond()
{
    return ::sysconf(_SC_CLK_TCK);
}

std::vector<std::string> Board::daemons() const
{
    std::vector<std::string> out;
    for (const Proc &p : procs_)
        out.push_back(p.name);
    return out;
}

Board::Usage Board::usage(const std::string &name)
{
    Usage u;
    // Sums the named daemon and its direct children that run the same program file; grandchildren
    // are not counted. A daemon that forked once gives processes 2.
    for (Proc &p : procs_) {
        if (p.name != name || !alive(p))
            continue;
        ProcInfo self;
        if (!procInfo(p.pid, self))
            continue;
        u.rssKb += self.rssKb;
        u.cpuTicks += self.cpuTicks;
        u.processes = 1;
        // Children running the same program file (forked workers, not exec'd helpers).
        DIR *d = ::opendir("/proc");
        if (d == nullptr)
            continue;
        while (struct dirent *e = ::readdir(d)) {
            // Names in /proc that are not numbers give 0 from atol and are skipped.
            pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            ProcInfo child;
            if (pid <= 0 || pid == p.pid || !procInfo(pid, child))
                continue;
            if (child.ppid == p.pid && child.exe == self.exe) {
                u.rssKb += child.rssKb;
                u.cpuTicks += child.cpuTicks;
                ++u.processes;
            }
        }
        ::closedir(d);
    }
    return u;
}

long Board::msSinceStart() const
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0_)
                                 .count());
}

bool Board::step(const std::string &name, const std::function<bool()> &cond, int timeoutMs)
{
    if (!vgfix::waitUntil(cond, timeoutMs)) {
        if (live_)
            std::printf("[%7.1f s] %s: NOT REACHED\n", msSinceStart() / 1000.0, name.c_str());
        return false;
    }
    // Only reached steps are stored, each with its time since t0_. Failures are only printed, and
    // only when live_.
    steps_.emplace_back(msSinceStart(), name);
    if (live_) {
        std::printf("[%7.1f s] %s\n", steps_.back().first / 1000.0, name.c_str());
        std::fflush(stdout);
    }
    return true;
}

std::string Board::timeline() const
{
    std::string out;
    char line[256];
    for (const auto &s : steps_) {
        std::snprintf(line, sizeof line, "[%7.1f s] %s\n", s.first / 1000.0, s.second.c_str());
        out += line;
    }
    return out;
}

std::string Board::cell(int slot, const std::string &key) const
{
    std::string p = "/tmp/status/cell-warden/wwan" + std::to_string(slot) + "/" + key;
    return root.exists(p) ? trimmed(root.read(p)) : std::string();
}

std::string Board::link(const std::string &rel) const
{
    std::string p = "/tmp/status/uplink-warden/" + rel;
    return root.exists(p) ? trimmed(root.read(p)) : std::string();
}

std::string Board::hotlink() const
{
    char buf[256];
    // The hotlink is a symbolic link whose target text is returned; if it is absent or unreadable
    // the result is empty.
    ssize_t n = ::readlink(root.at("/tmp/status/uplink-warden/hotlink").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Board::isLink(const std::string &boardPath) const
{
    struct stat st;
    // lstat looks at the path itself, so a link to a missing target still counts.
    return ::lstat(root.at(boardPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Board::routes() const
{
    std::string out;
    ns.run({"ip", "route", "show"}, &out);
    return out;
}

bool Board::atCommandSeen(int card, const std::string &command)
{
    for (const std::string &c : cards.at(static_cast<size_t>(card))->commands())
        if (c == command)
            return true;
    return false;
}

std::string Board::pingState(const std::string &link) const
{
    return this->link(link + "/ping-state");
}

std::string Board::led(const std::string &led) const
{
    // Maps a panel name to its LED name, for example wwan0 to ind1; an unknown name gives
    // "absent".
    for (const auto &l : kLeds)
        if (led == l[0])
            return vgfix::ledWords(root, l[1]);
    return "absent";
}

std::string Board::leds() const
{
    std::string out;
    for (const auto &l : kLeds)
        out += (out.empty() ? "" : ", ") + std::string(l[0]) + ": " + led(l[0]);
    return out;
}

std::string Board::watchdogRecords()
{
    char buf[512];
    ssize_t n;
    // Reads until the FIFO is empty or has no writer. Records build up across calls, so each call
    // returns everything read so far.
    while (watchdog_ >= 0 && (n = ::read(watchdog_, buf, sizeof buf)) > 0)
        watchdogRecords_.append(buf, static_cast<size_t>(n));
    return watchdogRecords_;
}

pid_t Board::workerPid(int card)
{
    const std::string what = "launched card" + std::to_string(card) + " hawk with pid ";
    auto lines = log.matching(what);
    if (lines.empty())
        return -1;
    const std::string &m = lines.back().message;
    // Takes the number after the phrase in the last matching line; "launched card1 hawk with pid
    // 4711" gives 4711.
    return static_cast<pid_t>(std::atoi(m.c_str() + m.find(what) + what.size()));
}

void Board::dropCard(int card)
{
    cards.at(static_cast<size_t>(card))->drop();
}

void Board::simHolder(int sim, bool inserted)
{
    root.write("/proc/sysinfo/sim" + std::to_string(sim) + "/state", inserted ? "1\n" : "0\n");
    // The mask is rebuilt from all twelve state files, not only the changed one. With sim0 and
    // sim2 inserted, bits is 0b101 = 5.
    uint32_t bits = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string state = "/proc/sysinfo/sim" + std::to_string(i) + "/state";
        if (root.exists(state) && root.read(state).compare(0, 1, "1") == 0)
            bits |= 1u << i;
    }
    simDriver->report(bits);
}

pid_t Board::pidOf(const std::string &name)
{
    Proc *p = find(name);
    return p != nullptr && alive(*p) ? p->pid : -1;
}

bool Board::signalAndWait(const std::string &name, int sig, int *status, int timeoutMs)
{
    Proc *p = find(name);
    if (p == nullptr)
        return false;
    // An already dead daemon is not signalled, but its recorded status is still returned.
    if (alive(*p))
        ::kill(p->pid, sig);
    if (!vgfix::waitUntil([&] { return !alive(*p); }, timeoutMs))
        return false;
    if (status != nullptr)
        *status = p->status;
    return true;
}

bool Board::restart(const std::string &name)
{
    Proc *p = find(name);
    // Only a known daemon that has stopped is relaunched, with its original argv and stopStatus.
    if (p == nullptr || alive(*p))
        return false;
    launch(*p);
    return true;
}

std::string Board::logText(const std::string &text)
{
    std::string out;
    for (const auto &l : log.matching(text))
        out += l.ident + ": " + l.message + "\n";
    return out;
}

std::string Board::logOf(const std::string &ident)
{
    std::string out;
    for (const auto &l : log.matching(""))
        if (l.ident == ident)
            out += l.message + "\n";
    return out;
}

} // namespace road
