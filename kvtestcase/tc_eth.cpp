// The Ethernet test: not part of this build yet.
#include "kvtestcase.h"

int eth_test(int, char **)
{
    tc_printf("Error:  eth test: not available in this build\r\n");
    return -1;
}
