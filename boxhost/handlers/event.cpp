// The event handler, "/host/event": every open of "control" for reading alone is a
// listener with ten places; every text written to it is queued for all listeners, except
// the reboot request and the service restart, which are commands.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

constexpr size_t kListeners = 10;
constexpr size_t kPlaces = 10;
// Each place holds up to 127 characters and the NUL; snprintf cuts longer events.
constexpr size_t kEventText = 128;

// One reading open: its handle, and places that count as empty while their first byte is NUL.
struct Listener {
    uint64_t owner = 0; // the handle of the open that reads (0: free)
    char places[kPlaces][kEventText] = {};
};

Listener g_listeners[kListeners];
// The last handle given out. It is incremented on each listener open and skips 0 on wrap, since 0
// marks both a free listener and a non-listening open.
uint64_t g_nextHandle = 0;

const box::FixedEntry kRows[] = {
    box::dirEntry("/host/event"),
    {"/host/event/control", 1, S_IFREG | 0666, 4096},
};
const box::FixedTable kFixed(kRows, 2);

// Returns nullptr for opens with fh 0 (all but read-only ones) and for a listener already
// released.
Listener *listenerOf(struct fuse_file_info *fi)
{
    if (fi->fh == 0)
        return nullptr;
    for (Listener &l : g_listeners) {
        if (l.owner == fi->fh)
            return &l;
    }
    return nullptr;
}

std::string stripped(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

// The words of a text split at blanks, as a shell splits plain words.
box::Argv wordsOf(const std::string &text)
{
    box::Argv words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t b = text.find_first_not_of(" \t\r\n", pos);
        if (b == std::string::npos)
            break;
        size_t e = text.find_first_of(" \t\r\n", b);
        if (e == std::string::npos)
            e = text.size();
        words.push_back(text.substr(b, e - b));
        // Example: " web  dns " gives "web" and "dns". No quoting is honoured.
        pos = e;
    }
    return words;
}

void queueEvent(const std::string &text)
{
    host_log(4, "received event '%s'", text.c_str());
    for (Listener &l : g_listeners) {
        if (l.owner == 0)
            continue;
        // The event goes into the first empty place. A listener whose ten places are full misses
        // it; others still get it.
        for (size_t i = 0; i < kPlaces; ++i) {
            if (l.places[i][0] != '\0')
                continue;
            std::snprintf(l.places[i], kEventText, "%s", text.c_str());
            host_log(4, "filling %p with '%s' at %d", static_cast<void *>(&l), l.places[i],
                     static_cast<int>(i));
            break;
        }
    }
}

extern "C" {

int event_getattr(const char *path, struct stat *st)
{
    return kFixed.getattr(path, st);
}

int event_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return kFixed.getattr(path, st);
}

int event_access(const char *path, int)
{
    return kFixed.find(path) != nullptr ? 0 : -ENOENT;
}

int event_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                  struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/event") != 0)
        return -ENOENT;
    return kFixed.listDirectory(buf, filler);
}

int event_open(const char *path, struct fuse_file_info *fi)
{
    if (std::strcmp(path, "/host/event/control") != 0)
        return -ENOENT;
    // A stream of events: every read and write reaches the handler, and the position the
    // kernel counts for this open carries no meaning (a listener reads many times).
    fi->nonseekable = 1;
    fi->direct_io = 1;
    fi->fh = 0;
    // Only read-only opens become listeners. Other opens keep fh 0 and can write events but not
    // read them.
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return 0;
    for (Listener &l : g_listeners) {
        if (l.owner != 0)
            continue;
        // The reset clears places left by an earlier owner.
        l = Listener();
        if (++g_nextHandle == 0)
            ++g_nextHandle;
        l.owner = g_nextHandle;
        fi->fh = l.owner;
        return 0;
    }
    // All ten listeners are in use, so the open fails.
    host_log(2, "max. listeners reached");
    return -ENOENT;
}

int event_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return event_open(path, fi);
}

int event_read(const char *, char *buf, size_t size, off_t, struct fuse_file_info *fi)
{
    Listener *l = listenerOf(fi);
    if (l == nullptr) {
        host_log(2, "listener not found");
        return -ENOENT;
    }
    // Hands out the filled place with the lowest index, plus a line feed. If the buffer is smaller
    // than the line, only its start is returned and the place is still emptied. New events take
    // the lowest empty index, so after place 0 is read, the next event lands there, ahead of older
    // ones further on.
    for (size_t i = 0; i < kPlaces; ++i) {
        if (l->places[i][0] == '\0')
            continue;
        std::string text = std::string(l->places[i]) + "\n";
        size_t n = text.size() < size ? text.size() : size;
        std::memcpy(buf, text.data(), n);
        host_log(4, "passing '%s' to listener %p", l->places[i], static_cast<void *>(l));
        l->places[i][0] = '\0';
        return static_cast<int>(n);
    }
    // No event waiting gives -EAGAIN rather than 0, so the listener does not see end of file.
    return -EAGAIN;
}

int event_write(const char *, const char *buf, size_t size, off_t, struct fuse_file_info *)
{
    // At most 511 bytes are taken, cut at any NUL and trimmed, so "evt\n" is queued as "evt".
    std::string raw(buf, size < 511 ? size : 511);
    const std::string text = stripped(raw.c_str());
    int delay = 0;
    // "system-rebooting 30" asks for a reboot after 30 seconds. The text is not queued for
    // listeners.
    if (std::sscanf(text.c_str(), "system-rebooting %d", &delay) == 1) {
        host_log(0, "will reboot in %d seconds", delay);
        if (system_reboot(3, delay) != 0)
            host_log(2, "reboot request failed");
        return static_cast<int>(size);
    }
    if (text.compare(0, 17, "system-restarting") == 0) {
        // Skips the command and one separator character: "system-restarting web dns" runs "cli
        // restart web dns". Text of 17 or 18 characters gives no extra words.
        const std::string rest = text.size() > 18 ? text.substr(18) : std::string();
        host_log(0, "restarting %s", rest.c_str());
        box::Argv argv{"cli", "restart"};
        for (const std::string &w : wordsOf(rest))
            argv.push_back(w);
        // The write reports its full size whatever runWait's result.
        box::runWait("/usr/local/sbin/cli", argv);
        return static_cast<int>(size);
    }
    queueEvent(text);
    return static_cast<int>(size);
}

int event_release(const char *, struct fuse_file_info *fi)
{
    Listener *l = listenerOf(fi);
    // Frees the listener and drops any events still queued for it.
    if (l != nullptr)
        *l = Listener();
    return 0;
}

int event_zero(const char *)
{
    return 0;
}

int event_truncate(const char *, off_t)
{
    return 0;
}

int event_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = event_getattr;
    o.fgetattr = event_fgetattr;
    o.access = event_access;
    o.readdir = event_readdir;
    o.open = event_open;
    o.create = event_create;
    o.read = event_read;
    o.write = event_write;
    // unlink is the no-op event_zero, so removing control succeeds and changes nothing.
    o.unlink = event_zero;
    o.release = event_release;
    o.truncate = event_truncate;
    o.utimens = event_utimens;
    return o;
}

struct fuse_operations event_ops = makeOps();

} // namespace

void event_setup(void)
{
    register_handler("/host/event", &event_ops, "event");
}
