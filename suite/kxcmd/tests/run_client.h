// Runs the client in-process and collects what it wrote.
#pragma once
#include "kx_dbuf.h"
#include "kx_log.h"
#include "kxcmd_client.h"

#include <cstdio>
#include <string>
#include <vector>

struct ClientRun {
    int status;
    std::string err;    // everything written to the log stream (standard error)
    std::string out;    // standard output
};

inline ClientRun runClient(const std::vector<std::string> &args)
{
    // store owns the argument text and argv points into its strings, so store must not change
    // after argv is built. The program name and the trailing null give the usual main layout.
    std::vector<std::string> store;
    store.push_back("kxcmd");
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : store)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    ClientRun r;
    FILE *out = std::tmpfile();
    kxcmdSetOutput(out);
    {
        // The capture covers only the kxcmdMain call, and its text is copied before the capture is
        // destroyed.
        KxLogCapture cap;
        r.status = kxcmdMain(static_cast<int>(store.size()), argv.data());
        r.err = cap.text;
    }
    kxcmdSetOutput(nullptr);
    // Written data may still sit in the stream buffer, and the position is at the end, so flush
    // and rewind come before reading back.
    std::fflush(out);
    std::rewind(out);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        r.out.append(buf, n);
    std::fclose(out);
    return r;
}

// Replaces every "{key}" in text.
inline std::string fillIn(std::string text, const std::string &key, const std::string &value)
{
    const std::string k = "{" + key + "}";
    // The search resumes after the inserted value, so a value that contains "{key}" is not
    // replaced again and the loop ends.
    for (size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + value.size()))
        text.replace(at, k.size(), value);
    return text;
}
