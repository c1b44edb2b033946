// The watchdog handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations watchdog_ops;

void watchdog_setup(void)
{
    register_handler("/host/watchdog", &watchdog_ops, "watchdog");
}
