// A stand-in for pppd on machines whose kernel has no PPP: it reads the options pppd would
// read, brings up a TUN interface under the negotiated name with the addresses a test chose,
// writes pppd's pid file, runs the ip-up script with pppd's environment, answers ICMP echo
// requests on the interface, and on SIGTERM runs ip-down and removes the interface.
//
//   pppd call <link> [options...]    options from "/etc/ppp/peers/<link>"
//   pppd file <file> [options...]    options from that file (with "pty" for PPPoE)
//
// Board paths go through $ROUTER_ROOT. Knobs: "/etc/pppstub/<linkname>" (key=value lines):
//   local, remote      the addresses (10.64.0.2 and 10.64.0.1)
//   dns1, dns2, peer   the name servers and the peer name given to ip-up (empty)
//   updelay            milliseconds between the pid file and ip-up (300)
//   nopid=1            never write the pid file
//   die=N              exit N milliseconds after ip-up, without ip-down
//   lifetime=N         exit by itself after N seconds (600)
// The file "/etc/pppstub/<linkname>.noecho", while it exists, stops the echo answers.
// The stub's own pid is always in "/tmp/pppstub-<linkname>.pid" for the test's clean-up.
#include "vgutils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_tun.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t stopSignal = 0;

void onSignal(int sig)
{
    stopSignal = sig;
}

// Words of an options file as pppd splits them: blanks separate, '#' starts a comment
// outside a word, double or single quotes keep blanks, a backslash takes the next character.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        std::string w;
        char quote = 0;
        while (i < text.size()) {
            c = text[i];
            if (quote == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                break;
            ++i;
            if (c == '\\' && i < text.size()) {
                w += text[i++];
                continue;
            }
            if (quote != 0 && c == quote) {
                quote = 0;
                continue;
            }
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
                continue;
            }
            w += c;
        }
        out.push_back(w);
    }
    return out;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> knobs(const std::string &path)
{
    std::map<std::string, std::string> k;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            k[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return k;
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

bool setAddr(int s, const char *ifname, unsigned long req, const std::string &text)
{
    struct ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1)
        return false;
    std::memcpy(&ifr.ifr_addr, &a, sizeof a);
    return ::ioctl(s, req, &ifr) == 0;
}

uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Turns an IPv4 ICMP echo request into its reply in place; false for anything else.
bool echoReply(uint8_t *p, size_t n)
{
    if (n < 28 || (p[0] >> 4) != 4)
        return false;
    size_t hl = static_cast<size_t>(p[0] & 0x0f) * 4;
    if (hl < 20 || n < hl + 8 || p[9] != 1 || p[hl] != 8)
        return false;
    uint8_t src[4];
    std::memcpy(src, p + 12, 4);
    std::memcpy(p + 12, p + 16, 4);
    std::memcpy(p + 16, src, 4);
    p[8] = 64;
    p[10] = p[11] = 0;
    uint16_t c = checksum(p, hl);
    p[10] = static_cast<uint8_t>(c >> 8);
    p[11] = static_cast<uint8_t>(c);
    p[hl] = 0;
    p[hl + 2] = p[hl + 3] = 0;
    c = checksum(p + hl, n - hl);
    p[hl + 2] = static_cast<uint8_t>(c >> 8);
    p[hl + 3] = static_cast<uint8_t>(c);
    return true;
}

struct Link {
    std::string ifname, linkname, device, ipUp, ipDown;
    std::string local, remote, dns1, dns2, peer;
};

void runScript(const std::string &script, const Link &l)
{
    if (script.empty() || ::access(script.c_str(), X_OK) != 0)
        return;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> env = {
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "IPLOCAL=" + l.local, "IPREMOTE=" + l.remote, "PEERNAME=" + l.peer,
            "IFNAME=" + l.ifname, "DEVICE=" + l.device, "SPEED=460800",
            "LINKNAME=" + l.linkname,
        };
        if (!l.dns1.empty())
            env.push_back("DNS1=" + l.dns1);
        if (!l.dns2.empty())
            env.push_back("DNS2=" + l.dns2);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        const char *argv[] = {script.c_str(), l.ifname.c_str(), l.device.c_str(), "460800",
                              l.local.c_str(), l.remote.c_str(), "", nullptr};
        ::execve(script.c_str(), const_cast<char *const *>(argv), envp.data());
        ::_exit(127);
    }
    int st;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

long msNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> opts;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "call" || args[i] == "file") && i + 1 < args.size()) {
            std::string path = args[i] == "call"
                                   ? std::string(vg_path("/etc/ppp/peers")) + "/" + args[i + 1]
                                   : args[i + 1];
            std::string text = readAll(path);
            if (text.empty()) {
                std::fprintf(stderr, "pppstub: cannot read %s\n", path.c_str());
                return 1;
            }
            for (auto &w : words(text))
                opts.push_back(w);
            ++i;
        } else {
            opts.push_back(args[i]);
        }
    }
    Link l;
    int unit = 0;
    for (size_t i = 0; i < opts.size(); ++i) {
        const std::string &o = opts[i];
        bool more = i + 1 < opts.size();
        if (o == "ifname" && more)
            l.ifname = opts[++i];
        else if (o == "linkname" && more)
            l.linkname = opts[++i];
        else if (o == "unit" && more)
            unit = std::atoi(opts[++i].c_str());
        else if (o == "ip-up-script" && more)
            l.ipUp = opts[++i];
        else if (o == "ip-down-script" && more)
            l.ipDown = opts[++i];
        else if (o == "pty" && more)
            l.device = opts[++i];
        else if (!o.empty() && o[0] == '/')
            l.device = o;
    }
    if (l.ifname.empty())
        l.ifname = "ppp" + std::to_string(unit);
    const std::string id = l.linkname.empty() ? l.ifname : l.linkname;
    const std::string knobDir = vg_path("/etc/pppstub");
    auto k = knobs(knobDir + "/" + id);
    auto knob = [&k](const char *name, const char *def) {
        auto it = k.find(name);
        return it != k.end() ? it->second : std::string(def);
    };
    l.local = knob("local", "10.64.0.2");
    l.remote = knob("remote", "10.64.0.1");
    l.dns1 = knob("dns1", "");
    l.dns2 = knob("dns2", "");
    l.peer = knob("peer", "");
    const long updelay = std::atol(knob("updelay", "300").c_str());
    const long die = std::atol(knob("die", "0").c_str());
    const long lifetime = std::atol(knob("lifetime", "600").c_str());
    const bool noPid = knob("nopid", "0") == "1";
    const std::string noEcho = knobDir + "/" + id + ".noecho";

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);

    writeText(std::string(vg_path("/tmp")) + "/pppstub-" + id + ".pid",
              std::to_string(::getpid()) + "\n");
    const std::string pidFile = l.linkname.empty()
                                    ? std::string(vg_path("/var/run")) + "/" + l.ifname + ".pid"
                                    : std::string(vg_path("/var/run")) + "/ppp-" + l.linkname + ".pid";
    if (!noPid)
        writeText(pidFile, std::to_string(::getpid()) + "\n" + l.ifname + "\n");

    const long start = msNow();
    while (!stopSignal && msNow() - start < updelay)
        ::usleep(10000);

    int tun = -1;
    if (!stopSignal) {
        tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        struct ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, l.ifname.c_str(), IFNAMSIZ - 1);
        if (tun < 0 || ::ioctl(tun, TUNSETIFF, &ifr) != 0) {
            std::fprintf(stderr, "pppstub: cannot create %s: %s\n", l.ifname.c_str(),
                         std::strerror(errno));
            return 1;
        }
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        setAddr(s, l.ifname.c_str(), SIOCSIFADDR, l.local);
        setAddr(s, l.ifname.c_str(), SIOCSIFDSTADDR, l.remote);
        setAddr(s, l.ifname.c_str(), SIOCSIFNETMASK, "255.255.255.255");
        struct ifreq fl{};
        std::strncpy(fl.ifr_name, l.ifname.c_str(), IFNAMSIZ - 1);
        ::ioctl(s, SIOCGIFFLAGS, &fl);
        fl.ifr_flags = static_cast<short>(fl.ifr_flags | IFF_UP | IFF_RUNNING | IFF_POINTOPOINT);
        ::ioctl(s, SIOCSIFFLAGS, &fl);
        ::close(s);
        runScript(l.ipUp, l);
    }

    const long upAt = msNow();
    uint8_t buf[2048];
    while (!stopSignal) {
        if (die > 0 && msNow() - upAt >= die)
            return 1;
        if (msNow() - start >= lifetime * 1000L)
            break;
        struct pollfd p = {tun, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = ::read(tun, buf, sizeof buf);
        if (n <= 0)
            continue;
        if (::access(noEcho.c_str(), F_OK) == 0)
            continue;
        if (echoReply(buf, static_cast<size_t>(n)))
            (void)::write(tun, buf, static_cast<size_t>(n));
    }
    runScript(l.ipDown, l);
    if (!noPid)
        ::unlink(pidFile.c_str());
    if (tun >= 0)
        ::close(tun);
    return 0;
}
