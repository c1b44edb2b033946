// The operations in which the modem families differ: which port is which (enumerate),
// reset by command, applying the tech mode (setup) and switching the GNSS receiver (gps).
#include "modemd.h"
#include "at_engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tech mode's settings per family, indexed by the tech value (0 to 7).
struct TechSetting {
    // Each field feeds one family's setup command: huaweiMode and huaweiOrder go into
    // huawei_setup's AT^SYSCFG, lteOrder is quoted into huawei_lte_setup's AT^SYSCFGEX, opsys goes
    // into option_setup's AT_OPSYS and selrat into sierra_setup's AT!SELRAT.
    int huaweiMode, huaweiOrder;
    const char *lteOrder;
    int opsys;
    int selrat;
};

// Row i serves card->tech == i, so the table must keep exactly 8 rows in tech order; techSetting
// guards the index.
const TechSetting kTechSettings[8] = {
    {13, 0, "01", 0, 2},     // 0 2G-only
    {14, 0, "02", 1, 1},     // 1 3G-only
    {2, 1, "010203", 2, 4},  // 2 2G-first
    {2, 2, "020301", 3, 3},  // 3 3G-first
    {2, 2, "0201", 3, 5},    // 4 2G3G-only
    {2, 2, "03", 3, 6},      // 5 4G-only
    {2, 2, "00", 3, 0},      // 6 automatic
    {2, 2, "030201", 3, 0},  // 7 4G-first
};

// Every *_setup function calls this first and returns -1 on nullptr, so an out-of-range tech sends
// nothing to the modem.
const TechSetting *techSetting(wwan_card *card)
{
    if (card->tech < 0 || card->tech > 7) {
        log_message(0, LOG_ERR, "%s: invalid tech %d", card->name, card->tech);
        return nullptr;
    }
    return &kTechSettings[card->tech];
}

// Sends one setup command; -1 after "unable to set tech" when it gets no answer.
int setTech(wwan_card *card, const char *command, int timeout = 5)
{
    // Only whether an answer came back counts; the answer text is not checked.
    if (at_run(card, command, timeout) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to set tech", card->name);
        return -1;
    }
    return 0;
}

bool gpsOn(char **args)
{
    // Only the first character of the first argument matters: "1" or "10" turn GPS on, while "0",
    // an empty list or null args turn it off.
    return args != nullptr && args[0] != nullptr && args[0][0] == '1';
}

// Port types by port index (index 0 to 4); every other index is a spare port.
int byIndex(card_port *port, const int (&types)[5])
{
    int i = port->port_index;
    // Example with the mpn200 table: port_index 3 gives PORT_APPLICATION, index 0 (a 0 entry) and
    // index 7 (out of range) both give PORT_SPARE. The result is always 0.
    port->port_type = i >= 0 && i < 5 && types[i] != 0 ? types[i] : PORT_SPARE;
    return 0;
}

// Wipes a buffer that held a secret.
void wipe(char *buf, size_t size)
{
    // The volatile pointer makes the compiler keep these stores even though the buffer is never
    // read again.
    volatile char *p = buf;
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Reads the modem's command-mode access code: one line of 4 letters and digits in a
// regular file that only its owner may read or write. 0 with the code, or -1 after saying
// why (never showing the file's content). Nothing is waited on: the open is non-blocking
// (a FIFO at the path is then refused as no regular file), and so is the read.
int cndCode(wwan_card *card, char code[8])
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = ::open(vg_path(SIERRA_CND_CODE_PATH),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_message(0, LOG_ERR, "%s: cannot read the command-mode code from %s (%s)", card->name,
                    SIERRA_CND_CODE_PATH, std::strerror(errno));
        return -1;
    }
    struct stat st;
    // The file is refused unless it is regular, has no group or other permission bits and belongs
    // to the effective user.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid != ::geteuid()) {
        log_message(0, LOG_ERR, "%s: ignoring %s (not a private file of this user)", card->name,
                    SIERRA_CND_CODE_PATH);
        ::close(fd);
        return -1;
    }
    char buf[16];
    // A single read of at most 16 bytes. A failed or empty read leaves len at 0, which fails the
    // length check below.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    // Strips trailing newline, carriage return and space, so "AB12\n" (5 bytes) becomes 4
    // characters.
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r' || buf[len - 1] == ' '))
        --len;
    // Exactly 4 characters must remain, so a longer line is refused rather than cut short.
    bool good = len == 4;
    for (size_t i = 0; good && i < len; ++i) {
        char c = buf[i];
        good = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    if (good) {
        // code gets the 4 characters and a terminator, which fits in its 8 bytes.
        std::memcpy(code, buf, 4);
        code[4] = '\0';
    }
    // The buffer is wiped on both the good and the bad path before anything is logged or returned.
    wipe(buf, sizeof buf);
    if (!good) {
        log_message(0, LOG_ERR, "%s: %s does not hold a command-mode code", card->name,
                    SIERRA_CND_CODE_PATH);
        return -1;
    }
    return 0;
}

// Whether the "GPSENABLE" setting in an answer to "AT!CUSTOM?" reads 0x02.
bool gpsEnabled(const char *answer)
{
    // Parsing starts at the first "GPSENABLE", and the copy is cut to AT_TEXT_SIZE bytes.
    const char *p = std::strstr(answer, "GPSENABLE");
    if (p == nullptr)
        return false;
    char words[AT_TEXT_SIZE];
    std::snprintf(words, sizeof words, "%s", p);
    char *save = nullptr;
    // The first word that scans as "0x" plus hex decides the result: "GPSENABLE 0x02" gives true,
    // "GPSENABLE 0x01" gives false, and later words are not examined.
    for (char *w = strtok_r(words, " \t\r", &save); w != nullptr;
         w = strtok_r(nullptr, " \t\r\n", &save)) {
        unsigned value = 0;
        if (std::sscanf(w, "0x%02x", &value) == 1)
            return value == 2;
    }
    return false;
}

} // namespace

extern "C" {

// --- enumerate ----------------------------------------------------------------------

int mpn200_enumerate(wwan_card *card, card_port *port)
{
    (void)card;
    // Index 2 is GPS, 3 application and 4 modem; indexes 0 and 1 fall to PORT_SPARE.
    static const int types[5] = {0, 0, PORT_GPS, PORT_APPLICATION, PORT_MODEM};
    return byIndex(port, types);
}

// The family chooses the table; any other family returns -1 and leaves port_type unchanged.
int huawei_enumerate(wwan_card *card, card_port *port)
{
    static const int huawei[5] = {PORT_MODEM, 0, 0, PORT_GPS, PORT_APPLICATION};
    static const int lte[5] = {PORT_MODEM, PORT_GPS, PORT_APPLICATION, 0, 0};
    if (card->family == FAMILY_HUAWEI)
        return byIndex(port, huawei);
    if (card->family == FAMILY_HUAWEI_LTE)
        return byIndex(port, lte);
    log_message(0, LOG_ERR, "%s: unknown family 0x%02x", card->name,
                static_cast<unsigned>(card->family));
    return -1;
}

int sierra_enumerate(wwan_card *card, card_port *port)
{
    static const int serial[5] = {0, 0, PORT_GPS, PORT_APPLICATION, PORT_MODEM};
    static const int qmi[5] = {0, 0, PORT_APPLICATION, 0, 0};
    // With the QMI mode bit set, only index 2 (application) is typed and every other port is
    // spare.
    return byIndex(port, (card->oper_modes & OPER_MODE_QMI) ? qmi : serial);
}

int option_enumerate(wwan_card *card, card_port *port)
{
    (void)card;
    char path[96];
    std::snprintf(path, sizeof path, "/sys/class/tty/%s/hsotype", port->name);
    // readfile's empty string is treated as failure. The log shows the path before vg_path is
    // applied.
    const char *type = readfile(vg_path(path));
    if (type[0] == '\0') {
        log_message(0, LOG_ERR, "unable to open %s", path);
        return -1;
    }
    // The text read from sysfs is turned into a port type by port_type_value.
    port->port_type = port_type_value(type);
    return 0;
}

// --- reset --------------------------------------------------------------------------

int mpn200_reset(wwan_card *card)
{
    if (at_run(card, "AT$$RESET", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: AT reset failed", card->name);
        return -1;
    }
    return 0;
}

int huawei_reset(wwan_card *card)
{
    // Tries the two CFUN steps first. If either gets no answer, the whole sequence is retried once
    // with AT+CFUN=1 in front; && stops at the first command with no answer.
    if (at_run(card, "AT+CFUN=4", 3) != nullptr && at_run(card, "AT+CFUN=6", 3) != nullptr)
        return 0;
    if (at_run(card, "AT+CFUN=1", 3) != nullptr && at_run(card, "AT+CFUN=4", 3) != nullptr &&
        at_run(card, "AT+CFUN=6", 3) != nullptr)
        return 0;
    log_message(0, LOG_ERR, "%s: huawei reset failed", card->name);
    return -1;
}

int option_reset(wwan_card *card)
{
    if (at_run(card, "AT_ORESET", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: reset failed", card->name);
        return -1;
    }
    return 0;
}

int sierra_reset(wwan_card *card)
{
    if (at_run(card, "AT!RESET", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: hayes reset failed", card->name);
        return -1;
    }
    return 0;
}

// --- setup --------------------------------------------------------------------------

int huawei_setup(wwan_card *card)
{
    const TechSetting *t = techSetting(card);
    if (t == nullptr)
        return -1;
    // Example: tech 3 gives "AT^SYSCFG=2,2,3FFFFFFF,1,2\r", with the carriage return written into
    // the command itself.
    return setTech(card, strformat("AT^SYSCFG=%d,%d,3FFFFFFF,1,2\r", t->huaweiMode, t->huaweiOrder));
}

int huawei_lte_setup(wwan_card *card)
{
    const TechSetting *t = techSetting(card);
    if (t == nullptr)
        return -1;
    // With the echo off the answer to "ATE1" does not start with the command: prefill it.
    modem_ops *ops = const_cast<modem_ops *>(card->ops);
    // The flag is set on the record card->ops points to, cast from const, and lasts only for this
    // one call.
    ops->flag |= OPS_FLAG_ECHO_PREFILL;
    const char *answer = at_run(card, "ATE1", 3);
    // The flag is cleared before the result is checked, so a failed ATE1 cannot leave it set.
    ops->flag &= ~OPS_FLAG_ECHO_PREFILL;
    if (answer == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to enable echo", card->name);
        return -1;
    }
    if (at_run(card, "AT^CURC=0", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to turn off URCs", card->name);
        return -1;
    }
    // Example: tech 7 puts "030201" between the quotes.
    return setTech(card, strformat("AT^SYSCFGEX=\"%s\",3fffffff,1,2,800c5,\"\",\"\"\r", t->lteOrder));
}

int option_setup(wwan_card *card)
{
    const TechSetting *t = techSetting(card);
    if (t == nullptr)
        return -1;
    // Example: tech 0 gives "AT_OPSYS=0,2".
    return setTech(card, strformat("AT_OPSYS=%d,2", t->opsys));
}

int sierra_setup(wwan_card *card)
{
    const TechSetting *t = techSetting(card);
    if (t == nullptr)
        return -1;
    // The literal 0 pads the single-digit selrat, so selrat 5 gives "AT!SELRAT=05".
    if (setTech(card, strformat("AT!SELRAT=0%d", t->selrat)) != 0)
        return -1;
    // Among the setup functions, only this one logs success.
    log_message(0, LOG_INFO, "%s: enabled tech %s", card->name, tech_name(card->tech));
    return 0;
}

// --- gps ----------------------------------------------------------------------------

int huawei_gps(wwan_card *card, char **args, at_request *block)
{
    (void)block;
    if (gpsOn(args)) {
        // Turning on sends AT^WPEND and then AT^WPDGP, and the second is skipped if the first gets
        // no answer; turning off sends AT^WPEND alone.
        if (at_run(card, "AT^WPEND", 5) != nullptr && at_run(card, "AT^WPDGP", 5) != nullptr) {
            log_message(0, LOG_NOTICE, "%s: activated GPS", card->name);
            return 0;
        }
        log_message(0, LOG_ERR, "%s: unable to activate GPS", card->name);
        return -1;
    }
    if (at_run(card, "AT^WPEND", 5) != nullptr) {
        log_message(0, LOG_NOTICE, "%s: deactivated GPS", card->name);
        return 0;
    }
    log_message(0, LOG_ERR, "%s: unable to deactivate GPS", card->name);
    return -1;
}

int option_gps(wwan_card *card, char **args, at_request *block)
{
    (void)block;
    if (gpsOn(args)) {
        // AT_OGPS=0 always goes first, before AT_OGPS=2 when turning on.
        if (at_run(card, "AT_OGPS=0", 5) != nullptr && at_run(card, "AT_OGPS=2", 5) != nullptr) {
            log_message(0, LOG_INFO, "%s: activated GPS", card->name);
            return 0;
        }
        log_message(0, LOG_ERR, "%s: unable to activate GPS", card->name);
        return -1;
    }
    if (at_run(card, "AT_OGPS=0", 5) != nullptr) {
        log_message(0, LOG_INFO, "%s: deactivated GPS", card->name);
        return 0;
    }
    log_message(0, LOG_ERR, "%s: unable to deactivate GPS", card->name);
    return -1;
}

int sierra_gps(wwan_card *card, char **args, at_request *block)
{
    (void)block;
    if (!gpsOn(args)) {
        if (at_run(card, "AT!GPSAUTOSTART=0", 5) != nullptr) {
            log_message(0, LOG_ERR, "%s: deactivated GPS", card->name);
            return 0;
        }
        log_message(0, LOG_ERR, "%s: unable to deactivate GPS", card->name);
        return -1;
    }
    // The custom settings are read first so that command mode and the reset are needed only when
    // GPSENABLE is not already 0x02.
    const char *answer = at_run(card, "AT!CUSTOM?", 5);
    if (answer == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to query GPS custom settings", card->name);
        return -1;
    }
    bool needReset = false;
    if (!gpsEnabled(answer)) {
        char code[8];
        if (cndCode(card, code) != 0) {
            log_message(0, LOG_ERR, "%s: unable to enable GPS", card->name);
            return -1;
        }
        char command[32];
        // "AT!ENTERCND=" plus the quoted 4-character code fits easily in 32 bytes.
        std::snprintf(command, sizeof command, "AT!ENTERCND=\"%s\"", code);
        bool entered = at_run(card, command, 10) != nullptr;
        // Both copies of the code are wiped before the result is checked, so every path out clears
        // them.
        wipe(code, sizeof code);
        wipe(command, sizeof command);
        if (!entered || at_run(card, "AT!CUSTOM=\"GPSENABLE\",2", 10) == nullptr) {
            log_message(0, LOG_ERR, "%s: unable to enable GPS", card->name);
            return -1;
        }
        needReset = true;
    }
    // Autostart is switched off and then on again with new parameters; either step failing returns
    // -1.
    if (at_run(card, "AT!GPSAUTOSTART=0", 5) == nullptr ||
        at_run(card, "AT!GPSAUTOSTART=1,1,180,5,1", 5) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to enable GPS autostart", card->name);
        return -1;
    }
    // Waits one second before asking whether a fix session is already active.
    modemd_sleep_ms(1000);
    const char *status = at_run(card, "AT!GPSSTATUS?", 5);
    // When the status query gets no answer, or reports no active session, tracking is started
    // explicitly.
    if (status == nullptr || std::strstr(status, "Fix Session Status = ACTIVE") == nullptr) {
        if (at_run(card, "AT!GPSTRACK=1,180,5,1000,1", 5) == nullptr) {
            log_message(0, LOG_ERR, "%s: unable start GPS tracking", card->name);
            return -1;
        }
    }
    // The reset happens only after GPSENABLE was changed, and only after autostart and tracking
    // are set. A failed or missing reset is logged, but the function still returns 0.
    if (needReset && (card->ops == nullptr || card->ops->reset == nullptr || card->ops->reset(card) != 0))
        log_message(1, LOG_CRIT, "%s: unable to reset", card->name);
    return 0;
}

} // extern "C"
