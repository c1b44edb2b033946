// The page handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations page_ops;

void page_setup(void)
{
    register_handler("/host/page", &page_ops, "page");
}
