// The map handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations map_ops;

void map_setup(void)
{
    register_handler("/lib", &map_ops, "map");
    register_handler("/bin", &map_ops, "map");
    register_handler("/usr/bin", &map_ops, "map");
    register_handler("/usr/lib", &map_ops, "map");
    register_handler("/etc", &map_ops, "map");
}
