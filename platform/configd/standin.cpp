// Stand-in configuration daemon; see standin.h.
#include "standin.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace configd_standin {
namespace {

// The receive buffer is one byte larger than this limit. A longer datagram therefore shows up as n
// > kDgramMax and is dropped, instead of being cut short without notice.
const size_t kDgramMax = 8192;

// The monotonic clock is used so that due times of delayed replies do not move when the wall clock
// is set.
long long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// fmt takes up to two %s, filled from a and b. A format with fewer simply leaves the rest unused.
void say(const char *fmt, const std::string &a = "", const std::string &b = "")
{
    fprintf(stderr, "configd-standin: ");
    fprintf(stderr, fmt, a.c_str(), b.c_str());
    fprintf(stderr, "\n");
}

// Each prefix is made up to the next '/', then the whole path. Errors such as an existing
// directory are ignored. For example, "/a/b" gives "/a" and then "/a/b"; starting the search at
// index 1 skips the root.
void mkdirs(const std::string &path)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty())
            mkdir(cur.c_str(), 0755);
    }
}

// Pairs are kept in the order they were added and searched one by one. set keeps an existing key
// in its place.
class Store {
public:
    explicit Store(std::string path) : path_(std::move(path)) {}

    // A missing file leaves the store empty. A last line without a newline is still taken.
    void load()
    {
        FILE *f = fopen(path_.c_str(), "re");
        if (f == nullptr)
            return;
        std::string line;
        int c;
        while ((c = fgetc(f)) != EOF) {
            if (c == '\n') {
                addLine(line);
                line.clear();
            } else {
                line += (char)c;
            }
        }
        addLine(line);
        fclose(f);
    }

    std::string get(const std::string &key) const
    {
        for (const auto &kv : items_)
            if (kv.first == key)
                return kv.second;
        // A missing key gives "", the same answer as a key whose value is empty.
        return "";
    }

    void set(const std::string &key, const std::string &value)
    {
        for (auto &kv : items_) {
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        }
        items_.emplace_back(key, value);
    }

    // Written to a new file that then replaces the old one, so that a reader never sees
    // half a store.
    void save() const
    {
        // With no path, nothing is written.
        if (path_.empty())
            return;
        size_t slash = path_.rfind('/');
        if (slash != std::string::npos && slash > 0)
            mkdirs(path_.substr(0, slash));
        // The ".new" file sits in the same directory, so rename can replace the store directly. On
        // any failure the old file stays as it was.
        std::string tmp = path_ + ".new";
        FILE *f = fopen(tmp.c_str(), "we");
        if (f == nullptr) {
            say("cannot write %s", tmp);
            return;
        }
        for (const auto &kv : items_)
            fprintf(f, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
        if (fclose(f) != 0 || rename(tmp.c_str(), path_.c_str()) != 0)
            say("cannot replace %s", path_);
    }

private:
    // Empty lines, '#' lines, lines without '=' and lines starting with '=' are skipped. The value
    // is everything after the first '=', and a repeated key keeps its last value.
    void addLine(const std::string &line)
    {
        if (line.empty() || line[0] == '#')
            return;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return;
        set(line.substr(0, eq), line.substr(eq + 1));
    }

    std::string path_;
    std::vector<std::pair<std::string, std::string>> items_;
};

enum class Fault { None, Silence, Short, ShortEcho, ChangedEcho, Delay };

// The file is read again for each request, so a test can change the fault between requests by
// rewriting it. A missing file, an unknown word or a delay without a positive ms count gives None;
// for example, "delay 300" gives Delay with 300.
Fault readFault(const std::string &path, long *delayMs)
{
    *delayMs = 0;
    if (path.empty())
        return Fault::None;
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr)
        return Fault::None;
    char word[32] = "";
    long ms = 0;
    int n = fscanf(f, "%31s %ld", word, &ms);
    fclose(f);
    if (n < 1)
        return Fault::None;
    if (strcmp(word, "silence") == 0)
        return Fault::Silence;
    if (strcmp(word, "short") == 0)
        return Fault::Short;
    if (strcmp(word, "short-echo") == 0)
        return Fault::ShortEcho;
    if (strcmp(word, "changed-echo") == 0)
        return Fault::ChangedEcho;
    if (strcmp(word, "delay") == 0 && n == 2 && ms > 0) {
        *delayMs = ms;
        return Fault::Delay;
    }
    return Fault::None;
}

void appendLog(const std::string &path, const std::string &line)
{
    if (path.empty())
        return;
    // The file is opened for each line with O_APPEND, so every line lands at the end, even across
    // runs.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) < 0) {
        // a lost log line only weakens what a test can see
    }
    close(fd);
}

// Text is copied up to the first NUL, with CR and LF written as \r and \n, so a request fits on
// one log line.
std::string shown(const char *data, size_t len)
{
    std::string s;
    for (size_t i = 0; i < len && data[i] != '\0'; i++) {
        if (data[i] == '\n')
            s += "\\n";
        else if (data[i] == '\r')
            s += "\\r";
        else
            s += data[i];
    }
    return s;
}

// Holds a delayed reply: when it is due in monotonic ms, a copy of the sender's address, and the
// bytes to send.
struct Pending {
    long long due;
    struct sockaddr_un to;
    socklen_t tolen;
    std::vector<char> bytes;
};

// An address no longer than the family field, as for an unnamed sender, gives "". The path is also
// bounded by the given length, so it need not end in a NUL.
std::string peerPath(const struct sockaddr_un &sa, socklen_t len)
{
    size_t off = offsetof(struct sockaddr_un, sun_path);
    if (len <= off)
        return "";
    return std::string(sa.sun_path, strnlen(sa.sun_path, len - off));
}

}  // namespace

int run(const Options &opt, volatile std::sig_atomic_t *stop)
{
    mkdirs(opt.socketDir);
    std::string sockPath = opt.socketDir + "/daemon.sock";
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (sockPath.size() >= sizeof sa.sun_path) {
        say("socket path too long: %s", sockPath);
        return -1;
    }
    memcpy(sa.sun_path, sockPath.c_str(), sockPath.size());
    // The length does not include a terminating NUL. The size check above leaves room for one in
    // sun_path.
    socklen_t salen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sockPath.size());

    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        say("cannot make a socket: %s", strerror(errno));
        return -1;
    }
    // Any earlier socket file is removed so that bind does not fail because the address is in use.
    unlink(sockPath.c_str());
    // umask 0177 gives the socket file mode 0600. The old umask is restored right after the bind.
    mode_t old = umask(0177);
    int b = bind(sock, (struct sockaddr *)&sa, salen);
    umask(old);
    if (b != 0) {
        say("cannot bind %s: %s", sockPath, strerror(errno));
        close(sock);
        return -1;
    }

    Store store(opt.storePath);
    store.load();
    say("serving %s from %s", sockPath, opt.storePath);

    std::vector<Pending> pending;
    std::vector<char> buf(kDgramMax + 1);
    while (!*stop) {
        // The wait lasts at most 200 ms so the stop flag is checked often. It is shortened to the
        // earliest due reply, and a reply already past due makes it 0.
        int wait = 200;
        long long now = nowMs();
        for (const auto &p : pending) {
            long long left = p.due - now;
            if (left < wait)
                wait = left < 0 ? 0 : (int)left;
        }
        struct pollfd pf = {sock, POLLIN, 0};
        int r = poll(&pf, 1, wait);

        now = nowMs();
        // Due replies are sent and removed. After an erase the index stays put, so the element
        // that moved into its place is checked next.
        for (size_t i = 0; i < pending.size();) {
            if (pending[i].due > now) {
                i++;
                continue;
            }
            const Pending &p = pending[i];
            ssize_t s = sendto(sock, p.bytes.data(), p.bytes.size(), 0, (const struct sockaddr *)&p.to, p.tolen);
            appendLog(opt.requestLog, "late reply to " + peerPath(p.to, p.tolen) + ": " +
                                          (s < 0 ? std::string(strerror(errno)) : std::string("sent")));
            pending.erase(pending.begin() + (long)i);
        }
        // This covers a timeout, an error such as a signal interrupting poll, and no readable
        // data. In each case the loop goes back to check the stop flag.
        if (r <= 0 || !(pf.revents & POLLIN))
            continue;

        struct sockaddr_un from;
        socklen_t fromlen = sizeof from;
        memset(&from, 0, sizeof from);
        ssize_t n = recvfrom(sock, buf.data(), buf.size(), MSG_DONTWAIT, (struct sockaddr *)&from, &fromlen);
        if (n <= 0 || (size_t)n > kDgramMax)
            continue;  // nothing, or longer than any request may be
        if (peerPath(from, fromlen).empty())
            continue;  // a sender without an address cannot be answered
        const char *data = buf.data();
        const size_t len = (size_t)n;

        std::vector<char> reply;
        // A query's key runs from after '?' to the first newline or NUL. The reply is the value
        // followed by "\n\0"; for example, "?a\n" looks up "a".
        const bool query = data[0] == '?';
        if (query) {
            size_t end = 1;
            while (end < len && data[end] != '\n' && data[end] != '\0')
                end++;
            std::string key(data + 1, end - 1);
            appendLog(opt.requestLog, "? " + key);
            std::string value = store.get(key);
            reply.assign(value.begin(), value.end());
            reply.push_back('\n');
            reply.push_back('\0');
        } else {
            // Each line up to the first NUL is applied as key=value. The store is saved once for
            // each request, and the reply echoes every byte received.
            appendLog(opt.requestLog, "= " + shown(data, len));
            size_t textLen = strnlen(data, len);
            size_t start = 0;
            while (start < textLen) {
                size_t nl = start;
                while (nl < textLen && data[nl] != '\n')
                    nl++;
                std::string line(data + start, nl - start);
                size_t eq = line.find('=');
                if (eq != std::string::npos && eq > 0)
                    store.set(line.substr(0, eq), line.substr(eq + 1));
                start = nl + 1;
            }
            store.save();
            reply.assign(data, data + len);
        }

        long delayMs = 0;
        // The fault is read only after the store has been changed, so a set request under
        // "silence" is still stored.
        switch (readFault(opt.faultPath, &delayMs)) {
        case Fault::None:
            break;
        case Fault::Silence:
            continue;
        case Fault::Short:
            // Short replaces the whole reply with a single newline.
            reply.assign(1, '\n');
            break;
        case Fault::ShortEcho:
            // The echo loses its last byte, while query replies stay as they are.
            if (!query)
                reply.pop_back();
            break;
        case Fault::ChangedEcho:
            if (!query)
                reply[0] = reply[0] == 'x' ? 'y' : 'x';
            break;
        // The reply is queued with a copy of the sender's address and sent from the top of the
        // loop once due. The result of that send goes to the request log.
        case Fault::Delay: {
            Pending p;
            p.due = nowMs() + delayMs;
            p.to = from;
            p.tolen = fromlen;
            p.bytes = reply;
            pending.push_back(p);
            continue;
        }
        }
        if (sendto(sock, reply.data(), reply.size(), 0, (struct sockaddr *)&from, fromlen) < 0)
            say("cannot answer %s: %s", peerPath(from, fromlen), strerror(errno));
    }

    // Replies still queued when the loop stops are not sent. The socket file is removed so the
    // next start can bind.
    close(sock);
    unlink(sockPath.c_str());
    return 0;
}

}  // namespace configd_standin
