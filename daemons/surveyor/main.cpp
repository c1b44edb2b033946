// surveyor: link, service and watchdog supervision.
#include "surveyor.h"

int main(int argc, char **argv)
{
    return surveyor_main(argc, argv);
}
