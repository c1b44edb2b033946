// The voice handler, "/host/voice": numbered command files exchange datagrams with the
// voice daemon's command socket, "event" hands voice events to listening scripts (a ring
// of 16 places per listener), "registered" tells how many listeners and command clients
// there are.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using box::Slot;

// The daemon's socket as a router path. It is mapped through vg_path when used, both as the send
// address and as the sender a reply must come from.
constexpr const char *kServer = "/var/run/voiced_cmd_server.sock";
constexpr const char *kCommandDir = "/host/voice/command";
// A ring of 16 places holds at most 15 messages: one place stays empty so that equal indexes mean
// empty.
constexpr size_t kRing = 16;
// Event messages longer than 256 bytes are cut to that length.
constexpr size_t kMessage = 256;
// The first wait for a reply; after a dropped datagram the wait becomes 0.
constexpr int kReplyWaitMs = 10;

// The data of a command slot: a datagram socket bound at its own file. replyPending is set by a
// successful send and cleared when the daemon's answer has been read.
struct Command {
    int sock = -1;
    std::string path; // the socket file on the router
    uint32_t replyPending = 0;
};

// One reader of the event file. owner is the handle placed in fi->fh at open, and 0 marks a free
// place. writeIndex and readIndex run modulo kRing.
struct Listener {
    uint64_t owner = 0;
    uint32_t writeIndex = 0;
    uint32_t readIndex = 0;
    char messages[kRing][kMessage] = {};
    uint32_t lengths[kRing] = {};
};

// One reader of the registered file; reads counts read calls so only the first returns text.
struct Reader {
    uint64_t owner = 0;
    uint32_t reads = 0;
};

// Ten places each. g_nextHandle is one counter shared by listeners and readers, so their handles
// never coincide until the counter wraps.
Listener g_listeners[10];
Reader g_readers[10];
uint64_t g_nextHandle = 0;

const box::FixedEntry kRows[] = {
    box::dirEntry("/host/voice"),
    box::dirEntry("/host/voice/command"),
    {"/host/voice/event", 1, S_IFREG | 0666, 4096},
    {"/host/voice/registered", 1, S_IFREG | 0444, 4096},
};
const box::FixedTable kFixed(kRows, 4);

// Release hook of every command slot. It closes the socket and removes its file; a slot with no
// Command only gets its data pointer cleared.
void closeCommand(Slot *s)
{
    Command *c = static_cast<Command *>(s->data);
    if (c != nullptr) {
        if (c->sock >= 0)
            ::close(c->sock);
        if (!c->path.empty())
            ::unlink(c->path.c_str());
    }
    delete c;
    s->data = nullptr;
}

box::SlotTable &slots()
{
    // Never destroyed: slots may hold connections and buffers until the process ends.
    static box::SlotTable &t = *[] {
        auto *table = new box::SlotTable(10, 10, box::SlotTable::Handle::Sequence);
        // Every release of a slot, from any path, goes through closeCommand.
        table->onRelease(closeCommand);
        return table;
    }();
    return t;
}

uint64_t nextHandle()
{
    // 0 is skipped on wrap because it marks a free place and an open with no handle.
    if (++g_nextHandle == 0)
        ++g_nextHandle;
    return g_nextHandle;
}

// True only for exactly one name below the command directory: "/host/voice/command/7" passes,
// "/host/voice/command" and "/host/voice/command/7/x" do not. A name that requestId cannot read
// still passes, with id 0.
bool isCommandFile(const char *path, uint32_t *id)
{
    size_t n = std::strlen(kCommandDir);
    if (std::strncmp(path, kCommandDir, n) != 0 || path[n] != '/' || path[n + 1] == '\0' ||
        std::strchr(path + n + 1, '/') != nullptr)
        return false;
    if (!box::requestId(path, kCommandDir, id))
        *id = 0;
    return true;
}

bool readOnly(const struct fuse_file_info *fi)
{
    return (fi->flags & O_ACCMODE) == O_RDONLY;
}

bool fillAddress(struct sockaddr_un *a, const std::string &path)
{
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    // The path must fit together with its terminating NUL. Otherwise false is returned, with the
    // address zeroed apart from the family.
    if (path.size() >= sizeof a->sun_path)
        return false;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A command slot with a socket of its own bound at its path.
int takeCommandSlot(uint32_t id, struct fuse_file_info *fi)
{
    Slot *s = slots().take(id, 0);
    if (s == nullptr)
        return -ENOENT;
    // The Command is attached before the socket is made, so the release on failure closes whatever
    // was opened.
    Command *c = new Command;
    s->data = c;
    char name[64];
    // One socket file per id: id 3 gives "/var/run/voiced_cmd_client_3.sock" under vg_path. A file
    // left over from an earlier run is removed so bind can succeed.
    std::snprintf(name, sizeof name, "/var/run/voiced_cmd_client_%lu.sock",
                  static_cast<unsigned long>(id));
    const std::string path = vg_path(name);
    ::unlink(path.c_str());
    struct sockaddr_un a;
    c->sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c->sock < 0 || !fillAddress(&a, path) ||
        ::bind(c->sock, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        host_log(2, "cannot bind socket");
        host_log(2, "unable to open voiced");
        slots().release(s);
        return -ENOENT;
    }
    c->path = path;
    // Later reads, writes and the release find the slot through this handle.
    fi->fh = s->handle;
    return 0;
}

Slot *commandSlot(const char *path, struct fuse_file_info *fi, uint32_t *id)
{
    // Two checks: the handle of this open must name a live command slot, and the id in the path
    // must too. The slot returned is the one found by id.
    Slot *s = slots().findHandle(fi->fh);
    if (s == nullptr || s->data == nullptr) {
        host_log(2, "request not found");
        return nullptr;
    }
    if (!isCommandFile(path, id))
        return nullptr;
    Slot *byId = slots().findId(*id);
    if (byId == nullptr || byId->data == nullptr) {
        host_log(2, "request with getid %lu not found", static_cast<unsigned long>(*id));
        return nullptr;
    }
    return byId;
}

int sendCommand(const char *path, const char *buf, size_t size, struct fuse_file_info *fi)
{
    uint32_t id;
    Slot *s = commandSlot(path, fi, &id);
    if (s == nullptr)
        return -ENOENT;
    Command *c = static_cast<Command *>(s->data);
    struct sockaddr_un a;
    fillAddress(&a, vg_path(kServer));
    // One datagram per write, without blocking. A send shorter than the buffer counts as EIO.
    ssize_t n = ::sendto(c->sock, buf, size, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&a),
                         sizeof a);
    if (n < 0 || static_cast<size_t>(n) != size) {
        int e = n < 0 ? errno : EIO;
        host_log(2, "cannot send %d bytes to voiced", static_cast<int>(size));
        // An error, not 0: a writer that is told nothing was written tries again for ever.
        return -e;
    }
    c->replyPending = 1;
    return static_cast<int>(size);
}

int receiveReply(const char *path, char *buf, size_t size, struct fuse_file_info *fi)
{
    uint32_t id;
    Slot *s = commandSlot(path, fi, &id);
    if (s == nullptr)
        return -ENOENT;
    Command *c = static_cast<Command *>(s->data);
    // Without a command sent since the last answer, a read returns 0 at once.
    if (c->replyPending == 0)
        return 0;
    const std::string server = vg_path(kServer);
    struct pollfd p = {c->sock, POLLIN, 0};
    int wait = kReplyWaitMs;
    // The first poll waits up to 10 ms. After a foreign datagram the wait is 0, so only datagrams
    // already queued are still examined. A receive error ends the read with 0.
    while (::poll(&p, 1, wait) > 0) {
        struct sockaddr_un from;
        socklen_t len = sizeof from;
        std::memset(&from, 0, sizeof from);
        ssize_t n = ::recvfrom(c->sock, buf, size, MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr *>(&from), &len);
        if (n < 0)
            return 0;
        // Only the daemon's own socket answers; datagrams of anybody else are dropped.
        if (len > offsetof(struct sockaddr_un, sun_path) &&
            std::strncmp(from.sun_path, server.c_str(), sizeof from.sun_path) == 0) {
            c->replyPending = 0;
            return static_cast<int>(n);
        }
        // The dropped datagram's bytes are wiped so they cannot be returned.
        std::memset(buf, 0, size);
        wait = 0;
    }
    return 0;
}

Listener *listenerOf(struct fuse_file_info *fi)
{
    for (Listener &l : g_listeners) {
        // An open with handle 0 never matches, not even the free places whose owner is also 0.
        if (fi->fh != 0 && l.owner == fi->fh)
            return &l;
    }
    return nullptr;
}

Reader *readerOf(struct fuse_file_info *fi)
{
    for (Reader &r : g_readers) {
        if (fi->fh != 0 && r.owner == fi->fh)
            return &r;
    }
    return nullptr;
}

int commandsInUse()
{
    int n = 0;
    for (Slot &s : slots().slots())
        n += s.handle != 0 && s.data != nullptr;
    return n;
}

int listenersBound()
{
    int n = 0;
    for (Listener &l : g_listeners)
        n += l.owner != 0;
    return n;
}

extern "C" {

int voice_getattr(const char *path, struct stat *st)
{
    if (kFixed.getattr(path, st) == 0)
        return 0;
    uint32_t id;
    if (!isCommandFile(path, &id))
        return -ENOENT;
    Slot *s = slots().findId(id);
    // Any name below the command directory exists: 4096 bytes when a slot has that id, 0
    // otherwise. This lets a script open a new number.
    uint32_t size = s != nullptr ? 4096 : 0;
    if (s != nullptr)
        host_log(4, "found get request with getid %lu (size %d)", static_cast<unsigned long>(id),
                 static_cast<int>(size));
    box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, size}, st);
    return 0;
}

int voice_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return voice_getattr(path, st);
}

// Access follows getattr, so it holds for the fixed rows and every command file name.
int voice_access(const char *path, int)
{
    struct stat st;
    return voice_getattr(path, &st);
}

int voice_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                  struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/voice") == 0)
        return kFixed.listDirectory(buf, filler);
    if (std::strcmp(path, kCommandDir) != 0)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    for (Slot &s : slots().slots()) {
        // Only slots holding a handle and an id are listed, each by its decimal id.
        if (s.handle == 0 || s.id == 0)
            continue;
        struct stat st;
        box::FixedTable::attributes(box::FixedEntry{path, 1, S_IFREG | 0666, 4096}, &st);
        filler(buf, std::to_string(s.id).c_str(), &st, 0);
    }
    return 0;
}

// A second open of a live command file shares the existing slot's handle; otherwise a new slot and
// socket are made. An event open not for reading only is a writer and keeps handle 0. Registered
// opens must be read only.
int voice_open(const char *path, struct fuse_file_info *fi)
{
    fi->nonseekable = 1;
    fi->direct_io = 1;
    fi->fh = 0;
    uint32_t id;
    if (isCommandFile(path, &id)) {
        Slot *s = slots().findId(id);
        if (s != nullptr && s->data != nullptr) {
            fi->fh = s->handle;
            return 0;
        }
        return takeCommandSlot(id, fi);
    }
    if (std::strcmp(path, "/host/voice/event") == 0) {
        if (!readOnly(fi))
            return 0;
        for (Listener &l : g_listeners) {
            if (l.owner != 0)
                continue;
            l = Listener();
            l.owner = nextHandle();
            fi->fh = l.owner;
            return 0;
        }
        host_log(2, "max. listeners reached");
        return -ENOENT;
    }
    if (std::strcmp(path, "/host/voice/registered") == 0) {
        if (!readOnly(fi))
            return -EACCES;
        for (Reader &r : g_readers) {
            if (r.owner != 0)
                continue;
            r = Reader();
            r.owner = nextHandle();
            fi->fh = r.owner;
            return 0;
        }
        host_log(2, "max. registers reached");
        return -ENOENT;
    }
    return -ENOENT;
}

int voice_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return voice_open(path, fi);
}

// Voice files are streams of datagrams and messages: the position the kernel counts for
// an open carries no meaning (a command file is written and read many times).
int voice_write(const char *path, const char *buf, size_t size, off_t, struct fuse_file_info *fi)
{
    uint32_t id;
    if (isCommandFile(path, &id))
        return sendCommand(path, buf, size, fi);
    if (std::strcmp(path, "/host/voice/event") == 0) {
        // A listener's open has a handle and cannot post events.
        if (fi->fh != 0) // the open of a listener
            return -ENOENT;
        size_t n = size < kMessage ? size : kMessage;
        // Each bound listener with room gets a copy. A full ring, where writeIndex + 1 equals
        // readIndex modulo 16, is skipped and that listener misses the event, yet the writer is
        // still told the whole size was taken.
        for (Listener &l : g_listeners) {
            if (l.owner == 0 || (l.writeIndex + 1) % kRing == l.readIndex)
                continue;
            std::memcpy(l.messages[l.writeIndex], buf, n);
            l.lengths[l.writeIndex] = static_cast<uint32_t>(n);
            l.writeIndex = (l.writeIndex + 1) % kRing;
        }
        return static_cast<int>(size);
    }
    if (std::strcmp(path, "/host/voice/registered") == 0)
        return -ENOENT;
    host_log(2, "unknown file %s", path);
    return -ENOENT;
}

int voice_read(const char *path, char *buf, size_t size, off_t, struct fuse_file_info *fi)
{
    uint32_t id;
    if (isCommandFile(path, &id)) {
        std::memset(buf, 0, size);
        return receiveReply(path, buf, size, fi);
    }
    if (std::strcmp(path, "/host/voice/event") == 0) {
        Listener *l = listenerOf(fi);
        if (l == nullptr) {
            host_log(2, "listener not found");
            return -ENOENT;
        }
        if (l->readIndex == l->writeIndex)
            return 0;
        // A message longer than the buffer is cut, and its rest is lost because the index moves
        // on.
        size_t n = l->lengths[l->readIndex] < size ? l->lengths[l->readIndex] : size;
        std::memcpy(buf, l->messages[l->readIndex], n);
        l->readIndex = (l->readIndex + 1) % kRing;
        return static_cast<int>(n);
    }
    if (std::strcmp(path, "/host/voice/registered") == 0) {
        Reader *r = readerOf(fi);
        if (r == nullptr) {
            host_log(2, "listener not found");
            return -ENOENT;
        }
        // Only the first read of an open returns text, such as "2 1" for two listeners and one
        // command client; later reads return 0.
        if (r->reads++ != 0)
            return 0;
        char text[32];
        int n = std::snprintf(text, sizeof text, "%d %d", listenersBound(), commandsInUse());
        size_t len = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
        std::memcpy(buf, text, len);
        return static_cast<int>(len);
    }
    return -ENOENT;
}

int voice_release(const char *path, struct fuse_file_info *fi)
{
    uint32_t id;
    if (isCommandFile(path, &id)) {
        // The slot named by this handle is released, which closes the socket of every open sharing
        // it.
        Slot *s = slots().findHandle(fi->fh);
        if (s != nullptr)
            slots().release(s);
        return 0;
    }
    if (std::strcmp(path, "/host/voice/event") == 0) {
        Listener *l = listenerOf(fi);
        // Resetting frees the place and drops any unread messages.
        if (l != nullptr)
            *l = Listener();
        return 0;
    }
    if (std::strcmp(path, "/host/voice/registered") == 0) {
        Reader *r = readerOf(fi);
        if (r != nullptr)
            *r = Reader();
        return readOnly(fi) ? 0 : -EACCES;
    }
    return 0;
}

int voice_unlink(const char *)
{
    // Files of this handler cannot be removed.
    return -ENOENT;
}

int voice_truncate(const char *, off_t)
{
    return 0;
}

int voice_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    // Zeroing leaves every operation not set below as null.
    std::memset(&o, 0, sizeof o);
    o.getattr = voice_getattr;
    o.fgetattr = voice_fgetattr;
    o.access = voice_access;
    o.readdir = voice_readdir;
    o.open = voice_open;
    o.create = voice_create;
    o.read = voice_read;
    o.write = voice_write;
    o.unlink = voice_unlink;
    o.release = voice_release;
    o.truncate = voice_truncate;
    o.utimens = voice_utimens;
    return o;
}

struct fuse_operations voice_ops = makeOps();

} // namespace

// Registers the operation table under the handler's root path.
void voice_setup(void)
{
    register_handler("/host/voice", &voice_ops, "voice");
}
