// System information, board identity and WAN-link queries: the board limits, hardware type
// and product name, OEM values, the digital I/O word, interface display names, modem
// families and generations, network providers, WAN-link state, bridge members and the
// reboot request.
#include "vgutils.h"
#include "vg_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/reboot.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

// Returns s without leading and trailing spaces, TABs, CRs and LFs, or an empty string when
// nothing else is left; for example "  ab \n" gives b = 2 and e = 3, so "ab".
std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The non-empty fields of a line separated by TABs (runs of TABs count as one).
std::string nthField(const char *line, int n)
{
    // n counts from 1, and only fields that stay non-empty after trimming are counted. For
    // "br0\t\t8000.0011\tno\t\teth0" field 1 is "br0" and field 4 is "eth0". A line with fewer
    // fields gives an empty string.
    int seen = 0;
    const char *p = line;
    while (*p != '\0') {
        while (*p == '\t')
            ++p;
        if (*p == '\0')
            break;
        const char *e = std::strchr(p, '\t');
        std::string field = e != nullptr ? std::string(p, e) : std::string(p);
        // Moves p to the TAB that ended the field, or to the end of the line, so the outer loop
        // stops there.
        p = e != nullptr ? e : p + field.size();
        std::string t = trimmed(field);
        // A field of blanks only is skipped and not counted.
        if (t.empty())
            continue;
        if (++seen == n)
            return t;
    }
    return std::string();
}

// Frees all SYSTEMINFO_MAX slots, not just the counted ones. This relies on the table coming from
// calloc: unused slots hold null pointers, and free ignores those. That is also why a partly
// filled table can be freed after a failed read.
void freeTable(systeminfo_table *t)
{
    for (int i = 0; i < SYSTEMINFO_MAX; ++i) {
        std::free(t->entries[i].key);
        std::free(t->entries[i].value);
    }
    std::free(t);
}

// Opens a settings file of the board (a board path) for reading through fopen_regular;
// nullptr when it cannot be opened. Its reads fail rather than wait.
FILE *openSettings(const char *boardPath)
{
    return fopen_regular(vg_path(boardPath), "r");
}

// Copies exactly n bytes and adds a NUL, so b need not be terminated within n. Gives nullptr when
// malloc fails.
char *copyOf(const char *b, size_t n)
{
    char *c = static_cast<char *>(std::malloc(n + 1));
    if (c != nullptr) {
        std::memcpy(c, b, n);
        c[n] = '\0';
    }
    return c;
}

} // namespace

extern "C" {

/* ---- board limits ---- */

systeminfo_table *systeminfo_init(void)
{
    // calloc leaves every key and value null and count zero, which freeTable depends on.
    systeminfo_table *table =
        static_cast<systeminfo_table *>(std::calloc(1, sizeof(systeminfo_table)));
    if (table == nullptr)
        return nullptr;
    // Read as every settings file is (see open_regular): a regular file only, and nothing
    // waited on; a read that fails or would wait gives no table, as a missing file does.
    FILE *f = openSettings("/etc/default/system-info");
    if (f == nullptr) {
        std::free(table);
        return nullptr;
    }
    int count = 0;
    bool ok = true;
    char line[1023];
    // fgets reads at most 1022 characters at a time. The rest of a longer line comes back on the
    // next call and is parsed as a line of its own.
    while (ok && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::ferror(f)) {
            ok = false;
            break;
        }
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0' || *p == '#')
            continue;
        char *eq = std::strchr(p, '=');
        // Lines without "=" are skipped, and so are lines ending right after it with no newline.
        // "KEY=\n" is kept and gives an empty value. The key runs from the first non-blank to the
        // "=", so "KEY =1" stores the key "KEY " with its blank.
        if (eq == nullptr || eq[1] == '\0')
            continue;
        char *value = eq + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        const char *end;
        // A quoted value ends at the closing quote or the newline, so NAME="a b" # x gives "a b".
        // An unquoted value runs to the newline, so X=5 # c gives "5 # c", with any trailing
        // blanks or CR kept.
        if (*value == '"') {
            ++value;
            end = std::strpbrk(value, "\"\n");
        } else {
            end = std::strchr(value, '\n');
        }
        if (end == nullptr)
            end = value + std::strlen(value);
        // One entry more than SYSTEMINFO_MAX fails the whole read: the caller gets nullptr, not a
        // cut table.
        if (count >= SYSTEMINFO_MAX) {
            ok = false;
            break;
        }
        systeminfo_entry &e = table->entries[count];
        e.key = copyOf(p, static_cast<size_t>(eq - p));
        e.value = copyOf(value, static_cast<size_t>(end - value));
        if (e.key == nullptr || e.value == nullptr) {
            ok = false;
            break;
        }
        ++count;
    }
    // fgets returns nullptr on a read error too, so the error flag is checked again after the
    // loop.
    if (std::ferror(f))
        ok = false;
    std::fclose(f);
    if (!ok) {
        freeTable(table);
        return nullptr;
    }
    table->count = count;
    return table;
}

void systeminfo_free(systeminfo_table *table)
{
    if (table != nullptr)
        freeTable(table);
}

// The result points into the table and is valid until systeminfo_free. The first entry with the
// key wins over later duplicates. A null table, a null key or a missing key gives "".
const char *systeminfo_getvar(const systeminfo_table *table, const char *key)
{
    if (table == nullptr || key == nullptr)
        return "";
    for (int i = 0; i < table->count && i < SYSTEMINFO_MAX; ++i) {
        if (table->entries[i].key != nullptr && std::strcmp(table->entries[i].key, key) == 0)
            return table->entries[i].value;
    }
    return "";
}

// Gives -1 for a null table, a missing key or an empty value. Otherwise it uses atoi, so "12x"
// gives 12 and "abc" gives 0, and a stored "-1" looks like a missing one.
int systeminfo_getint(const systeminfo_table *table, const char *key)
{
    if (table == nullptr)
        return -1;
    const char *v = systeminfo_getvar(table, key);
    if (*v == '\0')
        return -1;
    return std::atoi(v);
}

/* ---- board identity ---- */

int kvhw(void)
{
    // The value is read once and kept for the life of the process. It is kept only when the file
    // reads as non-empty, so an empty read is tried again on the next call.
    static int kept = -1;
    if (kept == -1) {
        const char *t = readfile(vg_path("/proc/sysinfo/kvhw"));
        if (*t != '\0')
            kept = std::atoi(t);
    }
    return kept;
}

char *oem(const char *key)
{
    // Every call returns this same buffer and overwrites it, so a caller must use or copy a value
    // before calling oem again. It is emptied first, so every early return gives "".
    static char buf[1024];
    buf[0] = '\0';
    if (key == nullptr)
        return buf;
    // A settings file like /etc/default/system-info: a file that cannot be opened or read
    // holds no value.
    FILE *f = openSettings("/etc/oem/oem.conf");
    if (f == nullptr)
        return buf;
    size_t keyLen = std::strlen(key);
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr && !std::ferror(f)) {
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = '\0';
        // The key must start the line and be followed directly by "="; the first matching line
        // wins. The text after "=" goes through skipchars with blanks and is cut at 1023
        // characters.
        if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
            std::snprintf(buf, sizeof buf, "%s", skipchars(line + keyLen + 1, " \t"));
            break;
        }
    }
    std::fclose(f);
    return buf;
}

char *get_product(void)
{
    static char buf[128];
    std::memset(buf, 0, sizeof buf);
    // Without a readable OEM file the name is "KV" plus the board's product name, for example
    // "2020" gives "KV2020". With the file, "ProductType.KV2020" is looked up first, then
    // "ProductType", and the name is empty when neither is found.
    std::string name = readfile(vg_path("/proc/sysinfo/bd/0/prod_name0"));
    if (::access(vg_path("/etc/oem/oem.conf"), R_OK) != 0) {
        std::snprintf(buf, sizeof buf, "KV%s", name.c_str());
        return buf;
    }
    char key[64];
    // %.30s caps the name, so the key always fits in 64 bytes.
    std::snprintf(key, sizeof key, "ProductType.KV%.30s", name.c_str());
    const char *v = oem(key);
    if (*v == '\0')
        v = oem("ProductType");
    std::snprintf(buf, sizeof buf, "%s", v);
    return buf;
}

int dio_status(uint32_t *word)
{
    if (word == nullptr)
        return -1;
    *word = 0;
    // The word is zeroed first, so every failure leaves it 0. Only one read of exactly 4 bytes
    // counts; a shorter read gives -1.
    int fd = ::open(vg_path("/dev/dio"), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned char b[4];
    ssize_t n = ::read(fd, b, sizeof b);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof b))
        return -1;
    // The driver gives the word in the machine's own byte order.
    std::memcpy(word, b, sizeof b);
    return 0;
}

/* ---- names, families and generations ---- */

char *interfaceize(const char *name)
{
    static char buf[16];
    buf[0] = '\0';
    if (name == nullptr || *name == '\0')
        return buf;
    // prefix takes the characters before the first digit, except dashes, up to 14 of them. first
    // takes the digits before a dash and second those after it. Other characters after a digit are
    // dropped. So "br-lan" gives only the prefix "brlan" and shows as "BRLAN".
    std::string prefix, first, second;
    bool digitSeen = false, dashSeen = false;
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        if (c == '-') {
            dashSeen = true;
        } else if (c >= '0' && c <= '9') {
            digitSeen = true;
            std::string &num = dashSeen ? second : first;
            // Digits past the sixth are dropped, which keeps atoi at 999999 at most, so adding 1
            // cannot overflow.
            if (num.size() < 6)
                num += c;
        } else if (!digitSeen && prefix.size() < 14) {
            prefix += c;
        }
    }
    std::string upper = prefix;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char text[64];
    const size_t room = sizeof text;
    int n = std::atoi(first.c_str());
    // Numbers are shown counting from 1. "eth0" gives "ETH1", "ppp12" "SERIAL3", "ppp21" "PPPOE2",
    // "ppp3" "PPP4" and "gretun0" "GRE1".
    if (first.empty()) {
        std::snprintf(text, room, "%s", upper.c_str());
    } else if (prefix == "ppp") {
        if (n >= 10 && n <= 19)
            std::snprintf(text, room, "SERIAL%d", n - 9);
        else if (n >= 20 && n <= 29)
            std::snprintf(text, room, "PPPOE%d", n - 19);
        else
            std::snprintf(text, room, "PPP%d", n + 1);
    } else if (prefix == "gretun") {
        std::snprintf(text, room, "GRE%d", n + 1);
    } else if (second.empty()) {
        std::snprintf(text, room, "%s%d", upper.c_str(), n + 1);
    } else {
        int m = std::atoi(second.c_str());
        // For a prefix starting with "wlan", the first number is left out when the wlan1 type
        // reads as empty. "wlan0-1" then gives "WLAN2", and "WLAN1-2" otherwise.
        if (prefix.compare(0, 4, "wlan") == 0 &&
            *readfile(vg_path("/proc/sysinfo/wlan1/type")) == '\0')
            std::snprintf(text, room, "%s%d", upper.c_str(), m + 1);
        else
            std::snprintf(text, room, "%s%d-%d", upper.c_str(), n + 1, m + 1);
    }
    // The display name is cut at 14 characters.
    size_t len = ::strnlen(text, 14);
    // At most 14 characters plus the NUL fit the 16-byte buffer, which the next call overwrites.
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    return buf;
}

uint32_t card2family(const char *type)
{
    if (type == nullptr)
        return 0;
    static const struct {
        const char *prefix;
        uint32_t family;
    } table[] = {
        {"gtm", 0x10001}, {"mc509", 0x100004}, {"mc", 0x20002},   {"em", 0x40004},
        {"me", 0x80004},  {"mu", 0x80004},     {"mpn", 0x200008},
    };
    // Rows are tried in order and the first matching prefix wins, case-sensitively. "mc509" must
    // stay before "mc" so that "mc509" types get their own family. Unknown types and null give 0.
    for (const auto &row : table) {
        if (std::strncmp(type, row.prefix, std::strlen(row.prefix)) == 0)
            return row.family;
    }
    return 0;
}

int get_generation(const char *serviceType)
{
    if (serviceType == nullptr)
        return -1;
    static const struct {
        const char *name;
        int generation;
    } table[] = {
        {"csd", 2},   {"gprs", 2},  {"edge", 2}, {"umts", 3}, {"hsdpa", 3}, {"hsupa", 3},
        {"hspa", 3},  {"hspa+", 3}, {"cdma", 3}, {"lte", 4},
    };
    for (const auto &row : table) {
        // Only a whole name counts, without regard to case, so "HSPA+" gives 3 and "hsp" gives -1.
        if (::strcasecmp(serviceType, row.name) == 0)
            return row.generation;
    }
    return -1;
}

char *pdb_find_provider(const char *networkId)
{
    static char buf[64];
    if (networkId == nullptr)
        return nullptr;
    // A network id is 5 or 6 digits (country and network code); anything else is never
    // handed to the tool.
    size_t len = std::strlen(networkId);
    if (len < 5 || len > 6)
        return nullptr;
    for (size_t i = 0; i < len; ++i) {
        if (networkId[i] < '0' || networkId[i] > '9')
            return nullptr;
    }
    std::string tool = vg_path("/usr/local/sbin/pdb");
    if (::access(tool.c_str(), X_OK) != 0)
        return nullptr;
    const char *const argv[] = {"pdb", "-n", networkId, nullptr};
    pid_t pid;
    FILE *out = vgint::openProgram(tool.c_str(), argv, false, &pid);
    // Invalid ids, a missing or non-executable tool and a failed start give nullptr. Otherwise the
    // shared buffer is returned, empty when no "provider:" line comes.
    if (out == nullptr)
        return nullptr;
    std::memset(buf, 0, sizeof buf);
    char line[1024];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        if (std::strncmp(line, "provider:", 9) == 0) {
            // The provider follows the label and one blank.
            char *text = std::strlen(line) > 10 ? line + 10 : line + std::strlen(line);
            std::snprintf(buf, sizeof buf, "%s", stripwhite(text));
            break;
        }
    }
    vgint::closeProgram(out, pid);
    return buf;
}

/* ---- WAN links and bridges ---- */

int wanlink_is_up(void)
{
    // 1 only while the hotlink status file exists and is readable.
    return ::access(vg_path("/tmp/status/uplink-warden/hotlink"), R_OK) == 0 ? 1 : 0;
}

int wanlink_count(void)
{
    std::string dirPath = vg_path("/tmp/status/uplink-warden");
    DIR *dir = ::opendir(dirPath.c_str());
    if (dir == nullptr)
        return 0;
    int count = 0;
    struct dirent *de;
    while ((de = ::readdir(dir)) != nullptr) {
        // Counts directory entries whose names start with "wanlink" and whose state reads
        // non-empty and not starting with "disabled". A missing directory gives 0.
        if (std::strncmp(de->d_name, "wanlink", 7) != 0)
            continue;
        std::string state = dirPath + "/" + de->d_name + "/state";
        const char *s = readfile(state.c_str());
        if (*s != '\0' && std::strncmp(s, "disabled", 8) != 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

int bridge_members(const char *bridge, char *buf, size_t size)
{
    if (bridge == nullptr || *bridge == '\0' || buf == nullptr || size == 0)
        return -1;
    buf[0] = '\0';
    std::string tool = vg_path("/usr/sbin/brctl");
    const char *const argv[] = {"brctl", "show", nullptr};
    pid_t pid;
    FILE *out = vgint::openProgram(tool.c_str(), argv, true, &pid);
    if (out == nullptr)
        return -1;
    // limit is size - 2, or 0 when size is 1, and is handed to appendCut as the cap on len.
    const size_t limit = size >= 2 ? size - 2 : 0;
    size_t len = 0;
    bool wanted = false;
    char line[1023];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        // In brctl show output, a line starting without blanks opens a bridge row: field 1 is the
        // bridge and field 4 its first interface. Lines starting with a blank list more interfaces
        // of the last bridge. The header line starts with "bridge ".
        if (std::strncmp(line, "bridge ", 7) == 0)
            continue;
        std::string member;
        if (line[0] != '\t' && line[0] != ' ') {
            // wanted is set again on every bridge row, so continuation lines of other bridges are
            // not collected.
            wanted = nthField(line, 1) == bridge;
            if (wanted)
                member = nthField(line, 4);
        } else if (wanted) {
            member = nthField(line, 1);
        }
        if (!member.empty()) {
            // Each member gets a trailing blank, so the result reads like "eth0 eth1 ", and the
            // return value is its length.
            member += ' ';
            len = vgint::appendCut(buf, len, limit, member.c_str());
        }
    }
    vgint::closeProgram(out, pid);
    return static_cast<int>(len);
}

/* ---- reboot ---- */

int system_reboot(int reason, int delay)
{
    // While this file is readable, no reboot happens and 0 is returned.
    if (::access(vg_path("/etc/nvstatus/skip-reboot"), R_OK) == 0) {
        syslog(LOG_ERR, "skipping reboot");
        return 0;
    }
    std::string tool = vg_path("/usr/local/sbin/system-reboot");
    if (::access(tool.c_str(), X_OK) == 0) {
        char r[16], d[16];
        // The reason and delay are handed to the tool as decimal arguments. After starting it
        // detached the call waits 100 ms, then returns 0 if a process id was obtained.
        std::snprintf(r, sizeof r, "%d", reason);
        std::snprintf(d, sizeof d, "%d", delay);
        const char *const argv[] = {"system-reboot", r, d, nullptr};
        pid_t pid = vgint::startDetached(tool.c_str(), argv);
        struct timespec pause = {0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        return pid > 0 ? 0 : -1;
    }
#ifdef VGUTILS_KERNEL_RESTART
    // Board image only: no tool to hand the request to, so the kernel restarts at once.
    ::reboot(RB_AUTOBOOT);
    // reboot returns only when it fails, so reaching this line means -1.
    return -1;
#else
    syslog(LOG_ERR, "no reboot tool %s, kernel restart left out of this build", tool.c_str());
    return -1;
#endif
}

} // extern "C"
