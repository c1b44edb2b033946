// Ethernet test. Boards of type 8 and 12 have a switch whose ports appear as interfaces:
// the test rewrites the switch port file, exposes one port with an address and pings from
// each port. Boards of type 9 have two Ethernet interfaces: link state, driver data, MAC
// address, ping and a UDP loopback.
#include "kvtestcase.h"
#include "tc_run.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" {
// The UDP loopback's address (127.0.0.1, port 60011 once the test ran).
__attribute__((visibility("default"))) struct sockaddr_in udptestsocket;
}

namespace {

// The loopback binds to this address and port and then sends to the same address, so the datagram
// it sends comes back to its own socket.
const char kUdpHost[] = "127.0.0.1";
const int kUdpPort = 60011;
const char kUdpText[] = "UDP testing: PASS!!"; // sent with its NUL: 20 bytes

// Chooses the help text by board type: the switch text for types 8 and 12, and the two-interface
// text for every other type.
void eth_test_usage()
{
    static const char *const kSwitch[] = {
        "ETH Test Submenu.\n\n",
        "Options:\n",
        "    -e [eth] [method] [ip]\n",
        "       eth:      [eth0|eth1|eth2|eth3|eth4]\r\n",
        "       method:   [ping|port]\r\n",
        "       ip:       ip address\r\n",
        "examples:\n",
        "1) eth0 ping test to 192.168.1.254\n",
        "    kvtestcase -e eth0 ping 192.168.1.254\n",
        "    kvtestcase -e eth4 ping 192.168.1.200\n",
        "2) enable eth1 only and set to ip 192.168.1.1\n",
        "    kvtestcase -e eth1 port 192.168.1.1\n",
        "\n",
        "    -e switch [mount] [restart] \n",
        "       mount:    path to mount data parition (use in recovery mode)\r\n",
        "       restart:  restart network service immediately\r\n",
        "examples:\n",
        "    kvtestcase -e switch /mnt/swupdate\n",
        "\n",
        "    -e regression [ip] [mode] [last_inf] \n",
        "       ip:       ip address\r\n",
        "       mode:     0 for set ip address, else number of ping in each port\r\n",
        "       last_inf: number of the last lan interface + 1 (4 on 4-port boards)\r\n",
        "examples:\n",
        "    kvtestcase -e regression 8 0 4      #set lan0-lan4 to 192.168.n.8\n",
        ("    kvtestcase -e regression 254 200 4  #ping 200 times from lan0-lan4 to "
         "192.168.n.254\n"),
    };
    static const char *const kOther[] = {
        "ETH Test Submenu.\n\n",
        "Options:\n",
        "    -e [eth] [method] [optional1]\n",
        "       eth:      [eth0|eth1|lan0|lan1]\r\n",
        "       method:   [link|drv|ping|udp]\r\n",
        "       optional: ip (only with method:ping)\r\n",
        "examples:\n",
        "1) eth0 check link status\n",
        "    kvtestcase -e eth0 link\n",
        "2) eth1 get driver info\n",
        "    kvtestcase -e eth1 drv\n",
        "3) eth0 ping test to 192.168.1.3\n",
        "    kvtestcase -e eth1 ping 192.168.1.3\n",
        "4) eth1 udp test, loop back to 127.0.0.1\n",
        "    kvtestcase -e eth1 udp\n\n\n",
    };
    if (tc_kvhw() == 8 || tc_kvhw() == 12) {
        for (const char *l : kSwitch)
            tc_printf("%s", l);
    } else {
        for (const char *l : kOther)
            tc_printf("%s", l);
    }
}

// Names the rejected words, printing "(null)" for a missing one, then shows the help; callers hand
// the -1 straight back as the test result.
int notFound(const char *w1, const char *w2)
{
    tc_printf("Error:  eth test: cmd \"%s, %s\", not found!!\r\n\r\n", w1 != nullptr ? w1 : "(null)",
              w2 != nullptr ? w2 : "(null)");
    eth_test_usage();
    return -1;
}

// Like notFound and noAddress, this prints the help and returns -1 for the caller to pass on.
int emptyWords()
{
    tc_printf("eth test: parameters cannot be empty\r\n");
    eth_test_usage();
    return -1;
}

int noAddress()
{
    tc_printf("Errorr: eth test: IP Address cannot be empty\r\n");
    eth_test_usage();
    return -1;
}

// An IPv4 address in dotted form (also bounds the word's length).
bool isAddress(const char *w)
{
    struct in_addr a;
    return w != nullptr && std::strlen(w) < INET_ADDRSTRLEN && ::inet_pton(AF_INET, w, &a) == 1;
}

// "eth0" to "eth4": the index, or -1.
int ethIndex(const char *w, int last)
{
    // Exactly one digit may follow "eth": with last 4, "eth4" gives 4, while "eth5", "eth10" and
    // "eth" give -1; w[4] is read only after w[3] has proved to be a digit, so a short word is not
    // read past its end.
    if (w == nullptr || std::strncmp(w, "eth", 3) != 0 || w[3] < '0' || w[3] > '0' + last ||
        w[4] != '\0')
        return -1;
    return w[3] - '0';
}

// A decimal number from lo to hi written with digits only.
bool number(const char *w, long lo, long hi, long &out)
{
    if (!tc::isDigits(w, 9))
        return false;
    // strtol runs only on words that tc::isDigits accepts, and the range check bounds the value:
    // "300" with hi 255 returns false, although out already holds 300.
    out = std::strtol(w, nullptr, 10);
    return out >= lo && out <= hi;
}

// True for any byte below 0x20 or DEL; a switch mount word containing one is refused before it
// becomes part of a file path.
bool hasControl(const char *w)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(w); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return true;
    }
    return false;
}

// The value of NR_ETH_PHY0_PORTS in "<dir>/system*info": the text after the first "=" of
// the first line naming it, read as a decimal number (0 when there is none).
int switchPortCount(const std::string &boardDir)
{
    // The lookup goes through tc::path, the same mapping eth_switch_ports uses when it writes its
    // file.
    const std::string dir = tc::path(boardDir);
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    std::vector<std::string> files;
    while (struct dirent *e = ::readdir(d)) {
        // FNM_PERIOD stops a leading "*" from matching a dot, so a hidden name such as
        // ".systeminfo" is skipped.
        if (::fnmatch("system*info", e->d_name, FNM_PERIOD) == 0)
            files.push_back(e->d_name);
    }
    ::closedir(d);
    // Sorting fixes the order in which files are searched, so the result does not depend on
    // readdir order when several files name the key.
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) {
        FILE *in = std::fopen((dir + "/" + f).c_str(), "re");
        if (in == nullptr)
            continue;
        char line[1024];
        while (std::fgets(line, sizeof line, in) != nullptr) {
            if (std::strstr(line, "NR_ETH_PHY0_PORTS") == nullptr)
                continue;
            // Every path below returns, so the file is closed here; line still holds the matched
            // text.
            std::fclose(in);
            const char *eq = std::strchr(line, '=');
            if (eq == nullptr)
                return 0;
            // atoi skips leading blanks and stops at the first non-digit, so "NR_ETH_PHY0_PORTS =
            // 4\n" gives 4; a negative or non-numeric value gives 0.
            return std::atoi(eq + 1) > 0 ? std::atoi(eq + 1) : 0;
        }
        std::fclose(in);
    }
    return 0;
}

// Writes "<mount>/etc/default/switchports" with one "i ethi" row per port and then a row that maps
// the next index to eth0: with 4 ports it writes "0 eth0" to "3 eth3", then "4 eth0". With 0 ports
// only "0 eth0" is written.
int eth_switch_ports(const char *mount, bool restart)
{
    // A null mount leaves the prefix empty, so the running root's "/etc/default" is used.
    const std::string prefix = mount != nullptr ? mount : "";
    const std::string dir = prefix + "/etc/default";
    const int count = switchPortCount(dir);
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + " eth" + std::to_string(i) + "\n";
    text += std::to_string(count) + " eth0\n";
    const std::string file = dir + "/switchports";
    FILE *f = std::fopen(tc::path(file).c_str(), "we");
    // Success needs both the full write and a good fclose, because buffered data can fail to reach
    // the file only when it is closed.
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        tc_printf("Error:  eth test: write %s failed\r\n", file.c_str());
    // The restart runs even when the write failed, and it does not change the return value.
    if (restart)
        tc::shell("/etc/init.d/network restart");
    return ok ? 0 : -1;
}

// Stops networking, maps each switch port to its own ethN name through /proc/net/dsa, takes eth0
// to eth<count> down and then brings up only iface with the address; with 4 ports the map is
// "PORT0=eth0,PORT1=eth1,PORT2=eth2,PORT3=eth3". Always returns 0.
int eth_port_only(const char *iface, const char *address)
{
    const int count = switchPortCount("/etc/default");
    tc::shell("/etc/init.d/network stop");
    std::string ports;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            ports += ",";
        ports += "PORT" + std::to_string(i) + "=eth" + std::to_string(i);
    }
    tc::echo("/proc/net/dsa", ports);
    // The bound is inclusive, so count + 1 interfaces go down: with 4 ports that is eth0 to eth4.
    for (int i = 0; i <= count; ++i)
        tc::exec({"ifconfig", "eth" + std::to_string(i), "down"}, false);
    tc::exec({"ifconfig", iface, "up", address}, false);
    return 0;
}

// Sends three pings from iface, each waiting up to 2 seconds for a reply; the result of exec is
// dropped, so callers report 0 whatever the ping does.
void pingFrom(const std::string &iface, const char *address)
{
    tc::exec({"ping", "-I", iface, address, "-c", "3", "-W", "2"}, false);
}

std::string addressRow(int n)
{
    return "ifconfig eth" + std::to_string(n) + " 192.168." + std::to_string(n + 1) +
           ".1 netmask 255.255.0.0 up > /dev/null 2>&1";
}

// The switch command table of type 12 boards.
void switchPing(int n, const char *iface, const char *address)
{
    // Firewall, network and dnsmasq are stopped before the port map is written and the interfaces
    // are renamed and reset below.
    tc::shell("/etc/init.d/firewall stop > /dev/null 2>&1");
    tc::shell("/etc/init.d/network stop > /dev/null 2>&1");
    tc::shell("/etc/init.d/dnsmasq stop > /dev/null 2>&1");
    tc::echo("/proc/net/dsa", "PORT0=eth0,PORT1=eth1,PORT2=eth2,PORT3=eth3");
    // After the renames, lan0 and lan1 become eth0 and eth4, and the four switch ports make up
    // eth0 to eth3.
    tc::shell("ifrename -i lan0 -n eth0 > /dev/null 2>&1");
    tc::shell("ifrename -i lan1 -n eth4 > /dev/null 2>&1");
    for (int i = 0; i <= 4; ++i) {
        const std::string e = "eth" + std::to_string(i);
        tc::shell("ifconfig " + e + " down > /dev/null 2>&1");
        // Each port gets a distinct MAC that ends in its index, from 00:00:11:22:33:40 to
        // 00:00:11:22:33:44, while it is down.
        tc::shell("ifconfig " + e + " hw ether 00:00:11:22:33:4" + std::to_string(i) +
                  " > /dev/null 2>&1");
    }
    tc::shell("ifconfig lo up > /dev/null 2>&1");
    // Only port n is up and addressed during the ping, so the ping can leave only through n's
    // subnet (or loopback).
    tc::shell(addressRow(n));
    pingFrom(iface, address);
    // After the ping every port, n included, is given its address and brought up.
    for (int i = 0; i <= 4; ++i)
        tc::shell(addressRow(i));
}

int regression(const char *lastByte, const char *modeWord, const char *lastWord)
{
    long byte = 0, mode = 0, last = 0;
    if (modeWord == nullptr || lastWord == nullptr)
        return emptyWords();
    if (!number(lastByte, 0, 255, byte) || !number(modeWord, 0, 1000000, mode) ||
        !number(lastWord, 0, 254, last))
        return notFound("regression", lastByte);
    const std::string b = std::to_string(byte);
    if (mode == 0) {
        for (long i = 0; i < last; ++i)
            tc::exec({"ifconfig", "lan" + std::to_string(i),
                      "192.168." + std::to_string(i + 1) + "." + b},
                     false);
        return 0;
    }
    // Each round pings every interface once and waits, so mode 200 with last 4 sends 800 single
    // pings one after another, each with up to 2 seconds of wait.
    for (long pass = 0; pass < mode; ++pass) {
        for (long i = 0; i < last; ++i)
            tc::exec({"ping", "-c", "1", "-W", "2", "-I", "lan" + std::to_string(i),
                      "192.168." + std::to_string(i + 1) + "." + b},
                     false);
    }
    return 0;
}

// The link state through the Ethernet tool request.
void eth_link(int sock, struct ifreq &ifr)
{
    // ifr must already name the interface; after the call, ifr_data points at this local ev, so
    // each later request must set ifr_data again, as eth_drv does.
    struct ethtool_value ev;
    std::memset(&ev, 0, sizeof ev);
    ev.cmd = ETHTOOL_GLINK;
    ifr.ifr_data = reinterpret_cast<char *>(&ev);
    int rc = ::ioctl(sock, SIOCETHTOOL, &ifr);
    if (rc < 0) {
        // EOPNOTSUPP means the driver has no link query, which is reported apart from other
        // failures.
        if (errno == EOPNOTSUPP)
            tc_printf("Get link information not supported\r\n");
        else
            tc_printf("Cannot get link information: %d, errno %d\r\n", rc, errno);
        return;
    }
    tc_printf("Link detected: %s\r\n", ev.data ? "yes" : "no");
}

// Returns a datagram socket for interface ioctls, or -1, and zeroes ifr before copying the name
// in; snprintf cuts names longer than the field allows and keeps the terminator. The caller closes
// the socket.
int controlSocket(const char *iface, struct ifreq &ifr)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        tc_printf("Cannot get control socket\r\n");
        return -1;
    }
    std::memset(&ifr, 0, sizeof ifr);
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", iface);
    return sock;
}

// Driver info strings need not be terminated when they fill their arrays, so the copy stops at max
// bytes.
std::string field(const char *text, size_t max)
{
    return std::string(text, ::strnlen(text, max));
}

// Uses one control socket for both the link query and the driver info query, and closes it on both
// the success and the failure path.
void eth_drv(const char *iface)
{
    struct ifreq ifr;
    int sock = controlSocket(iface, ifr);
    if (sock < 0)
        return;
    tc_printf("Check eth device: %s\r\n", iface);
    eth_link(sock, ifr);
    struct ethtool_drvinfo info;
    std::memset(&info, 0, sizeof info);
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char *>(&info);
    int rc = ::ioctl(sock, SIOCETHTOOL, &ifr);
    if (rc < 0) {
        if (errno == EOPNOTSUPP)
            tc_printf("Get driver information not supported\r\n");
        else
            tc_printf("Cannot get driver information %d, errno %d\r\n", rc, errno);
    } else {
        tc_printf("driver: %s\nversion: %s\nfirmware-version: %s\nbus-info: %s\n",
                  field(info.driver, sizeof info.driver).c_str(),
                  field(info.version, sizeof info.version).c_str(),
                  field(info.fw_version, sizeof info.fw_version).c_str(),
                  field(info.bus_info, sizeof info.bus_info).c_str());
    }
    ::close(sock);
    tc_printf("\r\n");
}

void eth_mac(const char *iface)
{
    // eth0 and lan0 read eth_mac0; any other name, eth1 included, reads eth_mac1.
    const bool first = std::strcmp(iface, "eth0") == 0 || std::strcmp(iface, "lan0") == 0;
    const std::string file =
        first ? "/proc/sysinfo/bd/0/eth_mac0" : "/proc/sysinfo/bd/0/eth_mac1";
    FILE *f = std::fopen(tc::path(file).c_str(), "re");
    if (f == nullptr) {
        tc_printf("Error: eth test: open \"%s\" failed\r\n", file.c_str());
        return;
    }
    char text[30];
    // At most 29 bytes are read, so text[n] stays inside the 30-byte array; strlen then stops at
    // any NUL inside the data before the trailing newline is removed.
    size_t n = std::fread(text, 1, 29, f);
    std::fclose(f);
    text[n] = '\0';
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[len - 1] = '\0';
    tc_printf("eth test: %s mac address:\t  %s\r\n", iface, text);
}

// Resolves host to IPv4 and stores it, with the port in network order, in the shared
// udptestsocket, then binds a new socket to that address; eth_udp later uses the same structure as
// the send destination.
int eth_udp_open(const char *host, int port)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
        tc_printf("unknown host\r\n");
        return -1;
    }
    std::memset(&udptestsocket, 0, sizeof udptestsocket);
    udptestsocket.sin_family = AF_INET;
    udptestsocket.sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    udptestsocket.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(res);
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        tc_printf("cannot open socket\r\n");
        return -1;
    }
    // If another socket already holds the address and port, bind fails, the new socket is closed
    // and -1 is returned.
    if (::bind(sock, reinterpret_cast<struct sockaddr *>(&udptestsocket), sizeof udptestsocket) !=
        0) {
        tc_printf("cannot bind port\r\n");
        ::close(sock);
        return -1;
    }
    return sock;
}

// Sends kUdpText to its own bound address and waits up to one second for it to return; a received
// datagram is printed as text.
void eth_udp()
{
    tc_printf("ip: %s, port: %d\r\n", kUdpHost, kUdpPort);
    int sock = eth_udp_open(kUdpHost, kUdpPort);
    if (sock < 0) {
        tc_printf("eth testing failed\r\n");
        return;
    }
    ssize_t sent = ::sendto(sock, kUdpText, sizeof kUdpText, 0,
                            reinterpret_cast<struct sockaddr *>(&udptestsocket),
                            sizeof udptestsocket);
    if (sent < 0)
        tc_printf("rc = %d\r\n", static_cast<int>(sent));
    else
        tc_printf("sent: %d\r\n", static_cast<int>(sent));
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sock, &rd);
    struct timeval tv = {1, 0};
    // select returns a positive count when data is ready, 0 when the second passes with none, and
    // a negative value on error; errno is printed only in the error case.
    int r = ::select(sock + 1, &rd, nullptr, nullptr, &tv);
    if (r > 0) {
        char buf[129];
        // At most 128 bytes are read, which leaves room for the terminator in buf; the 20-byte
        // message fits whole.
        ssize_t n = ::recv(sock, buf, 128, 0);
        if (n < 0) {
            tc_printf("cannot receive data\r\n");
        } else {
            buf[n] = '\0';
            tc_printf("received: %s\r\n", buf);
        }
    } else if (r == 0) {
        tc_printf("udp receive timeout...\r\n");
    } else {
        tc_printf("errno: %d\r\n", errno);
    }
    // The socket stays open until the tool ends.
}

// Only eth0 and eth1 are accepted; the method word then picks one action, and any other method
// reaches notFound.
int type9(const char *iface, const char *method, const char *address)
{
    if (ethIndex(iface, 1) < 0)
        return notFound(iface, method);
    // Before any method, lan0 and lan1 are taken down, renamed to eth0 and eth1 and brought up, so
    // the eth names used below exist; every command's output is discarded.
    for (int i = 0; i <= 1; ++i) {
        const std::string n = std::to_string(i);
        tc::shell("ifconfig lan" + n + " down > /dev/null 2>&1");
        tc::shell("ifrename -i lan" + n + " -n eth" + n + " > /dev/null 2>&1");
        tc::shell("ifconfig eth" + n + " up > /dev/null 2>&1");
    }
    if (std::strcmp(method, "link") == 0) {
        struct ifreq ifr;
        int sock = controlSocket(iface, ifr);
        if (sock < 0)
            return -1;
        eth_link(sock, ifr);
        ::close(sock);
        tc_printf("\r\n");
        return 0;
    }
    if (std::strcmp(method, "drv") == 0) {
        eth_drv(iface);
        return 0;
    }
    if (std::strcmp(method, "mac") == 0) {
        eth_mac(iface);
        return 0;
    }
    if (std::strcmp(method, "ping") == 0) {
        // ping is the only method that needs the third word; a missing one and a malformed one
        // give different errors.
        if (address == nullptr)
            return noAddress();
        if (!isAddress(address))
            return notFound(iface, method);
        pingFrom(iface, address);
        return 0;
    }
    if (std::strcmp(method, "udp") == 0) {
        eth_udp();
        return 0;
    }
    return notFound(iface, method);
}

} // namespace

// Reads words 2 to 5, fetching each only when the one before it exists, so a non-null w4 means w1
// to w3 are all present.
int eth_test(int argc, char **argv)
{
    const char *w1 = tc_word(argc, argv, 2);
    const char *w2 = w1 != nullptr ? tc_word(argc, argv, 3) : nullptr;
    const char *w3 = w2 != nullptr ? tc_word(argc, argv, 4) : nullptr;
    const char *w4 = w3 != nullptr ? tc_word(argc, argv, 5) : nullptr;
    const int type = tc_kvhw();
    const bool hasSwitch = type == 8 || type == 12;
    if (w1 == nullptr)
        return emptyWords();
    // "switch" is matched on the first word and needs no second word, since the mount path is
    // optional.
    if (std::strcmp(w1, "switch") == 0) {
        if (!hasSwitch) {
            tc_printf("switch command does not support on this product!\r\n");
            eth_test_usage();
            return -1;
        }
        if (w2 != nullptr && hasControl(w2))
            return notFound(w1, w2);
        return eth_switch_ports(w2, w3 != nullptr && std::strcmp(w3, "restart") == 0);
    }
    if (w2 == nullptr)
        return emptyWords();
    // The "port" method is tested before the "regression" word, so "regression port ..." is
    // handled here and rejected by ethIndex.
    if (std::strcmp(w2, "port") == 0) {
        if (!hasSwitch) {
            tc_printf("port command does not support on this product!\r\n");
            eth_test_usage();
            return -1;
        }
        if (w3 == nullptr)
            return noAddress();
        if (ethIndex(w1, 4) < 0 || !isAddress(w3))
            return notFound(w1, w2);
        return eth_port_only(w1, w3);
    }
    if (std::strcmp(w1, "regression") == 0)
        return regression(w2, w3, w4);
    // Switch boards accept only ping: type 12 rebuilds the port setup in switchPing, and type 8
    // pings from the lan interface with the same index, so eth2 pings from lan2.
    if (type == 12 || type == 8) {
        if (std::strcmp(w2, "ping") != 0)
            return notFound(w1, w2);
        if (w3 == nullptr)
            return noAddress();
        const int n = ethIndex(w1, 4);
        if (n < 0 || !isAddress(w3))
            return notFound(w1, w2);
        if (type == 12)
            switchPing(n, w1, w3);
        else
            pingFrom("lan" + std::to_string(n), w3);
        return 0;
    }
    // Every other board type goes to the two-interface handler, which checks the method itself.
    return type9(w1, w2, w3);
}
