// kxsp's set-up seam in a test program: the hook the test set, if any.
#include "setup_faults.h"

namespace {
SetupHook g_hook = nullptr;
void *g_hookArg = nullptr;
} // namespace

void Setup_set_hook(SetupHook hook, void *arg)
{
    g_hook = hook;
    g_hookArg = hook ? arg : nullptr;
}

int Setup_hook_run(int step, bool cleanup)
{
    return g_hook ? g_hook(step, cleanup, g_hookArg) : 0;
}
