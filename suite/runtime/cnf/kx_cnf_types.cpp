#include "kx_cnf_types.h"
