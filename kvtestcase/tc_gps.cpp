// The GNSS receiver test: not part of this build yet.
#include "kvtestcase.h"

int gps_test(int, char **)
{
    tc_printf("Error:  gps test: not available in this build\r\n");
    return -1;
}
