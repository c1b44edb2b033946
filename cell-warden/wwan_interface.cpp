/*
 * Holds the base-class defaults, the name tables, the model table and the factory that picks a
 * driver for a slot. createWwanInterface reads the slot's type and operating-mode files under
 * /proc/sysinfo and rejects QMI slots. It then builds the driver of the first entry whose prefix
 * starts the type text, passing that text, and opens it. The caller gets the only pointer to a
 * driver that opened; every failure returns null with no driver left allocated.
 */
#include "wwan_interface.h"

#include "wwan_hayes.h"
#include "wwan_models.h"

#include "vgutils.h"

#include <cstdio>
#include <cstring>

WwanInterface::~WwanInterface() = default;

bool WwanInterface::setObserver(WwanInterfaceObserver *observer)
{
    observer_ = observer;
    return true;
}

void WwanInterface::close() {}

const char *registrationStateName(int state)
{
    static const char *const kNames[] = {"unknown", "notRegistered", "searchingNetwork",
                                         "registeredInHomeNetwork", "registrationDenied",
                                         "registrationNotUsed", "registeredRoaming"};
    // Values outside 1 to 6, including 0, give "unknown"; 5 gives "registrationNotUsed".
    return state >= 1 && state <= 6 ? kNames[state] : "unknown";
}

const char *serviceTypeName(int type)
{
    static const char *const kNames[] = {"unknown", "csd",   "gprs",  "edge",  "umts", "hsdpa",
                                         "hsupa",   "hspa", "hspa+", "lte",   "cdma"};
    // 9 is "lte" and 10 is "cdma"; 0 and anything past 10 give "unknown".
    return type >= 1 && type <= 10 ? kNames[type] : "unknown";
}

const char *requestedServiceTypeName(int type)
{
    static const char *const kNames[] = {"gsmOnly",     "umtsOnly", "gsmFirst",  "umtsFirst",
                                         "gsmUmtsOnly", "lteOnly",  "automatic", "lteFirst"};
    // Starts at 0, so 6 is "automatic"; -1 (indeterminate) gives "unknown".
    return type >= 0 && type <= 7 ? kNames[type] : "unknown";
}

WwanModelEntry *wwanModelTable(int *count)
{
    // Order matters: "mc509" before "mc".
    static WwanModelEntry table[] = {
        {"me909", makeHuaweiMe909},
        {"mu609", makeHuaweiMe909},
        {"em770", makeHuaweiEm770},
        {"em820", makeHuaweiEm770},
        {"mc509", makeHuaweiMc509},
        {"gtm", makeOptionGtmxxx},
        {"mc", makeSierraWirelessMcxxxx},
        {"mpn", makeCellientMPN200},
    };
    // count may be null when only the table is wanted.
    if (count != nullptr)
        *count = static_cast<int>(sizeof table / sizeof table[0]);
    return table;
}

namespace {

// The first line of a file, at most max characters (its newline kept when it fits);
// false when the file cannot be opened. Read as every settings file is (see
// fopen_regular): a regular file only, and nothing waited on; a file whose read fails or
// would wait cannot be opened either.
bool firstLine(const char *boardPath, size_t max, String &out)
{
    FILE *f = fopen_regular(vg_path(boardPath), "r");
    if (f == nullptr)
        return false;
    char buf[128];
    // max is clamped to fit the buffer with its terminator, so at most 127 characters are read.
    if (max + 1 > sizeof buf)
        max = sizeof buf - 1;
    // An empty file yields an empty string and true.
    if (std::fgets(buf, static_cast<int>(max + 1), f) == nullptr)
        buf[0] = '\0';
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    out = String(buf);
    return true;
}

} // namespace

WwanInterface *createWwanInterface(int slot, WwanInterfaceObserver *observer,
                                   const String &serverPath, const WwanModelEntry *table,
                                   int count)
{
    if (table == nullptr)
        table = wwanModelTable(&count);
    char path[64];
    String type;
    std::snprintf(path, sizeof path, "/proc/sysinfo/wwan%d/type", slot);
    // 19 characters are enough for a prefix match; a longer type line is cut, not rejected.
    if (!firstLine(path, 19, type))
        return nullptr;
    String modes;
    std::snprintf(path, sizeof path, "/proc/sysinfo/wwan%d/operModes", slot);
    // A missing or unreadable modes file is not an error; only a readable one containing "QMI"
    // rejects the slot.
    if (firstLine(path, 63, modes) && modes.indexOf("QMI") >= 0)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        // The first matching prefix decides. A null maker there returns null rather than trying
        // later entries.
        if (!type.startsWith(String(table[i].prefix)))
            continue;
        if (table[i].make == nullptr)
            return nullptr;
        WwanInterfaceHayes *driver = table[i].make(type);
        if (driver == nullptr)
            return nullptr;
        if (driver->open(observer, serverPath, slot))
            return driver;
        // The driver did not open, so it is destroyed here and nothing leaks.
        delete driver;
        return nullptr;
    }
    return nullptr;
}
