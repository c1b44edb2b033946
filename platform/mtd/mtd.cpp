/*
 * Sends the two flash-partition driver requests to whichever backend is set. By default this is
 * the device backend, which opens the partition read-only and issues MEMGETINFO and
 * MEMGETBADBLOCK. A test can set a table whose handles are plain counters and whose answers come
 * from a map. Callers open a partition, ask info once and isBad per erase block, then close it.
 */
#include "kx_mtd.h"

#include <cerrno>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mtd {

namespace {
DeviceBackend g_device;
Backend *g_current = nullptr;
} // namespace

Backend &backend()
{
    // A null current backend means the device one, so setBackend(nullptr) brings the driver
    // requests back.
    return g_current != nullptr ? *g_current : g_device;
}

void setBackend(Backend *b)
{
    g_current = b;
}

int DeviceBackend::open(const std::string &path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int DeviceBackend::info(int handle, Info &out)
{
    struct mtd_info_user mi = {};
    if (::ioctl(handle, MEMGETINFO, &mi) != 0)
        return -1;
    out.size = mi.size;
    out.erasesize = mi.erasesize;
    return 0;
}

int DeviceBackend::isBad(int handle, uint64_t offset)
{
    loff_t off = static_cast<loff_t>(offset);
    int r = ::ioctl(handle, MEMGETBADBLOCK, &off);
    if (r < 0)
        return -1;
    // The driver may report a bad block with any positive value; it is narrowed to 1 here.
    return r > 0 ? 1 : 0;
}

void DeviceBackend::close(int handle)
{
    ::close(handle);
}

int TableBackend::open(const std::string &path)
{
    if (parts_.count(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    // Handles count up from 3 and are never reused, so after close a handle is unknown to info and
    // isBad, which then give -1.
    int h = next_++;
    open_[h] = path;
    return h;
}

int TableBackend::info(int handle, Info &out)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return -1;
    const Partition &p = parts_[it->second];
    if (p.infoFails)
        return -1;
    out = p.info;
    return 0;
}

int TableBackend::isBad(int handle, uint64_t offset)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return -1;
    // Only requests on open handles are counted; a request on an unknown handle returns -1 before
    // this line.
    ++requests_;
    return parts_[it->second].bad.count(offset) ? 1 : 0;
}

void TableBackend::close(int handle)
{
    open_.erase(handle);
}

} // namespace mtd
