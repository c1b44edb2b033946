#include "vgobject/statusinterface.h"

#include "vgutils.h"

#include <event.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

StatusFifoObserver::~StatusFifoObserver() = default;

struct StatusInterface::Fifo {
    int id;
    int fd;
    String path;
    StatusFifoObserver *observer;
    StatusInterface *owner;
    struct event ev;
};

StatusInterface::~StatusInterface()
{
    while (!fifos_.empty())
        deleteIpcRxFifo(fifos_.begin()->first);
}

static bool makeDirectories(const std::string &path)
{
    std::string cur;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        cur = path.substr(0, at);
        if (cur.empty())
            continue;
        if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StatusInterface::setup(int base, const char *directory)
{
    const char *root;
    if (base == BASE_TMP_STATUS)
        root = "/tmp/status";
    else if (base == BASE_NV_STATUS)
        root = "/etc/nvstatus";
    else
        return false;
    if (!directory || std::strstr(directory, ".."))
        return false;
    std::string dir = std::string(vg_path(root)) + "/" + directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // Collapse doubled separators ("/tmp/status//mobileip").
    std::string clean;
    for (char c : dir)
        if (!(c == '/' && !clean.empty() && clean.back() == '/'))
            clean += c;
    if (!makeDirectories(clean))
        return false;
    directory_ = clean.c_str();
    return true;
}

bool StatusInterface::plainName(const char *key)
{
    return key && *key && !std::strchr(key, '/') && std::strcmp(key, ".") != 0 && std::strcmp(key, "..") != 0;
}

String StatusInterface::pathOf(const char *key) const
{
    String p = directory_;
    p += "/";
    p += key;
    return p;
}

bool StatusInterface::setStatus(const char *key, const String &value)
{
    if (directory_.length() == 0 || !plainName(key))
        return false;
    return writefile(pathOf(key).buffer(), value.buffer()) == 0;
}

bool StatusInterface::setStatus(const char *key, const String &value, unsigned mode)
{
    if (directory_.length() == 0 || !plainName(key))
        return false;
    String path = pathOf(key);
    if (value.length() == 0)
        return writefile(path.buffer(), "") == 0;
    // Only a regular file is replaced, or a link standing at the name (the link itself,
    // never what it names); a FIFO or anything else there is no status file.
    struct stat st;
    if (::lstat(path.buffer(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;
    // The value goes into a new file of that mode, renamed over the name (replace_file):
    // never into the file that stood there, which another user may have opened while
    // its mode let them and may still hold open, nor through a hard link planted there.
    const std::string text = value.std() + "\n";
    return replace_file(path.buffer(), text.data(), text.size(), mode) == 0;
}

bool StatusInterface::getStatus(const char *key, String &value) const
{
    value = "";
    if (directory_.length() == 0 || !plainName(key))
        return false;
    // Only a regular file holds a value: a FIFO at the name is never waited on, and
    // neither is a regular file whose read would wait (the descriptor is non-blocking).
    FILE *f = fopen_regular(pathOf(key).buffer(), "r");
    if (!f)
        return true; // no value
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && !std::ferror(f))
        value.concat(buf, n);
    // A read that failed or would have waited leaves no value, whatever came before it.
    if (std::ferror(f))
        value = "";
    std::fclose(f);
    if (value.endsWith(String("\n")))
        value.deleteRegion(value.length() - 1);
    return true;
}

int StatusInterface::setupIpcRxFifo(const char *name, StatusFifoObserver *observer)
{
    if (directory_.length() == 0 || !plainName(name) || !observer)
        return 0;
    String path = pathOf(name);
    struct stat st;
    if (::lstat(path.buffer(), &st) == 0 && !S_ISFIFO(st.st_mode))
        ::unlink(path.buffer());
    if (::mkfifo(path.buffer(), 0600) != 0 && errno != EEXIST)
        return 0;
    ::chmod(path.buffer(), 0600);
    // Read-write, so that the FIFO never reports end of file when a writer closes.
    int fd = ::open(path.buffer(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    Fifo *f = new Fifo;
    f->id = nextId_++;
    f->fd = fd;
    f->path = path;
    f->observer = observer;
    f->owner = this;
    event_set(&f->ev, fd, EV_READ | EV_PERSIST, fifoReadable, f);
    if (event_add(&f->ev, nullptr) != 0) {
        ::close(fd);
        delete f;
        return 0;
    }
    fifos_[f->id] = f;
    return f->id;
}

void StatusInterface::deleteIpcRxFifo(int id)
{
    auto it = fifos_.find(id);
    if (it == fifos_.end())
        return;
    Fifo *f = it->second;
    event_del(&f->ev);
    ::close(f->fd);
    ::unlink(f->path.buffer());
    delete f;
    fifos_.erase(it);
}

void StatusInterface::fifoReadable(int fd, short, void *arg)
{
    Fifo *f = static_cast<Fifo *>(arg);
    int id = f->id;
    StatusFifoObserver *observer = f->observer;
    StatusInterface *owner = f->owner;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            observer->statusFifoData(id, buf, static_cast<int>(n));
            // The observer may have dropped the FIFO from its callback.
            if (owner->fifos_.find(id) == owner->fifos_.end())
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN, or nothing more
    }
}
