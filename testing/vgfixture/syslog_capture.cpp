/*
 * Captures syslog datagrams on a nonblocking socket bound at "/dev/log" inside the private /dev.
 * lines(), matching(), waitFor() and clear() all drain the socket into lines_ first, parsing each
 * datagram and stamping when it was taken off. Nothing is read in the background: a line shows up
 * only at the next such call.
 */
#include "syslog_capture.h"
#include "namespaces.h"
#include "board_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vgfix {

namespace {
const char kLogSocket[] = "/dev/log";
}

SyslogCapture::SyslogCapture()
{
    // The private /dev comes first, so the unlink and the bind below touch only the private /dev.
    privateDev();
    ::unlink(kLogSocket);
    // Nonblocking, so receive() stops at an empty queue instead of waiting.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket");
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, kLogSocket);
    if (::bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("bind /dev/log: ") + std::strerror(errno));
    }
    // Asks for room for about a megabyte of queued datagrams between reads; a refusal is ignored.
    int size = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

SyslogCapture::~SyslogCapture()
{
    ::close(fd_);
    ::unlink(kLogSocket);
}

// Example: "<28>Mar  1 12:00:00 app[42]: hi" gives pri 28, so priority 4 and facility 3. The 16
// timestamp characters are skipped, which leaves tag "app[42]", so ident "app", pid 42 and message
// "hi". Without a leading "<n>" only raw is set.
SyslogLine SyslogCapture::parse(const std::string &d)
{
    SyslogLine l;
    l.raw = d;
    std::string s = d;
    // Trailing newlines and NUL bytes are dropped so they do not end up in the message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    size_t gt = s.find('>');
    if (s.empty() || s[0] != '<' || gt == std::string::npos)
        return l;
    int pri = std::atoi(s.substr(1, gt - 1).c_str());
    l.priority = pri & 7;
    l.facility = pri >> 3;
    // "Mmm dd hh:mm:ss " follows the priority.
    size_t at = gt + 1 + 16;
    // Too short to hold the timestamp: only priority and facility are filled in.
    if (at > s.size())
        return l;
    size_t colon = s.find(": ", at);
    // Without ": " the tag stays empty and the message is everything after the timestamp.
    std::string tag = colon == std::string::npos ? std::string() : s.substr(at, colon - at);
    l.message = colon == std::string::npos ? s.substr(at) : s.substr(colon + 2);
    size_t br = tag.find('[');
    if (br != std::string::npos) {
        l.ident = tag.substr(0, br);
        l.pid = std::atoi(tag.c_str() + br + 1);
    } else {
        l.ident = tag;
    }
    return l;
}

void SyslogCapture::receive()
{
    char buf[8192];
    ssize_t n;
    // Ends when recv fails, which is EAGAIN once the queue is empty; a datagram longer than 8192
    // bytes is cut off.
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
        lines_.push_back(parse(std::string(buf, static_cast<size_t>(n))));
        lines_.back().received = std::chrono::steady_clock::now();
    }
}

const std::vector<SyslogLine> &SyslogCapture::lines()
{
    receive();
    return lines_;
}

std::vector<SyslogLine> SyslogCapture::matching(const std::string &text)
{
    std::vector<SyslogLine> out;
    for (const SyslogLine &l : lines()) {
        if (l.message.find(text) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

bool SyslogCapture::waitFor(const std::string &text, int timeoutMs)
{
    return waitUntil([&] { return !matching(text).empty(); }, timeoutMs);
}

// Drains first, so datagrams that are already queued do not reappear after the clear.
void SyslogCapture::clear()
{
    receive();
    lines_.clear();
}

} // namespace vgfix
