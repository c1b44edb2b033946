// The tmp handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations tmp_ops;

void tmp_setup(void)
{
    register_handler("/tmp", &tmp_ops, "tmp");
}
