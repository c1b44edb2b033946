// The server's lifecycle in-process: a failed main set-up step runs the whole cleanup and ends
// with 255; a termination signal ends the main loop with 0; configuration failures end with
// 2 or 255.
#include "app_state.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "private_net.h"
#include "server_main.h"
#include "setup_faults.h"
#include "startup_cnf.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// These are the service names and UDP ports the server reads from ports_services.cnf.
const char kPorts[] = "kxadm 7000 udp\nkxlp 7001 udp\nkxmon 7002 udp\nkxsp11 7016 udp\n";
// This is the smallest configuration that the --ethts1 runs need: the routed port base, the LAN
// address and netmask, and protocol type 0.
const char kEthCnf[] =
    "kxsp.11.Main_v1.0.UDP_PORT_BASE=5000\n"
    "network.lanInterface.0.address=10.1.2.3\n"
    "network.lanInterface.0.netmask=255.255.255.0\n"
    "kxsp.11.EthProtTable_v1.0.COM_PROT_TYPE=0\n";

// The server logs this tail after each critical error, and the tests compare it verbatim.
const char kCritical[] =
    ". Rebooting the system!\n\n"
    "STOP WATCHDOG ---> REBOOT  (DOCASNA INFO..........DODELAT az bude obsluha watchdogu)\n";

// The hook and the tests share this: every setup and cleanup call made through the hook, which
// step fails and with what result, and where a signal is arranged.
struct Recorder {
    std::vector<std::string> calls;
    int failStep = -1;
    int failResult = 0;
    int signalAt = -1;          // arrange SIGTERM from a descriptor handler at this step
    // The read end of this pipe triggers raiseTerm. The test closes both ends, since raiseTerm
    // only unregisters the read end.
    int pipeFd[2] = {-1, -1};
};

// A descriptor handler that raises SIGTERM while it runs.
int raiseTerm(void *arg)
{
    // Reading the byte and unregistering the descriptor keep the handler from running again on a
    // later pass.
    auto *r = static_cast<Recorder *>(arg);
    char c;
    (void)!read(r->pipeFd[0], &c, 1);
    kxFdUnregister(r->pipeFd[0], KX_FD_ALL);
    std::raise(SIGTERM);
    return 0;
}

// The server calls this hook at each setup step and, in reverse, at each cleanup step.
int record(int step, bool cleanup, void *arg)
{
    auto *r = static_cast<Recorder *>(arg);
    r->calls.push_back((cleanup ? "cleanup " : "setup ") + std::to_string(step));
    // At the signal step, the pipe gets one byte before its read end is registered, so the
    // descriptor is readable at once and raiseTerm runs on the main loop's first pass.
    if (!cleanup && step == r->signalAt && pipe(r->pipeFd) == 0) {
        (void)!write(r->pipeFd[1], "x", 1);
        kxFdRegister(r->pipeFd[0], raiseTerm, r, KX_FD_READ);
    }
    // Cleanup calls always return 0. A setup call returns failResult only at failStep.
    return !cleanup && step == r->failStep ? r->failResult : 0;
}

class Lifecycle : public ::testing::Test {
protected:
    TempRoot root;
    Recorder rec;

    void SetUp() override
    {
        // The server binds fixed ports: keep them away from tests running in parallel.
        Private_loopback_net();
        root.write("/etc/kxconf/ports/ports_services.cnf", kPorts);
        root.write("/cnf/main.cnf", kEthCnf);
        // The hook is installed before every run. TearDown removes it and restores the defaults so
        // that nothing carries over to the next test.
        Setup_set_hook(record, &rec);
    }
    void TearDown() override
    {
        Setup_set_hook(nullptr, nullptr);
        Set_defaults();
    }

    int run(std::vector<std::string> args)
    {
        // The program name goes in front. argv points into the strings of args, which live until
        // Server_run returns, and it ends with a null pointer.
        args.insert(args.begin(), "kxsp");
        std::vector<char *> argv;
        for (std::string &w : args)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        return Server_run(static_cast<int>(args.size()), argv.data());
    }
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Cleanup runs from step 3 back to 0, all four steps, even when setup stopped at step 0.
const std::vector<std::string> kAllCleanups = {"cleanup 3", "cleanup 2", "cleanup 1", "cleanup 0"};

} // namespace

TEST_F(Lifecycle, FailedSetupStepRunsEveryCleanupStep)
{
    struct Case {
        int step;
        std::string message;
    } cases[] = {
        {STEP_SOCK_LOCAL, "ERR: Setup_sock_local failed: -7\n"},
        {STEP_IMC, "ERR: Setup_imc failed: -7\n"},
        {STEP_SOCK_UX, "ERR: Setup_sock_ux failed: -7\n"},
        // The protocol step reports the protocol type, not its result.
        {STEP_PROTOCOL, "ERR: Setup User Protocol failed:0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The recorder is reset for each case. The -7 result then shows up in the log lines of the
        // first three steps.
        rec = Recorder();
        rec.failStep = c.step;
        rec.failResult = -7;
        KxLogCapture cap;
        // A failed setup step ends the run with 255, after logging the failing step, both cleanups
        // and the critical error.
        EXPECT_EQ(run({"--ethts1", "-c", root.at("/cnf/main.cnf"), "-v", "3"}), 255);
        std::vector<std::string> expected;
        for (int s = 0; s <= c.step; s++)
            expected.push_back("setup " + std::to_string(s));
        expected.insert(expected.end(), kAllCleanups.begin(), kAllCleanups.end());
        EXPECT_EQ(rec.calls, expected);
        EXPECT_TRUE(has(cap.text, "INFO: Main setup...\n" )) << cap.text;
        EXPECT_TRUE(has(cap.text, c.message + "INFO: Main cleanup...\nINFO: System cleanup...\n"
                                  "ERR: Critical error (Main setup)" + kCritical))
            << cap.text;
        // Cleanup after a failed step must not report buffers that were never given back.
        EXPECT_FALSE(has(cap.text, "DBuf cleanup failed")) << cap.text;
    }
}

// The signal is caught while a descriptor handler runs: it is handled after that pass and
// the slice ends there, so the server stops without waiting for the rest of the slice.
TEST_F(Lifecycle, TerminationSignalEndsTheMainLoopWithZero)
{
    // SIGTERM arrives during the first loop pass, after all four setup steps.
    rec.signalAt = STEP_PROTOCOL;
    KxLogCapture cap;
    EXPECT_EQ(run({"--ethts1", "-c", root.at("/cnf/main.cnf"), "-v", "3"}), 0);
    // raiseTerm unregistered the read end but closed neither descriptor.
    close(rec.pipeFd[0]);
    close(rec.pipeFd[1]);
    std::vector<std::string> expected = {"setup 0", "setup 1", "setup 2", "setup 3"};
    expected.insert(expected.end(), kAllCleanups.begin(), kAllCleanups.end());
    EXPECT_EQ(rec.calls, expected);
    EXPECT_TRUE(has(cap.text, "Termination signal received.\nINFO: Main cleanup...\nINFO: System cleanup...\n"))
        << cap.text;
    EXPECT_FALSE(has(cap.text, "ERR:")) << cap.text;
    // The configuration was taken over and the store emptied.
    EXPECT_EQ(App().store.count, 0);
    EXPECT_EQ(App().store.buffer, nullptr);
    // The signal went back to the kernel's default handling.
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST_F(Lifecycle, GlobalStopFlagEndsTheMainLoop)
{
    struct Stopper {
        static int hook(int step, bool cleanup, void *arg)
        {
            // Setting stopFlag at the protocol step ends the loop with 0 and no termination
            // message. The 8 recorded calls are four setups and four cleanups.
            if (!cleanup && step == STEP_PROTOCOL)
                kxCtx().stopFlag = 1;
            return record(step, cleanup, arg);
        }
    };
    Setup_set_hook(Stopper::hook, &rec);
    KxLogCapture cap;
    EXPECT_EQ(run({"--ethts1", "-c", root.at("/cnf/main.cnf"), "-v", "4"}), 0);
    EXPECT_EQ(rec.calls.size(), 8u);
    EXPECT_TRUE(has(cap.text, "DBG: Route> addr:A010203   mask:24   port:5016 Service> port:7001\n"
                              "INFO: Main setup...\n"))
        << cap.text;
    EXPECT_FALSE(has(cap.text, "Termination")) << cap.text;
}

TEST_F(Lifecycle, ConfigurationFailuresEndBeforeMainSetup)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string tail;
    } cases[] = {
        {{}, 2,
         "ERR: Com port number not entered.\nParameter '--com1' or '--com2' is mandatory!\n"
         "ERR: Can't execute command.\n"},
        {{"--ethts1", "-v", "300"}, 2,
         "KX_CNF_ERROR: Invalid parameter \"--verbose\":300\nERR: Can't execute command.\n"},
        {{"--ethts1"}, 255,
         "ERR: Error while read default-parvo.cnf\nERR: Critical error (Main cnf init)" + std::string(kCritical)},
        {{"--ethts1", "-c", root.at("/cnf/main.cnf"), "--to-file", "-"}, 2,
         "KX_CNF_ERROR: Invalid parameter \"--to-file\":-\nERR: Can't execute command.\n"},
    };
    // A missing channel option, a bad verbosity or a bad --to-file value ends the run with 2.
    // Without -c, the default configuration can't be read, so the run ends with 255.
    for (const Case &c : cases) {
        rec = Recorder();
        KxLogCapture cap;
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(cap.text, c.tail);
        // In each of these cases the run ends before any setup step, so the hook is never called.
        EXPECT_TRUE(rec.calls.empty());
    }
}
