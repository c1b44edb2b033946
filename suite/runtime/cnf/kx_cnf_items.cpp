#include "kx_cnf_items.h"
