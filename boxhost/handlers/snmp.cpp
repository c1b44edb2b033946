// The snmp handler. Its operations are not served yet: every operation below its
// path answers -ENOENT (release goes to the sandbox, fsync answers 0).
#include "boxhost.h"
#include "handlers.h"

static struct fuse_operations snmp_ops;

void snmp_setup(void)
{
    register_handler("/host/snmp", &snmp_ops, "snmp");
}
