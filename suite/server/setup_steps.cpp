// The set-up steps' seam as the program has it: every step runs as it is.
#include "setup_hook.h"

int Setup_hook_run(int, bool) { return 0; }
