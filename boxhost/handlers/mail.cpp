// The mail handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations mail_ops;

void mail_setup(void)
{
    register_handler("/host/mail", &mail_ops, "mail");
}
