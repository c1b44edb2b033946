// Fuzz target: the word splitter against a small reference splitter written from the rules
// (quotes, backslashes, blanks; words of at most 1022 characters).
#include "kx_spawn.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns false when a word grows past 1022 characters.
bool reference(const std::string &in, std::vector<std::string> &out)
{
    std::string w;
    bool inWord = false;   // something (possibly an empty quote pair) started a word
    size_t i = 0;
    // The 1022 limit matches the splitter, which stops once a word reaches 1023 characters.
    auto over = [&]() { return w.size() > 1022; };
    while (i < in.size()) {
        char c = in[i++];
        if (!inWord) {
            if (blank(c))
                continue;
            inWord = true;
            // A backslash that starts a word is literal, matching the splitter's start state.
            if (c == '\\') {
                w += c;     // a backslash that starts a word stands for itself
                continue;
            }
            // Any other first character is read again as part of the word, so an opening quote is
            // handled as a quote.
            --i;
            continue;
        }
        if (blank(c)) {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            inWord = false;
        } else if (c == '\'') {
            // Single quotes copy up to the closing quote or the end of input; over() stops a long
            // run at the limit.
            while (i < in.size() && in[i] != '\'' && !over())
                w += in[i++];
            if (over())
                return false;
            if (i < in.size())
                ++i;
        } else if (c == '"') {
            while (i < in.size() && in[i] != '"' && !over()) {
                char d = in[i++];
                if (d != '\\') {
                    w += d;
                    continue;
                }
                if (i >= in.size())
                    break;
                char e = in[i++];
                // Escapes only a double quote, a backslash or a newline; the newline is dropped,
                // and any other character keeps its backslash. The length check after the
                // backslash mirrors the splitter stopping at that point.
                if (e != '"' && e != '\\' && e != '\n') {
                    w += '\\';
                    if (over())
                        return false;
                }
                if (e != '\n')
                    w += e;
            }
            if (over())
                return false;
            if (i < in.size() && in[i] == '"')
                ++i;
        } else if (c == '\\') {
            if (i < in.size()) {
                char e = in[i++];
                if (e != '\n')
                    w += e;
            }
        } else {
            w += c;
        }
        if (over())
            return false;
    }
    if (!w.empty())
        out.push_back(w);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Spawn_split reads a C string, so input after the first zero byte is cut off.
    std::string in(reinterpret_cast<const char *>(data), size);
    in = in.substr(0, in.find('\0'));
    std::vector<std::string> want;
    bool ok = reference(in, want);

    Spawn_argv a;
    Spawn_argvInit(&a);
    errno = 0;
    int r = Spawn_split(&a, in.c_str());
    // Where the reference succeeds, the splitter must give the same words in order with a null
    // after the last. Where it fails, the splitter must fail with ENOMEM.
    if (ok) {
        if (r != 0 || a.count != static_cast<int>(want.size()))
            std::abort();
        for (int i = 0; i < a.count; ++i)
            if (want[static_cast<size_t>(i)] != a.v[i])
                std::abort();
        // With no words v stays null, so the end is checked only when words exist.
        if (a.count > 0 && a.v[a.count] != nullptr)
            std::abort();
    } else if (r != -1 || errno != ENOMEM) {
        std::abort();
    }
    Spawn_argvFree(&a);
    return 0;
}
