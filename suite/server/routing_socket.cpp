/*
 * Runs the setup hook's socket step on setup, and again on cleanup.
 */
#include "routing_socket.h"

#include "setup_hook.h"

int Setup_sock_ux()
{
    if (int r = Setup_hook_run(STEP_SOCK_UX, false))
        return r;
    return 0;
}

int Cleanup_sock_ux()
{
    Setup_hook_run(STEP_SOCK_UX, true);
    return 0;
}
