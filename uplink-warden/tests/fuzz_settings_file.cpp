// The file reader on arbitrary files in a temp directory; the bytes are split into up to four
// files ("a" to "d", at "\x00\x00" separators) that may include each other.
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Created on the first input and reused by every later run; removeDir deletes it at process exit.
std::string dir;

void removeDir()
{
    for (const char *n : {"/a", "/b", "/c", "/d"})
        ::unlink((dir + n).c_str());
    ::rmdir(dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        // Uses TMPDIR when set and non-empty, else /tmp. mkdtemp rewrites the XXXXXX in place, so
        // it gets the string's writable buffer.
        std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/fuzz-settings.XXXXXX";
        if (::mkdtemp(&tmpl[0]) == nullptr)
            std::abort();
        dir = tmpl;
        std::atexit(removeDir);
    }
    std::string bytes(reinterpret_cast<const char *>(data), size);
    const char names[4] = {'a', 'b', 'c', 'd'};
    size_t at = 0;
    // Splitting, for example, "x\0\0y" writes a="x" and b="y". Once the input is used up, at
    // equals the size, so c and d are written empty. Every file is rewritten on each run, so no
    // text is left over from an earlier input.
    for (int i = 0; i < 4; ++i) {
        size_t end = bytes.find(std::string("\0\0", 2), at);
        std::string part = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string path = dir + "/" + names[i];
        FILE *f = std::fopen(path.c_str(), "w");
        if (f != nullptr) {
            std::fwrite(part.data(), 1, part.size(), f);
            std::fclose(f);
        }
        at = end == std::string::npos ? bytes.size() : end + 2;
    }
    settings_table *t = settings_read((dir + "/a").c_str());
    if (t != nullptr) {
        // Every occupied slot must be found again by its own key. abort() makes the fuzzer report
        // the input.
        for (int32_t i = 0; i < t->size; ++i) {
            settings_entry *e = t->slots[i];
            if (e != nullptr && settings_get(t, e->key) != e)
                std::abort();
        }
    }
    settings_free(t);
    return 0;
}
