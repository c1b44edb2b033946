// boxhost: mounts the scripts' file system and serves it until it is unmounted.
#include "boxhost.h"
#include "loglevel.h"
#include "url_client.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    struct box_options opt;
    if (box_parse_options(argc, argv, &opt) != 0) {
        box_usage();
        return 1;
    }
    // libfuse moves the process to "/" when it detaches: a relative sandbox must not
    // change its meaning then.
    char sandbox[PATH_MAX];
    if (::realpath(opt.sandbox, sandbox) == nullptr)
        std::snprintf(sandbox, sizeof sandbox, "%s", opt.sandbox);
    if (std::strlen(sandbox) >= sizeof g_box.sandbox ||
        std::strlen(opt.mountpoint) >= sizeof g_box.mountpoint) {
        std::fprintf(stderr, "boxhost: path too long\n");
        return 1;
    }
    std::memcpy(g_box.sandbox, sandbox, std::strlen(sandbox) + 1);
    std::memcpy(g_box.mountpoint, opt.mountpoint, std::strlen(opt.mountpoint) + 1);
    g_box.debug = opt.debug;
    g_box.limit = static_cast<uint32_t>(opt.size_mib) << 20;

    loglevel_init();
    if (g_box.debug >= 1)
        host_log(4, "sandbox %s, mountpoint %s, max. size %d MB", g_box.sandbox,
                 g_box.mountpoint, opt.size_mib);

    sandbox_init(g_box.sandbox, g_box.limit);
    // Request slots, downloads and the SNMP agent's files live there: without it they would
    // land wherever an empty directory name puts them.
    if (box_make_private_dir() != 0) {
        std::fprintf(stderr, "boxhost: cannot make its private directory in %s\n", vg_path("/tmp"));
        return 1;
    }
    url_set_work_dir(box_private_dir());
    box_register_all();
    box_count_earlier_files();
    host_log(4, "ready to rumble");
    ::umask(022);

    char a0[] = "boxhost", a2[] = "-s", a3[] = "-oallow_other";
    char *fargv[] = {a0, g_box.mountpoint, a2, a3, nullptr};
    return fuse_main_real(4, fargv, box_top_operations(), sizeof(struct fuse_operations),
                          nullptr);
}
