// Flash (MTD) partitions: the two driver requests the factory tools need, behind a small
// interface so that tests can hand in a partition table of their own (a development
// machine has no flash partitions and no NAND simulator).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace mtd {

// What the information request gives of a partition.
struct Info {
    uint64_t size = 0;      // bytes
    uint32_t erasesize = 0; // bytes per erase block
};

class Backend {
public:
    virtual ~Backend() = default;
    // A handle (>= 0) for the partition device at path, or -1 with errno set.
    virtual int open(const std::string &path) = 0;
    // The information request: 0, or -1 when the driver refused it.
    virtual int info(int handle, Info &out) = 0;
    // The bad-block request for the erase block at offset: 1 bad, 0 good, -1 refused.
    virtual int isBad(int handle, uint64_t offset) = 0;
    virtual void close(int handle) = 0;
};

// The backend in use: the kernel's driver requests unless a test set another.
Backend &backend();
// Replaces the backend (nullptr restores the driver's); the caller keeps ownership.
void setBackend(Backend *b);

// The driver's requests on "/dev/mtd%d" devices (MEMGETINFO, MEMGETBADBLOCK).
class DeviceBackend : public Backend {
public:
    int open(const std::string &path) override;
    int info(int handle, Info &out) override;
    int isBad(int handle, uint64_t offset) override;
    void close(int handle) override;
};

// A table of partitions for tests, keyed by the path the tool opens. Bad blocks are given
// by their offset inside the partition.
class TableBackend : public Backend {
public:
    struct Partition {
        Info info;
        std::set<uint64_t> bad;
        bool infoFails = false;
    };
    void add(const std::string &path, const Partition &p) { parts_[path] = p; }

    int open(const std::string &path) override;
    int info(int handle, Info &out) override;
    int isBad(int handle, uint64_t offset) override;
    void close(int handle) override;

    // Requests answered so far, and partitions still open.
    int badBlockRequests() const { return requests_; }
    int openHandles() const { return static_cast<int>(open_.size()); }

private:
    std::map<std::string, Partition> parts_;
    std::map<int, std::string> open_;
    int next_ = 3;
    int requests_ = 0;
};

} // namespace mtd
