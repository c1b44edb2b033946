// The various handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations various_ops;

void various_setup(void)
{
    register_handler("/host/various", &various_ops, "various");
}
