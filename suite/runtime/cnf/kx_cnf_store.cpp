#include "kx_cnf_store.h"
