// USB test: the devices behind the board's first hub, a product check on one hub port, and
// the hubs themselves, read from the kernel's USB device tree.
#include "kvtestcase.h"
#include "tc_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// These are the places to look for devices behind hub port 1-1. usb_port_check asks them in this
// order and stops at the first that gives a listing or a match.
const char *const kDeviceRoots[] = {
    "/sys/bus/usb/devices/usb1/1-1",
    "/dev/bus/usb/devices/usb1/1-1",
    "/proc/bus/usb/devices/usb1/1-1",
};
// usb_hub_scan tries these roots in this order until one lists any controller entry.
const char *const kHubRoots[] = {
    "/sys/bus/usb/devices",
    "/dev/bus/usb/devices",
    "/proc/bus/usb/devices",
};

void usb_test_usage()
{
    static const char *const kLines[] = {
        "USB Test Help.\r\n",
        "USB get information\r\n",
        "Options:\r\n",
        "    -u [method]\r\n",
        "    -u [method] [portno] [product_name]\r\n",
        "       method:       [hub|scan|port]\r\n",
        "       portno:       port number for method <port>\r\n",
        "       product_name: product name to be check at <portno>\r\n",
        "examples:\r\n",
        "  1) USB scan (high level scan and display info)\r\n",
        "     kvtestcase -u scan\r\n",
        "  2) USB get specific port 1 information\r\n",
        "     kvtestcase -u port 1\r\n",
        "  3) USB check specific port 1 with \"product name\"\r\n",
        "     kvtestcase -u port 1 \"Globetrotter HSUPA Modem\"\r\n",
        "  4) USB scan hub information\r\n",
        "     kvtestcase -u hub\r\n",
    };
    for (const char *l : kLines)
        tc_printf("%s", l);
}

// A missing or unreadable attribute is skipped without a word, so a device shows only the files it
// has. Lines longer than the buffer print in pieces.
void usb_show_file(const std::string &dir, const char *name)
{
    FILE *f = std::fopen((dir + "/" + name).c_str(), "re");
    if (f == nullptr)
        return;
    tc_printf("%s:\r\n", name);
    char line[4128];
    while (std::fgets(line, sizeof line, f) != nullptr)
        tc_printf("%s", line);
    std::fclose(f);
}

// dir is a real path (below $ROUTER_ROOT in tests); it is shown as the board path.
void usb_show_device(const std::string &dir)
{
    tc_printf("Get information of %s\r\n", tc::shown(dir).c_str());
    usb_show_file(dir, "idVendor");
    usb_show_file(dir, "manufacturer");
    usb_show_file(dir, "idProduct");
    usb_show_file(dir, "product");
    tc_printf("\r\n");
}

// "find <root> -name 1-1.<port>" with the interface directories (names holding ':')
// dropped. 0 when a device was shown or its product matched, else -1.
int usb_find(const char *root, const char *port, const char *product)
{
    // Without a port the pattern is the glob *, so every 1-1.N below the root matches. The
    // command's output is then split on whitespace into paths.
    const std::string pattern = port != nullptr ? port : "*";
    tc_printf("chk sub device: %s, port: 1-1.%s\r\n", root, pattern.c_str());
    tc::Run r = tc::exec({"find", tc::path(root), "-name", "1-1." + pattern});
    if (!r.started) {
        tc_printf("Error: cannot read system-info\r\n");
        return -1;
    }
    std::vector<std::string> dirs;
    std::istringstream words(r.out);
    std::string w;
    while (words >> w) {
        // Interface directories such as 1-1.1:1.0 also match 1-1.*, so only names without ':' are
        // kept as devices.
        if (w.find(':') == std::string::npos)
            dirs.push_back(w);
    }
    // find walks in directory order; the devices are shown by name.
    std::sort(dirs.begin(), dirs.end());
    if (product == nullptr) {
        for (const std::string &d : dirs)
            usb_show_device(d);
        return dirs.empty() ? -1 : 0;
    }
    // With a product given, only the first path in name order is checked.
    if (dirs.empty())
        return -1;
    FILE *f = std::fopen((dirs.front() + "/product").c_str(), "re");
    if (f == nullptr)
        return -1;
    char line[4128];
    if (std::fgets(line, sizeof line, f) == nullptr)
        line[0] = '\0';
    std::fclose(f);
    size_t n = std::strlen(line);
    // Trailing line ends are stripped so that the name prints with a single \r\n.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    tc_printf("%s\r\n", line);
    // Only as many characters as the product word has are compared, so "Globe" matches
    // "Globetrotter HSUPA Modem". An empty product word matches any name.
    if (std::strncmp(line, product, std::strlen(product)) == 0) {
        tc_printf("MATCH\r\n");
        return 0;
    }
    tc_printf("MISMATCH\r\n");
    return -1;
}

int usb_port_check(const char *port, const char *product)
{
    for (const char *root : kDeviceRoots) {
        if (usb_find(root, port, product) == 0)
            return 0;
    }
    tc_printf("usb device not found\r\n");
    return -1;
}

// Lists the root's entries whose names contain "usb", skipping dot entries: usb1 is listed but 1-1
// is not. They are shown in the order readdir gives. Returns -1 when the root will not open or has
// no such entry, so usb_test tries the next root.
int usb_hub_scan(const char *root)
{
    tc_printf("chk device: %s\r\n", root);
    const std::string real = tc::path(root);
    DIR *d = ::opendir(real.c_str());
    if (d == nullptr)
        return -1;
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.' && std::strstr(e->d_name, "usb") != nullptr)
            names.push_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string &n : names) {
        usb_show_device(real + "/" + n);
        tc_printf("\r\n");
    }
    return names.empty() ? -1 : 0;
}

} // namespace

// Words 2 to 4 are method, port and product. scan and hub use neither port nor product, and only
// port requires a port word.
int usb_test(int argc, char **argv)
{
    const char *method = tc_word(argc, argv, 2);
    const char *port = method != nullptr ? tc_word(argc, argv, 3) : nullptr;
    const char *product = port != nullptr ? tc_word(argc, argv, 4) : nullptr;
    if (method == nullptr || (std::strcmp(method, "port") == 0 && port == nullptr)) {
        tc_printf("Error:  usb test: parameters cannot be empty!\r\n");
        usb_test_usage();
        return -1;
    }
    if (std::strcmp(method, "scan") == 0)
        return usb_port_check(nullptr, nullptr);
    // A hub port is a number; anything else never reaches the device search.
    if (std::strcmp(method, "port") == 0 && tc::isDigits(port, 3))
        return usb_port_check(port, product);
    if (std::strcmp(method, "hub") == 0) {
        for (const char *root : kHubRoots) {
            if (usb_hub_scan(root) == 0)
                return 0;
        }
        tc_printf("usb device not found\r\n");
        return -1;
    }
    // Reached by unknown methods, and by port words that the digit check turns away.
    tc_printf("Error:  usb test: cmd \"%s, %s\", not found!!\r\n\r\n", method,
              port != nullptr ? port : "(null)");
    usb_test_usage();
    return -1;
}
