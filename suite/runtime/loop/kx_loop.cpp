#include "kx_loop.h"
