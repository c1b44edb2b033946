// lamp-warden: the front-panel LED daemon.
#include "lamp.h"

int main(int argc, char **argv)
{
    return lamp_main(argc, argv);
}
