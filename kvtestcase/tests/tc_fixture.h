// Shared helpers of the test tool's tests: captured output and running the tool's entry
// in-process with a word list.
#pragma once

#include "kvtestcase.h"
#include "tc_run.h"

#include "other_user.h"
#include "vgfixture/board_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tctest {

// Collects everything tc_printf writes while it lives.
class Output {
public:
    Output() { tc_set_sink(&Output::append, this); }
    ~Output() { tc_set_sink(nullptr, nullptr); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

private:
    static void append(const char *t, size_t n, void *ctx)
    {
        static_cast<Output *>(ctx)->text_.append(t, n);
    }
    std::string text_;
};

struct Result {
    int rc = 0;
    std::string out;
};

// Runs "kvtestcase <words...>" in-process.
inline Result run(const std::vector<std::string> &words)
{
    std::vector<std::string> store = {"kvtestcase"};
    store.insert(store.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &s : store)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    Output o;
    Result r;
    r.rc = tc_main(static_cast<int>(store.size()), argv.data());
    r.out = o.text();
    return r;
}

// Sleeps through the seam call fn(ms) instead of sleeping.
template <typename F> class FakeSleep {
public:
    explicit FakeSleep(F fn) : fn_(fn) { tc::setSleeper(&FakeSleep::call, this); }
    ~FakeSleep() { tc::setSleeper(nullptr, nullptr); }
    FakeSleep(const FakeSleep &) = delete;
    FakeSleep &operator=(const FakeSleep &) = delete;

private:
    static void call(int ms, void *ctx) { static_cast<FakeSleep *>(ctx)->fn_(ms); }
    F fn_;
};

// A file that the tool makes at a fixed name in a directory every user may write (a board
// path such as "/tmp/1.txt"), with a link that user nobody put at that name beforehand:
// a symbolic link to a root-owned file of mode 0600, or a hard link to a root-owned file of
// mode 0666 (with fs.protected_hardlinks=1 a user may hard-link only a file it may read and
// write; the kernel lets any user link every other file when it is 0). The tool, run as
// root, must leave the victim alone and make its own file at the name.
//
// The directory is sticky and world-writable, and belongs to nobody: with
// fs.protected_symlinks=1 the kernel does not let root follow a link in a sticky
// world-writable directory whose owner is neither root nor the link's owner, which would
// hide a tool that follows the link; a link owned by the directory's owner is followed
// whatever that setting is, so the test shows such a tool on every machine. The temp root
// and the directories down to the victims are opened for search.
class PlantedLink {
public:
    enum Kind { Symbolic, Hard };

    PlantedLink(const vgfix::BoardRoot &root, const std::string &boardFile, Kind kind)
        : file_(root.at(boardFile))
    {
        const std::string victim = kind == Symbolic ? "/etc/shadow" : "/etc/shared-table";
        victimText_ = "root's own " + victim + "\n";
        victimMode_ = kind == Symbolic ? 0600 : 0666;
        root.write(victim, victimText_, static_cast<int>(victimMode_));
        victim_ = root.at(victim);
        const std::string dir = file_.substr(0, file_.rfind('/'));
        planted_ = ::chmod(root.path().c_str(), 0755) == 0 &&
                   ::chmod(root.at("/etc").c_str(), 0755) == 0 &&
                   ::chown(dir.c_str(), kxtest::kOtherUid, kxtest::kOtherGid) == 0 &&
                   ::chmod(dir.c_str(), 01777) == 0;
        const std::string file = file_;
        const std::string target = victim_;
        std::fflush(nullptr);
        planted_ = planted_ && kxtest::asOtherUser([&] {
                       ::unlink(file.c_str());
                       return kind == Symbolic ? ::symlink(target.c_str(), file.c_str())
                                               : ::link(target.c_str(), file.c_str());
                   }) == 0;
    }

    bool planted() const { return planted_; }

    // The victim kept its content, its mode and its owner.
    ::testing::AssertionResult victimIntact() const
    {
        struct stat st;
        if (::lstat(victim_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return ::testing::AssertionFailure() << "the victim is gone";
        const std::string text = readAll(victim_);
        if (text != victimText_ || (st.st_mode & 07777) != victimMode_ || st.st_uid != 0)
            return ::testing::AssertionFailure() << "the victim changed: mode " << octal(st.st_mode)
                                                 << ", owner " << st.st_uid << ", text \""
                                                 << text << "\"";
        return ::testing::AssertionSuccess();
    }

    // At the name stands a regular file of root's own, not the victim, holding text.
    ::testing::AssertionResult fileHolds(const std::string &text) const
    {
        struct stat st, victim;
        if (::lstat(file_.c_str(), &st) != 0 || ::stat(victim_.c_str(), &victim) != 0)
            return ::testing::AssertionFailure() << "no file at " << file_;
        if (!S_ISREG(st.st_mode) || st.st_ino == victim.st_ino || st.st_uid != 0 ||
            st.st_nlink != 1)
            return ::testing::AssertionFailure()
                   << file_ << " is no regular file of root's own (mode " << octal(st.st_mode)
                   << ", owner " << st.st_uid << ", " << st.st_nlink << " links)";
        const std::string got = readAll(file_);
        if (got != text)
            return ::testing::AssertionFailure() << file_ << " holds \"" << got << "\"";
        return ::testing::AssertionSuccess();
    }

private:
    static std::string octal(mode_t mode)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06o", static_cast<unsigned>(mode));
        return buf;
    }

    static std::string readAll(const std::string &path)
    {
        std::string text;
        FILE *f = std::fopen(path.c_str(), "re");
        if (f == nullptr)
            return text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return text;
    }

    std::string file_;
    std::string victim_;
    std::string victimText_;
    mode_t victimMode_ = 0;
    bool planted_ = false;
};

} // namespace tctest
