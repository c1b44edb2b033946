/*
 * Shared pieces of the model drivers: per-model tables that map each requested service type to the
 * setting a module command carries and back, the reply-parsing helpers the model rules are written
 * in, the common reporting of service-type and temperature replies, and a registration query that
 * retries packet-switched. The tables are read-only. The only state is the fallback object's flag:
 * answer sets it and command reads it, so each reply must reach answer before the next command is
 * chosen.
 */
#include "wwan_models.h"

#include <climits>
#include <cstring>
#include <syslog.h>

namespace model {

namespace {

using wwan::REQ_AUTOMATIC;
using wwan::REQ_GSM_FIRST;
using wwan::REQ_GSM_ONLY;
using wwan::REQ_GSM_UMTS_ONLY;
using wwan::REQ_LTE_FIRST;
using wwan::REQ_LTE_ONLY;
using wwan::REQ_UMTS_FIRST;
using wwan::REQ_UMTS_ONLY;

// Rows by requested service type: GSM only, UMTS only, GSM first, UMTS first, GSM and
// UMTS only, LTE only, automatic, LTE first.
const ServiceTypeSetting kEm770Rows[] = {
    {"13,0", REQ_GSM_ONLY},   {"14,0", REQ_UMTS_ONLY},  {"2,1", REQ_GSM_FIRST},
    {"2,2", REQ_UMTS_FIRST},  {"2,2", REQ_UMTS_FIRST},  {"2,2", REQ_UMTS_FIRST},
    {"2,2", REQ_UMTS_FIRST},  {"2,2", REQ_UMTS_FIRST},
};
// Every row here owns its setting, but "01" begins "010203", so typeBeginning tells these apart
// only with the quotes it wraps around each setting.
const ServiceTypeSetting kMe909Rows[] = {
    {"01", REQ_GSM_ONLY},       {"02", REQ_UMTS_ONLY}, {"010203", REQ_GSM_FIRST},
    {"020301", REQ_UMTS_FIRST}, {"0201", REQ_GSM_UMTS_ONLY}, {"03", REQ_LTE_ONLY},
    {"00", REQ_AUTOMATIC},      {"030201", REQ_LTE_FIRST},
};
// Row 7 borrows automatic's "0", so a module set to LTE first reads back as 6.
const ServiceTypeSetting kSierraRows[] = {
    {"2", REQ_GSM_ONLY},       {"1", REQ_UMTS_ONLY}, {"4", REQ_GSM_FIRST},
    {"3", REQ_UMTS_FIRST},     {"5", REQ_GSM_UMTS_ONLY}, {"6", REQ_LTE_ONLY},
    {"0", REQ_AUTOMATIC},      {"0", REQ_AUTOMATIC},
};
// Rows 4 to 7 borrow row 3's "3", so any of them reads back as 3.
const ServiceTypeSetting kOptionRows[] = {
    {"0", REQ_GSM_ONLY},   {"1", REQ_UMTS_ONLY},  {"2", REQ_GSM_FIRST},
    {"3", REQ_UMTS_FIRST}, {"3", REQ_UMTS_FIRST}, {"3", REQ_UMTS_FIRST},
    {"3", REQ_UMTS_FIRST}, {"3", REQ_UMTS_FIRST},
};

template <int N>
constexpr int rowCount(const ServiceTypeSetting (&)[N])
{
    return N;
}

} // namespace

const ServiceTypeColumn kEm770Settings = {kEm770Rows, rowCount(kEm770Rows), "2,2"};
const ServiceTypeColumn kMe909Settings = {kMe909Rows, rowCount(kMe909Rows), "00"};
const ServiceTypeColumn kSierraSettings = {kSierraRows, rowCount(kSierraRows), nullptr};
const ServiceTypeColumn kOptionSettings = {kOptionRows, rowCount(kOptionRows), "3"};

const char *settingFor(const ServiceTypeColumn &column, int type)
{
    if (type >= 0 && type < column.count)
        return column.rows[type].setting;
    return column.otherwise;
}

int typeBeginning(const ServiceTypeColumn &column, const String &text, const char *open)
{
    for (int type = 0; type < column.count; ++type) {
        // Borrowing rows are skipped, so a shared setting only ever reads back as its owner.
        if (column.rows[type].owner != type)
            continue;
        String expected(open);
        expected += column.rows[type].setting;
        expected += open;
        // The first owning row whose wrapped setting begins text wins. For example, text
        // "\"0201\",..." with open "\"" fails rows 0 to 3 and returns 4; the closing quote keeps
        // "\"02\"" from matching.
        if (text.startsWith(expected))
            return type;
    }
    return wwan::REQ_INDETERMINATE;
}

int typeNumbered(const ServiceTypeColumn &column, int value)
{
    for (int type = 0; type < column.count; ++type) {
        // Example: kOptionSettings with 3 gives 3, and kSierraSettings with 0 gives 6, never 7.
        // kOptionSettings with 7, which no owning row carries, gives -1.
        if (column.rows[type].owner == type && String(column.rows[type].setting).toInteger() == value)
            return type;
    }
    return wwan::REQ_INDETERMINATE;
}

bool serviceTypeUpdatedAtOnce(WwanInterfaceObserver *observer)
{
    return atOnce(observer, [](WwanInterfaceObserver &o) { o.serviceTypeUpdated(1); });
}

bool noTemperatureAtOnce(WwanInterfaceObserver *observer)
{
    return atOnce(observer, [](WwanInterfaceObserver &o) { o.temperature(String()); });
}

// A handled tag returns true even with no observer, so the reply is consumed and never reaches the
// generic driver. Tag 12 needs no rule, because every model's set reply is judged by
// hayes::okResult.
bool reportByRules(WwanInterfaceObserver *o, const ReplyRules &rules, int tag,
                   const String &reply)
{
    switch (tag) {
    case TAG_REQUESTED_SERVICE_TYPE_QUERY:
        if (rules.requestedServiceType == nullptr)
            return false;
        if (o != nullptr)
            o->requestedServiceTypeQueried(rules.requestedServiceType(reply));
        return true;
    case TAG_REQUESTED_SERVICE_TYPE_SET:
        if (o != nullptr)
            o->requestedServiceTypeSet(hayes::okResult(reply));
        return true;
    case TAG_SERVICE_TYPE_QUERY:
        if (rules.serviceType == nullptr)
            return false;
        if (o != nullptr)
            o->serviceType(rules.serviceType(reply));
        return true;
    case TAG_TEMPERATURE:
        if (rules.temperature == nullptr)
            return false;
        if (o != nullptr)
            o->temperature(rules.temperature(reply));
        return true;
    default:
        return false;
    }
}

int behind(const String &reply, const char *keyword, int offset, int from)
{
    int at = reply.indexOf(keyword, from);
    if (at < 0)
        return -1;
    // Widened to 64 bits so a large offset cannot overflow before the clamp. For example, "+CSQ:
    // 17,99" (length 11) with offset 6 gives 6, and with offset 20 gives 11.
    int64_t pos = static_cast<int64_t>(at) + offset;
    return pos > reply.length() ? reply.length() : static_cast<int>(pos);
}

int behindIgnoreCase(const String &reply, const char *keyword, int offset, int from)
{
    int at = reply.indexOfIgnoreCase(String(keyword), from);
    if (at < 0)
        return -1;
    int64_t pos = static_cast<int64_t>(at) + offset;
    return pos > reply.length() ? reply.length() : static_cast<int>(pos);
}

int nthComma(const String &reply, int from, int n)
{
    // Starting one before from lets the first search begin at from itself; "a,b,c" from 0 with n 2
    // finds 1, then 3, and returns 3.
    int at = from - 1;
    for (int i = 0; i < n; ++i) {
        at = reply.indexOf(',', at + 1);
        if (at < 0)
            return -1;
    }
    return at;
}

bool field(const String &reply, int begin, const char *delimiter, String &out, bool required)
{
    out = String();
    if (begin < 0)
        return false;
    int end = reply.indexOf(delimiter, begin);
    if (end < 0 && required)
        return false;
    out = reply.substring(begin, end);
    out.trim();
    return true;
}

bool fieldBehindComma(const String &reply, int from, int n, const char *delimiter,
                      String &out)
{
    int comma = from < 0 ? -1 : nthComma(reply, from, n);
    return field(reply, comma < 0 ? -1 : comma + 1, delimiter, out);
}

String span(const String &reply, int begin, int end)
{
    if (begin < 0 || end < begin)
        return String();
    return reply.substring(begin, end);
}

int number(const String &text)
{
    String t(text);
    t.trim();
    return t.toInteger();
}

int scanIntegers(const String &text, int *values, int n)
{
    int i = 0, len = text.length();
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            // Blanks are skipped only before a number, so the comma must follow the digits
            // directly. "1 ,2" yields one value, and "5, -3,x" with n 3 stores 5 and -3 and
            // returns 2.
            if (i >= len || text[i] != ',')
                return k;
            ++i;
        }
        while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        bool negative = false;
        if (i < len && (text[i] == '-' || text[i] == '+'))
            negative = text[i++] == '-';
        if (i >= len || text[i] < '0' || text[i] > '9')
            return k;
        int64_t v = 0;
        for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Accumulation stops once v passes INT_MAX, keeping v bounded for any digit count
            // while the loop still consumes the digits. So "-2147483648" gives INT_MIN and
            // "99999999999" gives INT_MAX.
            if (v <= INT_MAX)
                v = v * 10 + (text[i] - '0');
        }
        if (negative)
            v = -v;
        values[k] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    return n;
}

String tenths(int64_t value)
{
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing; -8 gives "-0.8" and 100
    // gives "10.0".
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    String out;
    out.format("%s%llu.%u", value < 0 ? "-" : "",
               static_cast<unsigned long long>(magnitude / 10),
               static_cast<unsigned>(magnitude % 10));
    return out;
}

void logChainFailure(int step)
{
    syslog(LOG_ERR, "returning error at step %d", step);
}

const char *PacketRegistrationFallback::command() const
{
    return packetRegistrationQuery == 0 ? "AT+CREG?\r" : "AT+CGREG?\r";
}

bool PacketRegistrationFallback::answer(const String &reply, int *state)
{
    const char *keyword = packetRegistrationQuery == 0   ? "+CREG:"
                          : packetRegistrationQuery == 1 ? "+CGREG:"
                                                         : nullptr;
    *state = keyword != nullptr ? hayes::registrationState(reply, keyword)
                                : static_cast<int>(wwan::REG_INDETERMINATE);
    bool notRegistered = *state == wwan::REG_INDETERMINATE || *state == wwan::REG_NOT_REGISTERED;
    // Only a circuit-switched miss retries. A packet-switched reply is reported whatever its
    // state, and the flag returns to 0 so the next query is AT+CREG? again.
    if (notRegistered && packetRegistrationQuery == 0) {
        packetRegistrationQuery = 1;
        return false;
    }
    packetRegistrationQuery = 0;
    return true;
}

void PacketRegistrationFallback::handle(WwanInterface &driver, const String &reply)
{
    int state;
    // answer has set the flag to 1 before returning false, so command() now gives AT+CGREG? for
    // the query that registrationState sends, and that reply comes back here to be reported.
    if (!answer(reply, &state))
        driver.registrationState();
    else if (driver.observer() != nullptr)
        driver.observer()->registrationState(state);
}

} // namespace model
