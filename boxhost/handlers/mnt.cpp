// The mnt handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations mnt_ops;

void mnt_setup(void)
{
    register_handler("/mnt", &mnt_ops, "mnt");
}
