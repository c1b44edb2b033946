// Configuration store: cnf text in one buffer, records pointing into it.
#include "kx_cnf_store.h"
#include "kx_cnf_items.h"
#include "kx_cnf_types.h"
#include "kx_context.h"
#include "kx_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

// ---------------------------------------------------------------- tokens

static bool endsWord(char c, bool dotEnds)
{
    return c == 0 || c == '\t' || c == ' ' || c == '\n' || c == '\r' || c == '=' || (dotEnds && c == '.');
}

// Counts characters up to the first separator and leaves the text untouched. For example,
// "opt.BAUD=9600" gives len 3, and text that starts at a separator gives len 0.
uint32_t CnfToken_C::Set(const char *text)
{
    p = text;
    len = 0;
    while (!endsWord(text[len], true))
        ++len;
    return len;
}

uint32_t CnfToken_C::SetValue(const char *text)
{
    p = text;
    len = 0;
    while (!endsWord(text[len], false))
        ++len;
    return len;
}

bool CnfToken_C::Equals(const CnfToken_C &other) const
{
    // Lengths are compared first, and memcmp is skipped for empty tokens because a cleared or new
    // token may keep a stale or null p. Two empty tokens are always equal.
    return len == other.len && (len == 0 || std::memcmp(p, other.p, len) == 0);
}

bool CnfToken_C::EqualsText(const char *s) const
{
    // The length test comes first, so a prefix never matches: token "opt" against "optX" fails on
    // 3 against 4.
    return std::strlen(s) == len && (len == 0 || std::memcmp(p, s, len) == 0);
}

int32_t CnfToken_C::CopyOut(char *dst, uint32_t room) const
{
    // The sum is widened to 64 bits so that len + 1 cannot wrap. With room 4, a token of len 3
    // fits with its NUL and one of len 4 fails.
    if (static_cast<uint64_t>(len) + 1 > room) {
        if (room > 0)
            dst[0] = 0;
        return -1;
    }
    if (len)
        std::memcpy(dst, p, len);
    dst[len] = 0;
    return static_cast<int32_t>(len);
}

void CnfToken_C::Print(FILE *f) const
{
    // The token is not NUL-terminated, so exactly len bytes are written.
    if (len)
        std::fwrite(p, 1, len, f);
}

void CnfRec_Clear(CnfRec_S *rec)
{
    // Only the lengths are reset; each p keeps its old pointer, which every comparison ignores
    // when len is 0.
    rec->group.Clear();
    rec->item.Clear();
    rec->instance.Clear();
    rec->value.Clear();
}

void CnfRec_Print(const CnfRec_S *rec, FILE *f)
{
    // The line is printed in cnf order (group, instance, item), not in the order of the fields in
    // CnfRec_S.
    rec->group.Print(f);
    std::fputc('.', f);
    rec->instance.Print(f);
    std::fputc('.', f);
    rec->item.Print(f);
    std::fputc('=', f);
    rec->value.Print(f);
}

// ---------------------------------------------------------------- secrets in traces

static const char *const kSecretKeys[] = {
    "RADIO_ENCRYPT_AES256_KEY",
    "RADIO_ENCRYPT_PHRASE",
    "SNMP_COMMUNITY_NAME",
    "SVCWIFI_PASSPHRASE",
};

static const char kMasked[] = "********";

// Exact, case-sensitive match of the item token alone, so an item of one of these names is masked
// whatever its group or instance.
bool Cnf_is_secret_key(const CnfToken_C &key)
{
    for (const char *k : kSecretKeys)
        if (key.EqualsText(k))
            return true;
    return false;
}

// An empty token becomes an empty string without reading p, which may be null or stale.
static std::string tokenText(const CnfToken_C &t) { return t.len ? std::string(t.p, t.len) : std::string(); }

// group "." instance "." item "=" value, the value masked for secret items.
static std::string recordText(const CnfRec_S &rec)
{
    // Built as a string rather than through CnfRec_Print so that the value of a secret item can be
    // swapped for the mask.
    std::string s = tokenText(rec.group) + "." + tokenText(rec.instance) + "." + tokenText(rec.item) + "=";
    s += Cnf_is_secret_key(rec.item) ? std::string(kMasked) : tokenText(rec.value);
    return s;
}

// ---------------------------------------------------------------- store

CnfFileNames_S &kxCnfFileNames()
{
    // A function-local static built on first use. With all three names empty, the default Cnf_load
    // returns -1 until a caller fills in mainCnf or protCnf.
    static CnfFileNames_S names = {{0}, {0}, {0}};
    return names;
}

// The records by their key, so that storing and finding a record do not walk all of them.
namespace {
// The views point into the store's buffer, so a key is valid only while that buffer lives; this is
// why FreeBuffer drops the index first.
struct RecKey {
    std::string_view group, instance, item;
    bool operator==(const RecKey &o) const
    {
        return group == o.group && instance == o.instance && item == o.item;
    }
};
struct RecKeyHash {
    size_t operator()(const RecKey &k) const
    {
        std::hash<std::string_view> h;
        size_t v = h(k.group);
        // Each part's hash is multiplied before the next is mixed in, so the order of group,
        // instance and item changes the result.
        v = v * 1000003u ^ h(k.instance);
        return v * 1000003u ^ h(k.item);
    }
};
// An empty token maps to an empty view, so cleared tokens compare equal whatever their p holds.
std::string_view view(const CnfToken_C &t) { return t.len ? std::string_view(t.p, t.len) : std::string_view(); }
RecKey keyOf(const CnfToken_C &group, const CnfToken_C &instance, const CnfToken_C &item)
{
    return RecKey{view(group), view(instance), view(item)};
}
} // namespace

struct CnfIndex {
    std::unordered_map<RecKey, int32_t, RecKeyHash> pos;
};

// index starts null and is built on demand by indexOf, from whatever records exist at that moment.
CnfStore_C::CnfStore_C()
    : binPos(nullptr), binBuf(nullptr), binExternal(0), binWork1(0), binWork2(0), errorCode(0),
      binWork3(0), binSaved1(nullptr), binSaved2(nullptr), records(nullptr), count(0), capacity(0),
      buffer(nullptr), fill(nullptr), index(nullptr), textRead(0)
{
    group.Clear();
    instance.Clear();
}

void CnfStore_C::ClearItems()
{
    // The records array and its capacity are kept for reuse; only the index goes, because its
    // positions would name dropped records.
    count = 0;
    delete index;
    index = nullptr;
}

CnfStore_C::~CnfStore_C()
{
    // binBuf is freed only when binExternal is not 1.
    delete index;
    std::free(records);
    std::free(buffer);
    if (binBuf && binExternal != 1)
        std::free(binBuf);
}

void CnfStore_C::FreeBuffer()
{
    // The index's keys point into the buffer.
    delete index;
    // After this, records, if any, still point into freed text; every caller here follows it with
    // ClearItems.
    index = nullptr;
    std::free(buffer);
    buffer = nullptr;
    fill = nullptr;
}

int32_t ReAllocCnf(CnfStore_C &store)
{
    // Grows by half (at least 16 records), so that a long file is not copied over and over.
    const int32_t step = store.capacity / 2 > 16 ? store.capacity / 2 : 16;
    store.capacity += step;
    void *p = std::realloc(store.records, sizeof(CnfRec_S) * static_cast<size_t>(store.capacity));
    if (!p) {
        // On failure the old block is still valid, so capacity is put back to match it and the
        // records stay usable.
        store.capacity -= step;
        kxLogLine("ERR: Realloc problem in ReAllocCnf.");
        return -1;
    }
    store.records = static_cast<CnfRec_S *>(p);
    return 0;
}

// The index of the store, built from the records when there is none yet (records filled or
// cut by hand); nullptr when there is no memory for it.
static CnfIndex *indexOf(CnfStore_C &store)
{
    if (store.index != nullptr)
        return store.index;
    CnfIndex *ix = new (std::nothrow) CnfIndex;
    if (ix == nullptr)
        return nullptr;
    // emplace may throw; a half-built index is deleted so that no index rather than a partial one
    // is left, and the next call tries again.
    try {
        for (int32_t i = 0; i < store.count; ++i) {
            const CnfRec_S &r = store.records[i];
            ix->pos.emplace(keyOf(r.group, r.instance, r.item), i);   // the first one counts
        }
    } catch (const std::bad_alloc &) {
        delete ix;
        return nullptr;
    }
    store.index = ix;
    return ix;
}

int32_t Cnf_put_record(CnfStore_C &store, const CnfRec_S *rec)
{
    CnfIndex *ix = indexOf(store);
    if (ix == nullptr) {
        kxLogLine("ERR: Realloc problem in ReAllocCnf.");
        return -1;
    }
    const RecKey key = keyOf(rec->group, rec->instance, rec->item);
    auto it = ix->pos.find(key);
    // A position at or past count names a record no longer in the store, so it is treated as
    // absent and the key is pointed at the new slot.
    if (it != ix->pos.end() && it->second < store.count) {
        // The key keeps pointing at the earlier line, whose text stays in the buffer.
        store.records[it->second] = *rec;
        return 0;
    }
    // The array is grown before the key is added, so a failed grow leaves the index unchanged.
    if (store.count >= store.capacity && ReAllocCnf(store) != 0)
        return -1;
    try {
        // The map entry is written before the record. If it throws, count is unchanged and the
        // index still matches the records.
        ix->pos[key] = store.count;
    } catch (const std::bad_alloc &) {
        kxLogLine("ERR: Realloc problem in ReAllocCnf.");
        return -1;
    }
    store.records[store.count++] = *rec;
    return 0;
}

namespace {

// Reads one word behind the separator at *p into t; false when none is there.
bool nextWord(const char *&p, CnfToken_C &t)
{
    // NUL means the line has ended. Otherwise *p is skipped without checking which separator it
    // is; in "kxsp.1A.grp.0.ITEM=5", after the channel p sits on "." and the next word is "grp".
    if (*p == 0)
        return false;
    ++p;
    if (t.Set(p) == 0)
        return false;
    p += t.len;
    return true;
}

// The value behind the first "=" after p; false when there is no "=".
bool valueAfter(const char *p, CnfToken_C &v)
{
    // strchr finds the first "=" anywhere after p, so any words between the item and the "=" are
    // passed over.
    const char *eq = std::strchr(p, '=');
    if (!eq)
        return false;
    v.SetValue(eq + 1);
    return true;
}

// Static storage, so the instance token of serial lines points to text that outlives any buffer.
const char kInstanceZero[] = "0";

// Classifies one NUL-terminated line; true with rec filled when the line is kept.
bool classifyLine(const char *line, const char *chText, CnfRec_S &rec)
{
    // Cleared first, so a rejected line leaves no tokens from an earlier one.
    CnfRec_Clear(&rec);
    const char *p;
    // The channel is compared as text with chText. Channel 26 matches "1A", but not "1a" or "01A".
    if (std::strncmp(line, "kxsp.", 5) == 0) {
        p = line + 5;
        CnfToken_C ch;
        ch.Set(p);
        if (!ch.EqualsText(chText))
            return false;
        p += ch.len;
        if (!nextWord(p, rec.group) || !nextWord(p, rec.instance) || !nextWord(p, rec.item))
            return false;
        // kxsp lines with an empty value are dropped.
        return valueAfter(p, rec.value) && rec.value.len > 0;
    }
    if (std::strncmp(line, "serial.", 7) == 0) {
        p = line + 7;
        if (rec.group.Set(p) == 0 || !rec.group.EqualsText("opt"))
            return false;
        p += rec.group.len;
        rec.instance.Set(kInstanceZero);
        if (!nextWord(p, rec.item))
            return false;
        return valueAfter(p, rec.value);   // an empty value is kept here
    }
    if (std::strncmp(line, "network.", 8) == 0) {
        p = line + 8;
        if (rec.group.Set(p) == 0 || !rec.group.EqualsText("lanInterface"))
            return false;
        p += rec.group.len;
        // Only instance "0" is accepted; "network.lanInterface.1.X=5" is dropped.
        if (!nextWord(p, rec.instance) || !rec.instance.EqualsText("0") || !nextWord(p, rec.item))
            return false;
        return valueAfter(p, rec.value) && rec.value.len > 0;
    }
    return false;
}

// fgets that also tells how many bytes it took from the stream (a line may hold NULs):
// reads up to room - 1 bytes, stopping after a line feed, and ends them with a NUL. False
// when the stream had nothing more.
bool readLine(FILE *f, char *dst, size_t room, size_t *got)
{
    size_t n = 0;
    // One byte is always kept for the NUL, so room 2 reads a single character.
    while (n + 1 < room) {
        int c = getc_unlocked(f);
        if (c == EOF)
            break;
        dst[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    dst[n] = 0;
    *got = n;
    // True whenever a byte was taken, even if the line is only NULs, for which an fgets caller
    // using strlen would see nothing.
    return n > 0;
}

// Counts text read by the load; false (with the ERR line) once it passes the limit.
bool countText(CnfStore_C &store, size_t n, const char *path)
{
    // Every byte read counts, including rejected and skipped lines, in both files. Cnf_load resets
    // textRead before each attempt.
    store.textRead += static_cast<uint32_t>(n);   // n < the buffer size, so no wrap
    if (store.textRead <= KX_CNF_TEXT_MAX)
        return true;
    kxLogLine("ERR: Cnf file %s: more than %lu bytes of configuration text, refused", path,
              static_cast<unsigned long>(KX_CNF_TEXT_MAX));
    return false;
}

} // namespace

int32_t Cnf_read_file(CnfStore_C &store, const char *path, uint8_t channelId, uint32_t size)
{
    const bool dbg = kxCtx().verbApp >= 4;
    if (dbg)
        kxLogLine("DBG: Read %s", path);
    FILE *f = std::fopen(path, "r");
    if (!f) {
        int e = errno;
        if (dbg)
            kxLogLine("DBG: %s:%s", path, std::strerror(e));
        return -1;
    }
    char chText[8];
    // channelId is at most 0xFF, so "%X" writes at most two digits plus the NUL into 8 bytes.
    std::snprintf(chText, sizeof chText, "%X", static_cast<unsigned>(channelId));

    for (;;) {
        // room is the free space from fill to the end of the buffer; each kept line moves fill
        // forward.
        size_t room = static_cast<size_t>(store.buffer + size - store.fill);
        if (room < 2) {
            // Not even one character fits: ask for a larger buffer.
            std::fclose(f);
            return 1;
        }
        size_t got = 0;
        if (!readLine(f, store.fill, room, &got)) {
            bool err = std::ferror(f) != 0;
            std::fclose(f);
            if (err) {
                if (dbg)
                    kxLogLine("DBG: %s:read error", path);
                return -1;
            }
            return 0;
        }
        if (!countText(store, got, path)) {
            std::fclose(f);
            return -1;
        }
        // The test follows the read so that the line counts toward the limit. Below 1024 free
        // bytes, the line just read is dropped and the whole load restarts with a larger buffer,
        // even if the line fitted.
        if (room < KX_CNF_MIN_ROOM) {
            if (dbg)
                kxLogLine("DBG: No more place in cnf buffer.");
            std::fclose(f);
            return 1;
        }
        // n stops at the first NUL, so of a line with an embedded NUL only the text before it is
        // classified and kept.
        size_t n = std::strlen(store.fill);
        // The line filled the room, does not end in a newline, and the file goes on, so more of it
        // is still unread. For example, with room 1500 and a 2000-byte line, got is 1499.
        bool cut = got == room - 1 && store.fill[got - 1] != '\n' && !std::feof(f);
        if (cut) {
            // The line is longer than the room: take in the rest of it. A line that a larger
            // buffer holds restarts the load; a longer one is skipped whole, so no line is
            // ever kept cut short.
            size_t total = got;
            size_t m = 0;
            // Each piece is read into the same area, overwriting the last one; only the total
            // length is kept.
            while (readLine(f, store.fill, room, &m)) {
                if (!countText(store, m, path)) {
                    std::fclose(f);
                    return -1;
                }
                total += m;
                if (store.fill[m - 1] == '\n')
                    break;
            }
            if (std::ferror(f)) {
                std::fclose(f);
                return -1;
            }
            // The area is emptied so that no piece of the long line is left behind for the next
            // read.
            store.fill[0] = 0;
            // For example, a 5000-byte line in room 1500 returns 1. The doubled buffers reach any
            // line of at most 16384 bytes, so the restart ends.
            if (total <= KX_CNF_LINE_MAX) {
                if (dbg)
                    kxLogLine("DBG: No more place in cnf buffer.");
                std::fclose(f);
                return 1;
            }
            if (dbg)
                kxLogLine("DBG: Cnf line of %lu characters skipped.", static_cast<unsigned long>(total));
            continue;
        }
        CnfRec_S rec;
        // Rejected lines, and lines whose record cannot be stored, leave fill unchanged, so the
        // next line overwrites their text.
        if (!classifyLine(store.fill, chText, rec))
            continue;
        if (Cnf_put_record(store, &rec) != 0)
            continue;
        // fill moves only after the record is stored, because the record's tokens point into this
        // text.
        store.fill += n;
    }
}

int32_t Cnf_load(CnfStore_C &store, uint8_t channelId) { return Cnf_load(store, channelId, kxCnfFileNames()); }

int32_t Cnf_load(CnfStore_C &store, uint8_t channelId, const CnfFileNames_S &names)
{
    const uint8_t v = kxCtx().verbApp;
    uint32_t size = KX_CNF_BUF_STEP;
    int32_t result;
    // A store loaded before starts afresh: its records point into the old buffer.
    store.FreeBuffer();
    store.ClearItems();
    for (;;) {
        store.buffer = static_cast<char *>(std::malloc(size));
        if (!store.buffer) {
            kxLogLine("ERR: Cant allocate CNF buffer size:%d", static_cast<int>(size));
            return -1;
        }
        if (v >= 4)
            kxLogLine("DBG: CNF buffer allocated:%d", static_cast<int>(size));
        store.fill = store.buffer;
        // An empty buffer is still a valid empty string.
        store.fill[0] = 0;
        // Reset on each attempt, so a restart with a larger buffer does not count the same text
        // twice.
        store.textRead = 0;

        result = 0;
        if (names.mainCnf[0])
            result = Cnf_read_file(store, names.mainCnf, channelId, size);
        if (result == 0 && names.protCnf[0])
            result = Cnf_read_file(store, names.protCnf, channelId, size);
        // With neither name set, the load returns -1 even though the buffer was allocated.
        if (!names.mainCnf[0] && !names.protCnf[0])
            result = -1;
        // Only result 1, the buffer ran short, restarts; 0 and -1 end the loop.
        if (result != 1)
            break;
        if (v >= 4)
            kxLogLine("DBG: CNF buffer %d to small", static_cast<int>(size));
        // Doubling keeps the number of restarts, and so the whole load, linear in the text.
        size *= 2;
        // The records point into the old buffer, so both the text and the records are dropped
        // before the next attempt.
        store.FreeBuffer();
        store.ClearItems();
    }
    if (v >= 4)
        kxLogLine("DBG: CNF bufer:%d", static_cast<int>(store.buffer + size - store.fill));
    if (v >= 5) {
        kxLogLine("TRACE: Print:%d", static_cast<int>(store.count));
        for (int32_t i = 0; i < store.count; ++i)
            kxLogLine("%s", recordText(store.records[i]).c_str());
    }
    return result;
}

static const CnfRec_S *findRecord(const CnfStore_C &store, const CnfToken_C &key)
{
    if (store.index != nullptr) {
        auto it = store.index->pos.find(keyOf(store.group, store.instance, key));
        // This uses the same rule as Cnf_put_record: positions at or past count are treated as
        // absent.
        if (it == store.index->pos.end() || it->second >= store.count)
            return nullptr;
        return &store.records[it->second];
    }
    // Without an index, records are searched linearly and the first match wins, which is the same
    // record indexOf would keep.
    for (int32_t i = 0; i < store.count; ++i) {
        const CnfRec_S &r = store.records[i];
        if (r.item.Equals(key) && r.group.Equals(store.group) && r.instance.Equals(store.instance))
            return &r;
    }
    return nullptr;
}

static void traceLookup(const CnfStore_C &store, const CnfToken_C &key, const CnfRec_S *rec)
{
    if (kxCtx().verbApp < 4)
        return;
    if (rec)
        kxLogLine("Reading:%s", recordText(*rec).c_str());
    else
        kxLogLine("Not find:%s.%s.%s", tokenText(store.group).c_str(), tokenText(store.instance).c_str(),
                  tokenText(key).c_str());
}

int32_t Cnf_get_item(CnfStore_C &store, uint16_t itemId, void *dest, uint8_t flag)
{
    // The item needs a value type with a scan operation, and dest must be set; otherwise -1 is
    // returned before any lookup.
    const CnfItemDef *def = Cnf_item_def(itemId);
    if (!def || !def->type || !def->type->scan || !dest)
        return -1;
    CnfToken_C key;
    // Set stops at the first ".", so only the first word of the item's key text is used.
    key.Set(def->key);
    const CnfRec_S *rec = findRecord(store, key);
    traceLookup(store, key, rec);
    if (!rec)
        return -1;
    // The value token is not NUL-terminated, so it is copied into a string to get a C string for
    // scan.
    std::string text = tokenText(rec->value);
    // scan receives the address of dest and writes through *dest.
    def->type->scan(text.c_str(), &dest);
    return 0;
}

int32_t Cnf_get_value(CnfStore_C &store, uint16_t itemId, uint32_t *dest)
{
    const CnfItemDef *def = Cnf_item_def(itemId);
    if (!def || !def->type)
        return -1;
    // The item's row in ParTypeTable, taken from the pointer difference, which ParScanWidth turns
    // into a byte count.
    uint8_t row = static_cast<uint8_t>(def->type - ParTypeTable);
    uint8_t w = ParScanWidth(row);
    if (w == 0)
        return -1;
    uint8_t b8 = 0;
    uint16_t b16 = 0;
    uint32_t b32 = 0;
    // The temporary has the scan's width, so scan writes exactly that many bytes and none past it.
    void *tmp = w == 1 ? static_cast<void *>(&b8) : w == 2 ? static_cast<void *>(&b16) : static_cast<void *>(&b32);
    if (Cnf_get_item(store, itemId, tmp) != 0)
        return -1;
    if (w == 1)
        *dest = b8;
    else if (w == 2)
        *dest = def->type->isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(b16))) : b16;
    else
        *dest = b32;
    return 0;
}

int32_t Cnf_get_raw(CnfStore_C &store, const CnfToken_C *key, CnfToken_C *out)
{
    const CnfRec_S *rec = findRecord(store, *key);
    traceLookup(store, *key, rec);
    if (!rec) {
        out->Clear();
        return -1;
    }
    *out = rec->value;
    return 0;
}

// These reader steps ignore their arguments and never change the store or its errorCode.
int32_t Cnf_open(CnfStore_C &, const char *) { return 0; }
int32_t Cnf_begin(CnfStore_C &) { return 0; }
int32_t Cnf_select_group(CnfStore_C &, uint8_t, uint16_t) { return 0; }
int32_t Cnf_skip_to_item(CnfStore_C &, uint16_t, uint8_t) { return 0; }
int32_t Cnf_item_step(CnfStore_C &, uint16_t, uint8_t) { return 0; }
int32_t Cnf_item_read(CnfStore_C &, uint16_t, void *, uint8_t) { return 0; }
int32_t Cnf_item_write(CnfStore_C &, uint16_t, void *, uint8_t) { return 0; }
int32_t Cnf_item_pair(CnfStore_C &, uint16_t, void *, void *, uint8_t) { return 0; }

const char *Cnf_error_text(const CnfStore_C &store)
{
    // errorCode is never set in this file; any code not listed reads "Unknown error.".
    switch (store.errorCode) {
    case 0: return "No error.";
    case 1: return "Invalid item ID number";
    case 2: return "Mismatch between required item ID and group definition";
    case 21: return "Fction \"skip to item\" can be used only for group of items";
    case 22: return "Can't find required item in group of items";
    default: return "Unknown error.";
    }
}
