/*
 * Simulates the modem daemon's socket server for one card under a test root. A background thread
 * accepts clients on a Unix stream socket, splits each read into words and answers it either from
 * the first matching fake rule or from built-in defaults that drive a ModemEngine. Every command
 * is recorded with its answer for tests to wait on and inspect, and answers are queued with a due
 * time and sent by the same thread. All shared state is guarded by mu_: the public methods lock
 * it, and the thread releases it only while polling. Destruction sets stop_ and writes the wake
 * pipe so that the poll returns at once.
 */
#include "fake_modemd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace modemsim {

namespace {

using Clock = std::chrono::steady_clock;

// Strips only spaces and tabs; an all-blank string gives "".
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Blank-separated words; single or double quotes keep a word together.
std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    // have marks a word opened by a quote, so '' still yields an empty word: `init ''` gives
    // {"init", ""}. Quote characters are dropped and join with adjacent text (ab"c d" gives "abc
    // d"); an unclosed quote runs to the end. A CR is not a separator, so "hayes ATI\r" keeps the
    // CR in its second word.
    bool have = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                cur += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            have = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (have || !cur.empty())
                out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
        }
    }
    if (have || !cur.empty())
        out.push_back(cur);
    return out;
}

} // namespace

namespace {

// The payload with every "{at}" replaced by the AT text received (without its CR).
std::string withEcho(const std::string &payload, const std::vector<std::string> &words)
{
    // words[1] is the AT text. With payload "{at}\r\nOK" and words {"hayes", "ATI\r"} the result
    // is "ATI\r\nOK".
    std::string at = words.size() > 1 ? words[1] : std::string();
    if (!at.empty() && at.back() == '\r')
        at.pop_back();
    std::string out;
    size_t from = 0, hit;
    while ((hit = payload.find("{at}", from)) != std::string::npos) {
        out += payload.substr(from, hit - from) + at;
        from = hit + 4;
    }
    return out + payload.substr(from);
}

} // namespace

// Syntax: WORD [AT-regex] => ACTION [ARG] [ ; OPTIONS], where WORD "*" matches any command. Throws
// std::invalid_argument on a missing "=>", an unknown action or option, and on a non-numeric count
// or option value (std::stoi).
FakeRule parseFakeRule(const std::string &text)
{
    FakeRule r;
    size_t arrow = text.find("=>");
    if (arrow == std::string::npos)
        throw std::invalid_argument("fake rule without =>: " + text);
    std::string head = trim(text.substr(0, arrow));
    std::string body = text.substr(arrow + 2);
    std::string opts;
    // Only the last " ; " separates the options from the action.
    size_t semi = body.rfind(" ; ");
    if (semi != std::string::npos) {
        opts = body.substr(semi + 3);
        body = body.substr(0, semi);
    }
    body = trim(body);
    size_t sp = head.find(' ');
    r.word = head.substr(0, sp);
    if (sp != std::string::npos) {
        r.atPattern = trim(head.substr(sp + 1));
        // Compiled once here, so a bad pattern throws std::regex_error when the rule is added, not
        // when it is matched.
        r.at = std::regex(r.atPattern);
    }
    size_t bsp = body.find(' ');
    std::string action = body.substr(0, bsp);
    std::string arg = bsp == std::string::npos ? "" : body.substr(bsp + 1);
    // The payload is everything after the action word in the trimmed body, so trailing blanks are
    // lost.
    if (action == "ok") {
        r.action = FakeRule::Ok;
        // Escapes in the payload: \r \n.
        for (size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '\\' && i + 1 < arg.size() && (arg[i + 1] == 'r' || arg[i + 1] == 'n')) {
                r.payload += arg[i + 1] == 'r' ? '\r' : '\n';
                ++i;
            } else {
                r.payload += arg[i];
            }
        }
    } else if (action == "error") {
        r.action = FakeRule::Error;
    } else if (action == "busy") {
        r.action = FakeRule::Busy;
        // A busy rule answers BUSY this many times and is then skipped by serveLocked.
        r.count = arg.empty() ? 1 : std::stoi(arg);
    } else if (action == "silent") {
        r.action = FakeRule::Silent;
    } else if (action == "close") {
        r.action = FakeRule::Close;
    } else {
        throw std::invalid_argument("fake rule action: " + action);
    }
    std::istringstream in(opts);
    std::string w;
    while (in >> w) {
        if (w.compare(0, 6, "delay=") == 0)
            r.delayMs = std::stoi(w.substr(6));
        else if (w.compare(0, 6, "times=") == 0)
            r.times = std::stoi(w.substr(6));
        else if (w.compare(0, 10, "busyfirst=") == 0)
            r.busyFirst = std::stoi(w.substr(10));
        else if (w.compare(0, 11, "errorfirst=") == 0)
            r.errorFirst = std::stoi(w.substr(11));
        else if (w.compare(0, 4, "gap=") == 0)
            r.gapMs = std::stoi(w.substr(4));
        else
            throw std::invalid_argument("fake rule option: " + w);
    }
    return r;
}

// Echo stays on for the whole session_, so hayes answers carry the echoed command. The alive file
// exists before the thread starts.
FakeModemd::FakeModemd(const TempRoot &root, int card, const std::string &model)
    : root_(root), card_(card), engine_(profileFor(model))
{
    session_.echo = true;
    // The daemon's clients mostly meet a card that is set up: SIM ready, registered.
    engine_.sims[0].pinEnabled = false;
    std::string dir = root_.at("/var/run/modemd" + std::to_string(card));
    mkdirsAbs(dir);
    path_ = dir + "/server";
    alive_ = root_.at("/tmp/status/modemd/card" + std::to_string(card) + "/alive");
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, hence the check before strcpy.
    if (path_.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + path_);
    std::strcpy(a.sun_path, path_.c_str());
    ::unlink(path_.c_str());
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_, 8) != 0)
        throw std::runtime_error("fake modemd socket: " + std::string(std::strerror(errno)));
    // The wake pipe is non-blocking so that run can drain it until read fails.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe");
    setAlive(true);
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under mu_ and the wake byte ends the poll, which would otherwise wait up to 200 ms.
// The descriptors are closed only after join, because the thread still uses them.
FakeModemd::~FakeModemd()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    char c = 1;
    ssize_t n = ::write(wake_[1], &c, 1);
    (void)n;
    thread_.join();
    for (Client &c2 : clients_)
        ::close(c2.fd);
    ::close(listen_);
    ::unlink(path_.c_str());
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Turning it on creates the parent directories and writes "1\n"; a failed open is ignored. Turning
// it off removes the file.
void FakeModemd::setAlive(bool on)
{
    if (on) {
        mkdirsAbs(alive_.substr(0, alive_.rfind('/')));
        int fd = ::open(alive_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t n = ::write(fd, "1\n", 2);
            (void)n;
            ::close(fd);
        }
    } else {
        ::unlink(alive_.c_str());
    }
}

void FakeModemd::addRule(const std::string &rule)
{
    // Parsed before locking, so a malformed rule throws without touching rules_. Rules are tried
    // in the order added and the first match wins.
    FakeRule r = parseFakeRule(rule);
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back(r);
}

// fn runs while mu_ is held; since std::mutex is not recursive, fn must not call other methods of
// this object.
void FakeModemd::with(const std::function<void(ModemEngine &)> &fn)
{
    std::lock_guard<std::mutex> lock(mu_);
    fn(engine_);
}

std::vector<FakeRecord> FakeModemd::records()
{
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

// Counts every connection ever accepted, closed ones included; openConnections counts the current
// ones.
size_t FakeModemd::connections()
{
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
}

size_t FakeModemd::openConnections()
{
    std::lock_guard<std::mutex> lock(mu_);
    return clients_.size();
}

std::vector<std::string> FakeModemd::clientNames()
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const Client &c : clients_)
        out.push_back(c.name);
    return out;
}

// Counts all records since construction, not new ones: it returns true once at least n exist, or
// false on timeout. serveLocked notifies.
bool FakeModemd::waitForCommands(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return records_.size() >= n; });
}

// The caller holds mu_. Any command not handled below gets a plain "OK".
std::string FakeModemd::defaultAnswerLocked(Client &c, const std::vector<std::string> &words)
{
    const std::string &cmd = words[0];
    if (cmd == "init") {
        if (words.size() < 2 || trim(words[1]).empty())
            return "ERROR";
        // The client name is trimmed and cut to 31 characters.
        c.name = trim(words[1]).substr(0, 31);
        return "OK";
    }
    if (cmd == "hayes") {
        if (words.size() < 2 || words[1].empty())
            return "ERROR";
        std::string at = words[1];
        if (at.empty() || at.back() != '\r')
            at += '\r';
        // The AT text is fed to the engine with the shared session_; the commands the engine
        // collects are discarded, and the answer is "OK" followed by its output bytes.
        Output o = engine_.feed(session_, at);
        engine_.takeCommands();
        std::string text;
        for (const Chunk &ch : o.chunks)
            text += ch.bytes;
        return "OK" + text;
    }
    // Needs at least two arguments after the word. It removes the alive file for setupAliveGapMs,
    // and run restores it.
    if (cmd == "setup") {
        if (words.size() < 3)
            return "ERROR";
        setAlive(false);
        aliveGap_ = true;
        aliveBack_ = Clock::now() + std::chrono::milliseconds(setupAliveGapMs);
        return "OK";
    }
    if (cmd == "scan") {
        std::string out;
        for (const Network &n : engine_.visible) {
            static const char *const st[] = {"Unknown", "Available", "Current", "Forbidden"};
            // One line per visible network: status,short,long,numeric,technology,generation. act 7
            // gives "LTE,4", act 2 to 6 gives "UTRAN,3", and lower values give "GSM,2".
            out += std::string(n.status >= 0 && n.status <= 3 ? st[n.status] : "Unknown") + "," +
                   n.shortName + "," + n.longName + "," + n.numeric + "," +
                   (n.act == 7 ? "LTE" : n.act >= 2 ? "UTRAN" : "GSM") + "," +
                   (n.act == 7 ? "4" : n.act >= 2 ? "3" : "2") + "\n";
        }
        return "OK" + out;
    }
    return "OK";
}

void FakeModemd::serveLocked(Client &c, const std::string &text)
{
    // Each read is treated as one whole command.
    std::vector<std::string> words = split(text);
    FakeRecord rec{Clock::now(), c.number, c.name, text, ""};
    std::string answer;
    bool close = false, silent = false;
    int delay = 0;
    bool ruled = false;
    int busyFirst = 0, errorFirst = 0, gap = 0;
    if (!words.empty()) {
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            FakeRule &r = *it;
            if (r.word != "*" && r.word != words[0])
                continue;
            // regex_match must cover all of words[1], not just part of it.
            if (!r.atPattern.empty() && (words.size() < 2 || !std::regex_match(words[1], r.at)))
                continue;
            // An exhausted busy rule lets later rules or the defaults answer.
            if (r.action == FakeRule::Busy && r.count <= 0)
                continue;
            ruled = true;
            delay = r.delayMs;
            busyFirst = r.busyFirst;
            errorFirst = r.errorFirst;
            gap = r.gapMs;
            switch (r.action) {
            case FakeRule::Ok: answer = "OK" + withEcho(r.payload, words); break;
            case FakeRule::Error: answer = "ERROR"; break;
            case FakeRule::Busy: answer = "BUSY"; --r.count; break;
            case FakeRule::Silent: silent = true; break;
            case FakeRule::Close: close = true; break;
            }
            // The erase invalidates it, so the break below must follow it at once.
            if (r.times > 0 && --r.times == 0)
                rules_.erase(it);
            break;
        }
    }
    if (!ruled)
        answer = words.empty() ? "ERROR" : defaultAnswerLocked(c, words);
    if (!ruled && !words.empty() && words[0] == "init")
        rec.client = c.name;
    if (answer.size() > 4094)
        answer.resize(4094);
    // The record shows "" for silent rules and "<close>" for close rules; a close rule queues an
    // empty answer that only closes the connection.
    rec.answer = silent ? "" : close ? "<close>" : answer;
    // The number of messages the client will get. The early BUSY and ERROR answers are sent even
    // when the rule is silent.
    rec.answers = busyFirst + errorFirst + (silent ? 0 : 1);
    records_.push_back(rec);
    changed_.notify_all();
    // With delay=50 gap=100 busyfirst=2 errorfirst=1, the answers are BUSY at +50, BUSY at +150,
    // ERROR at +250 and the rule's answer at +350 ms.
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay);
    for (int k = 0; k < busyFirst + errorFirst; ++k) {
        pending_.push_back({due, c.fd, k < busyFirst ? "BUSY" : "ERROR", false});
        due += std::chrono::milliseconds(gap);
    }
    if (silent)
        return;
    pending_.push_back({due, c.fd, answer, close});
}

// The thread holds mu_ at all times except during poll. fds[0] is the wake pipe, fds[1] the
// listener, and the rest are clients.
void FakeModemd::run()
{
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        std::vector<struct pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listen_, POLLIN, 0});
        for (const Client &c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        // Sleeps at most 200 ms, less for the earliest pending answer or alive restore; an overdue
        // time gives 0.
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
        for (const Pending &p : pending_)
            next = std::min(next, p.due);
        if (aliveGap_)
            next = std::min(next, aliveBack_);
        int ms = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
        lock.unlock();
        ::poll(fds.data(), fds.size(), ms);
        lock.lock();
        if (stop_)
            break;
        if (fds[0].revents) {
            char b[64];
            while (::read(wake_[0], b, sizeof b) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd;
            // The listener is non-blocking, so this loop accepts until none are left. Clients are
            // numbered client0, client1 and so on from accepted_.
            while ((fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                Client c;
                c.fd = fd;
                c.number = static_cast<int>(accepted_++);
                c.name = "client" + std::to_string(c.number);
                clients_.push_back(c);
            }
            changed_.notify_all();
        }
        for (size_t k = 2; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            // clients_ may change during this pass, so each client is looked up by descriptor
            // rather than by index.
            auto it = std::find_if(clients_.begin(), clients_.end(),
                                   [&](const Client &c) { return c.fd == fds[k].fd; });
            if (it == clients_.end())
                continue;
            char buf[4096];
            // At most 4095 bytes per read; commands split or merged by the stream are served as
            // read.
            ssize_t n = ::recv(it->fd, buf, 4095, MSG_DONTWAIT);
            if (n > 0) {
                serveLocked(*it, std::string(buf, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                int fd = it->fd;
                ::close(fd);
                clients_.erase(it);
                pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                              [&](const Pending &p) { return p.fd == fd; }),
                               pending_.end());
                changed_.notify_all();
            }
        }
        Clock::time_point now = Clock::now();
        if (aliveGap_ && now >= aliveBack_) {
            setAlive(true);
            aliveGap_ = false;
        }
        std::vector<int> held; // descriptors whose previous answer is still unread
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            int fd = it->fd;
            // Once a descriptor is held, its later answers in this pass wait too, which keeps them
            // in order; they are retried 2 ms later.
            if (std::find(held.begin(), held.end(), fd) != held.end()) {
                ++it;
                continue;
            }
            // The real server writes one answer per command it read, so a client never
            // finds two answers in one read. Answers sent unasked (several BUSY) wait
            // until the client has read the one before, whatever the machine's load.
            int unread = 0;
            if (!it->close && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
                held.push_back(fd);
                it->due = now + std::chrono::milliseconds(2);
                ++it;
                continue;
            }
            if (it->close) {
                ::close(fd);
                clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                              [&](const Client &c) { return c.fd == fd; }),
                               clients_.end());
                // Nothing more goes to that descriptor number: a new client may get it.
                pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                              [&](const Pending &p) { return p.fd == fd; }),
                               pending_.end());
                // The erases invalidate it, so the scan starts again from the beginning.
                it = pending_.begin();
                continue;
            }
            // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; the answer is dropped
            // whether or not the send succeeds.
            ssize_t w = ::send(fd, it->answer.data(), it->answer.size(), MSG_NOSIGNAL);
            (void)w;
            it = pending_.erase(it);
        }
    }
}

} // namespace modemsim
