// The update handler, "/host/update": configuration, software and SSH-key updates through
// the router's command-line tool, and the update state. A write of "/host/update/control"
// starts an update; a read reports the state.
#include "boxhost.h"
#include "handlers.h"
#include "kit.h"
#include "runner.h"
#include "update_url.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kCli = "/usr/local/sbin/cli";
constexpr const char *kSandbox = "/home/sdk/sandbox";
constexpr const char *kConfigZip = "/usr/local/sbin/www-scripts/maintenance/createConfigZipFile";

// The control file reports 4096 bytes, so readers issue a read even though its content is produced
// on demand.
const box::FixedEntry kRows[] = {
    box::dirEntry("/host/update"),
    {"/host/update/control", 1, S_IFREG | 0666, 4096},
};
// The count must match the number of rows in kRows.
const box::FixedTable kFixed(kRows, 2);

// Packs a sandbox directory into "<tmp>.zip": 0 with the archive's name, or -EINVAL.
int packDirectory(const std::string &dir, std::string *tmpName, std::string *zip)
{
    // The unique name made here reserves the base. Renaming it to "<name>.zip" gives the archive a
    // name no other call will choose.
    const char *tmp = create_tmpfile(vg_path("/tmp/sdk-config.XXXXXX"));
    if (tmp == nullptr) {
        host_log(2, "cannot create temporary file");
        return -EINVAL;
    }
    *tmpName = tmp;
    *zip = *tmpName + ".zip";
    // If the rename fails, the temporary file is removed and its name cleared, so nothing is left
    // to remove afterwards.
    if (::rename(tmpName->c_str(), zip->c_str()) != 0) {
        host_log(2, "cannot create temporary file");
        ::unlink(tmpName->c_str());
        tmpName->clear();
        return -EINVAL;
    }
    host_log(4, "creating user configuration");
    // The config script packs dir ("-s") into the zip archive. A nonzero exit status makes the
    // whole update fail.
    if (box::runWait(kConfigZip, box::Argv{"createConfigZipFile", "-s", dir, *zip}) != 0) {
        host_log(2, "cannot create config");
        return -EINVAL;
    }
    return 0;
}

int startUpdate(const char *buf, size_t size)
{
    std::string text(buf, size);
    text = text.c_str();
    host_log(4, "about to update %s", text.c_str());
    box::UpdateRequest req;
    if (!box::parseUpdateRequest(text, &req)) {
        host_log(2, "invalid update target");
        return -EINVAL;
    }
    std::string path, error, tmpName, url;
    // The sandbox is given as a router path through vg_path. For file and dir URLs, path receives
    // the resolved location inside it.
    switch (box::checkUpdateUrl(req, vg_path(kSandbox), &path, &error)) {
    case box::UrlKind::Remote:
        url = req.url;
        break;
    case box::UrlKind::File:
        url = "file://" + path;
        break;
    // A directory cannot be handed to the tool directly, so it is packed into a zip archive and
    // the update is given that file instead.
    case box::UrlKind::Directory: {
        std::string zip;
        int rc = packDirectory(path, &tmpName, &zip);
        if (rc != 0)
            return rc;
        url = "file://" + zip;
        break;
    }
    case box::UrlKind::Invalid:
        host_log(2, "%s", error.c_str());
        return -EINVAL;
    }
    box::Argv argv{"cli", "update"};
    if (!req.flag.empty())
        argv.push_back(req.flag);
    argv.push_back(req.target);
    argv.push_back(url);
    int rc = box::runDetached(kCli, argv);
    if (!tmpName.empty())
        ::unlink(tmpName.c_str()); // the ".zip" archive stays for the update
    if (rc != 0) {
        host_log(2, "unable to trigger %s-update from %s", req.target.c_str(), url.c_str());
        return -EINVAL;
    }
    host_log(0, "triggered %s-update from %s", req.target.c_str(), url.c_str());
    // The whole write counts as accepted once the tool has been started.
    return static_cast<int>(size);
}

extern "C" {

int update_getattr(const char *path, struct stat *st)
{
    return kFixed.getattr(path, st);
}

int update_fgetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    // The attributes of the row: an empty record would give the kernel a file of no type.
    return kFixed.getattr(path, st);
}

int update_access(const char *path, int)
{
    // The requested access mode is ignored; any row of the table is accessible.
    return kFixed.find(path) != nullptr ? 0 : -ENOENT;
}

int update_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t,
                   struct fuse_file_info *)
{
    // Only the root is a directory; the control file and unknown paths cannot be listed.
    if (std::strcmp(path, "/host/update") != 0)
        return -ENOENT;
    return kFixed.listDirectory(buf, filler);
}

int update_open(const char *path, struct fuse_file_info *fi)
{
    if (std::strcmp(path, "/host/update/control") != 0)
        return -ENOENT;
    // The control file holds commands and a state report, not a file with positions.
    fi->nonseekable = 1;
    return 0;
}

int update_create(const char *path, mode_t, struct fuse_file_info *fi)
{
    return update_open(path, fi);
}

// The offset is ignored. Each read runs "cli update -s" again and returns the state from its
// start, at most size bytes.
int update_read(const char *path, char *buf, size_t size, off_t, struct fuse_file_info *)
{
    if (std::strcmp(path, "/host/update/control") != 0)
        return -ENOENT;
    std::string first;
    bool have = false;
    box::runLines(kCli, box::Argv{"cli", "update", "-s"}, [&](const std::string &line) {
        if (!have) {
            // Only the first line the tool prints is kept, cut to 255 characters.
            first = line.substr(0, 255);
            have = true;
        }
        return false;
    });
    size_t b = first.find_first_not_of(" \t\r\n");
    size_t e = first.find_last_not_of(" \t\r\n");
    // Trims white space at both ends: "  idle\r\n" becomes "idle". A line of only white space
    // becomes empty, and the read returns 0.
    first = b == std::string::npos ? std::string() : first.substr(b, e - b + 1);
    size_t n = first.size() < size ? first.size() : size;
    std::memcpy(buf, first.data(), n);
    return static_cast<int>(n);
}

int update_write(const char *path, const char *buf, size_t size, off_t offset,
                 struct fuse_file_info *)
{
    // commandOffset decides which write offsets a command may have. Its nonzero result is returned
    // before the path is even checked.
    int rc = box::commandOffset(offset);
    if (rc != 0)
        return rc;
    if (std::strcmp(path, "/host/update/control") != 0)
        return -ENOENT;
    return startUpdate(buf, size);
}

// Unlink, release, truncate and utimens are accepted with no effect, so ordinary shell
// redirections into the control file do not fail.
int update_zero(const char *)
{
    return 0;
}

int update_release(const char *, struct fuse_file_info *)
{
    return 0;
}

int update_truncate(const char *, off_t)
{
    return 0;
}

int update_utimens(const char *, const struct timespec *)
{
    return 0;
}

} // extern "C"

struct fuse_operations makeOps()
{
    struct fuse_operations o;
    std::memset(&o, 0, sizeof o);
    o.getattr = update_getattr;
    o.fgetattr = update_fgetattr;
    o.access = update_access;
    o.readdir = update_readdir;
    o.open = update_open;
    o.create = update_create;
    o.read = update_read;
    o.write = update_write;
    o.unlink = update_zero;
    o.release = update_release;
    o.truncate = update_truncate;
    o.utimens = update_utimens;
    return o;
}

struct fuse_operations update_ops = makeOps();

} // namespace

void update_setup(void)
{
    register_handler("/host/update", &update_ops, "update");
}
