/*
 * Runs the STEP_SOCK_LOCAL set-up hook, passing on a nonzero result; cleanup runs it reversed and
 * returns 0.
 */
#include "svc_socket.h"

#include "setup_hook.h"

int Setup_sock_local()
{
    if (int r = Setup_hook_run(STEP_SOCK_LOCAL, false))
        return r;
    return 0;
}

int Cleanup_sock_local()
{
    Setup_hook_run(STEP_SOCK_LOCAL, true);
    return 0;
}
