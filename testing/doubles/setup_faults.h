// Test side of kxsp's set-up seam (setup_hook.h): a hook that can fail any set-up step.
#pragma once
#include "setup_hook.h"

// Called with the step and whether it is its cleanup; the result is the step's forced
// result (0 = go on normally). Cleanup results are not forced.
using SetupHook = int (*)(int step, bool cleanup, void *arg);

void Setup_set_hook(SetupHook hook, void *arg);     // null removes the hook
