// The modem test: not part of this build yet.
#include "kvtestcase.h"

int modem_test(int, char **)
{
    tc_printf("Error:  modem test: not available in this build\r\n");
    return -1;
}
