// Set-up shared by the suite's fuzz targets: a silent log, the buffer pool, and a scratch
// file for targets that feed their input through a file.
#pragma once
#include "kx_dbuf.h"
#include "kx_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline void kxFuzzQuiet(const char *, size_t, void *) {}

// Once per process: the log is silenced (malformed input makes many lines that would only
// slow the fuzzer) and, with withPool, the buffer pool is set up.
inline void kxFuzzOnce(bool withPool)
{
    static const bool done = [withPool] {
        if (withPool)
            kxDBufSetup();
        kxLogSetSink(kxFuzzQuiet, nullptr);
        return true;
    }();
    (void)done;
}

// A scratch file of this process below /tmp, created at the first call with a name that
// starts with prefix; every later call gives the same path. Also silences the log.
inline const std::string &kxFuzzScratchPath(const char *prefix)
{
    static const std::string path = [prefix] {
        kxFuzzOnce(false);
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        int fd = mkstemp(&tmpl[0]);
        if (fd >= 0)
            close(fd);
        return tmpl;
    }();
    return path;
}

// Replaces the file's contents with the bytes; false when it cannot be opened.
inline bool kxFuzzWriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}
