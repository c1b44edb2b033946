#include "kx_ctl.h"
