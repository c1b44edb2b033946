// configd-standin: the stand-in configuration daemon for development machines, system
// tests and demonstrations. Board paths go through the path seam ($ROUTER_ROOT).
#include "standin.h"
#include "vgutils.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The signal handler sets this flag, and run reads it through a pointer. Because it is volatile
// sig_atomic_t, the write from the handler is seen by the loop.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

void usage(FILE *out)
{
    fprintf(out,
            "usage: configd-standin [-c store] [-T faultfile] [-L requestlog] [-h]\n"
            "  serves \"daemon.sock\" in \"/var/run/configd\" from a key=value store\n"
            "  -c store       store file (default \"/etc/configd/config\")\n"
            "  -T faultfile   test mode: inject the fault named in this file\n"
            "                 (silence, short, short-echo, changed-echo, delay <ms>)\n"
            "  -L requestlog  test mode: append every request to this file\n");
}

}  // namespace

int main(int argc, char **argv)
{
    configd_standin::Options opt;
    // Only the defaults go through vg_path. A store given with -c is used exactly as written.
    opt.socketDir = vg_path("/var/run/configd");
    opt.storePath = vg_path("/etc/configd/config");
    int c;
    while ((c = getopt(argc, argv, "c:T:L:h")) != -1) {
        switch (c) {
        case 'c':
            opt.storePath = optarg;
            break;
        case 'T':
            opt.faultPath = optarg;
            break;
        case 'L':
            opt.requestLog = optarg;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    // Stray arguments after the options are a usage error and exit with code 2.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }

    // No SA_RESTART: a signal ends the wait at once.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, an answer sent to a peer that has gone away fails with an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // Any non-zero result from run becomes exit code 1.
    return configd_standin::run(opt, &g_stop) == 0 ? 0 : 1;
}
