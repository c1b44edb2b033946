// Test seam of the main set-up steps that the sockets, the IMC channels and the protocol
// own. Each of their set-up and cleanup functions asks the hook first; a set-up step whose
// hook answers non-zero fails with that result, so a test can stop the set-up at any step
// and watch the cleanup that follows.
#pragma once

enum SetupStep : int {
    STEP_SOCK_LOCAL = 0,    // local service socket
    STEP_IMC,               // IMC channels
    STEP_SOCK_UX,           // IP-routing socket
    STEP_PROTOCOL,          // protocol object
    STEP_COUNT
};

// Called with the step and whether it is its cleanup; the result is the step's forced
// result (0 = go on normally). Cleanup results are not forced.
using SetupHook = int (*)(int step, bool cleanup, void *arg);

void Setup_set_hook(SetupHook hook, void *arg);     // null removes the hook
int Setup_hook_run(int step, bool cleanup);         // 0 without a hook
