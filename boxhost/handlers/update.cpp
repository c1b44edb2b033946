// The update handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations update_ops;

void update_setup(void)
{
    register_handler("/host/update", &update_ops, "update");
}
