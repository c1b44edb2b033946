// The file system's own init and destroy operations.
#include "boxhost.h"

#include <cstdio>
#include <unistd.h>

extern "C" void *fs_init(struct fuse_conn_info *)
{
    FILE *f = std::fopen(vg_path(BOX_PID_FILE), "w+");
    if (f != nullptr) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
    return nullptr;
}

extern "C" void fs_destroy(void *)
{
    acct_clear();
    host_log(4, "exiting (%lu kb used)", static_cast<unsigned long>(acct_used() >> 10));
}
