// What the modem-model drivers share. Each model derives from WwanInterfaceHayes alone,
// overrides the operations its module needs other commands for, answers some at once,
// refuses what its module cannot do, and hands every reply tag it does not handle to the
// generic driver's response; unsolicited module output goes to the generic driver's
// unsolicited, which ignores it. This file holds:
//   - the tags the models add to the generic ones (model::Tag);
//   - the requested-service-type settings, one table per model (ServiceTypeColumn);
//   - "at once" and "refused" answers (model::atOnce, model::refused);
//   - the reports of the service-type and temperature replies (model::reportByRules);
//   - the word-level helpers the models' reply rules are written in;
//   - the registration query that falls back to the packet-switched state.
//
// Reply rules in the models read the text as the module sent it, echo included. Offsets
// behind a keyword count from the keyword's first character. Every helper here clamps to
// the reply: no search and no field runs past its end.
#pragma once

#include "wwan_hayes.h"

#include <cstdint>

namespace model {

// Tags the models add; the generic tags (WwanInterfaceHayes::Tag) keep their meaning.
enum Tag {
    TAG_POWER_UP = 0,                       // "AT+CFUN=1", reply not examined
    TAG_INIT_MODEM = 1,                     // initModem's command, reply not examined
    TAG_REGISTRATION_MODE = 9,              // setRegistrationMode
    TAG_REQUESTED_SERVICE_TYPE_QUERY = 11,  // getRequestedServiceType
    TAG_REQUESTED_SERVICE_TYPE_SET = 12,    // setRequestedServiceType
    TAG_SERVICE_TYPE_QUERY = 20,            // queryServiceType (a second query, if two)
    TAG_TEMPERATURE = 22,                   // queryTemperature
    TAG_SERVICE_TYPE_UPDATE = WwanInterfaceHayes::TAG_SERVICE_TYPE_UPDATE, // 23
    TAG_SERVICE_TYPE_FIRST_QUERY = 4096,    // queryServiceType, first of two queries
};

// --- Requested service type settings -------------------------------------------------
//
// A model that sets the module's radio access technology sends, for each requested
// service type (wwan::RequestedServiceType, 0 to 7), the setting of that type's row. Some
// rows send a setting that belongs to another row; reading the module's setting back
// gives the type of the row that owns it, and a setting no row owns reads back as -1.

struct ServiceTypeSetting {
    const char *setting; // as the model's command carries it ("13,0", "0201", "2")
    int owner;           // the row that owns the setting (the row itself unless it borrows)
};

struct ServiceTypeColumn {
    const ServiceTypeSetting *rows; // indexed by requested service type, 0 to count - 1
    int count;
    const char *otherwise;          // setting for any other value; nullptr: refused
};

// The setting sent for type; nullptr when the model refuses the type.
const char *settingFor(const ServiceTypeColumn &column, int type);
// The type whose own setting begins text (right after open, when open is given, and
// followed there by open again: me909's quoted settings); -1 when none does.
int typeBeginning(const ServiceTypeColumn &column, const String &text, const char *open = "");
// The type whose own setting is the number; -1 when none is.
int typeNumbered(const ServiceTypeColumn &column, int number);

// The tables of the models. em770: mode and acquisition order; me909: acquisition order
// text; Sierra Wireless: the SELRAT number; Option: the OPSYS number.
extern const ServiceTypeColumn kEm770Settings;
extern const ServiceTypeColumn kMe909Settings;
extern const ServiceTypeColumn kSierraSettings;
extern const ServiceTypeColumn kOptionSettings;

// --- Answers without a command -------------------------------------------------------

// An operation answered at once: the observer (when set) gets its callback through
// report, then the operation returns true.
template <class Report>
bool atOnce(WwanInterfaceObserver *observer, Report report)
{
    if (observer != nullptr)
        report(*observer);
    return true;
}

// The two answers most models give at once: the service type update done (1), and no
// temperature (an empty text, which keeps the last one published).
bool serviceTypeUpdatedAtOnce(WwanInterfaceObserver *observer);
bool noTemperatureAtOnce(WwanInterfaceObserver *observer);

// An operation the module cannot do: false, no callback.
inline bool refused()
{
    return false;
}

// --- Replies every model reports the same way ----------------------------------------

// A model's reply rules for the service-type and temperature tags; null where the model
// has none (its tag then goes to the generic driver).
struct ReplyRules {
    int (*requestedServiceType)(const String &reply); // tag 11, -1 when not read
    int (*serviceType)(const String &reply);          // tag 20
    String (*temperature)(const String &reply);       // tag 22, empty when not read
};

// Reports a reply to tag 11, 12 (1 when it holds "OK" in any case, else 0), 20 or 22 by
// the model's rules; false when the tag is none of these or the model has no rule for it.
bool reportByRules(WwanInterfaceObserver *observer, const ReplyRules &rules, int tag,
                   const String &reply);

// --- Words of the reply rules --------------------------------------------------------

// Position offset characters after the start of the first keyword at or after from;
// -1 when the keyword is absent. A position past the end is the reply's length.
int behind(const String &reply, const char *keyword, int offset, int from = 0);
// The same with the keyword found in any case.
int behindIgnoreCase(const String &reply, const char *keyword, int offset, int from = 0);
// Position of the n-th comma (n >= 1) at or after from, each search starting one
// character behind the previous find; -1 when there are fewer.
int nthComma(const String &reply, int from, int n);
// The text from begin up to the first delimiter at or after begin, trimmed. When the
// delimiter is missing: false and an empty field when required, else the rest of the reply.
bool field(const String &reply, int begin, const char *delimiter, String &out,
           bool required = false);
// The field behind the n-th comma at or after from (field above, not required); false,
// with an empty field, when from is negative or there are fewer commas.
bool fieldBehindComma(const String &reply, int from, int n, const char *delimiter,
                      String &out);
// The text from begin up to end (excluded), untrimmed; empty when either is negative or
// end lies before begin.
String span(const String &reply, int begin, int end);
// The field's number (String::toInteger of the trimmed field).
int number(const String &field);
// Reads up to n decimal integers separated by single commas, as scanf reads "%d,%d,...":
// blanks before a number are skipped, a sign may lead, values past int are clamped.
// The count read before the first mismatch.
int scanIntegers(const String &text, int *values, int n);
// A value in tenths as printf's "%.1f" prints a tenth of it: integer part, ".", the
// absolute remainder, with the minus sign of any negative value ("-0.8", "10.0").
String tenths(int64_t value);

// Logs "returning error at step %d" (error level): a model's network status chain ended
// without success at that step.
void logChainFailure(int step);

// --- Registration with the packet-switched fallback ----------------------------------
//
// While the circuit-switched query ("AT+CREG?") finds the module not registered (state
// 0 or 1), the driver asks the packet-switched one ("AT+CGREG?") from inside the reply
// and reports that one's state instead. The next query starts circuit-switched again.
class PacketRegistrationFallback {
public:
    // The command the next registration query sends.
    const char *command() const;
    // The state of a tag-18 reply; true: report it; false: query again (packet-switched).
    bool answer(const String &reply, int *state);
    // The driver's tag-18 reply: reports the state, or sends the packet-switched query
    // (through the driver's registrationState) whose reply reports instead.
    void handle(WwanInterface &driver, const String &reply);
    int packetRegistrationQuery = 0; // 1 while the packet-switched reply is awaited
};

} // namespace model

// The model drivers, as the modem factory builds them from the module's type text.
WwanInterfaceHayes *makeHuaweiEm770(const String &type);
WwanInterfaceHayes *makeHuaweiMe909(const String &type);
WwanInterfaceHayes *makeSierraWirelessMcxxxx(const String &type);
WwanInterfaceHayes *makeOptionGtmxxx(const String &type);
WwanInterfaceHayes *makeHuaweiMc509(const String &type);
WwanInterfaceHayes *makeCellientMPN200(const String &type);
