// The LED handler, "/host/led": a script takes over front-panel LEDs through the LED
// override files that lamp-warden reads ("/tmp/status/lamp-warden/led%d"). Commands
// written to "/host/led/control": "LED<n> <command>" or "LED* <command>" with ACQUIRE,
// RELEASE or SET <pattern> <colour>.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int g_highest = 3;

const box::FixedEntry kRows[] = {
    box::dirEntry("/host/led"),
    {"/host/led/control", 1, S_IFREG | 0666, 4096},
};
const box::FixedTable kFixed(kRows, 2);

// The highest LED number: the lines of the board's LED description that hold a comma,
// minus one. The description is read as every settings file is (see fopen_regular): a
// regular file only, and nothing waited on; one whose read fails or would wait cannot be
// opened either, whatever came before that read.
void readHighest()
{
    FILE *f = fopen_regular(vg_path("/proc/sysinfo/pd/led"), "r");
    int lines = 0;
    if (f != nullptr) {
        char piece[64];
        while (std::fgets(piece, sizeof piece, f) != nullptr) {
            if (std::strchr(piece, ',') != nullptr)
                ++lines;
        }
        if (std::ferror(f)) {
            std::fclose(f);
            f = nullptr;
        }
    }
    if (f == nullptr) {
        host_log(2, "unable to open PD");
        g_highest = 3;
        return;
    }
    std::fclose(f);
    g_highest = lines - 1;
}

std::string overrideFile(int led)
{
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/status/lamp-warden/led%d", led);
    return vg_path(name);
}

bool startsWith(const std::string &text, const char *word)
{
    return text.compare(0, std::strlen(word), word) == 0;
}

int acquire(int led)
{
    const std::string file = overrideFile(led);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {
            host_log(2, "led%d is already acquired", led);
            return -EBUSY;
        }
        host_log(2, "unable to create %s", file.c_str());
        return -ENOENT;
    }
    bool ok = ::write(fd, "OFF\n", 4) == 4;
    ::close(fd);
    if (!ok) {
        host_log(2, "unable to create %s", file.c_str());
        return -ENOENT;
    }
    return 0;
}

int release(int led)
{
    const std::string file = overrideFile(led);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        host_log(2, "unable to release %s", file.c_str());
        return -ENOENT;
    }
    return 0;
}

// "SET" followed by one separator, the pattern, one separator and the colour.
int setPattern(int led, const std::string &command)
{
    const std::string file = overrideFile(led);
    if (::access(file.c_str(), R_OK) != 0) {
        host_log(2, "led%d has not been acquired", led);
        return -ENOENT;
    }
    std::string rest = command.size() > 4 ? command.substr(4) : std::string();
    size_t sep = rest.find_first_of(" \t");
    std::string pattern = rest.substr(0, sep);
    std::string colour = sep == std::string::npos ? std::string() : rest.substr(sep + 1);
    size_t end = colour.find_last_not_of(" \t\r\n");
    colour = end == std::string::npos ? std::string() : colour.substr(0, end + 1);
    static const char *const patterns[] = {"OFF", "SOLID", "SLOW", "FAST"};
    static const char *const colours[] = {"OFF", "GREEN", "RED", "YELLOW"};
    bool known = false;
    for (const char *p : patterns)
        known = known || pattern == p;
    if (!known) {
        host_log(2, "invalid type specified ('%s')", pattern.c_str());
        return -EINVAL;
    }
    known = false;
    for (const char *c : colours)
        known = known || colour == c;
    if (!known) {
        host_log(2, "invalid color specified ('%s')", colour.c_str());
        return -EINVAL;
    }
    // A regular file only, never through a link: lamp-warden reads nothing else, and a FIFO
    // standing there would hold this, the only thread of every script's file system, in
    // open() until a reader came.
    int fd = open_regular(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW, 0);
    if (fd < 0) {
        host_log(2, "unable to open %s", file.c_str());
        return -ENOENT;
    }
    const std::string line = pattern + " " + colour + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) {
        host_log(2, "unable to open %s", file.c_str());
        return -ENOENT;
    }
    return 0;
}

int apply(int led, const std::string &command)
{
    if (startsWith(command, "ACQUIRE"))
        return acquire(led);
    if (startsWith(command, "RELEASE"))
        return release(led);
    if (startsWith(command, "SET"))
        return setPattern(led, command);
    return 0;
}

extern "C" {

int led_getattr(const char *path, struct stat *st)
{
    return kFixed.getattr(path, st);
}

int led_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    // The attributes of the row: an empty record would give the kernel a file of no type.
    return kFixed.getattr(path, st);
}

int led_access(const char *path, int)
{
    return kFixed.find(path) != nullptr ? 0 : -ENOENT;
}

int led_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/led") != 0)
        return -ENOENT;
    return kFixed.listDirectory(buf, filler);
}

int led_open(const char *path, struct fuse_file_info *fi)
{
    if (std::strcmp(path, "/host/led/control") != 0)
        return -ENOENT;
    fi->nonseekable = 1;
    return 0;
}

int led_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return led_open(path, fi);
}

int led_read(const char *, char *, size_t, off_t, struct fuse_file_info *)
{
    return 0;
}

int led_write(const char *path, const char *buf, size_t size, off_t offset,
              struct fuse_file_info *)
{
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    if (std::strcmp(path, "/host/led/control") != 0)
        return -ENOENT;
    std::string text(buf, size < 255 ? size : 255);
    text = text.c_str();
    size_t sep = text.find(' ');
    const std::string selector = text.substr(0, sep);
    const std::string command = sep == std::string::npos ? std::string() : text.substr(sep + 1);
    if (selector == "LED*") {
        // The first failure ends the loop; the LEDs before it keep their change.
        for (int led = 0; led <= g_highest; ++led) {
            rc = apply(led, command);
            if (rc != 0)
                return rc;
        }
        return static_cast<int>(size);
    }
    const char *digits = selector.c_str() + 3;
    char *end = nullptr;
    errno = 0;
    long led = std::strtol(digits, &end, 10);
    if (selector.compare(0, 3, "LED") != 0 || *digits < '0' || *digits > '9' || *end != '\0' ||
        errno != 0) {
        host_log(2, "invalid LED specified");
        return -EINVAL;
    }
    if (led < 0 || led > g_highest) {
        host_log(2, "invalid LED specified (must be 0..%d)", g_highest);
        return -EINVAL;
    }
    rc = apply(static_cast<int>(led), command);
    return rc != 0 ? rc : static_cast<int>(size);
}

int led_zero(const char *)
{
    return 0;
}

int led_release(const char *, struct fuse_file_info *)
{
    return 0;
}

int led_truncate(const char *, off_t)
{
    return 0;
}

int led_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = led_getattr;
    o.fgetattr = led_fgetattr;
    o.access = led_access;
    o.readdir = led_readdir;
    o.open = led_open;
    o.create = led_create;
    o.read = led_read;
    o.write = led_write;
    o.unlink = led_zero;
    o.release = led_release;
    o.truncate = led_truncate;
    o.utimens = led_utimens;
    return o;
}

struct fuse_operations led_ops = makeOps();

} // namespace

void led_setup(void)
{
    readHighest();
    register_handler("/host/led", &led_ops, "led");
}
