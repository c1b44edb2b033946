/*
 * Starts the daemon by passing argc and argv to modemd_main.
 */
#include "modemd.h"

int main(int argc, char **argv)
{
    return modemd_main(argc, argv);
}
