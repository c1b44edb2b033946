// Configuration store: the text of the cnf files in one buffer and an index of records
// (group, item, instance, value) pointing into it. Callers set a group and an instance and
// then ask for items by id (Cnf_get_item: key and value type from the item table) or by
// key text (Cnf_get_raw).
//
// Kept lines (everything else is ignored; a later line for the same group, instance and item
// replaces an earlier one, also across files):
//   kxsp.<CH>.<GROUP>.<INSTANCE>.<ITEM>=<VALUE>   CH = channel id in upper-case hex ("%X")
//   serial.opt.<ITEM>=<VALUE>                     group "opt", instance "0", empty value kept
//   network.lanInterface.0.<ITEM>=<VALUE>         group "lanInterface", instance "0"
//
// Traces follow the application verbosity (kxCtx().verbApp): 4 "DBG:" lines and one
// "Reading:"/"Not find:" line per lookup, 5 adds the list of records after a load. Values of
// secret items are masked in every trace.
#pragma once
#include <cstdint>
#include <cstdio>

// A counted view of text inside the store's buffer (not NUL-terminated).
struct CnfToken_C {
    const char *p;
    uint32_t len;

    CnfToken_C() : p(nullptr), len(0) {}
    void Clear() { len = 0; }
    // Word up to the first tab, blank, newline, carriage return, "=" or "."; returns len.
    uint32_t Set(const char *text);
    // The same, but a value may contain dots.
    uint32_t SetValue(const char *text);
    void Assign(const char *text)
    {
        Clear();
        Set(text);
    }
    bool Equals(const CnfToken_C &other) const;
    bool EqualsText(const char *s) const;
    // Copies the characters and a NUL into dst of room bytes; returns len, or -1 (dst[0] set
    // to NUL when room allows) when they do not fit.
    int32_t CopyOut(char *dst, uint32_t room) const;
    uint32_t Length() const { return len; }
    void Print(FILE *f) const;
};

// One configuration line.
struct CnfRec_S {
    CnfToken_C group;
    CnfToken_C item;
    CnfToken_C instance;
    CnfToken_C value;
};
void CnfRec_Clear(CnfRec_S *rec);
// group "." instance "." item "=" value
void CnfRec_Print(const CnfRec_S *rec, FILE *f);

// Names of the configuration files (part of the server's application state).
struct CnfFileNames_S {
    char mainCnf[256];   // -c
    char protCnf[256];   // -p
    char logFile[256];   // --to-file
    void Clear()
    {
        mainCnf[0] = 0;
        protCnf[0] = 0;
        logFile[0] = 0;
    }
};
// The process's file names record, read by Cnf_load; starts cleared.
CnfFileNames_S &kxCnfFileNames();

constexpr uint32_t KX_CNF_BUF_STEP = 50000;    // first buffer size; each restart doubles it
constexpr uint32_t KX_CNF_MIN_ROOM = 1024;     // a line is read only with this much room left
// A line that does not fit the room left in the buffer restarts the load with a larger
// buffer when it is at most this long, and is skipped whole when it is longer.
constexpr uint32_t KX_CNF_LINE_MAX = 16384;
// Configuration text read in one load (both files together) beyond this is refused: far
// above any real file, it keeps a runaway or endless file (a device) from hanging start-up.
constexpr uint32_t KX_CNF_TEXT_MAX = 4u * 1024u * 1024u;

// Index of the records by group, instance and item (private to the store).
struct CnfIndex;

class CnfStore_C {
public:
    CnfStore_C();
    ~CnfStore_C();
    CnfStore_C(const CnfStore_C &) = delete;
    CnfStore_C &operator=(const CnfStore_C &) = delete;

    // The text must outlive the lookups.
    void SetGroup(const char *text) { group.Set(text); }
    void SetInstance(const char *text) { instance.Set(text); }
    void FreeBuffer();
    void ClearItems();

    // Binary-reader state; the text store only clears it and frees the buffer.
    const uint8_t *binPos;
    uint8_t *binBuf;
    uint8_t binExternal;
    uint16_t binWork1;
    uint16_t binWork2;
    uint32_t errorCode;
    uint32_t binWork3;
    const uint8_t *binSaved1;
    const uint8_t *binSaved2;

    CnfRec_S *records;
    CnfToken_C group;
    CnfToken_C instance;
    int32_t count;
    int32_t capacity;
    char *buffer;
    char *fill;
    CnfIndex *index;        // record positions by key, kept in step with records
    uint32_t textRead;      // bytes of configuration text read by the load under way
};

// Loads the main and then the protocol file of names (default: kxCnfFileNames()); paths are
// used as given. 0 success; -1 no name given, a file cannot be opened or no memory.
int32_t Cnf_load(CnfStore_C &store, uint8_t channelId);
int32_t Cnf_load(CnfStore_C &store, uint8_t channelId, const CnfFileNames_S &names);
// Reads one file into the buffer from fill on; size is the buffer's size. 0 end of file,
// 1 the buffer ran short (the caller restarts with a larger one), -1 cannot open, read error,
// or more than KX_CNF_TEXT_MAX bytes of text in this load (an ERR line names the file).
int32_t Cnf_read_file(CnfStore_C &store, const char *path, uint8_t channelId, uint32_t size);
// Replaces the record with the same item, instance and group, or appends it; -1 no memory.
int32_t Cnf_put_record(CnfStore_C &store, const CnfRec_S *rec);
int32_t ReAllocCnf(CnfStore_C &store);
// Scans the value of the item (store's group and instance) into dest by the item's value
// type: 0 found; -1 not found or no such item (dest untouched).
int32_t Cnf_get_item(CnfStore_C &store, uint16_t itemId, void *dest, uint8_t flag = 0);
// As Cnf_get_item, into a 32-bit variable whatever the item's width: the value is scanned at
// the item's own width and then widened (sign-extended for the signed types).
int32_t Cnf_get_value(CnfStore_C &store, uint16_t itemId, uint32_t *dest);
// The raw value token of key: 0 found; -1 not found (out cleared).
int32_t Cnf_get_raw(CnfStore_C &store, const CnfToken_C *key, CnfToken_C *out);

// Steps of a binary configuration reader: always 0, change nothing.
int32_t Cnf_open(CnfStore_C &store, const char *path);
int32_t Cnf_begin(CnfStore_C &store);
int32_t Cnf_select_group(CnfStore_C &store, uint8_t flag, uint16_t groupHeaderId);
int32_t Cnf_skip_to_item(CnfStore_C &store, uint16_t itemId, uint8_t flag);
int32_t Cnf_item_step(CnfStore_C &store, uint16_t itemId, uint8_t flag);
int32_t Cnf_item_read(CnfStore_C &store, uint16_t itemId, void *dest, uint8_t flag);
int32_t Cnf_item_write(CnfStore_C &store, uint16_t itemId, void *src, uint8_t flag);
int32_t Cnf_item_pair(CnfStore_C &store, uint16_t itemId, void *a, void *b, uint8_t flag);
const char *Cnf_error_text(const CnfStore_C &store);

// True for the items whose values are secret (keys, pass phrases, community names); their
// values are masked in traces.
bool Cnf_is_secret_key(const CnfToken_C &key);
