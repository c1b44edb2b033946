// Pseudo-terminal pairs as serial lines for tests of programs that open serial devices.
//
// A PtyPair is one line: the program under test opens the slave side (through a symbolic
// link the test can repoint, to unplug and replug the device); the test holds the master.
// Peers on the master side: EchoPlug (a loop-back plug: every byte comes back, or only the
// first n bytes, or a fixed answer), and the test itself as a silent peer or slow reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace ptyfix {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return master_; }
    const std::string &slavePath() const { return slave_; }
    // Closes the master: the slave side sees a hang-up.
    void hangUp();

    // Writes all bytes to the master (waits while the line is full); false on an error.
    bool write(const std::string &bytes, int timeoutMs = 10000);
    // Reads from the master until n bytes came or timeoutMs passed without any byte.
    std::string read(size_t n, int timeoutMs = 5000);
    // Whatever can be read within timeoutMs.
    std::string readFor(int timeoutMs);

private:
    int master_ = -1;
    std::string slave_;
};

// A symbolic link at path that points at a pty's slave; repoint() moves it atomically,
// remove() unplugs the device for good.
class PtyLink {
public:
    PtyLink(const std::string &path, const PtyPair &pty);
    ~PtyLink();
    void repoint(const PtyPair &pty);
    void remove();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A thread on the master that answers what the slave side writes.
class EchoPlug {
public:
    enum Mode { Echo, FirstBytes, Answer };
    // Echo: every byte back; FirstBytes: only the first n bytes of all, then silence;
    // Answer: the fixed text once for each burst that arrives.
    explicit EchoPlug(PtyPair &pty, Mode mode = Echo, size_t n = 0, std::string answer = "");
    ~EchoPlug();
    size_t received() const { return received_; }

private:
    void run();
    PtyPair &pty_;
    Mode mode_;
    size_t n_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> received_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Reads the master in small pieces with a pause between them (a far side that cannot keep
// up), collecting everything.
class SlowReader {
public:
    SlowReader(PtyPair &pty, size_t chunk, std::chrono::milliseconds pause);
    ~SlowReader();
    void pause(bool paused) { paused_ = paused; }
    std::string take();
    size_t size();

private:
    void run();
    PtyPair &pty_;
    size_t chunk_;
    std::chrono::milliseconds pauseMs_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string got_;
    std::thread thread_;
};

// Puts the slave side into raw mode (as a test's own end of the line).
bool makeRaw(int fd);

} // namespace ptyfix
