// Building blocks of the handlers of the "/host" tree: fixed-entry tables with their
// attributes and listings, the offset rule of command files, request slots, and the bound
// of what scripts leave in boxhost's files outside the sandbox.
#pragma once

#include "boxhost.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace box {

// One fixed entry of a handler: full path, link count, mode (type and permission bits),
// size. The first row of a table is the handler's own directory.
struct FixedEntry {
    const char *path;
    uint32_t nlink;
    uint32_t mode;
    uint32_t size;
};

// The attributes of a directory of a handler: 755, 2 links, 2048 bytes.
constexpr FixedEntry dirEntry(const char *path)
{
    return FixedEntry{path, 2, S_IFDIR | 0755, 2048};
}

class FixedTable {
public:
    FixedTable(const FixedEntry *rows, size_t count) : rows_(rows), count_(count) {}

    // The row of exactly this path, or nullptr.
    const FixedEntry *find(const char *path) const;
    // Mode, links and size of the row, times now, every other field 0.
    static void attributes(const FixedEntry &row, struct stat *st);
    // getattr of a fixed path: 0, or -ENOENT for a path not in the table.
    int getattr(const char *path, struct stat *st) const;
    // Listing of the handler's directory: ".", "..", then every row after the first,
    // named by its last component and carrying its attributes.
    int listDirectory(void *buf, fuse_fill_dir_t filler) const;
    const FixedEntry &root() const { return rows_[0]; }

private:
    const FixedEntry *rows_;
    size_t count_;
};

// The last component of a path.
const char *lastComponent(const char *path);

// The names in the directory dir, "." and ".." left out; none when it cannot be read.
std::vector<std::string> directoryNames(const std::string &dir);

// Command files take writes from offset 0 only: 0, or -EINVAL ("offset is not zero").
int commandOffset(off_t offset);

// The request number of dir + "/" + digits: true with the id. Only plain decimal digits
// that fit in 32 bits are a number; signs, blanks, further components are not.
bool requestId(const char *path, const char *dir, uint32_t *id);

// Seconds since boot; tests replace it.
using Clock = time_t (*)();
extern Clock clock;

// A request slot (free: id 0 in an id-handled table, handle 0 in a sequence-handled one).
struct Slot {
    uint32_t id = 0;
    uint32_t kind = 0;
    uint32_t created = 0; // clock() when taken
    uint64_t handle = 0;  // written into the open-file record
    uint32_t reopened = 0;
    uint64_t size = 0;
    std::string file;     // a handler's slot file, when it keeps one
    void *data = nullptr; // a handler's own state
};

// A fixed table of request slots. The handle is the id itself or a sequence number.
class SlotTable {
public:
    enum class Handle { Id, Sequence };
    SlotTable(size_t count, uint32_t timeoutSeconds, Handle handle);

    // The slot that already holds this id (never id 0), or nullptr.
    Slot *findId(uint32_t id);
    // The slot of a handle from an open-file record, or nullptr.
    Slot *findHandle(uint64_t handle);
    // Takes the first slot that is free or older than the time-out, clears it (calling
    // the release hook for a slot taken over) and stores id, kind and the time; nullptr
    // with "max. requests reached" when every slot is busy.
    Slot *take(uint32_t id, uint32_t kind);
    // Clears a slot (calling the release hook).
    void release(Slot *slot);
    // Called with a slot that is cleared, before it is cleared (its file, its data).
    void onRelease(void (*hook)(Slot *)) { hook_ = hook; }

    std::vector<Slot> &slots() { return slots_; }

private:
    bool busy(const Slot &s, time_t now) const;
    std::vector<Slot> slots_;
    uint32_t timeout_;
    Handle handleKind_;
    uint64_t sequence_ = 0;
    void (*hook_)(Slot *) = nullptr;
};

// What scripts leave in files of boxhost's own outside the sandbox (request slot files,
// downloads, page requests and responses, outgoing SMS, SNMP scalar files, simple mails):
// these lie in the router's RAM, so each of them, and all of them together, stay within the
// sandbox's size limit. A file counts its size and BOX_NODE_COST for its name (as names in
// the sandbox do) from the first time it is charged until it is dropped or gone from disk.
// Only what can be boxhost's own is ever charged (own()): several of these places are open
// to other users (/tmp, the SMS spool), and what they put at a name, or a second name they
// give a file, never takes a script's room.
class FileQuota {
public:
    // The bound: the sandbox's size limit.
    static uint64_t limit();
    // What all charged files hold together.
    uint64_t used() const { return used_; }
    size_t count() const { return files_.size(); }
    // 0 when the file at path may hold size bytes, the others as they are; else -ENOSPC
    // (logged). When the room seems short, the files are looked at on disk again first
    // (those taken by their readers are forgotten, the others charged as they are).
    int check(const std::string &path, uint64_t size);
    // The most bytes the file at path may hold, the others as they are on disk.
    uint64_t room(const std::string &path);
    // Charges the file as it now is on disk (its entry goes when it is gone, or when what
    // stands at the name is not own()): the file open at fd when one is given, else what
    // stands at path.
    void update(const std::string &path, int fd = -1);
    // What is charged: a regular file of this process's user with one name, or a directory
    // of that user. Another user's file, a link, or a file with a second name is not.
    static bool own(const struct stat &st);
    // Forgets the file (deleted).
    void drop(const std::string &path);
    // Forgets every file below the directory, and the directory itself.
    void dropBelow(const std::string &dir);
    // Forgets everything (tests).
    void clear();

private:
    uint64_t others(const std::string &path) const;
    void refresh();
    void set(const std::string &path, uint64_t charge);
    std::map<std::string, uint64_t> files_; // path -> size + name charge
    uint64_t used_ = 0;
};

// The one quota of this process.
FileQuota &fileQuota();

// Writes size bytes at offset of the open file fd (whose quota name is path) after asking the
// quota: the count, -ENOSPC (nothing written) or -errno. The file is charged as it is
// afterwards. With append set the data go to the end whatever the offset.
int quotaWrite(const std::string &path, int fd, const char *buf, size_t size, off_t offset,
               bool append);

} // namespace box
