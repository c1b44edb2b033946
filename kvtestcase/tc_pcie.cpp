// The WLAN module test: not part of this build yet.
#include "kvtestcase.h"

int pcie_test(int, char **)
{
    tc_printf("Error:  pcie test: not available in this build\r\n");
    return -1;
}
