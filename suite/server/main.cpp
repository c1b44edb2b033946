/*
 * Entry point: passes the arguments to Server_run and returns its result.
 */
#include "server_main.h"

int main(int argc, char **argv)
{
    return Server_run(argc, argv);
}
