/*
 * IMC set-up and cleanup only ask the set-up hook; set-up returns its answer.
 */
#include "imc_channels.h"

#include "setup_hook.h"

int Setup_imc()
{
    if (int r = Setup_hook_run(STEP_IMC, false))
        return r;
    return 0;
}

int Cleanup_imc()
{
    Setup_hook_run(STEP_IMC, true);
    return 0;
}
