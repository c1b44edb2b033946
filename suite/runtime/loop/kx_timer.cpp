#include "kx_timer.h"
