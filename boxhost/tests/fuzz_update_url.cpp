// Fuzz target: texts written to "/host/update/control" and the check of their URLs.
#include "update_url.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The sandbox of the check: a temporary directory with one subdirectory, removed at
    // exit (the names live in static arrays, which outlive the exit handlers).
    static char dir[] = "/tmp/fuzz-update-url.XXXXXX";
    static char sub[sizeof dir + 4];
    static const std::string sandbox = [] {
        if (::mkdtemp(dir) == nullptr)
            return std::string("/nonexistent");
        std::snprintf(sub, sizeof sub, "%s/cfg", dir);
        ::mkdir(sub, 0755);
        std::atexit([] {
            ::rmdir(sub);
            ::rmdir(dir);
        });
        return std::string(dir);
    }();
    const std::string text(reinterpret_cast<const char *>(data), size);
    box::UpdateRequest req;
    if (!box::parseUpdateRequest(text, &req))
        return 0;
    std::string path, error;
    switch (box::checkUpdateUrl(req, sandbox, &path, &error)) {
    case box::UrlKind::Remote:
        if (req.url.size() > 1023 || req.url.find_first_of(" \t\r\n") != std::string::npos)
            std::abort();
        break;
    case box::UrlKind::File:
    case box::UrlKind::Directory:
        if (path.compare(0, sandbox.size(), sandbox) != 0)
            std::abort();
        break;
    case box::UrlKind::Invalid:
        if (error.empty())
            std::abort();
        break;
    }
    return 0;
}
