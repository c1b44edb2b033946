// The file system's own init and destroy operations.
#include "boxhost.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Stays empty until box_make_private_dir succeeds, so box_private_dir returns "" before that.
char g_private[BOX_PATH_MAX] = "";
}

const char *box_private_dir(void)
{
    return g_private;
}

int box_make_private_dir(void)
{
    char tmpl[BOX_PATH_MAX];
    int n = std::snprintf(tmpl, sizeof tmpl, "%s/boxhost.XXXXXX", vg_path("/tmp"));
    // An error or a cut template returns -1, so mkdtemp never gets a truncated name.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmpl)
        return -1;
    ::mkdir(vg_path("/tmp"), 01777);
    if (::mkdtemp(tmpl) == nullptr) {
        host_log(2, "cannot make %s (%s)", tmpl, std::strerror(errno));
        return -1;
    }
    ::chmod(tmpl, 0700);
    // mkdtemp rewrites the Xs in place, so the name keeps length n; copying n + 1 bytes includes
    // the terminator.
    std::memcpy(g_private, tmpl, static_cast<size_t>(n) + 1);
    host_log(4, "private files in %s", g_private);
    return 0;
}

void box_remove_private_dir(void)
{
    if (g_private[0] != '\0')
        delete_directory(g_private);
    g_private[0] = '\0';
}

extern "C" void *fs_init(struct fuse_conn_info *)
{
    // Returning nullptr leaves FUSE's private data null.
    FILE *f = std::fopen(vg_path(BOX_PID_FILE), "w+");
    if (f != nullptr) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
    return nullptr;
}

extern "C" void fs_destroy(void *)
{
    sb_settle();
    acct_clear();
    box_remove_private_dir();
    // This runs after acct_clear, so the figure is what the accounting reports after clearing.
    host_log(4, "exiting (%lu kb used)", static_cast<unsigned long>(acct_used() >> 10));
}
