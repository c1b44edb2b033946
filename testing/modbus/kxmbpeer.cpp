// Real Modbus peers for tests, the demo and the benchmark, built on libmodbus:
//
//   kxmbpeer slave  --device PATH [--baud B] [--id N]
//       An RTU slave with 100 coils, discrete inputs, holding and input registers at
//       addresses 0..99 (holding register i starts at 1000 + i, input register i at
//       2000 + i, discrete input i at i % 2). Prints one line per request it answered and
//       runs until SIGTERM or SIGINT.
//   kxmbpeer rtu    --device PATH [--baud B] [--slave N] [--timeout-ms T] OP...
//   kxmbpeer tcp    --host H --port P [--unit N] [--timeout-ms T] OP...
//       A master (RTU) or client (TCP) that runs the operations in order and prints one
//       JSON line per operation: {"op","fn","addr","n","ok","values","exception","error",
//       "rtt_us"}.
//   ... --bench SECONDS OP   repeats one operation for that long and prints one JSON line
//       with the count, the errors, requests per second and the median and 99th percentile
//       round-trip times in microseconds.
//
// Operations: rc:A:N rd:A:N rh:A:N ri:A:N (read coils, discrete inputs, holding, input
// registers), wc:A:V (one coil), wcs:A:V,V,... (coils), wr:A:V (one register),
// wrs:A:V,V,... (registers), slave:N (the address of the following requests),
// sleep:MS.
#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

struct Options {
    std::string mode;
    std::string device;
    std::string host = "127.0.0.1";
    int port = 502;
    int baud = 115200;
    int id = 1;
    int timeoutMs = 1000;
    double benchSeconds = 0;
    std::vector<std::string> ops;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: kxmbpeer slave --device PATH [--baud B] [--id N]\n"
                 "       kxmbpeer rtu --device PATH [--baud B] [--slave N] [--timeout-ms T] [--bench S] OP...\n"
                 "       kxmbpeer tcp --host H --port P [--unit N] [--timeout-ms T] [--bench S] OP...\n");
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    if (argc < 2)
        usage();
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--device")
            o.device = next();
        else if (a == "--host")
            o.host = next();
        else if (a == "--port")
            o.port = std::atoi(next().c_str());
        else if (a == "--baud")
            o.baud = std::atoi(next().c_str());
        else if (a == "--id" || a == "--slave" || a == "--unit")
            o.id = std::atoi(next().c_str());
        else if (a == "--timeout-ms")
            o.timeoutMs = std::atoi(next().c_str());
        else if (a == "--bench")
            o.benchSeconds = std::atof(next().c_str());
        else if (!a.empty() && a[0] == '-')
            usage();
        else
            o.ops.push_back(a);
    }
    return o;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Slave ------------------------------------------------------------------------------

int runSlave(const Options &o)
{
    if (o.device.empty())
        usage();
    modbus_t *ctx = modbus_new_rtu(o.device.c_str(), o.baud, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, o.id) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "slave: cannot open %s: %s\n", o.device.c_str(), modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t *map = modbus_mapping_new(100, 100, 100, 100);
    if (map == nullptr) {
        std::fprintf(stderr, "slave: no memory\n");
        return 1;
    }
    for (int i = 0; i < 100; i++) {
        map->tab_registers[i] = static_cast<uint16_t>(1000 + i);
        map->tab_input_registers[i] = static_cast<uint16_t>(2000 + i);
        map->tab_input_bits[i] = static_cast<uint8_t>(i % 2);
    }
    // The wait for a request ends now and then so that a stop signal is seen (libmodbus
    // itself resumes its wait after a signal).
    modbus_set_indication_timeout(ctx, 0, 200000);
    if (std::getenv("KXMBPEER_DEBUG"))
        modbus_set_debug(ctx, 1);
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!g_stop) {
        int n = modbus_receive(ctx, query);
        if (n > 0) {
            modbus_reply(ctx, query, n, map);
            std::printf("{\"served\":%d,\"slave\":%d,\"fn\":%d}\n", n, query[0], query[1]);
            std::fflush(stdout);
        } else if (n < 0 && errno != ETIMEDOUT && errno != EINTR && errno != EMBBADCRC &&
                   errno != EMBBADDATA) {
            // A closed line ends the slave; anything else is only reported.
            if (errno == EIO || errno == EBADF)
                break;
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

// ---- Master / client ----------------------------------------------------------------------

struct Op {
    std::string kind;
    int addr = 0;
    int n = 1;
    std::vector<int> values;
};

Op parseOp(const std::string &text)
{
    Op op;
    size_t c1 = text.find(':');
    op.kind = text.substr(0, c1);
    if (c1 == std::string::npos)
        return op;
    std::string rest = text.substr(c1 + 1);
    size_t c2 = rest.find(':');
    op.addr = std::atoi(rest.substr(0, c2).c_str());
    if (c2 == std::string::npos)
        return op;
    std::string vals = rest.substr(c2 + 1);
    size_t start = 0;
    while (start <= vals.size()) {
        size_t comma = vals.find(',', start);
        op.values.push_back(std::atoi(vals.substr(start, comma - start).c_str()));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    op.n = op.values.empty() ? 1 : op.values[0];
    return op;
}

struct Result {
    int fn = 0;
    bool ok = false;
    std::vector<int> values;
    int exception = 0;
    std::string error;
    int64_t rttUs = 0;
};

Result runOp(modbus_t *ctx, const Op &op)
{
    Result r;
    uint8_t bits[2000];
    uint16_t regs[125];
    int n = std::max(1, std::min(op.n, 125));
    int rc = -1;
    int64_t t0 = nowUs();
    if (op.kind == "rc") {
        r.fn = 1;
        rc = modbus_read_bits(ctx, op.addr, n, bits);
        if (rc > 0)
            r.values.assign(bits, bits + rc);
    } else if (op.kind == "rd") {
        r.fn = 2;
        rc = modbus_read_input_bits(ctx, op.addr, n, bits);
        if (rc > 0)
            r.values.assign(bits, bits + rc);
    } else if (op.kind == "rh") {
        r.fn = 3;
        rc = modbus_read_registers(ctx, op.addr, n, regs);
        if (rc > 0)
            r.values.assign(regs, regs + rc);
    } else if (op.kind == "ri") {
        r.fn = 4;
        rc = modbus_read_input_registers(ctx, op.addr, n, regs);
        if (rc > 0)
            r.values.assign(regs, regs + rc);
    } else if (op.kind == "wc") {
        r.fn = 5;
        rc = modbus_write_bit(ctx, op.addr, op.n ? 1 : 0);
        r.values = {op.n ? 1 : 0};
    } else if (op.kind == "wr") {
        r.fn = 6;
        rc = modbus_write_register(ctx, op.addr, static_cast<uint16_t>(op.n));
        r.values = {op.n & 0xFFFF};
    } else if (op.kind == "wcs") {
        r.fn = 15;
        int k = static_cast<int>(std::min<size_t>(op.values.size(), 1968));
        for (int i = 0; i < k; i++)
            bits[i] = op.values[i] ? 1 : 0;
        rc = modbus_write_bits(ctx, op.addr, k, bits);
        r.values.assign(bits, bits + k);
    } else if (op.kind == "wrs") {
        r.fn = 16;
        int k = static_cast<int>(std::min<size_t>(op.values.size(), 123));
        for (int i = 0; i < k; i++)
            regs[i] = static_cast<uint16_t>(op.values[i]);
        rc = modbus_write_registers(ctx, op.addr, k, regs);
        r.values.assign(regs, regs + k);
    } else {
        r.error = "unknown operation";
        return r;
    }
    r.rttUs = nowUs() - t0;
    if (rc < 0) {
        int e = errno;
        if (e > MODBUS_ENOBASE && e < MODBUS_ENOBASE + 64)
            r.exception = e - MODBUS_ENOBASE;
        r.error = e == ETIMEDOUT ? "timeout" : modbus_strerror(e);
        r.values.clear();
    } else {
        r.ok = true;
    }
    return r;
}

void printResult(const Op &op, const Result &r, int slave)
{
    std::string vals;
    for (size_t i = 0; i < r.values.size(); i++)
        vals += (i ? "," : "") + std::to_string(r.values[i]);
    std::string err;
    for (char c : r.error)
        if (c != '"' && c != '\\')
            err += c;
    std::printf("{\"op\":\"%s\",\"slave\":%d,\"fn\":%d,\"addr\":%d,\"n\":%d,\"ok\":%s,\"values\":[%s],"
                "\"exception\":%d,\"error\":\"%s\",\"rtt_us\":%lld}\n",
                op.kind.c_str(), slave, r.fn, op.addr, op.n, r.ok ? "true" : "false", vals.c_str(), r.exception,
                err.c_str(), static_cast<long long>(r.rttUs));
    std::fflush(stdout);
}

int runClient(const Options &o)
{
    modbus_t *ctx = nullptr;
    if (o.mode == "rtu") {
        if (o.device.empty())
            usage();
        ctx = modbus_new_rtu(o.device.c_str(), o.baud, 'N', 8, 1);
    } else {
        ctx = modbus_new_tcp(o.host.c_str(), o.port);
    }
    if (ctx == nullptr) {
        std::fprintf(stderr, "cannot create the context: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, o.id);
    if (std::getenv("KXMBPEER_DEBUG"))
        modbus_set_debug(ctx, 1);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(o.timeoutMs / 1000),
                                static_cast<uint32_t>((o.timeoutMs % 1000) * 1000));
    if (modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "cannot connect: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    int slave = o.id;
    int status = 0;
    if (o.benchSeconds > 0) {
        if (o.ops.size() != 1)
            usage();
        Op op = parseOp(o.ops[0]);
        std::vector<int64_t> rtts;
        long errors = 0;
        int64_t start = nowUs();
        int64_t end = start + static_cast<int64_t>(o.benchSeconds * 1e6);
        while (!g_stop && nowUs() < end) {
            Result r = runOp(ctx, op);
            if (r.ok)
                rtts.push_back(r.rttUs);
            else
                errors++;
        }
        double secs = static_cast<double>(nowUs() - start) / 1e6;
        std::sort(rtts.begin(), rtts.end());
        auto pct = [&](double p) -> long long {
            if (rtts.empty())
                return 0;
            size_t i = static_cast<size_t>(p * static_cast<double>(rtts.size() - 1) + 0.5);
            return static_cast<long long>(rtts[i]);
        };
        std::printf("{\"bench\":\"%s\",\"count\":%zu,\"errors\":%ld,\"seconds\":%.3f,\"rps\":%.1f,"
                    "\"median_us\":%lld,\"p99_us\":%lld}\n",
                    o.ops[0].c_str(), rtts.size(), errors, secs, secs > 0 ? static_cast<double>(rtts.size()) / secs : 0.0,
                    pct(0.5), pct(0.99));
    } else {
        for (const std::string &text : o.ops) {
            Op op = parseOp(text);
            if (op.kind == "slave") {
                slave = op.addr;
                modbus_set_slave(ctx, slave);
                continue;
            }
            if (op.kind == "sleep") {
                usleep(static_cast<useconds_t>(op.addr) * 1000);
                continue;
            }
            Result r = runOp(ctx, op);
            if (r.error == "unknown operation")
                status = 2;
            printResult(op, r, slave);
            // A late answer to a timed-out request must not be taken for the next one's.
            if (!r.ok && r.error == "timeout")
                modbus_flush(ctx);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (o.mode == "slave")
        return runSlave(o);
    if (o.mode == "rtu" || o.mode == "tcp")
        return runClient(o);
    usage();
}
