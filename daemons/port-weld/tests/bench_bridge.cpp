// port-weld beside socat between the same kind of pty pairs: throughput with 4 KB writes,
// added one-way latency with small writes against direct pty hops, CPU time per MB, and
// bytes lost to a slow far reader. Prints figures; never fails on one.
#include "ptyfix.h"
#include "temp_root.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// p50 and p99 of the direct two-hop path by write size, for the added latency.
double g_base50[65], g_base99[65];

// Sums utime and stime (stat fields 14 and 15, in clock ticks) of the process. Parsing starts
// after the last ')' because the command name may itself hold spaces or parentheses; rp + 2 skips
// ") ", so counting starts at field 3. An unreadable file gives 0.
long cpuTicks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t rp = all.rfind(')');
    if (rp == std::string::npos)
        return 0;
    std::istringstream in(all.substr(rp + 2));
    std::string field;
    long total = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14 || i == 15)
            total += std::stol(field);
    }
    return total;
}

// The child silences stdout and stderr and copies the arguments so argv can point at writable
// characters. execvp searches PATH, so "socat" needs no full path. A failed exec exits 127.
pid_t spawn(const std::vector<std::string> &args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<std::string> store = args;
        std::vector<char *> argv;
        for (std::string &s : store)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Blocks until the child has exited, so no zombie is left between runs.
void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Sends "?" until it arrives on the far pair: up to 300 tries with a 20 ms read wait each, so
// roughly six seconds or more before giving up while the bridge opens its devices.
bool up(ptyfix::PtyPair &a, ptyfix::PtyPair &b)
{
    for (int i = 0; i < 300; ++i) {
        a.write("?", 1000);
        if (b.read(1, 20) == "?")
            return true;
    }
    return false;
}

// Takes the vector by value so sorting leaves the caller's samples alone. The index is truncated:
// with 300 samples, p 0.99 gives 0.99 × 299 = 296.01, so index 296; p 0.5 gives 149. No samples
// give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// One-way times (us) of n writes of size bytes from `from` to `to`.
std::vector<double> oneWay(int fromFd, int toFd, size_t size, int n)
{
    std::vector<double> us;
    std::string msg(size, 'l');
    char buf[256];
    // Each sample runs from the write until all size bytes have been read back. A read that
    // returns nothing is retried until more than two seconds have passed, and that time is still
    // recorded. A short write ends sampling early, so fewer than n samples can come back.
    for (int k = 0; k < n; ++k) {
        auto t0 = Clock::now();
        if (::write(fromFd, msg.data(), size) != static_cast<ssize_t>(size))
            break;
        size_t got = 0;
        while (got < size) {
            ssize_t r = ::read(toFd, buf, sizeof buf);
            if (r > 0)
                got += static_cast<size_t>(r);
            else if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count() > 2)
                break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

void run(const std::string &name, const std::vector<std::string> &argsTail, bool socat)
{
    TempRoot root;
    ptyfix::PtyPair a, b;
    ptyfix::PtyLink la(root.at("/dev/ttyA"), a), lb(root.at("/dev/ttyB"), b);
    std::vector<std::string> args;
    if (socat) {
        args = {"socat", "-b4096", la.path() + ",raw,echo=0", lb.path() + ",raw,echo=0"};
    } else {
        args = {PORT_WELD_BIN, la.path(), lb.path()};
    }
    (void)argsTail;
    pid_t pid = spawn(args);
    if (!up(a, b)) {
        std::printf("%-10s did not come up\n", name.c_str());
        stop(pid);
        return;
    }

    // Throughput with 4 KB writes.
    const size_t total = 16u << 20;
    // Atomic because the reader thread adds to it while the main thread later reads it. The reader
    // stops once total bytes have arrived or after a read that returns nothing within two seconds.
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        while (received < total) {
            std::string s = b.read(65536, 2000);
            if (s.empty())
                break;
            received += s.size();
        }
    });
    // CPU is measured over the throughput phase only.
    const long cpu0 = cpuTicks(pid);
    auto t0 = Clock::now();
    const std::string block(4096, 't');
    for (size_t sent = 0; sent < total; sent += block.size())
        if (!a.write(block, 5000))
            break;
    reader.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long cpu = cpuTicks(pid) - cpu0;
    // Figures use bytes actually received, so a stalled bridge lowers MB/s rather than hiding lost
    // data.
    const double mb = static_cast<double>(received) / 1e6;
    std::printf("%-10s throughput 4KB writes: %8.1f MB/s   CPU: %.4f s/MB (%zu bytes through)\n",
                name.c_str(), mb / secs, static_cast<double>(cpu) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / mb,
                received.load());

    // Latency through the bridge, small writes.
    for (size_t size : {1u, 16u, 64u}) {
        // Master to master crosses both pty hops plus the bridge; subtracting the direct two-hop
        // baseline for the same size leaves the added time. The baseline arrays hold 65 entries so
        // sizes up to 64 index them directly.
        auto lat = oneWay(a.master(), b.master(), size, 300);
        const double p50 = percentile(lat, 0.5), p99 = percentile(lat, 0.99);
        std::printf("%-10s one-way %2zu bytes: p50 %7.1f us  p99 %7.1f us  added p50 %7.1f us  "
                    "p99 %7.1f us\n",
                    name.c_str(), size, p50, p99, p50 - g_base50[size], p99 - g_base99[size]);
    }

    // A slow far reader: 1 MB sent while the far side reads 1 KB every 2 ms.
    {
        const size_t slowTotal = 1u << 20;
        ptyfix::SlowReader slow(b, 1024, 2ms);
        std::thread w([&] {
            const std::string chunk(4096, 's');
            for (size_t s = 0; s < slowTotal; s += chunk.size())
                if (!a.write(chunk, 20000))
                    break;
        });
        w.join();
        size_t last = 0;
        // Polls for up to 400 × 25 ms = 10 s. It stops early once everything has arrived, or when
        // nothing new came in 25 ms after the first second, and counts the shortfall as lost.
        for (int i = 0; i < 400; ++i) {
            std::this_thread::sleep_for(25ms);
            size_t now = slow.size();
            if (now >= slowTotal || (now == last && i > 40))
                break;
            last = now;
        }
        const size_t got = slow.size();
        std::printf("%-10s slow reader: %zu of %zu bytes arrived, %zu lost\n", name.c_str(), got,
                    slowTotal, got < slowTotal ? slowTotal - got : 0);
    }
    stop(pid);
}

} // namespace

int main()
{
    // Baseline: the two pty hops of a bridged path, taken directly.
    {
        ptyfix::PtyPair a, b;
        // Opening the slave ends directly and pairing in[i] with out[i] gives, per sample, the
        // same two hops a bridged byte takes without a bridge. The loop stops at the shorter
        // vector in case one direction stopped early.
        int sa = ::open(a.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int sb = ::open(b.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ptyfix::makeRaw(sa);
        ptyfix::makeRaw(sb);
        for (size_t size : {1u, 16u, 64u}) {
            auto in = oneWay(a.master(), sa, size, 300);
            auto out = oneWay(sb, b.master(), size, 300);
            std::vector<double> both;
            for (size_t i = 0; i < std::min(in.size(), out.size()); ++i)
                both.push_back(in[i] + out[i]);
            g_base50[size] = percentile(both, 0.5);
            g_base99[size] = percentile(both, 0.99);
            std::printf("direct     two pty hops %2zu bytes: p50 %7.1f us  p99 %7.1f us\n", size,
                        g_base50[size], g_base99[size]);
        }
        ::close(sa);
        ::close(sb);
    }
    run("port-weld", {}, false);
    // socat is measured only when the shell can find it.
    if (::system("command -v socat >/dev/null 2>&1") == 0)
        run("socat", {}, true);
    else
        std::printf("socat not installed\n");
    return 0;
}
