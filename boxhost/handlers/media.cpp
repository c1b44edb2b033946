// The media handler: "/host/media/mount" mounts and unmounts removable storage on
// "/mnt/media/<device>" ("mount usb0", "umount usb0"); reading it tells what is mounted.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One removable device: its name as given in commands, its mount point under the router's root,
// and whether this handler mounted it. The flag lives only in memory and starts at 0.
struct MediaDevice {
    const char *name;
    const char *mountpoint;
    int mounted;
};

MediaDevice g_devices[] = {{"usb0", "/mnt/media/usb0", 0}};

const char kDir[] = "/host/media";
const char kMount[] = "/host/media/mount";

// Synthetic attributes for the two fixed paths: a size of 4096, with access and modification times
// set to the current time on every stat.
void attributes(mode_t mode, nlink_t links, struct stat *st)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = mode;
    st->st_nlink = links;
    st->st_size = 4096;
    st->st_atime = st->st_mtime = ::time(nullptr);
}

int media_getattr(const char *path, struct stat *st)
{
    if (std::strcmp(path, kDir) == 0)
        attributes(S_IFDIR | 0755, 2, st);
    else if (std::strcmp(path, kMount) == 0)
        attributes(S_IFREG | 0666, 1, st);
    else
        return -ENOENT;
    return 0;
}

int media_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    return media_getattr(path, st);
}

bool served(const char *path)
{
    return std::strcmp(path, kDir) == 0 || std::strcmp(path, kMount) == 0;
}

int media_access(const char *path, int)
{
    return served(path) ? 0 : -ENOENT;
}

int media_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, kDir) != 0)
        return -ENOENT;
    filler(buf, ".", nullptr, 0);
    filler(buf, "..", nullptr, 0);
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_mode = S_IFREG | 0666;
    st.st_nlink = 1;
    filler(buf, "mount", &st, 0);
    return 0;
}

int media_open(const char *path, struct fuse_file_info *)
{
    return served(path) ? 0 : -ENOENT;
}

// Truncation is accepted and ignored, so a writer that truncates the command file before writing
// still succeeds.
int media_truncate(const char *path, off_t)
{
    return served(path) ? 0 : -ENOENT;
}

int media_read(const char *path, char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, kMount) != 0)
        return -ENOENT;
    // Each mounted device adds one line "<name> on /mnt/media/<name>". With usb0 mounted that is
    // the 24-byte line "usb0 on /mnt/media/usb0\n", cut to the buffer size if the buffer is
    // smaller.
    std::string text;
    for (const MediaDevice &d : g_devices) {
        if (d.mounted)
            text += std::string(d.name) + " on /mnt/media/" + d.name + "\n";
    }
    if (text.empty())
        text = "no media mounted\n";
    size_t n = text.size() < size ? text.size() : size;
    std::memcpy(buf, text.data(), n);
    return static_cast<int>(n);
}

// The device node of the first disk found: partition 1 of it, or the whole disk.
bool findDevice(std::string *node)
{
    // Disks sda to sdz are tried in order, and for each disk its first partition is preferred over
    // the whole disk. With only sdb and sdb1 present, the result is vg_path("/dev/sdb1"). What is
    // tested is the sysfs entry, not the device node.
    for (char c = 'a'; c <= 'z'; ++c) {
        char sys[64], dev[32];
        std::snprintf(sys, sizeof sys, "/sys/class/block/sd%c1", c);
        std::snprintf(dev, sizeof dev, "/dev/sd%c1", c);
        if (::access(vg_path(sys), R_OK) == 0) {
            *node = vg_path(dev);
            return true;
        }
        std::snprintf(sys, sizeof sys, "/sys/class/block/sd%c", c);
        std::snprintf(dev, sizeof dev, "/dev/sd%c", c);
        if (::access(vg_path(sys), R_OK) == 0) {
            *node = vg_path(dev);
            return true;
        }
    }
    return false;
}

int mountDevice(MediaDevice &d)
{
    if (d.mounted) {
        host_log(2, "'%s' is already mounted to '%s'", d.name, d.mountpoint);
        return -1;
    }
    std::string point = vg_path(d.mountpoint);
    // The mount point is created only when it is not already accessible for reading and searching.
    if (::access(point.c_str(), R_OK | X_OK) != 0 && ::mkdir(point.c_str(), 0x755) != 0) {
        host_log(2, "unable to create mountpoint '%s'", d.mountpoint);
        return -1;
    }
    std::string node;
    if (!findDevice(&node)) {
        host_log(2, "no device found for %s", d.name);
        return -1;
    }
    // The medium comes from outside: no set-id programs, no device nodes from it.
    int rc = box::runWait("/bin/mount", {"mount", "-o", "nosuid,nodev", node, point});
    // Only a result of 0 from runWait counts as success. The flag is set only after a successful
    // mount, so a failed attempt can be retried.
    if (rc != 0) {
        host_log(2, "mounting of '%s' failed with %d", node.c_str(), rc);
        return -1;
    }
    d.mounted = 1;
    host_log(4, "mounted '%s' on '%s'", node.c_str(), d.mountpoint);
    return 0;
}

int umountDevice(MediaDevice &d)
{
    // Unmounting a device this handler has not mounted succeeds without running umount.
    if (!d.mounted)
        return 0;
    int rc = box::runWait("/bin/umount", {"umount", vg_path(d.mountpoint)});
    if (rc != 0) {
        host_log(2, "umount of '%s' failed (errno %d)", d.mountpoint, rc);
        return -1;
    }
    d.mounted = 0;
    host_log(4, "umounted '%s'", d.mountpoint);
    return 0;
}

int media_write(const char *path, const char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, kMount) != 0)
        return -ENOENT;
    // The whole write is one command. The device name starts one character after the keyword, so
    // "mount usb0\n" gives the name "usb0\n", which is capped at 31 characters.
    std::string text(buf, size);
    bool mount;
    std::string name;
    if (text.compare(0, 6, "umount") == 0) {
        mount = false;
        name = text.size() > 7 ? text.substr(7) : "";
    } else if (text.compare(0, 5, "mount") == 0) {
        mount = true;
        name = text.size() > 6 ? text.substr(6) : "";
    } else {
        return -EINVAL;
    }
    if (name.size() > 31)
        name.resize(31);
    for (MediaDevice &d : g_devices) {
        // Only the first strlen(d.name) characters must match, so the trailing newline of "usb0\n"
        // does not stop the match. A name matching no device gives -EINVAL.
        if (name.compare(0, std::strlen(d.name), d.name) != 0)
            continue;
        if ((mount ? mountDevice(d) : umountDevice(d)) != 0)
            return -EINVAL;
        // On success the whole write size is returned, so the writer sees its command as fully
        // consumed.
        return static_cast<int>(size);
    }
    return -EINVAL;
}

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = media_getattr;
    o.fgetattr = media_fgetattr;
    o.access = media_access;
    o.readdir = media_readdir;
    o.open = media_open;
    o.truncate = media_truncate;
    o.read = media_read;
    o.write = media_write;
    return o;
}

struct fuse_operations media_ops = makeOps();

} // namespace

void media_setup(void)
{
    register_handler("/host/media", &media_ops, "media");
}
