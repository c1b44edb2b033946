#include "kx_ports.h"
