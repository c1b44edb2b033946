// The voice handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations voice_ops;

void voice_setup(void)
{
    register_handler("/host/voice", &voice_ops, "voice");
}
