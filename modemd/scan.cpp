// Network scan and registration query (3GPP AT+COPS=? and AT+CREG?), for every AT card.
// The answers are parsed by hand in the shapes the engine's patterns describe, so the
// parsing needs no regular-expression library and runs on every build.
#include "at_engine.h"
#include "modemd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Time-out handed to at_run for the AT+COPS=? scan in at_scan.
const int kScanTimeout = 120;
// at_scan sends a new scan only when jiffy() differs from card->last_scan by more than this, in
// either direction. Within that window it formats the networks kept from the last scan again.
const int kScanCacheSeconds = 4;
// Cap on the formatted payload length in scan_list_format. A line that would push block->length
// past 4094 ends formatting with -1 and keeps the lines already written.
const size_t kPayloadLimit = 4094;

// Maps a +COPS technology number to its text and a service type. The service type goes through
// service_type_name: for example, GSM gives 1 and "CSD", and UTRAN gives 4 and "UMTS".
struct Technology {
    const char *text;
    int serviceType;
};
// Indexed by the technology number 0..7, not by service type. Index 2 is UTRAN (type 4) and index
// 3 is GSM with EGPRS (type 3); "7" gives LTE with type 9.
const Technology kTechnologies[] = {
    {"GSM", 1},
    {"Compact GSM", 2},
    {"UTRAN", 4},
    {"GSM with EGPRS", 3},
    {"UTRAN with HSDPA", 5},
    {"UTRAN with HSUPA", 6},
    {"UTRAN with HSDPA and HSUPA", 7},
    {"LTE", 9},
};
// Used for a technology field that is empty, not all digits, or beyond 7. Type 255 lies outside
// 1..9, so service_type_name answers "unknown".
const Technology kUnknownTechnology = {"unknown", 255};

// kServiceTypes is indexed by service type minus 1, kStatusNames by scan status minus 1, and
// kRegStates directly by the +CREG stat value 0..5.
const char *const kServiceTypes[] = {"CSD", "GPRS", "EDGE", "UMTS", "HSDPA", "HSUPA", "HSPA", "HSPA+", "LTE"};
const char *const kStatusNames[] = {"Available", "Current", "Forbidden"};
const char *const kRegStates[] = {"notRegistered",       "registeredInHomeNetwork", "searchingNetwork",
                                  "registrationDenied", "registrationNotUsed",     "registeredRoaming"};

// The value of a text of decimal digits only; -1 for anything else (an empty text too).
long digitsValue(const char *text, size_t length)
{
    // At most nine digits, so the value stays below 1,000,000,000 and fits any long. For example,
    // "10" gives 10, while "1a" or "" gives -1.
    if (length == 0 || length > 9)
        return -1;
    long v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The ASCII word characters. They mark where the technology field of a group and the stat field of
// +CREG end.
bool wordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A pointer and a length into the modem answer. It is not NUL-terminated, so copyOf makes a string
// of it before use.
struct Span {
    const char *p = nullptr;
    size_t n = 0;
};

// One quoted field: '"', anything but '"', '"'; advances p past the closing quote.
bool quoted(const char *&p, const char *end, Span &out)
{
    // On failure p is left where it was.
    if (p >= end || *p != '"')
        return false;
    // The closing quote is searched only inside [p+1, end), so a group never takes a quote from
    // the next group. For example, "abc", gives abc with n 3 and leaves p on the comma.
    const char *q = static_cast<const char *>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
    if (q == nullptr)
        return false;
    out.p = p + 1;
    out.n = static_cast<size_t>(q - p - 1);
    p = q + 1;
    return true;
}

bool expect(const char *&p, const char *end, char c)
{
    if (p >= end || *p != c)
        return false;
    ++p;
    return true;
}

// A network group: status (no comma), three quoted names and the technology word
// (status,"long","short","numeric",tech). False for the modem's other groups.
bool networkGroup(const char *p, const char *end, Span f[5])
{
    // The status is everything before the first comma, unchecked here. scanned_network_add turns
    // anything but 1..3 into 4.
    const char *comma = static_cast<const char *>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (comma == nullptr)
        return false;
    f[0].p = p;
    f[0].n = static_cast<size_t>(comma - p);
    p = comma + 1;
    // Each of the three names must be quoted and followed by a comma. Mode and format lists such
    // as (0-4) fail here and are skipped by the caller.
    for (int i = 1; i <= 3; ++i) {
        if (!quoted(p, end, f[i]) || !expect(p, end, ','))
            return false;
    }
    // The technology is the run of word characters after the third comma; text after it is
    // ignored. For example, 1,"Long","Short","26201",7 gives f[4] = "7".
    f[4].p = p;
    while (p < end && wordChar(*p))
        ++p;
    f[4].n = static_cast<size_t>(p - f[4].p);
    return true;
}

std::string copyOf(const Span &s) { return std::string(s.p, s.n); }

// A head whose next is null was never made circular, so it holds nothing to free. Each node is
// freed by its own address, as the casts in scanned_network_add treat node and entry as one
// address.
void listFree(list_node *list)
{
    if (list->next == nullptr)
        return; // never set up
    while (list->next != list) {
        list_node *n = list->next;
        list_del(n);
        std::free(n);
    }
    // Leaves an empty circular head, ready for reuse.
    list->next = list->prev = list;
}

} // namespace

extern "C" {

const char *scan_status_name(int status)
{
    return status >= 1 && status <= 3 ? kStatusNames[status - 1] : "Unknown";
}

const char *service_type_name(int value)
{
    return value >= 1 && value <= 9 ? kServiceTypes[value - 1] : "unknown";
}

const char *regstate_word(int value)
{
    return value >= 0 && value <= 5 ? kRegStates[value] : "unknown";
}

// Returns -1 only when allocation fails; bad status or technology text still adds an entry, marked
// Unknown or unknown.
int scanned_network_add(list_node *list, const char *status, const char *technology,
                        const char *long_name, const char *short_name, const char *numeric)
{
    long st = digitsValue(status, std::strlen(status));
    long tech = digitsValue(technology, std::strlen(technology));
    const Technology &t = tech >= 0 && tech <= 7 ? kTechnologies[tech] : kUnknownTechnology;
    scanned_network *net = static_cast<scanned_network *>(zalloc(sizeof(scanned_network)));
    if (net == nullptr) {
        log_message(0, LOG_ERR, "no mem");
        return -1;
    }
    net->status = st >= 1 && st <= 3 ? static_cast<int32_t>(st) : 4;
    // The names come from the radio network: printable text, one line, never a split
    // character, so that the payload keeps one line per network.
    module_line(long_name, std::strlen(long_name), net->long_name, sizeof net->long_name);
    module_line(short_name, std::strlen(short_name), net->short_name, sizeof net->short_name);
    module_line(numeric, std::strlen(numeric), net->numeric, sizeof net->numeric);
    std::snprintf(net->technology, sizeof net->technology, "%s", t.text);
    net->service_type = t.serviceType;
    // Insertion sort by short_name, ascending. The <= 0 test walks past equal names, so ties keep
    // scan order. For example, inserting B into A, C stops at C.
    list_node *pos = list->next;
    while (pos != list &&
           std::strcmp(reinterpret_cast<scanned_network *>(pos)->short_name, net->short_name) <= 0)
        pos = pos->next;
    list_add_tail(&net->node, pos); // right before pos
    return 0;
}

// Returns -1 when "+COPS: (" is missing or nothing follows it, -2 when an entry cannot be added
// (entries added so far stay on the list), and 0 otherwise.
int scan_answer_parse(const char *answer, list_node *list)
{
    const char *start = std::strstr(answer, "+COPS: (");
    if (start == nullptr || std::strlen(start) < 9)
        return -1;
    const char *p = start + 8;
    const char *text_end = answer + std::strlen(answer);
    for (bool last = false; !last;) {
        // A group ends at ')'. next skips any commas and one '(', so for (1,...),,(2,... it lands
        // on 2.
        const char *end = std::strchr(p, ')');
        const char *next = nullptr;
        if (end != nullptr) {
            next = end + 1;
            while (*next == ',')
                ++next;
            if (*next == '(')
                ++next;
        } else {
            end = std::strchr(p, '\r');
            if (end == nullptr)
                end = text_end;
            last = true;
        }
        // At the end of the text p equals text_end, so the walk stops here as well.
        if (end == p)
            break; // an empty group ends the walk
        Span f[5];
        if (networkGroup(p, end, f)) {
            if (scanned_network_add(list, copyOf(f[0]).c_str(), copyOf(f[4]).c_str(),
                                    copyOf(f[1]).c_str(), copyOf(f[2]).c_str(),
                                    copyOf(f[3]).c_str()) != 0)
                return -2;
        }
        p = next;
    }
    return 0;
}

// A non-empty fresh list replaces card->networks: the old entries are freed and the caller's head
// is emptied, so it no longer points into the card's list. An empty list, whether from the cache
// or from a scan that found nothing, keeps the previous networks.
int scan_list_format(wwan_card *card, list_node *list, at_request *block)
{
    if (list->next != list) {
        listFree(&card->networks);
        list_splice(list, &card->networks);
        list->next = list->prev = list;
    }
    block->text[0] = '\0';
    block->length = 0;
    for (list_node *n = card->networks.next; n != &card->networks; n = n->next) {
        const scanned_network *net = reinterpret_cast<const scanned_network *>(n);
        const char *type = service_type_name(net->service_type);
        char line[256];
        // One line per network: status,short,long,numeric,technology,generation. The generation
        // comes from get_generation with the service-type name.
        int len = std::snprintf(line, sizeof line, "%s,%s,%s,%s,%s,%d\n", scan_status_name(net->status),
                                net->short_name, net->long_name, net->numeric, net->technology,
                                get_generation(type));
        // For example, with 4000 bytes used, a 100-byte line gives 4100 > 4094 and formatting
        // stops.
        if (len < 0 || block->length + static_cast<size_t>(len) > kPayloadLimit) {
            block->text[block->length] = '\0';
            return -1;
        }
        std::memcpy(block->text + block->length, line, static_cast<size_t>(len) + 1);
        block->length += static_cast<uint32_t>(len);
    }
    return 0;
}

void scanned_networks_free(list_node *list) { listFree(list); }

int at_scan(wwan_card *card, char **args, at_request *block)
{
    (void)args;
    // A local head, filled only when a scan runs. Otherwise scan_list_format sees it empty and
    // formats the cached list.
    list_node fresh;
    fresh.next = fresh.prev = &fresh;
    int32_t now = static_cast<int32_t>(jiffy());
    int32_t diff = now - card->last_scan;
    // For example, with last_scan 100, now 103 gives diff 3 and no AT command is sent, while now
    // 105 gives 5 and a new scan. A clock that goes backwards also forces a scan.
    if (diff > kScanCacheSeconds || diff < -kScanCacheSeconds) {
        // Set before the command, so a failed scan also holds off a retry for the window.
        card->last_scan = now;
        const char *answer = at_run(card, "AT+COPS=?", kScanTimeout);
        if (answer == nullptr) {
            log_message(0, LOG_ERR, "%s: unable to issue scan request", card->name);
            return -1;
        }
        int rc = scan_answer_parse(answer, &fresh);
        // -1 comes before any entry is added, so there is nothing to free.
        if (rc == -1) {
            log_message(0, LOG_ERR, "%s: invalid scan response\n", card->name);
            return -1;
        }
        if (rc != 0) {
            log_message(0, LOG_ERR, "%s: unable to add scanned network", card->name);
            listFree(&fresh);
            return -1;
        }
    }
    return scan_list_format(card, &fresh, block);
}

int at_regstate(wwan_card *card, at_request *block)
{
    // Format 0 makes the answer "+CREG: n,stat" with no location fields after stat.
    if (at_run(card, "AT+CREG=0", block->timeout) == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to switch to normal format", card->name);
        return -1;
    }
    const char *answer = at_run(card, "AT+CREG?", block->timeout);
    if (answer == nullptr) {
        log_message(0, LOG_ERR, "%s: unable to query regstate", card->name);
        return -1;
    }
    const char *p = std::strstr(answer, "+CREG: ");
    const char *comma = p != nullptr ? std::strchr(p + 7, ',') : nullptr;
    if (comma == nullptr) {
        log_message(0, LOG_ERR, "%s: invalid regstate response", card->name);
        return -1;
    }
    const char *q = comma + 1;
    // For example, "+CREG: 0,5" gives 5 and "registeredRoaming". A non-digit stat gives -1 and
    // "unknown".
    while (wordChar(*q))
        ++q;
    const char *word = regstate_word(static_cast<int>(digitsValue(comma + 1, static_cast<size_t>(q - comma - 1))));
    // at_sms compares this word to decide whether a message may go.
    int n = std::snprintf(block->text, sizeof block->text, "%s", word);
    block->length = static_cast<uint32_t>(n);
    return 0;
}

} // extern "C"
