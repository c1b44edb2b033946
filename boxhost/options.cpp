// Command line: boxhost -p <sandbox> -m <mountpoint> [-s <MiB>] [-d ...] [-h].
#include "boxhost.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

void box_usage(void)
{
    std::fprintf(stderr, "%s <options>\n\n", "boxhost");
    std::fprintf(stderr, "  -s <maxsize>     max filesystem size\n");
    std::fprintf(stderr, "  -m <mountpoint>  path to mountpoint\n");
    std::fprintf(stderr, "  -p <sandbox>     path to sandbox\n");
    std::fprintf(stderr, "  -d               increase debug\n");
    std::fprintf(stderr, "  -h               display help\n");
}

int box_parse_options(int argc, char **argv, struct box_options *out)
{
    // Defaults: 2 MiB and no debug. Resetting optind to 1 lets the parse run again on a new
    // argument vector.
    out->sandbox = nullptr;
    out->mountpoint = nullptr;
    out->size_mib = 2;
    out->debug = 0;
    ::optind = 1;
    ::opterr = 1;
    int c;
    while ((c = ::getopt(argc, argv, "p:m:s:dh")) != -1) {
        switch (c) {
        // The paths point into argv and are not copied.
        case 'p': out->sandbox = ::optarg; break;
        case 'm': out->mountpoint = ::optarg; break;
        // atoi gives 0 for text that is not a number.
        case 's': out->size_mib = std::atoi(::optarg); break;
        case 'd': ++out->debug; break;
        // getopt, with opterr set, prints its own message for an unknown option or a missing
        // argument before this returns 1.
        default: return 1; // -h and every option not in the table
        }
    }
    // Both -p and -m are required; any remaining arguments that are not options are ignored.
    if (out->sandbox == nullptr || out->mountpoint == nullptr)
        return 1;
    return 0;
}
