// WLAN module test on the PCIe bus: MAC address, hardware information, serial number, chip
// model, radio on and off, access points in range, and joining an access point through the
// router's configuration. The tools' output is captured, copied into the work file
// "/tmp/1.txt", which is left behind, and searched line by line.
#include "kvtestcase.h"
#include "tc_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <vector>

namespace {

// Every search writes this path anew, so after a run it holds the text searched by the last
// feature.
const char kWork[] = "/tmp/1.txt";
// Used by wlan_connect both to read the configuration version and to set the WLAN keys.
const char kConfigdIf[] = "/usr/local/sbin/configd_if";

void wlan_test_usage()
{
    // Each help line carries its own CR LF, since tc_printf adds none.
    static const char *const kLines[] = {
        "PCIe Test Help.\r\n",
        "Options (MUST use wlan for the testing):\r\n",
        "     -p [feature] [interface]\r\n",
        "       feature:   [on|off|mac|sn|chip|ssid]\r\n",
        "       interface: [wlan0|wlan1], etc.\r\n",
        "     -p on [interface]     set WLAN ON\r\n",
        "     -p off [interface]    set WLAN OFF\r\n",
        "     -p mac [interface]    get the mac address of wlan\r\n",
        "     -p ver [interface]    get the wlan's hw version\r\n",
        "     -p sn                 get the wlan's serial number\r\n",
        "     -p chip               get the wlan's manufacturer name and chip model\r\n",
        "     -p ssid [interface]   get the wlan's SSID\r\n",
        "     -p ap [interface] [ssid] <key>    connect wlan to SSID\r\n",
        "examples:\r\n",
        "1)get pcie wlan's mac address\r\n",
        "     kvtestcase -p mac\r\n",
        "2)get pcie wlan's serial number\r\n",
        "     kvtestcase -p sn\r\n",
        "3)get pcie wlan's chip model\r\n",
        "     kvtestcase -p chip\r\n",
        "4)connect wlan to SSID <AP> (Open)\r\n",
        "     kvtestcase -p ap wlan0 AP\r\n",
        "5)connect wlan to SSID <AP> with wpa2-psk(ccmp) key <password>\r\n",
        "     kvtestcase -p ap wlan0 AP password\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

// Prints the help and hands rc back unchanged, so error paths can end with "return usage(-1)".
int usage(int rc)
{
    wlan_test_usage();
    return rc;
}

// Lower-case letters followed by digits (digits required unless optional).
bool isInterface(const char *w, bool digitsOptional = false)
{
    if (w == nullptr)
        return false;
    const char *p = w;
    while (*p >= 'a' && *p <= 'z')
        ++p;
    // At least 1 and at most 12 letters must come first.
    if (p == w || p - w > 12)
        return false;
    const char *d = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    // After the letters only digits may follow, at most 3, up to the end: "wlan0" passes; "wlan"
    // passes only when digitsOptional; "wlan0x" and "wlan1234" fail.
    if (*p != '\0' || p - d > 3)
        return false;
    return digitsOptional || p != d;
}

// Always -1, after the error line and the help.
int badInterface(const char *w)
{
    tc_printf("Error:  pcie test: interface \"%s\" is no interface name\r\n", w);
    return usage(-1);
}

// Writes the work file (left behind for the operator) and cuts the text into lines of at
// most 299 characters, as they are read from the file. false after printing the work-file
// error.
bool throughWorkFile(const std::string &text, std::vector<std::string> &lines)
{
    // A failed write ends the search before any line is produced, so callers print only the
    // work-file error.
    if (tc::writeAnew(kWork, text) != 0) {
        tc_printf("Error:  pcie test: create a temp file in /tmp failed\r\n");
        return false;
    }
    // A line longer than 299 characters arrives as several pieces, each searched on its own.
    for (const std::string &piece : tc::fgetsPieces(text, 300))
        lines.push_back(piece);
    return true;
}

std::string withoutLineEnd(std::string s)
{
    // Strips every trailing CR and LF, so "aa:bb\r\n" prints as "aa:bb".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The files named "address" below "/sys/devices/" whose path holds the word.
std::vector<std::string> *g_found = nullptr;
// Globals because the nftw callback takes no user pointer; they are set only while wlan_mac walks
// the tree.
const char *g_word = nullptr;

int collectAddress(const char *path, const struct stat *, int type, struct FTW *ftw)
{
    // path + ftw->base is the name part of the path; with FTW_PHYS symbolic links are reported as
    // FTW_SL and so never match FTW_F.
    if (type == FTW_F && std::strcmp(path + ftw->base, "address") == 0 &&
        tc::shown(path).find(g_word) != std::string::npos)
        g_found->push_back(path);
    // Returning 0 keeps nftw walking the whole tree.
    return 0;
}

int wlan_mac(const char *word)
{
    std::vector<std::string> files;
    g_found = &files;
    g_word = word;
    ::nftw(tc::path("/sys/devices/").c_str(), collectAddress, 32, FTW_PHYS);
    // Cleared right after the walk so it never points at the local vector once wlan_mac returns.
    g_found = nullptr;
    // Sorting fixes the order of the contents independent of the walk's directory order; the first
    // line holding ':' from the lowest-sorted file is the one printed.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const std::string &p : files) {
        FILE *f = std::fopen(p.c_str(), "re");
        // Files that cannot be opened are skipped silently; with no readable file the text is
        // empty and the "get MAC failed" line follows.
        if (f == nullptr)
            continue;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    std::vector<std::string> lines;
    if (!throughWorkFile(text, lines))
        return -1;
    for (const std::string &l : lines) {
        if (l.find(':') != std::string::npos) {
            tc_printf("pcie test: MAC address: %s\r\n", withoutLineEnd(l).c_str());
            return 0;
        }
    }
    tc_printf("Error:  pcie test: get MAC failed\r\n");
    return -1;
}

int wlan_hwinfo(const char *iface)
{
    FILE *f = std::fopen(tc::path(std::string("/proc/sysinfo/") + iface + "/hwInfo").c_str(),
                         "re");
    // A missing hwInfo file gives -1 with no message.
    if (f == nullptr)
        return -1;
    char buf[1024];
    size_t n;
    // One byte is kept free for the NUL, so each chunk prints as a string.
    while ((n = std::fread(buf, 1, sizeof buf - 1, f)) > 0) {
        buf[n] = '\0';
        tc_printf("%s", buf);
    }
    std::fclose(f);
    return 0;
}

// Runs a tool with its standard error dropped and searches its output through the work
// file for the first line holding one of the marks; the text from the mark on.
int lspciLine(const std::vector<std::string> &argv, const std::vector<const char *> &marks,
              const char *failure)
{
    tc::Run r = tc::exec(argv, true, true);
    std::vector<std::string> lines;
    if (!throughWorkFile(r.out, lines))
        return -1;
    // Lines are the outer loop, so the first line holding any mark wins, not the first mark: for
    // "chip", an "Ethernet controller: " line ahead of a "Network controller:" line is the one
    // printed.
    for (const std::string &l : lines) {
        for (const char *m : marks) {
            size_t at = l.find(m);
            if (at != std::string::npos) {
                tc_printf("pcie test: %s\r\n", withoutLineEnd(l.substr(at)).c_str());
                return 0;
            }
        }
    }
    tc_printf("%s", failure);
    return -1;
}

// iwconfig, a pause, ifconfig, a pause, then the interface list through the work file.
bool switchRadio(const char *iface, bool on, std::vector<std::string> &lines)
{
    // The pause follows both the iwconfig and the ifconfig step: 2 s each when switching on, 1 s
    // when off.
    const int pause = on ? 2000 : 1000;
    // Neither switching step is checked; only the later ifconfig listing decides the result.
    tc::exec({"iwconfig", iface, "txpower", on ? "auto" : "off"}, false);
    tc::sleepMs(pause);
    tc::exec({"ifconfig", iface, on ? "up" : "down"}, false);
    tc::sleepMs(pause);
    tc::Run r = tc::exec({"ifconfig"}, true, true);
    return throughWorkFile(r.out, lines);
}

// Switches the radio and looks for the interface in ifconfig's list afterwards: 1 listed,
// 0 not listed, -1 when the switch failed or the device does not exist (said on the console).
int switchAndList(const char *iface, bool on)
{
    std::vector<std::string> lines;
    if (!switchRadio(iface, on, lines))
        return -1;
    bool listed = false;
    for (const std::string &l : lines) {
        // A "No such device" line anywhere ends with -1, even when the interface was already seen
        // in an earlier line.
        if (l.find("No such device") != std::string::npos) {
            tc_printf("Error:  pcie test: %s, no such device\r\n", iface);
            return -1;
        }
        if (l.find(iface) != std::string::npos)
            listed = true;
    }
    return listed ? 1 : 0;
}

int wlan_on(const char *iface)
{
    const int listed = switchAndList(iface, true);
    if (listed < 0)
        return -1;
    // On succeeds only when the interface shows up in ifconfig's list of active interfaces.
    if (listed) {
        tc_printf("pcie test: %s is turned on\r\n", iface);
        return 0;
    }
    tc_printf("Error:  pcie test: set %s ON failed\r\n", iface);
    return -1;
}

int wlan_off(const char *iface)
{
    const int listed = switchAndList(iface, false);
    if (listed < 0)
        return -1;
    // Off is the reverse: still being listed counts as failure.
    if (listed) {
        tc_printf("Error:  pcie test: set %s OFF failed\r\n", iface);
        return -1;
    }
    tc_printf("pcie test: %s is turned off\r\n", iface);
    return 0;
}

int wlan_scan(const char *iface)
{
    tc::Run r = tc::exec({"iwlist", iface, "scanning"}, true, true);
    std::vector<std::string> lines;
    if (!throughWorkFile(r.out, lines))
        return -1;
    bool cells = false;
    for (const std::string &l : lines) {
        size_t at = l.find("Cell");
        if (at != std::string::npos) {
            // The heading is printed once, before the first "Cell" line.
            if (!cells)
                tc_printf("pcie test: SSID, signal level:\r\n\r\n");
            cells = true;
            // Printed with no CR LF added, since the piece keeps its own line end.
            tc_printf("%s", l.substr(at).c_str());
        }
        at = l.find("SSID");
        if (at != std::string::npos) {
            std::string s = l.substr(at);
            // Bytes below 0x20 or above 0x7f, the line's own CR and LF included, become spaces
            // before CR LF is added; 0x7f itself is kept.
            for (char &c : s) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u > 0x7f)
                    c = ' ';
            }
            tc_printf("%s\r\n", s.c_str());
        }
        // One line can hold several of the marks and is then printed once for each.
        at = l.find("Signal level");
        if (at != std::string::npos)
            tc_printf("%s", l.substr(at).c_str());
    }
    if (!cells)
        tc_printf("pcie test: no SSID found\r\n");
    // Finding no access point still returns 0.
    return 0;
}

// A configuration version of 1.5 or more, read as a decimal fraction in fixed point.
bool versionAtLeast15(const std::string &text)
{
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    long major = 0;
    bool digits = false;
    // Major digits stop once it reaches 100000, which bounds the number; the following digit then
    // stops the fraction from being read, so frac stays 0.
    while (*p >= '0' && *p <= '9' && major < 100000) {
        major = major * 10 + (*p++ - '0');
        digits = true;
    }
    long frac = 0; // millionths
    if (*p == '.') {
        ++p;
        // The first fractional digit counts 100000 millionths; after six digits scale is 0 and
        // further digits add nothing. "1.5" gives 1 and 500000 (true); "1.45" gives 1 and 450000
        // (false); "2" is true.
        long scale = 100000;
        while (*p >= '0' && *p <= '9') {
            frac += (*p++ - '0') * scale;
            scale /= 10;
        }
    }
    // Text with no digits, such as an empty first line, counts as below 1.5.
    if (!digits && frac == 0)
        return false;
    return major > 1 || (major == 1 && frac >= 500000);
}

bool unsafeValue(const char *w)
{
    // Bytes above 0x7f are allowed; only '&', bytes below 0x20 and 0x7f are refused.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(w); *p != 0; ++p) {
        if (*p == '&' || *p < 0x20 || *p == 0x7f)
            return true;
    }
    return false;
}

int wlan_connect(const char *iface, const char *ssid, const char *key)
{
    // The key is not shown, nor its length.
    const char *shownKey = key == nullptr ? "(null)" : *key == '\0' ? "" : "********";
    tc_printf("inteface<%s> connecting to <%s> with key <%s>\r\n", iface, ssid, shownKey);
    // Only "wlan" plus exactly one digit passes: "wlan0" does, "wlan10" does not, stricter than
    // isInterface.
    if (std::strncmp(iface, "wlan", 4) != 0 || !(iface[4] >= '0' && iface[4] <= '9') ||
        iface[5] != '\0') {
        tc_printf("Error:  pcie test: interface should be wlan[0-9]!\r\n");
        return usage(-1);
    }
    // "&" would start further keys of the configuration line.
    if (unsafeValue(ssid) || (key != nullptr && unsafeValue(key))) {
        tc_printf("Error:  pcie test: SSID and key must not hold \"&\" or control "
                  "characters\r\n");
        return -1;
    }
    // "wlan0" becomes "wlan.0", the prefix of every WLAN key below.
    const std::string wlan = std::string("wlan.") + (iface + 4);
    tc::Run v = tc::exec({kConfigdIf, "get", "config.version"});
    if (!v.started) {
        tc_printf("Error:  pcie test: failed to get config version by configd_if\r\n");
        return -1;
    }
    // Only the first line of the tool's output is taken as the version.
    const std::string version = v.out.substr(0, v.out.find('\n'));
    std::string client = wlan + ".client";
    // Version 1.5 or more indexes the client section, e.g. "wlan.0.client.0" instead of
    // "wlan.0.client".
    if (versionAtLeast15(version))
        client += ".0";

    // For wlan0, SSID "AP", no key and version 1.5 this starts
    // "wlan.0.client.0.ssid=AP&wlan.0.client.0.minsst=-100&wlan.0.status=1&wlan.0.regdom=HK",
    // followed by the network and wanlink keys.
    std::string cmd = client + ".ssid=" + ssid + "&" + client + ".minsst=-100&" + wlan +
                      ".status=1&" + wlan + ".regdom=HK";
    // An empty or absent key leaves the access point open, with no security keys set.
    if (key != nullptr && *key != '\0')
        cmd += "&" + client + ".secmode=wpa-psk&" + client + ".secproto=wpa2&" + client +
               ".cipher=ccmp&" + client + ".psk=" + key;
    cmd += "&network." + wlan + ".mode=dhcp&network." + wlan + ".address=&network." + wlan +
           ".netmask=&wanlink.0.mode=1&wanlink.0.name=" + iface +
           "&wanlink.0.prio=1&wanlink.0.weight=0";
    tc_printf("pcie test: updating config for WLAN\r\n");
    // The set's outcome is not checked; success shows only as an address on the interface.
    tc::exec({kConfigdIf, "set", cmd}, false);

    // Up to 20 polls 5 s apart, about 100 s; after the last one the result is -1 with no message.
    for (int i = 0; i < 20; ++i) {
        tc::Run r = tc::exec({"ifconfig", iface});
        if (!r.started) {
            tc_printf("Error:  pcie test: failed to run ifconfig\r\n");
            return -1;
        }
        // grep "inet addr" | cut -d':' -f 2, first line.
        std::string address;
        size_t start = 0;
        while (start < r.out.size()) {
            size_t end = r.out.find('\n', start);
            std::string line = r.out.substr(start, end == std::string::npos ? std::string::npos
                                                                            : end - start);
            start = end == std::string::npos ? r.out.size() : end + 1;
            if (line.find("inet addr") == std::string::npos)
                continue;
            size_t c1 = line.find(':');
            if (c1 != std::string::npos) {
                size_t c2 = line.find(':', c1 + 1);
                address = line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos
                                                                      : c2 - c1 - 1);
            }
            // Only the first "inet addr" line is used, even when it has no ':'.
            break;
        }
        if (!address.empty()) {
            // Keeps the leading run of digits and dots, dropping the spaces and the next field.
            size_t cut = 0;
            while (cut < address.size() &&
                   ((address[cut] >= '0' && address[cut] <= '9') || address[cut] == '.'))
                ++cut;
            address.resize(cut);
            tc_printf("pcie test: connected to %s with IP<%s>\r\n", ssid, address.c_str());
            return 0;
        }
        tc_printf("pcie test: waiting for connection to %s...\r\n", ssid);
        tc::sleepMs(5000);
    }
    return -1;
}

} // namespace

int pcie_test(int argc, char **argv)
{
    // Each later word is read only when the one before it is present, so a missing word leaves all
    // later ones nullptr.
    const char *feature = tc_word(argc, argv, 2);
    const char *iface = feature != nullptr ? tc_word(argc, argv, 3) : nullptr;
    const char *ssid = iface != nullptr ? tc_word(argc, argv, 4) : nullptr;
    const char *key = ssid != nullptr ? tc_word(argc, argv, 5) : nullptr;
    auto is = [&](const char *f) { return feature != nullptr && std::strcmp(feature, f) == 0; };
    // on, off and ssid need an interface and ap needs an SSID; the key stays optional.
    if (feature == nullptr || ((is("on") || is("off") || is("ssid")) && iface == nullptr) ||
        (is("ap") && ssid == nullptr)) {
        tc_printf("Error:  pcie test: parameters cannot be empty!\r\n");
        return usage(-1);
    }
    if (is("mac")) {
        // The default "wlan" has no digits, so every address file whose path holds "wlan" is
        // collected.
        const char *w = iface != nullptr ? iface : "wlan";
        return isInterface(w, true) ? wlan_mac(w) : badInterface(w);
    }
    if (is("ver")) {
        // For ver the default is "wlan0" and digits are required.
        const char *w = iface != nullptr ? iface : "wlan0";
        return isInterface(w) ? wlan_hwinfo(w) : badInterface(w);
    }
    // sn and chip ignore any interface word.
    if (is("sn"))
        return lspciLine({"lspci", "-v"}, {"Device Serial Number"},
                         "Error:  pcie test: get SN failed\r\n");
    if (is("chip"))
        return lspciLine({"lspci"}, {"Network controller:", "Ethernet controller: "},
                         "Error:  pcie test: get Chip Model failed\r\n");
    if (is("on") || is("off") || is("ssid")) {
        if (!isInterface(iface))
            return badInterface(iface);
        if (is("on"))
            return wlan_on(iface);
        if (is("off"))
            return wlan_off(iface);
        return wlan_scan(iface);
    }
    if (is("ap"))
        return wlan_connect(iface, ssid, key);
    // Any other feature word ends with -1 after this line and the help.
    tc_printf("Error:  pcie test: cmd \"%s\", not found!!\r\n\r\n", feature);
    return usage(-1);
}
