/*
 * Entry point that hands its arguments straight to uplink_main and returns its status.
 */
#include "uplink.h"

int main(int argc, char **argv)
{
    return uplink_main(argc, argv);
}
