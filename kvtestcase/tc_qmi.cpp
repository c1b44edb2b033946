// The modem AT test: not part of this build yet.
#include "kvtestcase.h"

int qmi_test(int, char **)
{
    tc_printf("Error:  qmi test: not available in this build\r\n");
    return -1;
}
