// Another user on the machine, for tests that run as root: a forked child that gives up
// root for uid and gid 65534 (nobody) before it acts, as a user of the board without
// rights would.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kxtest {

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// Makes the calling process the other user for good (groups, gid, uid); false on failure.
inline bool becomeOtherUser()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherGid, kOtherGid, kOtherGid) == 0 &&
           ::setresuid(kOtherUid, kOtherUid, kOtherUid) == 0;
}

// Runs fn in a forked child as the other user: fn's result (0 to 255) as the child's exit
// status, or -1 when the child could not become that user or did not exit.
inline int asOtherUser(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ::_exit(becomeOtherUser() ? fn() & 0xff : 255);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// Lets the other user reach path: each directory above it (a test's temporary root is
// made 0700) that others cannot search gets read and search for others.
inline void letOtherUserReach(const std::string &path)
{
    for (size_t at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1)) {
        const std::string dir = path.substr(0, at);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            ::chmod(dir.c_str(), (st.st_mode & 07777) | 0005);
    }
}

// Plants a hard link at name to target as the other user. With fs.protected_hardlinks on
// (a development machine's kernel) that user may link only files it owns or may write; a
// kernel without it (the board's may lack it) lets it link any file it can reach. There
// the link is made as root in its place, as such a kernel would let the other user make
// it. 0 or an errno value (-1: the child did not run).
inline int plantHardLink(const std::string &target, const std::string &name)
{
    const int rc = asOtherUser([&] { return ::link(target.c_str(), name.c_str()) == 0 ? 0 : errno; });
    if (rc != EPERM)
        return rc;
    return ::link(target.c_str(), name.c_str()) == 0 ? 0 : errno;
}

// Plants a symbolic link at name to target as the other user; 0 or 1.
inline int plantSymlink(const std::string &target, const std::string &name)
{
    return asOtherUser([&] { return ::symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1; });
}

// The other user opens a file while it may (readable by all) and keeps the descriptor:
// whatever later lands in that same file it can read through it, whatever mode the file
// has by then. opened() tells whether the open succeeded; readNow() reads the file from
// its start through the kept descriptor (at most 4096 bytes) and ends the child.
class HeldReader {
public:
    explicit HeldReader(const std::string &path)
    {
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0 ||
            ::pipe2(back_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = becomeOtherUser() ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            char c = fd >= 0 ? 'y' : 'n';
            (void)!::write(ready_[1], &c, 1);
            (void)!::read(go_[0], &c, 1);
            char buf[4096];
            const ssize_t n = fd >= 0 ? ::pread(fd, buf, sizeof buf, 0) : 0;
            if (n > 0)
                (void)!::write(back_[1], buf, static_cast<size_t>(n));
            ::_exit(0);
        }
        ::close(ready_[1]);
        ::close(go_[0]);
        ::close(back_[1]);
        char c = 'n';
        opened_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'y';
    }
    ~HeldReader() { readNow(); }
    HeldReader(const HeldReader &) = delete;
    HeldReader &operator=(const HeldReader &) = delete;

    bool opened() const { return opened_; }
    std::string readNow()
    {
        std::string text;
        if (pid_ <= 0)
            return text;
        (void)!::write(go_[1], "g", 1);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(back_[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        for (int fd : {ready_[0], go_[1], back_[0]})
            ::close(fd);
        return text;
    }

private:
    int ready_[2] = {-1, -1}, go_[2] = {-1, -1}, back_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool opened_ = false;
};

} // namespace kxtest
