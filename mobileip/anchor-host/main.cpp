// anchor-host: the Mobile IP home agent of the router.
#include "anchorhost.h"
#include "loglevel.h"
#include "vgutils.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

void usage(const char *program)
{
    std::printf("Usage: %s [-c <config-file>] [-L <log-level>]\n", program);
    std::printf("  Default config file is %s\n", ANCHORHOST_CONFIG_FILE);
    std::printf("  SIGUSR2 updates status file system\n");
}

// SIGUSR1 re-reads the log level; libevent runs this on the loop, outside the handler.
void logLevelSignal(int, short, void *) { loglevel_reread(SIGUSR1); }

} // namespace

int main(int argc, char **argv)
{
    event_init();
    std::string configFile = vg_path(ANCHORHOST_CONFIG_FILE);
    int opt;
    while ((opt = ::getopt(argc, argv, "c:fhL:?")) != -1) {
        switch (opt) {
        case 'c':
            configFile = optarg;
            break;
        case 'f':
        case 'L':
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    loglevel_init();
    struct event usr1;
    signal_set(&usr1, SIGUSR1, logLevelSignal, nullptr);
    signal_add(&usr1, nullptr);
    // A peer that vanished must not end the program through a write on a dead socket.
    std::signal(SIGPIPE, SIG_IGN);

    AnchorHost *host = new AnchorHost;
    if (!host->setup(configFile.c_str())) {
        syslog(LOG_ERR, "Setting up home agent failed!");
        delete host;
        return 1;
    }
    event_dispatch();
    delete host;
    return 0;
}
