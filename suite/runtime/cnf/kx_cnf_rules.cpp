#include "kx_cnf_rules.h"
