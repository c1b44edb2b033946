// kxcmd: the run: set-up, one request, one wait, clean-up, exit status.
#include "kxcmd_client.h"

#include "kx_dbuf.h"
#include "kx_log.h"
#include "kx_loop.h"
#include "kx_timer.h"

#include <climits>

int Main_setup()
{
    if (kxcmdPar.verbosity >= 3)
        kxLogLine("Main setup...");

    int r = kxDBufSetup();
    if (r != 0) {
        kxLogLine("Error: kxDBufSetup <%d>", r);
        return r;
    }
    r = kxTimersSetup();
    if (r != 0) {
        kxLogLine("Error: kxTimersSetup <%d>", r);
        kxDBufCleanup(0);
        return r;
    }
    r = kxSleepSetup();
    if (r != 0) {
        kxLogLine("Error: kxSleepSetup <%d>", r);
        kxTimersCleanup();
        kxDBufCleanup(0);
        return r;
    }
    r = Setup_Sock_Local();
    if (r != 0) {
        kxLogLine("Error: Setup LOCAL device <%i>", r);
        kxSleepCleanup();
        kxTimersCleanup();
        kxDBufCleanup(0);
        return r;
    }
    r = Setup_imc();
    if (r != 0) {
        kxLogLine("Error: Setup IMC interface <%i>", r);
        Cleanup_Sock_Local();
        kxSleepCleanup();
        kxTimersCleanup();
        kxDBufCleanup(0);
        return r;
    }
    return 0;
}

int Main_cleanup()
{
    int result = 0;
    if (kxcmdPar.verbosity >= 3)
        kxLogLine("Main cleanup...");

    int r = Cleanup_Imc();
    if (r != 0) {
        kxLogLine("Error: Cleanup_Imc <%d>", r);
        result = -1;
    }
    r = Cleanup_Sock_Local();
    if (r != 0) {
        kxLogLine("Error: Cleanup_Sock_Local <%d>", r);
        result = -1;
    }
    r = kxSleepCleanup();
    if (r != 0) {
        kxLogLine("Error: kxSleepCleanup <%d>", r);
        result = -1;
    }
    r = kxTimersCleanup();
    if (r != 0) {
        kxLogLine("Error: kxTimersCleanup <%d>", r);
        result = -1;
    }
    // Any block still held is a leak of this run: the pool lists it and the run fails.
    int held = kxDBufCleanup(1);
    if (held != 0) {
        kxLogLine("Error: kxDBufCleanup <%d>", held);
        result = -1;
    }
    return result;
}

int kxcmdMain(int argc, char **argv)
{
    kxcmdExitStatus = KXCMD_EXIT_OK;
    Set_defaults();

    int first = 0;
    int r = Parse_cmd_line(argc, argv, &first);
    if (r == KXCMD_PARSE_HELP)
        return KXCMD_EXIT_OK;
    if (r < 0)
        return KXCMD_EXIT_CLIENT_ERROR;

    if (Main_setup() != 0) {
        kxLogLine("Error: Main setup failed.");
        return KXCMD_EXIT_CLIENT_ERROR;
    }

    if (Send_command(kxcmdPar.targetAddr, kxcmdPar.targetPort, argc - first, argv + first) != 0) {
        Main_cleanup();
        return KXCMD_EXIT_CLIENT_ERROR;
    }

    // The loop takes its time as an int; longer time-outs wait as long as it can count.
    const int waitMs = kxcmdPar.replyTimeout > static_cast<uint32_t>(INT_MAX)
                           ? INT_MAX
                           : static_cast<int>(kxcmdPar.replyTimeout);
    // A sleep cut short by an interrupted poll is resumed for the time still left, so
    // only a reply or the whole time-out ends the wait.
    kxStopFlag = 0;
    int left = waitMs;
    do {
        left = kxSleepFor(left);
    } while (kxStopFlag == 0 && left > 0);
    if (kxStopFlag == 0) {
        kxLogLine("Error: Reply was not received.");
        kxcmdExitStatus = KXCMD_EXIT_NO_REPLY;
    }

    if (Main_cleanup() != 0)
        return KXCMD_EXIT_CLIENT_ERROR;
    return kxcmdExitStatus;
}
