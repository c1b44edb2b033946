/*
 * Passes the arguments to tc_main and exits with the low byte of its result.
 */
#include "kvtestcase.h"

int main(int argc, char **argv)
{
    return tc_main(argc, argv) & 0xff;
}
