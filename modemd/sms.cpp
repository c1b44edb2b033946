// Short messages in PDU mode (3GPP TS 27.005): storage query, send, read into a file and
// delete. The PDUs travel as hexadecimal text in files that the client names.
#include "at_engine.h"
#include "modemd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kPduWriteAlarm = 60;    // seconds around each write of the CMGS exchange
const int kWaitSteps = 100;       // 10 s in steps of 100 ms
const int kStepMs = 100;
// sms_send rejects a PDU file of this size or larger.
const long kPduFileLimit = 4094;  // bytes
// Ctrl-Z ends PDU entry after the CMGS prompt.
const char kCtrlZ = 0x1a;

// The block for both writes of sms_send: first the AT+CMGS command, then the PDU. It is cleared in
// between.
at_request sendBlock;

int argCount(char **args)
{
    // Null args count as zero arguments.
    int n = 0;
    while (args != nullptr && args[n] != nullptr)
        ++n;
    return n;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A message index as given: the number its leading digits make (capped at INT_MAX).
int indexValue(const char *text)
{
    // errno is cleared so that an ERANGE from strtol is seen. For example, "12abc" gives 12 and
    // "99999999999" gives INT_MAX.
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (errno != 0 || v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

// One quoted storage name followed by two fields: "name",used,size (searched from every
// quote on, as an unanchored pattern would be). False when no quote leads to that shape.
bool storageFields(const char *p, char *used, char *size, size_t n)
{
    // Each quote is tried as an opening one until a closing quote followed by a comma is found.
    for (const char *q = std::strchr(p, '"'); q != nullptr; q = std::strchr(q + 1, '"')) {
        const char *close = std::strchr(q + 1, '"');
        if (close == nullptr || close[1] != ',')
            continue;
        const char *u = close + 2;
        const char *c = std::strchr(u, ',');
        if (c == nullptr)
            continue;
        const char *s = c + 1;
        size_t sl = std::strcspn(s, ",");
        // used is the text between the two commas. size runs to the next comma or the end of the
        // answer, so it may carry line ends; indexValue reads only its leading digits. For
        // example, "SM",3,20,... gives "3" and "20".
        std::snprintf(used, n, "%.*s", static_cast<int>(c - u), u);
        std::snprintf(size, n, "%.*s", static_cast<int>(sl), s);
        return true;
    }
    return false;
}

// Writes the block as the card's pending request under the PDU write alarm.
int pduWrite(wwan_card *card, at_request *block)
{
    // The block is pending only for this write. The alarm bounds a write that stalls.
    card->pending_request = block;
    ::alarm(kPduWriteAlarm);
    int rc = at_write(card);
    card->pending_request = nullptr;
    ::alarm(0);
    return rc;
}

// Reads what the card has (non-blocking descriptor) into buf; the count, 0 for nothing.
ssize_t readSome(wwan_card *card, char *buf, size_t size)
{
    ssize_t n = ::read(card->fd, buf, size);
    // In a hawk, pending signals are checked after every read.
    if (modemd_is_hawk)
        hawk_signals_check();
    return n > 0 ? n : 0;
}

} // namespace

extern "C" {

int sms_storage(wwan_card *card, int *used, int *size)
{
    const char *answer = at_run(card, "AT+CPMS?", 5);
    if (answer == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to run CPMS command", card->name);
        return -1;
    }
    const char *p = std::strstr(answer, "+CPMS: ");
    if (p == nullptr) {
        log_message(0, LOG_ERR, "%s: no CPMS response", card->name);
        return -1;
    }
    char u[AT_CAPTURE_SIZE], s[AT_CAPTURE_SIZE];
    // Both fields must start with a digit before they are converted.
    if (!storageFields(p + 7, u, s, sizeof u) || !(u[0] >= '0' && u[0] <= '9') ||
        !(s[0] >= '0' && s[0] <= '9')) {
        log_message(0, LOG_ERR, "%s: invalid CPMS response", card->name);
        return -1;
    }
    *used = indexValue(u);
    *size = indexValue(s);
    return 0;
}

int sms_send(wwan_card *card, const char *path, int *reference)
{
    if (path == nullptr || path[0] == '\0') {
        log_message(0, LOG_ERR, "%s: no path given", card->name);
        return -1;
    }
    // The file is taken as it is now, before anything goes to the modem: no link followed,
    // a regular file only, and nothing but hexadecimal digits (a final line end aside), so
    // that no byte of it can end the PDU entry and run as a command.
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        log_message(0, LOG_ERR, "%s: %s does not exist", card->name, path);
        return -1;
    }
    // The size is checked before reading. The read loop and the check after it also catch a file
    // that grew in the meantime.
    if (st.st_size >= kPduFileLimit) {
        ::close(fd);
        log_message(0, LOG_ERR, "%s: %s is too big", card->name, path);
        return -1;
    }
    char pdu[kPduFileLimit + 1];
    size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, pdu + total, sizeof pdu - 1 - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            log_message(0, LOG_ERR, "%s: unable to open %s", card->name, path);
            return -1;
        }
        // Stops when the buffer is one byte from full. Then total reaches 4094 and the file is
        // refused.
        if (n == 0 || total + static_cast<size_t>(n) >= sizeof pdu - 1) {
            total += static_cast<size_t>(n);
            break;
        }
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    if (total >= static_cast<size_t>(kPduFileLimit)) {
        log_message(0, LOG_ERR, "%s: %s is too big", card->name, path);
        return -1;
    }
    // One trailing LF, then one CR, are dropped before the hex check.
    size_t digits = total;
    if (digits > 0 && pdu[digits - 1] == '\n')
        --digits;
    if (digits > 0 && pdu[digits - 1] == '\r')
        --digits;
    pdu[digits] = '\0';
    // An empty PDU counts as not hexadecimal.
    bool hex = digits > 0;
    for (size_t i = 0; hex && i < digits; ++i)
        hex = isHex(pdu[i]);
    if (!hex) {
        log_message(0, LOG_ERR, "%s: %s holds no hexadecimal pdu", card->name, path);
        return -1;
    }

    if (at_run(card, "AT+CMGF=0", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to switch to pdu mode", card->name);
        return -1;
    }
    // Half the digit count, minus one octet. For example, 50 digits give 25 octets and AT+CMGS=24.
    int length = static_cast<int>(digits / 2) - 1;
    log_message(0, LOG_DEBUG, "%s: sending pdu length (tpdu is %d octets)", card->name, length);
    char command[32];
    std::snprintf(command, sizeof command, "AT+CMGS=%d", length);
    if (at_request_build(&sendBlock, command) != 0) {
        log_message(0, LOG_ERR, "%s: invalid pdu", card->name);
        return -1;
    }
    if (pduWrite(card, &sendBlock) != 0) {
        log_message(0, LOG_ERR, "%s: cannot issue CMGS command", card->name);
        return -1;
    }

    // The prompt: one byte every 100 ms for 10 s.
    bool prompt = false;
    // At most 100 reads of one byte, one per 100 ms step; any byte other than '>' is dropped.
    for (int step = 0; step < kWaitSteps && !prompt; ++step) {
        modemd_sleep_ms(kStepMs);
        char c = 0;
        prompt = readSome(card, &c, 1) == 1 && c == '>';
    }
    if (!prompt) {
        log_message(0, LOG_ERR, "%s: timeout waiting for CMGS prompt", card->name);
        return -1;
    }

    // Clears the command text so that none of it stays after the PDU.
    std::memset(&sendBlock, 0, sizeof sendBlock);
    std::memcpy(sendBlock.text, pdu, digits);
    log_message(0, LOG_INFO, "%s: sending pdu (%d bytes)", card->name, static_cast<int>(digits));
    // The length counts the Ctrl-Z; the NUL after it is only for the log line.
    sendBlock.text[digits] = kCtrlZ;
    sendBlock.length = static_cast<uint32_t>(digits + 1);
    sendBlock.text[sendBlock.length] = '\0';
    log_message(0, LOG_DEBUG, "PDU '%s'", sendBlock.text);
    if (pduWrite(card, &sendBlock) != 0) {
        log_message(0, LOG_ERR, "%s: cannot send message pdu", card->name);
        return -1;
    }

    // The result, gathered across reads (a line may come in pieces).
    char text[AT_TEXT_SIZE];
    size_t have = 0;
    text[0] = '\0';
    for (int step = 0; step < kWaitSteps; ++step) {
        modemd_sleep_ms(kStepMs);
        // When fewer than 255 bytes of room would be left, the newest 255 bytes move to the front,
        // so a reference split across reads is still found.
        if (have + 255 >= sizeof text) { // keep the newest part
            size_t keep = 255;
            std::memmove(text, text + have - keep, keep);
            have = keep;
        }
        // Up to 255 bytes per step, kept NUL-terminated for the searches.
        ssize_t n = readSome(card, text + have, 255);
        have += static_cast<size_t>(n);
        text[have] = '\0';
        const char *ref = std::strstr(text, "+CMGS: ");
        if (ref != nullptr) {
            const char *d = ref + 7;
            size_t len = std::strspn(d, "0123456789");
            // The whole number: a character after it, or the last step.
            if (len > 0 && (d[len] != '\0' || step == kWaitSteps - 1)) {
                *reference = indexValue(d);
                return 0;
            }
        }
        // An error report ends the wait at once.
        if (std::strstr(text, "+CMS ERROR") != nullptr) {
            log_message(0, LOG_ERR, "%s: CMGS command returns '%s'", card->name, text);
            return -1;
        }
    }
    log_message(0, LOG_ERR, "%s: timeout waiting for CMGS response", card->name);
    return -1;
}

int sms_read(wwan_card *card, int index, const char *path)
{
    if (at_run(card, "AT+CMGF=0", 3) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to switch to pdu mode", card->name);
        return -1;
    }
    char command[32];
    std::snprintf(command, sizeof command, "AT+CMGR=%d", index);
    const char *answer = at_run(card, command, 5);
    if (answer == nullptr) {
        log_message(0, LOG_ERR, "%s: cannot retrieve message", card->name);
        return -1;
    }
    // The PDU is the next non-blank line after the +CMGR header line.
    const char *head = std::strstr(answer, "+CMGR:");
    const char *cr = head != nullptr ? std::strchr(head, '\r') : nullptr;
    if (cr == nullptr) {
        log_message(0, LOG_ERR, "%s: invalid response", card->name);
        return -1;
    }
    const char *line = cr + 1;
    while (*line == ' ' || *line == '\t' || *line == '\n' || *line == '\r')
        ++line;
    const char *end = std::strchr(line, '\r');
    size_t len = end != nullptr ? static_cast<size_t>(end - line) : 0;
    // Trailing blanks are trimmed; a line left empty is refused.
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t'))
        --len;
    if (end == nullptr || len == 0) {
        log_message(0, LOG_ERR, "%s: response is empty", card->name);
        return -1;
    }
    log_message(0, LOG_DEBUG, "%s: writing message (%d bytes) to %s", card->name,
                static_cast<int>(len), path);
    // The path lies in the SMS daemon's spool, which other users may write: the message
    // goes into a new file of its own (create_anew), whatever stood at the name, so that no
    // link planted there, symbolic or hard, is ever opened. It is the owner's only.
    int fd = create_anew(path, 0600);
    if (fd < 0) {
        log_message(0, LOG_ERR, "%s: unable to open %s", card->name, path);
        return -1;
    }
    ssize_t n;
    // A write broken by a signal is retried.
    while ((n = ::write(fd, line, len)) < 0 && errno == EINTR) {
    }
    // A short write or a failed close removes the file, so no partial message is left. The extra
    // close is only needed when the write came up short, because close was not yet called.
    if (n != static_cast<ssize_t>(len) || ::close(fd) != 0) {
        if (n != static_cast<ssize_t>(len))
            ::close(fd);
        log_message(0, LOG_ERR, "%s: unable to write %s", card->name, path);
        ::unlink(path);
        return -1;
    }
    return 0;
}

int sms_delete(wwan_card *card, int index)
{
    char command[32];
    std::snprintf(command, sizeof command, "AT+CMGD=%d", index);
    const char *answer = at_run(card, command, 5);
    // Success needs OK and no ERROR in the answer.
    if (answer == nullptr || std::strstr(answer, "ERROR") != nullptr ||
        std::strstr(answer, "OK") == nullptr) {
        log_message(0, LOG_ERR, "%s: cannot delete message %d", card->name, index);
        return -1;
    }
    return 0;
}

int at_sms(wwan_card *card, char **args, at_request *block)
{
    int count = argCount(args);
    if (count == 0) {
        log_message(0, LOG_ERR, "%s: invalid sms command", card->name);
        return -1;
    }
    // block is cleared and first holds the registration word from at_regstate.
    std::memset(block, 0, sizeof *block);
    if (at_regstate(card, block) != 0) {
        log_message(0, LOG_ERR, "%s: cannot get registration state", card->name);
        return -1;
    }
    // Only home or roaming registration lets a subcommand run.
    if (std::strcmp(block->text, "registeredInHomeNetwork") == 0) {
        log_message(0, LOG_INFO, "%s: modem is registered in home network", card->name);
    } else if (std::strcmp(block->text, "registeredRoaming") == 0) {
        log_message(0, LOG_INFO, "%s: modem is registered roaming", card->name);
    } else {
        log_message(0, LOG_ERR, "%s: modem is not registered", card->name);
        return -1;
    }
    // Cleared so that the subcommand's output replaces the registration word.
    block->text[0] = '\0';
    block->length = 0;
    const char *sub = args[0];
    int used = 0, size = 0;

    if (std::strcmp(sub, "status") == 0) {
        log_message(0, LOG_INFO, "%s: checking for message status", card->name);
        if (sms_storage(card, &used, &size) != 0) {
            log_message(0, LOG_ERR, "%s: cannot check message status", card->name);
            return -1;
        }
        // The payload is "used size", for example "3 20".
        block->length = static_cast<uint32_t>(std::snprintf(block->text, sizeof block->text, "%d %d", used, size));
        log_message(0, LOG_INFO, "%s: %d of %d messages available", card->name, used, size);
        return 0;
    }
    if (std::strcmp(sub, "send") == 0) {
        if (count < 2) {
            log_message(0, LOG_ERR, "%s: invalid sms send command (only %d of %d args)", card->name, count, 2);
            return -1;
        }
        log_message(0, LOG_INFO, "%s: sending message %s", card->name, args[1]);
        int reference = 0;
        if (sms_send(card, args[1], &reference) != 0) {
            log_message(0, LOG_ERR, "%s: sending short message failed", card->name);
            return -1;
        }
        block->length = static_cast<uint32_t>(std::snprintf(block->text, sizeof block->text, "%d", reference));
        log_message(0, LOG_NOTICE, "%s: message has been sent", card->name);
        return 0;
    }
    bool recv = std::strcmp(sub, "recv") == 0;
    if (!recv && std::strcmp(sub, "delete") != 0) {
        log_message(0, LOG_ERR, "%s: invalid sms command", card->name);
        return -1;
    }
    // recv also needs the target path as its third argument; delete needs only the index.
    int need = recv ? 3 : 2;
    if (count < need) {
        log_message(0, LOG_ERR, "%s: invalid sms %s command (only %d of %d args)", card->name, sub, count, need);
        return -1;
    }
    // The index must start with a digit, which keeps negative text out.
    if (!(args[1][0] >= '0' && args[1][0] <= '9')) {
        log_message(0, LOG_ERR, "%s: invalid message index '%s' given", card->name, args[1]);
        return -1;
    }
    int index = indexValue(args[1]);
    if (sms_storage(card, &used, &size) != 0) {
        log_message(0, LOG_ERR, "%s: cannot check message status", card->name);
        return -1;
    }
    // An empty store is refused even when the index is in range.
    if (used == 0) {
        log_message(0, LOG_ERR, "%s: no message available", card->name);
        return -1;
    }
    // The index must be below the store size. For example, size 20 allows 0..19.
    if (index < 0 || index >= size) {
        log_message(0, LOG_ERR, "%s: invalid message index %d given (min is %d, max is %d)", card->name,
                    index, 0, size - 1);
        return -1;
    }
    if (recv) {
        log_message(0, LOG_INFO, "%s: receiving message %d", card->name, index);
        if (sms_read(card, index, args[2]) != 0)
            return -1;
        log_message(0, LOG_INFO, "%s: message %d has been received", card->name, index);
    } else {
        log_message(0, LOG_INFO, "%s: deleting message %d", card->name, index);
        if (sms_delete(card, index) != 0)
            return -1;
        log_message(0, LOG_INFO, "%s: message %d has been deleted", card->name, index);
    }
    return 0;
}

} // extern "C"
