/*
 * Runs one channel's server from start to exit. Server_run calls System_setup (random seed, buffer
 * pool, timers, sleep loop, termination signals), then Main_cnf_init to build the configuration,
 * then Main_setup (serial port for COM channels, service socket with Server_cmd_table, IMC
 * channels, routing socket, protocol object, one-second tick). It then sleeps in slices until
 * App().terminate, which Termination_handler sets, or the context's stop flag ends the loop.
 * Teardown runs Main_cleanup before System_cleanup, and each failure path maps to an exit status
 * and, when critical, a Critical_error report.
 */
#include "server_main.h"

#include "app_state.h"
#include "imc_channels.h"
#include "kx_dbuf.h"
#include "kx_loop.h"
#include "kx_scc.h"
#include "kx_tick.h"
#include "kx_timer.h"
#include "prot_factory.h"
#include "routing_socket.h"
#include "server_cmds.h"
#include "srv_log.h"
#include "startup_cnf.h"
#include "svc_socket.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace {

// Uses one sigaction with an empty mask and no flags for all three signals; at the first refusal
// it returns -1, and the signals registered before it stay registered.
int registerTerminationSignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = Termination_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int s : sigs)
        if (kxSigAction(s, &sa, nullptr) != 0)
            return -1;
    return 0;
}

// The protocol configuration file name (used in messages) and the protocol type of the
// channel.
void channelProtocol(const AppCnf_S &cnf, const char **file, uint16_t *type)
{
    // Static so that the pointer stored in *file stays valid after return; each ETHTS call
    // rewrites it, e.g. APP_ETHTS1 + 2 gives eth_prot3.cnf.
    static char ethProt[40];
    uint8_t app = cnf.appNo;
    // The fixed types 16 and 17 are the same values Set_parameters_application stores for these
    // two channels.
    if (app == APP_COM1) {
        *file = "/etc/kxconf/actual/com1_prot.cnf";
        *type = static_cast<uint16_t>(cnf.line.comProtType);
    } else if (app == APP_COM2) {
        *file = "/etc/kxconf/actual/com2_prot.cnf";
        *type = static_cast<uint16_t>(cnf.line.comProtType);
    } else if (app >= APP_ETHTS1 && app <= APP_ETHTS5) {
        std::snprintf(ethProt, sizeof ethProt, "/etc/kxconf/actual/eth_prot%d.cnf", app - APP_ETHTS1 + 1);
        *file = ethProt;
        *type = cnf.eth.ethProtType;
    } else if (app == APP_ETHTCPMOD1) {
        *file = "/etc/kxconf/actual/eth_tcpmod1.cnf";
        *type = 16;
    } else if (app == APP_TCPPROXY) {
        *file = "/etc/kxconf/actual/eth_tcpproxy.cnf";
        *type = 17;
    } else if (App_is_com(app)) {
        *file = cnf.files[FILE_CHAN_PROT];
        *type = static_cast<uint16_t>(cnf.line.comProtType);
    } else {
        *file = cnf.files[FILE_CHAN_PROT];
        *type = cnf.eth.ethProtType;
    }
}

// Ends the run: the syslog stream gives up what it holds and the connection is closed.
int finish(int status)
{
    // The log is closed last, after every other step has had its chance to write.
    Srv_log_close();
    return status;
}

} // namespace

void Termination_handler(int)
{
    Srv_log("Termination signal received.");
    App().terminate = 1;
    // End the current slice at the end of this pass, also when the signal was caught while
    // a descriptor handler ran, so that the main loop sees the flag at once.
    kxSleepBreak();
}

void Second_tick_handler()
{
    // In stderr mode nothing is flushed here.
    int mode = kxCtx().logMode;
    if (mode == KX_LOG_FILE || mode == KX_LOG_SYSLOG)
        Srv_log_flush();
}

void Critical_error(const char *label)
{
    Srv_log("ERR: Critical error (%s). Rebooting the system!", label);
    Srv_log("%s", "");
    Srv_log("STOP WATCHDOG ---> REBOOT  (DOCASNA INFO..........DODELAT az bude obsluha watchdogu)");
}

int System_setup()
{
    App().terminate = 0;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Must precede Main_cnf_init: Set_parameters_application draws the broadcast counter's start
    // from rand().
    std::srand(static_cast<unsigned>(tv.tv_usec));

    int r = kxDBufSetup();
    if (r != 0) {
        // Each later failure undoes the steps already done, in reverse order, before returning.
        Srv_log("ERR: DBuf setup failed: %d", r);
        return r;
    }
    kxTimersSetup();
    r = kxSleepSetup();
    if (r != 0) {
        Srv_log("ERR: Sleep setup failed: %d", r);
        kxTimersCleanup();
        kxDBufCleanup(0);
        return r;
    }
    if (registerTerminationSignals() != 0) {
        Srv_log("ERR: Cannot register signal handler");
        kxSleepCleanup();
        kxTimersCleanup();
        kxDBufCleanup(0);
        return -1;
    }
    return 0;
}

int System_cleanup()
{
    if (App_verb() > 2) {
        Srv_log("INFO: System cleanup...");
        Srv_log_flush();
    }
    if (kxSleepCleanup() != 0)
        Srv_log("ERR: Sleep cleanup failed");
    kxTimersCleanup();
    // Server_run ignores this count; the status it returns does not depend on it.
    uint16_t held = kxDBufCleanup(1);
    if (held != 0)
        Srv_log("ERR: DBuf cleanup failed");
    return held;
}

int Main_setup()
{
    AppState_S &app = App();
    if (App_verb() > 2) {
        Srv_log("INFO: Main setup...");
        Srv_log_flush();
    }
    int r;
    // Only COM channels open a port; kxSccOpen uses SCC 0, whose settings Set_scc_settings filled
    // during Main_cnf_init, so the configuration must be read first.
    if (App_is_com(app.cnf.appNo)) {
        r = kxSccOpen(0, 0);
        if (r != 0) {
            Srv_log("ERR: Setup Serial %s device failed:%d", app.cnf.line.device, r);
            return r;
        }
        kxSccSetTxBlocking(0, 0);
        r = kxSccInit(0);
        if (r != 0) {
            Srv_log("ERR: Scc init failed: %d", r);
            // This is the only failure in Main_setup that undoes its own step; the other failures
            // leave cleanup to Main_cleanup, which Server_run calls.
            kxSccClose(0);
            return r;
        }
    }
    // The command table goes to the local socket so that kxcmd requests reach the handlers in
    // server_cmds.
    r = Setup_sock_local(Server_cmd_table);
    if (r != 0) {
        Srv_log("ERR: Setup_sock_local failed: %d", r);
        return r;
    }
    r = Setup_imc();
    if (r != 0) {
        Srv_log("ERR: Setup_imc failed: %d", r);
        return r;
    }
    r = Setup_sock_ux();
    if (r != 0) {
        Srv_log("ERR: Setup_sock_ux failed: %d", r);
        return r;
    }
    const char *protFile = nullptr;
    uint16_t protType = 0;
    channelProtocol(app.cnf, &protFile, &protType);
    r = Protocol_setup(protFile, protType);
    if (r != 0) {
        Srv_log("ERR: Setup User Protocol failed:%d", protType);
        return r;
    }
    // The tick calls Second_tick_handler, which flushes the log once a second.
    r = Setup_sec_tick(&app.tick, Second_tick_handler, 0);
    if (r != 0) {
        Srv_log("ERR: Setup the second timer failed: %d", r);
        return r;
    }
    return 0;
}

int Main_cleanup()
{
    AppState_S &app = App();
    if (App_verb() > 2) {
        Srv_log("INFO: Main cleanup...");
        Srv_log_flush();
    }
    // Steps run in the reverse of setup order, and a failing step only logs, so the later ones
    // still run.
    if (app.tick.Cleanup() != 0)
        Srv_log("ERR: Cleanup the second timer failed");
    if (Protocol_cleanup() != 0)
        Srv_log("ERR: Protocol cleanup failed");
    if (Cleanup_sock_ux() != 0)
        Srv_log("ERR: Eth_ux cleanup failed");
    if (Cleanup_imc() != 0)
        Srv_log("ERR: Imc cleanup failed");
    if (Cleanup_sock_local() != 0)
        Srv_log("ERR: Eth_local cleanup failed");
    return 0;
}

int Server_run(int argc, char **argv)
{
    AppState_S &app = App();
    if (System_setup() != 0) {
        Critical_error("System setup");
        return finish(SERVER_CRITICAL);
    }

    int r = Main_cnf_init(argc, argv);
    // A read error is critical (255); option errors and a missing channel give 2, and only
    // System_setup has to be undone then.
    if (r == CNF_ERR_READ) {
        System_cleanup();
        Critical_error("Main cnf init");
        return finish(SERVER_CRITICAL);
    }
    if (r == CNF_ERR_OPTION || r == CNF_ERR_NO_CHANNEL) {
        System_cleanup();
        Srv_log("ERR: Can't execute command.");
        return finish(SERVER_CANT_EXECUTE);
    }

    if (App_verb() > 3)
        Srv_log("DBG: Route> addr:%X   mask:%d   port:%d Service> port:%d", app.cnf.lan.addr,
                app.cnf.lan.maskLen, app.cnf.lan.routingPort, app.cnf.lpPort);

    // Main_cleanup runs even after a partial setup, which is why each of its steps runs
    // unconditionally.
    if (Main_setup() != 0) {
        Main_cleanup();
        System_cleanup();
        Critical_error("Main setup");
        return finish(SERVER_CRITICAL);
    }

    // The configuration has been taken over: it is not read again while the server runs.
    app.store.ClearItems();
    app.store.FreeBuffer();

    // Each kxSleepFor lasts up to MAIN_LOOP_SLICE_MS (10 s); Termination_handler's kxSleepBreak
    // ends the slice early so the flag is seen at once.
    while (app.terminate == 0) {
        kxSleepFor(MAIN_LOOP_SLICE_MS);
        if (kxCtx().stopFlag)
            break;
    }

    Main_cleanup();
    System_cleanup();
    return finish(SERVER_OK);
}
