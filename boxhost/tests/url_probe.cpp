// Test tool: runs one URL client request and prints its result.
//   url_probe [-t <connect> <stall>] [-m <max. result bytes>] <operation, hex> <path or "">
//             <flags> <request text>
// prints "rc=<result> count=<count> exists=<0|1>" (exists: the file at path afterwards,
// after the request was freed). Without -m the result is not bounded.
#include "url_client.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int a = 1;
    uint64_t max = URL_NO_LIMIT;
    if (argc > a + 2 && std::strcmp(argv[a], "-t") == 0) {
        url_set_timeouts(std::atol(argv[a + 1]), std::atol(argv[a + 2]));
        a += 3;
    }
    if (argc > a + 1 && std::strcmp(argv[a], "-m") == 0) {
        max = std::strtoull(argv[a + 1], nullptr, 10);
        a += 2;
    }
    if (argc - a != 4) {
        std::fprintf(stderr, "usage: url_probe [-t c s] [-m max] op path flags text\n");
        return 2;
    }
    openlog("url_probe", LOG_PID, LOG_USER);
    std::string text = argv[a + 3];
    url_request *r = url_request_parse(text.c_str(), text.size(), '|');
    if (r == nullptr) {
        std::printf("parse=refused\n");
        return 0;
    }
    r->operation = static_cast<uint32_t>(std::strtoul(argv[a], nullptr, 16));
    std::snprintf(r->path, sizeof r->path, "%s", argv[a + 1]);
    r->flags = static_cast<uint32_t>(std::strtoul(argv[a + 2], nullptr, 0));
    r->max_size = max;
    int rc = url_request_perform(r);
    unsigned count = r->count;
    std::string path = r->path;
    url_request_free(r);
    std::printf("rc=%d count=%u exists=%d\n", rc, count, ::access(path.c_str(), F_OK) == 0);
    return 0;
}
