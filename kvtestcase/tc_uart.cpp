// The serial port test: not part of this build yet.
#include "kvtestcase.h"

int uart_test(int, char **)
{
    tc_printf("Error:  uart test: not available in this build\r\n");
    return -1;
}
