#include "prot_factory.h"

#include "setup_hook.h"

int Protocol_setup(const char *cnfFileName, uint16_t protType)
{
    (void)cnfFileName;
    (void)protType;
    if (int r = Setup_hook_run(STEP_PROTOCOL, false))
        return r;
    return 0;
}

int Protocol_cleanup()
{
    Setup_hook_run(STEP_PROTOCOL, true);
    return 0;
}
