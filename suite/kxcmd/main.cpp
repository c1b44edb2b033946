// kxcmd: sends one command to an application of the serial-protocol suite.
#include "kxcmd_client.h"

int main(int argc, char **argv) { return kxcmdMain(argc, argv); }
