// The status tree "/tmp/status/uplink-warden", the "hotlink" link and the notify FIFO.
#include "uplink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::string statusPath(const char *linkName, const char *file)
{
    std::string p = std::string(UPLINK_STATUS_DIR) + "/" + linkName;
    if (file != nullptr)
        p += std::string("/") + file;
    return vg_path(p.c_str());
}

std::string notifyPath()
{
    return vg_path(UPLINK_STATUS_DIR "/notify");
}

const size_t kLineMax = 254;

// Splits a line into its first two blank-separated words; false when there are fewer.
bool twoWords(const char *line, std::string &first, std::string &second)
{
    const char *p = line;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (*p && blank(*p))
        ++p;
    const char *a = p;
    while (*p && !blank(*p))
        ++p;
    first.assign(a, p);
    while (*p && blank(*p))
        ++p;
    const char *b = p;
    while (*p && !blank(*p))
        ++p;
    second.assign(b, p);
    return !first.empty() && !second.empty();
}

void handleLine(const char *line, int dispatch)
{
    std::string name, word;
    if (!twoWords(line, name, word)) {
        uw_log(0, LOG_ERR, "garbage received on notify fifo");
        return;
    }
    wan_link *link = link_find(name.c_str());
    if (link == nullptr) {
        uw_log(0, LOG_ERR, "cannot find notified link '%s'", name.c_str());
        return;
    }
    uw_log(0, LOG_INFO, "%s: received notification '%s'", link->name, word.c_str());
    if (dispatch)
        link_request(link, word.c_str());
}

// Takes read bytes into the pending line, handling every line that a LF completes. A line
// is cut at 254 characters; the rest of it up to its LF is dropped.
void takeBytes(const char *data, size_t n, int dispatch)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n') {
            uw.notify_tail[uw.notify_tail_len] = '\0';
            std::string line(uw.notify_tail, uw.notify_tail_len);
            uw.notify_tail_len = 0;
            uw.notify_overlong = false;
            handleLine(line.c_str(), dispatch);
            continue;
        }
        if (c == '\0')
            continue;
        if (uw.notify_tail_len >= kLineMax) {
            uw.notify_overlong = true;
            continue;
        }
        uw.notify_tail[uw.notify_tail_len++] = c;
    }
}

} // namespace

int link_status_write(const char *linkName, const char *file, const char *value)
{
    return writefile(statusPath(linkName, file).c_str(), value != nullptr ? value : "");
}

int link_status_write_addr(const char *linkName, const char *file, const struct sockaddr *addr)
{
    char text[64];
    text[0] = '\0';
    if (addr != nullptr)
        addr2str(text, addr);
    return link_status_write(linkName, file, text);
}

char *link_status_read(const char *linkName, const char *file)
{
    return readfile(statusPath(linkName, file).c_str());
}

int link_status_dir_create(const char *linkName)
{
    return create_directory(statusPath(linkName, nullptr).c_str());
}

int link_status_dir_delete(const char *linkName)
{
    return delete_directory(statusPath(linkName, nullptr).c_str());
}

int hotlink_link(const char *linkName)
{
    // Works on a descriptor of the directory: the process's working directory stays.
    int dir = ::open(vg_path(UPLINK_STATUS_DIR), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    int rc = 0;
    if (::unlinkat(dir, "hotlink", 0) != 0 && errno != ENOENT)
        rc = -1;
    if (linkName != nullptr && *linkName != '\0' && ::symlinkat(linkName, dir, "hotlink") != 0)
        rc = -1;
    ::close(dir);
    return rc;
}

int notify_create()
{
    const std::string path = notifyPath();
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0666) != 0) {
        uw_log(0, LOG_ERR, "unable to create FIFO");
        return -1;
    }
    // Any local writer may deliver its words (modemd, scripts, outside tools): the mode is
    // kept whatever the umask.
    ::chmod(path.c_str(), 0666);
    // Read and write: the daemon holds a writer itself and never sees end of file.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        uw_log(0, LOG_ERR, "unable to open FIFO");
        return -1;
    }
    uw.notify_fd = fd;
    uw.notify_tail_len = 0;
    uw.notify_overlong = false;
    uw_log(0, LOG_INFO, "created notify fifo");
    // Whatever is already queued is dropped unread.
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
}

int notify_read(int dispatch)
{
    if (uw.notify_fd < 0)
        return -1;
    // Reads until the FIFO is empty, but at most one pipe's worth per call: a writer that
    // never stops (any local user may write) cannot hold the loop here; the rest waits for
    // the next pass.
    char buf[4096];
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = ::read(uw.notify_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        takeBytes(buf, static_cast<size_t>(n), dispatch);
    }
    return 0;
}

int notify_poll(int dispatch)
{
    if (uw.notify_fd < 0)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(uw.notify_fd, &set);
    struct timeval tv = {0, 100000};
    int n = ::select(uw.notify_fd + 1, &set, nullptr, nullptr, &tv);
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        uw_log(0, LOG_ERR, "select failed (%s)", std::strerror(errno));
        return -1;
    }
    if (n > 0)
        notify_read(dispatch);
    return 0;
}

void notify_close()
{
    uw_log(0, LOG_INFO, "shutting down notify fifo");
    if (uw.notify_fd >= 0)
        ::close(uw.notify_fd);
    uw.notify_fd = -1;
    ::unlink(notifyPath().c_str());
}
