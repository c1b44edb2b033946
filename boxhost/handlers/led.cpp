// The led handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations led_ops;

void led_setup(void)
{
    register_handler("/host/led", &led_ops, "led");
}
