// Link-time seam of the main set-up steps that the sockets, the IMC channels and the
// protocol own: each of their set-up and cleanup functions asks Setup_hook_run first, and a
// set-up step whose answer is non-zero fails with that result. The kxsp program links
// setup_steps.cpp (always 0); test programs link the fault hooks of testing/doubles
// (setup_faults.h), so a test can stop the set-up at any step and watch the cleanup.
#pragma once

enum SetupStep : int {
    STEP_SOCK_LOCAL = 0,    // local service socket
    STEP_IMC,               // IMC channels
    STEP_SOCK_UX,           // IP-routing socket
    STEP_PROTOCOL,          // protocol object
    STEP_COUNT
};

// The step's forced result (0 = go on normally); cleanup results are not forced.
int Setup_hook_run(int step, bool cleanup);
