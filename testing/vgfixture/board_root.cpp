/*
 * Builds a fake board file tree below a TempRoot from a line-based description, plus helpers for
 * tests that read that tree back. apply splits each line into a kind, a board path and optional
 * content, then passes them to the matching helper; every helper works through the inherited
 * write, at, mkdirs and mkdirsAbs. Stubs are shell scripts that append each run's arguments to a
 * record file under "<root>/.stub-calls". calls and waitForCalls parse that record file back, so
 * they only see runs of a stub that has already been created. waitUntil is the polling loop that
 * waitForCalls relies on.
 */
#include "board_root.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vgfix {

namespace {

// Unknown escapes keep both characters, and a lone trailing backslash stays as it is; e.g. a\nb\q
// gives "a", a newline, "b", then the two characters backslash and q.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            switch (n) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += n; break;
            }
        } else {
            out += s[i];
        }
    }
    return out;
}

// Wraps the text in single quotes for /bin/sh and turns each embedded quote into '\'' (close,
// escaped quote, reopen); e.g. it's becomes 'it'\''s'.
std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

// A path without a slash gives "."; "/x" gives the empty string.
std::string parentOf(const std::string &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

// The condition is checked before the deadline is, so a timeout of 0 still evaluates it once.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BoardRoot::BoardRoot(const std::string &description)
{
    apply(description);
}

void BoardRoot::apply(const std::string &description)
{
    std::istringstream in(description);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#')
            continue;
        line = line.substr(b);
        std::string head = line, content;
        bool hasContent = false;
        // Only the first " = " splits the line, so the content may itself contain " = ". A line
        // ending in " =" has empty content that still counts as present; e.g. "sysinfo foo ="
        // writes just a line feed.
        auto eq = line.find(" = ");
        if (eq != std::string::npos) {
            head = line.substr(0, eq);
            content = unescape(line.substr(eq + 3));
            hasContent = true;
        } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, " =") == 0) {
            head = line.substr(0, line.size() - 2);
            hasContent = true;
        }
        std::vector<std::string> w = words(head);
        if (w.size() < 2)
            throw std::invalid_argument("board description: " + line);
        const std::string &kind = w[0];
        const std::string &path = w[1];
        if (kind == "file") {
            // mode= is read in octal, so mode=0755 and mode=755 both give 493; without it the file
            // gets 0644.
            int mode = 0644;
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i].compare(0, 5, "mode=") == 0)
                    mode = static_cast<int>(std::stol(w[i].substr(5), nullptr, 8));
            }
            write(path, content, mode);
        } else if (kind == "sysinfo" && hasContent) {
            sysinfo(path, content);
        } else if (kind == "status" && hasContent) {
            status(path, content);
        } else if (kind == "dir") {
            dir(path);
        } else if (kind == "fifo") {
            fifo(path);
        } else if (kind == "link" && w.size() == 4 && w[2] == "->") {
            link(path, w[3]);
        } else if (kind == "stub") {
            int code = 0;
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i].compare(0, 5, "exit=") == 0)
                    code = std::stoi(w[i].substr(5));
            }
            stub(path, content, code);
        } else if (kind == "script" && hasContent) {
            script(path, content);
        } else {
            throw std::invalid_argument("board description: " + line);
        }
    }
}

void BoardRoot::sysinfo(const std::string &name, const std::string &value) const
{
    write("/proc/sysinfo/" + name, value + "\n");
}

void BoardRoot::status(const std::string &relPath, const std::string &value) const
{
    write("/tmp/status/" + relPath, value + "\n");
}

void BoardRoot::dir(const std::string &boardPath) const
{
    mkdirs(boardPath);
}

void BoardRoot::fifo(const std::string &boardPath) const
{
    mkdirsAbs(parentOf(at(boardPath)));
    // EEXIST is tolerated, so the same FIFO can be requested twice.
    if (::mkfifo(at(boardPath).c_str(), 0666) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo " + at(boardPath));
}

void BoardRoot::link(const std::string &boardPath, const std::string &target) const
{
    // Any existing entry is removed first, because symlink fails on a name that already exists.
    mkdirsAbs(parentOf(at(boardPath)));
    ::unlink(at(boardPath).c_str());
    if (::symlink(target.c_str(), at(boardPath).c_str()) != 0)
        throw std::runtime_error("symlink " + at(boardPath));
}

std::string BoardRoot::waitingFile(const std::string &boardPath, bool kmsg) const
{
    ::unlink(at(boardPath).c_str());
    if (kmsg)
        link(boardPath, "/proc/kmsg");
    else
        fifo(boardPath);
    return at(boardPath);
}

std::string BoardRoot::recordFile(const std::string &stubPath) const
{
    // Flattens the stub path into one file name, e.g. "/usr/local/sbin/pdb" becomes
    // "_usr_local_sbin_pdb".
    std::string name = stubPath;
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return path() + "/.stub-calls/" + name;
}

void BoardRoot::stub(const std::string &boardPath, const std::string &output, int exitCode) const
{
    mkdirsAbs(path() + "/.stub-calls");
    std::string rec = shellQuote(recordFile(boardPath));
    // Arguments are separated by 0x1f, runs by 0x1e; the record is written in one append.
    std::string body = "#!/bin/sh\n"
                       "r=''\n"
                       "for a in \"$@\"; do r=\"$r$a$(printf '\\037')\"; done\n"
                       "printf '%s\\036' \"$r\" >> " + rec + "\n"
                       "printf '%s' " + shellQuote(output) + "\n"
                       "exit " + std::to_string(exitCode) + "\n";
    // The record path and the output are shell-quoted, so any characters in them survive. A run
    // with arguments "-n 24001" appends -n, 0x1f, 24001, 0x1f, 0x1e.
    write(boardPath, body, 0755);
}

void BoardRoot::script(const std::string &boardPath, const std::string &body) const
{
    write(boardPath, "#!/bin/sh\n" + body + "\n", 0755);
}

std::vector<std::vector<std::string>> BoardRoot::calls(const std::string &stubPath) const
{
    // A missing record file reads as empty and yields no runs.
    std::ifstream f(recordFile(stubPath), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    std::vector<std::vector<std::string>> runs;
    size_t start = 0;
    // Only text closed by 0x1e counts as a run, so a record that is still being appended is not
    // returned. A run with no arguments gives an empty vector.
    for (size_t end; (end = all.find('\x1e', start)) != std::string::npos; start = end + 1) {
        std::vector<std::string> args;
        std::string run = all.substr(start, end - start);
        size_t a = 0;
        for (size_t e; (e = run.find('\x1f', a)) != std::string::npos; a = e + 1)
            args.push_back(run.substr(a, e - a));
        runs.push_back(args);
    }
    return runs;
}

bool BoardRoot::waitForCalls(const std::string &stubPath, size_t n, int timeoutMs) const
{
    // Rereads and reparses the whole record file on every 10 ms poll.
    return waitUntil([&] { return calls(stubPath).size() >= n; }, timeoutMs);
}

} // namespace vgfix
