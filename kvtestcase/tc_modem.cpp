// The modem, SIM and mobile network test: AT commands to a card's module through modemd's
// "hayes" request, and the two board methods slot (the SIM of each card) and power (the
// power of the module slots).
#include "kvtestcase.h"
#include "tc_modem.h"
#include "tc_run.h"
#include "vgutils.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

// ---- identity queries shared by both modem tests ----

int tc_modem_imei(const TcAtSide &side)
{
    char answer[TTY_ANSWER_SIZE];
    // The answer is judged by the side's okPart; on null nothing is printed but the error.
    side.exchange("AT+CGSN\r", answer, "([0-9]{15}.*)|(ERROR)");
    char *ok = side.okPart(answer);
    if (!ok) {
        tc_printf("Error: get IMEI failed!\r\n");
        return -1;
    }
    char *imei = tc_cut_line(tc_next_line(ok));
    // Only text before the first comma is the IMEI; the serial-number branch below reads what some
    // modules put after that comma.
    imei[std::strcspn(imei, ",")] = '\0';
    tc_printf("IMEI of module:\t %s\r\n", imei);
    return 0;
}

int tc_modem_sn(const TcAtSide &side)
{
    char answer[TTY_ANSWER_SIZE];
    side.exchange("AT+CGMI\r", answer, "(OK)|(ERROR)");
    const char *sn = nullptr;
    char second[TTY_ANSWER_SIZE];
    // The manufacturer text picks the serial-number query and how its answer is cut; an unknown
    // manufacturer fails.
    if (std::strstr(answer, "Option N.V.")) {
        side.exchange("AT+CGSN\r", second, "([0-9]{15}.*)|(ERROR)");
        if (!std::strstr(second, "OK")) {
            tc_printf("Error: get SN failed!\r\n");
            return -1;
        }
        char *comma = std::strchr(second, ',');
        if (!comma) {
            tc_printf("Error: no SN info found!\r\n");
            return -1;
        }
        sn = tc_cut_line(comma + 1);
    } else if (std::strstr(answer, "huawei") || (side.anyCaseHuawei && std::strstr(answer, "Huawei"))) {
        side.exchange("AT^SN\r", second, "(\\^SN:.*)|(ERROR)");
        if (!std::strstr(second, "OK")) {
            tc_printf("Error: get SN failed!\r\n");
            return -1;
        }
        char *line = tc_cut_line(tc_next_line(second));
        char *colon = std::strchr(line, ':');
        if (!colon) {
            tc_printf("Error: no SN info found!\r\n");
            return -1;
        }
        sn = colon + 1;
    } else if (std::strstr(answer, "Sierra Wireless, Incorporated")) {
        side.exchange("ATI\r", second, "(FSN.*OK)|(ERROR)");
        char *ok = side.okPart(second);
        if (!ok) {
            tc_printf("Error: get SN failed!\r\n");
            return -1;
        }
        char *fsn = std::strstr(ok, "FSN: ");
        if (!fsn) {
            tc_printf("Error: no SN info found!\r\n");
            return -1;
        }
        // Skips the five characters of "FSN: ".
        sn = tc_cut_line(fsn + 5);
    } else {
        tc_printf("Error: get SN failed!\r\n");
        return -1;
    }
    tc_printf("SN of module:\t %s\r\n", sn);
    return 0;
}

int tc_modem_version(const TcAtSide &side)
{
    char answer[TTY_ANSWER_SIZE];
    side.exchange("AT+GMM\r", answer, "(OK)|(ERROR)");
    char *ok = side.okPart(answer);
    if (!ok) {
        tc_printf("Error: get software version of module failed!\r\n");
        return -1;
    }
    // The model is copied out, at most 49 characters, before the next exchange overwrites answer.
    char model[50];
    std::snprintf(model, sizeof model, "%s", tc_cut_line(tc_next_line(ok)));
    side.exchange("AT+CGMR\r", answer, "(OK)|(ERROR)");
    if (!side.okPart(answer)) {
        tc_printf("Error: get software version of module failed!\r\n");
        return -1;
    }
    tc_printf("Software version of module:\t %s %s\r\n", model, tc_cut_line(tc_next_line(answer)));
    return 0;
}

// ---- the AT exchange through modemd ----

namespace {

// The receive call modem_at_command uses; tests swap it through tc_set_modemd_recv, and null
// restores modemd_recv.
TcModemdRecv g_recv = modemd_recv;

// Stored in the request: the send uses 5 and each receive attempt 60.
constexpr int kSendTimeout = 5;
constexpr int kRecvTimeout = 60;
constexpr size_t kAnswer = 500;
constexpr size_t kVoiceAnswer = 1000;
constexpr size_t kSmsAnswer = 5000;
constexpr size_t kCommand = 200;       // the command texts of voice and sms
constexpr size_t kCustomerCommand = 98;
// 194 keeps "ATD<number>;\r", 3 + 194 + 2 = 199 characters, inside a kCommand buffer with its
// terminator.
constexpr size_t kVoiceNumber = 194;

const char *const kTimeoutLine = "\r\nError: get responds from modem timeout!!\r\n";

} // namespace

void tc_set_modemd_recv(TcModemdRecv recv)
{
    g_recv = recv ? recv : modemd_recv;
}

int modem_at_command(modemd_connection *conn, const char *command, char *answer, size_t size,
                     int count, const char *pattern)
{
    // Emptied first, so that a caller never looks at an old answer after a failure.
    if (size > 0)
        answer[0] = '\0';
    regex_t re;
    // A null or empty pattern is not compiled.
    const bool compiled = pattern && *pattern;
    // An invalid pattern returns -1 before anything is sent.
    if (compiled && ::regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        std::fprintf(stderr, "Programming error: modem answer %s is not a valid regepr\r\n", pattern);
        return -1;
    }
    // Frees the compiled pattern on every return path after compilation.
    struct Free {
        regex_t *r;
        ~Free()
        {
            if (r)
                ::regfree(r);
        }
    } freeRe{compiled ? &re : nullptr};

    std::unique_ptr<modemd_request> req(new modemd_request());
    // The request text is "hayes '<command>'", e.g. "hayes 'AT\r'".
    int n = std::snprintf(req->text, sizeof req->text, "%s '%s'", "hayes", command);
    if (n < 0)
        return -1;
    // The formatted count, or the buffer size minus the terminator when snprintf had to cut the
    // text.
    req->length = static_cast<int32_t>(static_cast<size_t>(n) < sizeof req->text ? n : sizeof req->text - 1);
    req->timeout = kSendTimeout;
    if (modemd_send(conn, req.get()) != 0) {
        // After a failed send it pauses 2 s and returns -1 with answer left empty.
        tc::sleepMs(2000);
        return -1;
    }

    bool done = false;
    // count is halved, rounding up: 50 gives 25 attempts, 11 gives 6, 0 or less gives none and
    // then the timeout line.
    const int attempts = count > 0 ? count / 2 + count % 2 : 0;
    for (int attempt = 0; attempt < attempts && !done; ++attempt) {
        req->timeout = kRecvTimeout;
        // A failed receive uses up an attempt and leaves answer as it was.
        if (g_recv(conn, req.get()) != 0)
            continue; // not "OK": the next attempt
        // Each received reply replaces answer, so after the last attempt answer holds the latest
        // reply even when the pattern never matched.
        if (size > 0) {
            // The reply as far as it fits (the rest is dropped).
            const size_t n = std::min(::strnlen(req->text, sizeof req->text), size - 1);
            std::memcpy(answer, req->text, n);
            answer[n] = '\0';
        }
        // With a null pattern the first received reply ends the loop.
        if (!pattern)
            done = true;
        else if (compiled)
            done = ::regexec(&re, req->text, 0, nullptr, 0) == 0;
    }
    if (!done)
        tc_printf("%s", kTimeoutLine);
    // The length of the copied answer, 0 when none arrived; it is not a success flag, so callers
    // check the text.
    return size > 0 ? static_cast<int>(std::strlen(answer)) : 0;
}

void modem_test_usage()
{
    static const char *const lines[] = {
        "\r\n",
        "Modem, SIM, 3G Test Help.\r\n",
        "Options:\r\n",
        "    -m [port] [method] [optional1] [optional2]\r\n",
        "       port:          [pcie|pcie1|pcie2]\r\n",
        "       method:        [init|mem|imei|sn|version|man|rssi|network|voice|sms|slot|power]\r\n",
        "       optional1:     phone number (for voice, sms and data)\r\n",
        "       optional2:     text message for SMS, need to double quote\" \"\r\n",
        "\r\n",
        "examples:\r\n",
        "  1) get IMEI of the module in slot pcie2\r\n",
        "     kvtestcase -m pcie2 imei\r\n",
        "  2) get software version of the module\r\n",
        "     kvtestcase -m pcie version\r\n",
        "  3) get signal strength\r\n",
        "     kvtestcase -m pcie rssi\r\n",
        "  4) make a voice call\r\n",
        "     kvtestcase -m pcie voice 0123456789\r\n",
        "  5) send an SMS\r\n",
        "     kvtestcase -m pcie sms 0123456789 \"hello world\"\r\n",
        "  6) use SIM 1 for card 0 and SIM 0 for card 1\r\n",
        "     kvtestcase -m pcie slot 1 0\r\n",
        "  7) switch the power of the module slots\r\n",
        "     kvtestcase -m pcie power [active|inactive] [0|1]\r\n",
        "\r\n",
    };
    for (const char *l : lines)
        tc_printf("%s", l);
}

namespace {

// The whole answer when it holds "OK".
char *wholeIfOk(char *answer)
{
    // Serves as the okPart of Card::side.
    return std::strstr(answer, "OK") ? answer : nullptr;
}

bool has(const char *text, const char *part)
{
    return std::strstr(text, part) != nullptr;
}

// One method's view of the card: the connection and its exchanges.
struct Card {
    modemd_connection *conn;

    int at(const char *command, char *answer, size_t size, int count, const char *pattern) const
    {
        return modem_at_command(conn, command, answer, size, count, pattern);
    }
    TcAtSide side() const
    {
        modemd_connection *c = conn;
        // The lambda captures only the connection pointer; every identity query through it uses a
        // 500-byte answer and count 50, i.e. 25 receive attempts.
        return TcAtSide{[c](const char *command, char *answer, const char *pattern) {
                            modem_at_command(c, command, answer, kAnswer, 50, pattern);
                        },
                        wholeIfOk, true};
    }
};

int modemInit(const Card &card)
{
    char answer[kAnswer];
    // Up to 11 rounds of "AT", each with up to 5 receive attempts.
    for (int round = 0; round < 11; ++round) {
        card.at("AT\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
        // Nothing sensible: a pending SMS prompt may hold the module; Ctrl-Z ends it.
        if (!has(answer, "OK") && !has(answer, "ERROR"))
            card.at("\x1a\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
        if (has(answer, "OK")) {
            tc_printf("INIT:\t  OK\r\n");
            return 0;
        }
    }
    tc_printf("Error: modem is not ready to answer commands!\r\n");
    return -1;
}

int modemMan(const Card &card)
{
    char answer[kAnswer];
    card.at("ATI\r", answer, sizeof answer, 50, "(Manufacturer.*OK)|(ERROR)");
    // The line is printed from "Manufacturer" to its end.
    char *from = std::strstr(answer, "Manufacturer");
    if (!has(answer, "OK") || !from) {
        tc_printf("Error: get manufacturer failed!\r\n");
        return -1;
    }
    tc_printf("%s\r\n\r\n", tc_cut_line(from));
    return 0;
}

// A decimal number as far as it reads, kept within the int range.
long number(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    // strtol already limits to the long range; this clamp keeps the later int casts defined, and
    // text without a number gives 0.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v;
}

const char *signalText(long v, char *buf, size_t size)
{
    if (v == 99)
        return "Not known or not detectable";
    if (v < 0)
        return "Error!!";
    // Example: v = 0 gives -113 dBm, 20 gives -73, 31 gives -51; long long keeps 2 * v from
    // overflowing.
    std::snprintf(buf, size, "%lld dBm", 2 * static_cast<long long>(v) - 113);
    return buf;
}

const char *errorRateText(long v)
{
    static const char *const rates[] = {"< 0.2%",      "0.2% ~ 0.4%", "0.4% ~ 0.8%",
                                        "0.8% ~ 1.6%", "1.6% ~ 3.2%", "3.2% ~ 6.4%",
                                        "6.4% ~ 12.8%", " > 12.8 %"};
    if (v == 99)
        return "Not known or not detectable";
    // Indices 0 to 7 pick the table; -1 from an answer without a comma gives "Error!".
    if (v >= 0 && v <= 7)
        return rates[v];
    return "Error!";
}

int modemRssi(const Card &card)
{
    char answer[kAnswer];
    card.at("AT+CSQ\r", answer, sizeof answer, 50, "(\\+CSQ:.*)|(ERROR)");
    const char *colon = std::strstr(answer, ": ");
    if (!has(answer, "OK") || !colon) {
        tc_printf("Error: cannot get RSSI signal. No SIM card?\r\n");
        return -1;
    }
    const long signal = number(colon + 2);
    const char *comma = std::strchr(colon + 2, ',');
    long rate = -1;
    if (comma) {
        char rest[kAnswer];
        // comma points into the const answer; the copy gives tc_cut_line a writable string.
        std::snprintf(rest, sizeof rest, "%s", comma + 1);
        rate = number(tc_cut_line(rest));
    }
    char buf[32];
    tc_printf("Received signal strength:\t %s\r\n", signalText(signal, buf, sizeof buf));
    tc_printf("Channel bit error rate:\t\t %s\r\n", errorRateText(rate));
    return 0;
}

// The <stat> field of a "+CREG: <n>,<stat>[,...]" answer, or -1 when there is none.
int registrationState(const char *answer)
{
    const char *p = std::strstr(answer, "+CREG:");
    if (!p)
        return -1;
    // Moves past the six characters of "+CREG:".
    p += 6;
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return -1;
    while (*p >= '0' && *p <= '9')
        ++p;
    // A second field is required, so an answer like "+CREG: 5" gives -1.
    if (*p != ',')
        return -1;
    ++p;
    if (*p < '0' || *p > '9')
        return -1;
    long stat = std::strtol(p, nullptr, 10);
    // Example: "+CREG: 0,5" gives 5; a stat above 255 gives -1.
    return stat > 255 ? -1 : static_cast<int>(stat);
}

int modemNetwork(const Card &card)
{
    char answer[kAnswer];
    card.at("AT+CREG?\r", answer, sizeof answer, 50, "(\\+CREG:.*)|(ERROR)");
    const int stat = registrationState(answer);
    // Stats 1 and 5 count as registered, 5 reported as roaming; any other value falls to the error
    // paths below.
    if (stat == 1 || stat == 5) {
        const bool roaming = stat == 5;
        // The operator name is the text after the first quote up to the next quote; count 100
        // allows 50 receive attempts.
        card.at("AT+COPS?\r", answer, sizeof answer, 100, "(\\+COPS:.*)|(ERROR)");
        char *quote = std::strchr(answer, '"');
        const char *what = roaming ? "Modem is registered to the roaming network" : "Modem is registered to the network";
        if (quote) {
            // The name comes from whatever base station the module sees: shown as one
            // line of printable text, so that it cannot drive the tester's terminal.
            const char *op = quote + 1;
            char name[kAnswer];
            module_line(op, std::strcspn(op, "\""), name, sizeof name);
            tc_printf("%s:\t %s\r\n", what, name);
        } else {
            tc_printf("%s\r\n", what);
        }
        return 0;
    }
    // Every unregistered path returns -1, including a module that does not know +CREG.
    if (has(answer, "ERROR")) {
        tc_printf("Ignoring that modem does not support +CREG command.\r\n");
    } else if (has(answer, "+CREG:")) {
        tc_printf("Error: modem is not registered to the network\r\n");
    } else {
        tc_printf("Error: Unexpected answer from modem after +CREG?, waiting %i sec. before retrying", 1);
        tc::sleepMs(1000);
    }
    return -1;
}

// The decimal number after the next "," from p, and p moved past it; -1 when none.
long nextField(const char **p)
{
    const char *comma = std::strchr(*p, ',');
    if (!comma)
        return -1;
    char *end = nullptr;
    // strtol only checks that a digit follows the comma; p moves only then, so the next call finds
    // the following comma.
    std::strtol(comma + 1, &end, 10);
    if (end == comma + 1)
        return -1;
    *p = comma + 1;
    return number(comma + 1);
}

int modemMem(const Card &card)
{
    char answer[kAnswer];
    card.at("AT+CPBS?\r", answer, sizeof answer, 50, "(\\+CPBS:.*)|(ERROR)");
    long used = -1, total = -1;
    const char *p = std::strstr(answer, "CPBS:");
    if (!p)
        p = std::strstr(answer, "CPMS:");
    if (p) {
        // Skips "CPBS: " or "CPMS: ", stopping early at the string's end. Example: "+CPBS:
        // \"SM\",10,250" gives used 10 and total 250; no match prints "-1 of -1".
        for (int i = 0; i < 6 && *p; ++i)
            ++p;
        used = nextField(&p);
        if (used >= 0)
            total = nextField(&p);
    }
    tc_printf("Memory usage: %i of %i\r\n", static_cast<int>(used), static_cast<int>(total));
    return 0;
}

int modemVoice(const Card &card, const char *number)
{
    char answer[kVoiceAnswer];
    // Any current call is hung up with both commands before anything else.
    card.at("AT+CHUP\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
    card.at("ATH\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
    const int hw = tc_kvhw();
    // Hardware types 8 and 12 get an extra module and register setup before dialing.
    if (hw == 8 || hw == 12) {
        tc::shell("insmod /lib/modules/2.6.36/rdp.ko > /dev/null 2>&1");
        card.at("AT_OPCMCALIB=ECMOD,0\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
        tc::shell("devmem 0xf0000110 16 0x0003 > /dev/null 2>&1");
        tc::shell("devmem 0xf0000210 16 0x0003 > /dev/null 2>&1");
    }
    // A missing number ends with a message and 0, after the hang-up and setup above.
    if (!number || !*number) {
        tc_printf("Missing Phone number!\r\n");
        return 0;
    }
    if (std::strlen(number) > kVoiceNumber) {
        tc_printf("Error: phone number too long: %s \r\n", number);
        return -1;
    }
    char command[kCommand];
    std::snprintf(command, sizeof command, "ATD%s;\r", number);
    card.at(command, answer, sizeof answer, 50, "(OK)|(ERROR)");
    if (!has(answer, "OK")) {
        tc_printf("Error: Voice call failed!\r\n");
        return -1;
    }
    // Follow the call once a second; it is left as it is at the end.
    for (;;) {
        card.at("AT+CLCC\r", answer, sizeof answer, 10, "(OK)|(ERROR)");
        // When the number is no longer in the call list, the call is gone.
        if (!has(answer, number)) {
            tc_printf("Call ended...\r\n");
            break;
        }
        const char *colon = std::strstr(answer, ": ");
        if (colon) {
            // colon[6] is the third field of "+CLCC: 1,0,2,..." when the first two are single
            // digits; that example gives '2', "Dialing...".
            char state = std::strlen(colon) > 6 ? colon[6] : '\0';
            static const char *const states[] = {"Call is answered...\r\n", "Call is on hold...\r\n",
                                                 "Dialing...\r\n",          "Ringing...\r\n",
                                                 "Incoming call...\r\n",    "Call waiting...\r\n"};
            // A state outside '0' to '5', or an answer too short to hold one, stops following;
            // '0', answered, stops it too.
            if (state < '0' || state > '5')
                break;
            tc_printf("%s", states[state - '0']);
            if (state == '0')
                break;
        }
        tc::sleepMs(1000);
    }
    tc_printf("\r\n");
    return 0;
}

// The longest number and text that fit the 200-character command texts of an SMS.
constexpr size_t kSmsNumber = kCommand - 1 - (sizeof "AT+CMGS=\"\"\r" - 1);
// 198 leaves room for the text, Ctrl-Z and the terminator in 200; kSmsNumber comes to 188, 200
// less 1 less the 11 characters of the bare CMGS command.
constexpr size_t kSmsText = kCommand - 1 - 1; // the text and Ctrl-Z

int modemSms(const Card &card, const char *number, const char *text)
{
    // A command cut to its buffer would send another number or a cut text.
    if (std::strlen(number) > kSmsNumber) {
        tc_printf("Error: phone number too long: %s \r\n", number);
        return -1;
    }
    if (std::strlen(text) > kSmsText) {
        tc_printf("Error: message text too long (at most %zu characters)\r\n", kSmsText);
        return -1;
    }
    std::unique_ptr<char[]> answer(new char[kSmsAnswer]);
    char *a = answer.get();
    int rc = -1;
    // Text mode; when it fails nothing is sent but the mode is still reset at the end.
    card.at("AT+CMGF=1\r", a, kSmsAnswer, 50, "(OK)|(ERROR)");
    if (!has(a, "OK")) {
        tc_printf("Error: cannot switch to SMS text mode!\r\n");
    } else {
        char command[kCommand];
        std::snprintf(command, sizeof command, "AT+CMGS=\"%s\"\r", number);
        // Waits for the ">" prompt; only an answer holding ERROR stops the send.
        card.at(command, a, kSmsAnswer, 50, "(>)|(ERROR)");
        if (!has(a, "ERROR")) {
            std::snprintf(command, sizeof command, "%s\x1a", text);
            // The text ends with Ctrl-Z; count 300 gives 150 receive attempts while the network
            // delivers.
            card.at(command, a, kSmsAnswer, 300, "(CMGS:)|(ERROR)");
            if (has(a, "OK")) {
                char *id = std::strstr(a, "+CMGS:");
                tc_printf("message: \"%s\" send to %s succeed.  message id:%s\r\n", text, number,
                          id ? tc_cut_line(id + 6) : "");
                rc = 0;
            }
        }
        if (rc != 0)
            tc_printf("Error: message: \"%s\" send to %s failed!\r\n", text, number);
    }
    // Always switched back to mode 0, whether the send worked or not.
    card.at("AT+CMGF=0\r", a, kSmsAnswer, 50, "(OK)|(ERROR)");
    return rc;
}

int modemCustomer(const Card &card, const char *command, const char *timeout)
{
    if (std::strlen(command) > kCustomerCommand) {
        tc_printf("Error:  sim test: AT command longer than %zu characters!\r\n", kCustomerCommand);
        return -1;
    }
    // 98 characters, "\r" and the terminator fill the 100 bytes.
    char text[kCustomerCommand + 2];
    std::snprintf(text, sizeof text, "%s\r", command);
    // The timeout word becomes the attempt count: "20" gives 10 attempts; 0 or no number falls
    // back to 50, i.e. 25.
    int count = timeout ? static_cast<int>(number(timeout)) : 0;
    if (count == 0)
        count = 50;
    char answer[kAnswer];
    // The first reply holding a newline or ERROR ends the wait; the result is the answer's length.
    int rc = card.at(text, answer, sizeof answer, count, "(\n)|(ERROR)");
    tc_printf("<- %s\r\n", answer);
    return rc;
}

// ---- slot and power ----

const char kSims[] = "/tmp/status/modemd/sims";

// A SIM word: an integer (optionally negative), at most 9 digits.
bool isSimWord(const char *w)
{
    return tc::isDigits(*w == '-' ? w + 1 : w);
}

int simSlots(int argc, char **argv)
{
    // Words from the fourth on must be SIM words; empty words pass and later become -1.
    for (int i = 4; i < argc; ++i) {
        if (*argv[i] && !isSimWord(argv[i])) {
            modem_test_usage();
            return -1;
        }
    }
    // The card count is the first number in the command's output, 0 when there is none.
    tc::Run r = tc::exec({"sh", "-c", tc::mapCommand("grep NR_WWAN_CARDS /etc/default/system-info  | cut -d= -f2")});
    if (!r.started) {
        tc_printf("Error: cannot read system-info\r\n");
        return -1;
    }
    const size_t digit = r.out.find_first_of("0123456789");
    // No board has more than a few cards: a larger number is kept at 99 lines.
    const long found = digit == std::string::npos ? 0 : number(r.out.c_str() + digit);
    const int cards = static_cast<int>(found > 99 ? 99 : found);
    tc_printf("read system-info get <%d> wwan card\r\n", cards);
    if (cards < 1) {
        tc_printf("Error: no wwan card available\r\n");
        return -1;
    }
    // The warden is stopped while the file is replaced, then modemd is updated and the warden
    // restarted, even when the write failed.
    tc::shell("/etc/init.d/cell-warden stop");
    std::string lines;
    for (int i = 0; i < cards; ++i) {
        const char *w = tc_word(argc, argv, 4 + i);
        if (i > 0)
            lines += "\n";
        // Example: "slot 1 0" with 2 cards gives "wwan0 = sim 1, stype -1" and "wwan1 = sim 0,
        // stype -1"; cards without a word get sim -1.
        lines += "wwan" + std::to_string(i) + " = sim " + (w && *w ? w : "-1") + ", stype -1";
    }
    int rc = 0;
    // A status file: replaced whole, never written through a link at its name.
    if (writefile(tc::path(kSims).c_str(), lines.c_str()) != 0) {
        tc_printf("Error: cannot write %s\r\n", kSims);
        rc = -1;
    }
    tc::shell("/etc/init.d/modemd update");
    tc::shell("/etc/init.d/cell-warden start");
    return rc;
}

int slotPower(const char *state, const char *slot)
{
    // The slot may be "0" or "1"; without one both slots are switched.
    if (slot && std::strcmp(slot, "0") != 0 && std::strcmp(slot, "1") != 0) {
        tc_printf("Error: set unknown power port <%s> \r\n", slot);
        return -1;
    }
    const bool active = std::strcmp(state, "active") == 0;
    if (!active && std::strcmp(state, "inactive") != 0) {
        tc_printf("Error: power can be only set to active or inactive\r\n");
        return -1;
    }
    // Switching on stops the network and modem services first and starts them again after a 5 s
    // wait; switching off writes only the power files.
    if (active) {
        tc::shell("/etc/init.d/dnsmasq stop > /dev/null 2>&1");
        tc::shell("/etc/init.d/network stop > /dev/null 2>&1");
        tc::shell("/etc/init.d/cell-warden stop");
        tc::shell("/etc/init.d/modemd stop");
    }
    int rc = 0;
    for (int s = 0; s < 2; ++s) {
        // Only the slot whose digit matches is written when a slot is given.
        if (slot && *slot - '0' != s)
            continue;
        const std::string file = "/proc/pcie" + std::to_string(s) + "/power";
        if (tc::echo(file, state) != 0) {
            tc_printf("Error: cannot write %s\r\n", file.c_str());
            rc = -1;
        }
    }
    if (active) {
        tc::sleepMs(5000);
        tc::shell("/etc/init.d/modemd start");
        tc::shell("/etc/init.d/cell-warden start");
        tc::shell("/etc/init.d/network start > /dev/null 2>&1");
        tc::shell("/etc/init.d/dnsmasq start > /dev/null 2>&1");
    }
    return rc;
}

// The method's result; known is cleared for a word that names no method.
int runMethod(const Card &card, const char *method, const char *opt1, const char *opt2, bool *known)
{
    *known = true;
    // Built once per call; the identity queries take it and the other methods take the card
    // itself.
    const TcAtSide side = card.side();
    if (!std::strcmp(method, "init"))
        return modemInit(card);
    if (!std::strcmp(method, "imei"))
        return tc_modem_imei(side);
    if (!std::strcmp(method, "sn"))
        return tc_modem_sn(side);
    if (!std::strcmp(method, "man"))
        return modemMan(card);
    if (!std::strcmp(method, "version"))
        return tc_modem_version(side);
    if (!std::strcmp(method, "rssi"))
        return modemRssi(card);
    if (!std::strcmp(method, "network"))
        return modemNetwork(card);
    if (!std::strcmp(method, "mem"))
        return modemMem(card);
    if (!std::strcmp(method, "voice"))
        return modemVoice(card, opt1);
    if (!std::strcmp(method, "sms"))
        return modemSms(card, opt1, opt2);
    if (!std::strcmp(method, "customer")) {
        if (!opt1) {
            modem_test_usage();
            return -1;
        }
        return modemCustomer(card, opt1, opt2);
    }
    *known = false;
    return -1;
}

} // namespace

int modem_test(int argc, char **argv)
{
    const char *port = tc_word(argc, argv, 2);
    // Each word is looked up only when the one before it exists.
    const char *method = port ? tc_word(argc, argv, 3) : nullptr;
    const char *opt1 = method ? tc_word(argc, argv, 4) : nullptr;
    const char *opt2 = opt1 ? tc_word(argc, argv, 5) : nullptr;
    if (!port || !method) {
        modem_test_usage();
        return -1;
    }
    const bool sms = !std::strcmp(method, "sms"), slot = !std::strcmp(method, "slot");
    const bool power = !std::strcmp(method, "power");
    // sms and slot need both optional words, power needs the state word.
    if (((sms || slot) && (!opt1 || !opt2)) || (power && !opt1)) {
        modem_test_usage();
        return -1;
    }
    // slot and power return before the port word is checked, so any port word is accepted for
    // them.
    if (slot)
        return simSlots(argc, argv);
    if (power)
        return slotPower(opt1, opt2);

    std::vector<int> cards;
    if (!std::strcmp(port, "pcie"))
        cards = {0, 1};
    else if (!std::strcmp(port, "pcie1"))
        cards = {0};
    else if (!std::strcmp(port, "pcie2"))
        cards = {1};
    if (cards.empty()) {
        tc_printf("Error:  wrong parameters!\r\n");
        modem_test_usage();
        return -1;
    }
    modemd_connection *conn = nullptr;
    // "pcie" tries card 0, then card 1; the first that opens is used.
    for (int c : cards) {
        conn = modemd_init(c, "kvtestcase");
        if (conn)
            break;
    }
    if (!conn) {
        tc_printf("Error: failed to open \"%s\" port!\r\n", port);
        return -1;
    }
    bool known = true;
    int rc = runMethod(Card{conn}, method, opt1, opt2, &known);
    // The connection is freed before an unknown method is reported.
    modemd_free(conn);
    if (!known) {
        tc_printf("Error:  sim test: cmd \"%s, %s\", not found!!\r\n\r\n", port, method);
        modem_test_usage();
        return -1;
    }
    return rc;
}
