// Shared helpers of the test tool's tests: captured output and running the tool's entry
// in-process with a word list.
#pragma once

#include "kvtestcase.h"
#include "tc_run.h"

#include <string>
#include <vector>

namespace tctest {

// Collects everything tc_printf writes while it lives.
class Output {
public:
    Output() { tc_set_sink(&Output::append, this); }
    ~Output() { tc_set_sink(nullptr, nullptr); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

private:
    static void append(const char *t, size_t n, void *ctx)
    {
        static_cast<Output *>(ctx)->text_.append(t, n);
    }
    std::string text_;
};

struct Result {
    int rc = 0;
    std::string out;
};

// Runs "kvtestcase <words...>" in-process.
inline Result run(const std::vector<std::string> &words)
{
    std::vector<std::string> store = {"kvtestcase"};
    store.insert(store.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &s : store)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    Output o;
    Result r;
    r.rc = tc_main(static_cast<int>(store.size()), argv.data());
    r.out = o.text();
    return r;
}

// Sleeps through the seam call fn(ms) instead of sleeping.
template <typename F> class FakeSleep {
public:
    explicit FakeSleep(F fn) : fn_(fn) { tc::setSleeper(&FakeSleep::call, this); }
    ~FakeSleep() { tc::setSleeper(nullptr, nullptr); }
    FakeSleep(const FakeSleep &) = delete;
    FakeSleep &operator=(const FakeSleep &) = delete;

private:
    static void call(int ms, void *ctx) { static_cast<FakeSleep *>(ctx)->fn_(ms); }
    F fn_;
};

} // namespace tctest
