#include "kx_tick.h"
