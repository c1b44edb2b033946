// The master process: options, start-up, one hawk per card, reaping and respawning, the
// system-wide reset flag, and the log call every part of the daemon uses.
#include "modemd.h"
#include "loglevel.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Zeroed again by modemd_main before use; each forked hawk works on its own copy.
modemd_globals_t modemd_globals;
// Set only in a forked child, so the shared handlers and sleeps can tell a hawk from the master.
int modemd_is_hawk = 0;

namespace {

// Start and byte length of argv's strings, overwritten later so the process command line shows a
// new name.
char *argArea = nullptr;
size_t argAreaLength = 0;

volatile sig_atomic_t termSignal = 0;   // master or hawk: a termination signal arrived
// Set by pipe_signal and plover_signal, and cleared once the checks have logged or acted on them.
volatile sig_atomic_t pipeSignal = 0;
volatile sig_atomic_t ploverSignal = 0;
// Lets the master log a termination signal only once while it waits for its hawks to go.
bool termLogged = false;

const char kUsage[] = "Usage: modemd [-rhdvp]\n\n"
                      "   -r      respawn hawks\n"
                      "   -d      dump frames\n"
                      "   -p      enable power management\n"
                      "   -v      increase verbosity\n"
                      "   -h      print help\n\n";

void pipeCheck()
{
    if (pipeSignal) {
        int sig = pipeSignal;
        pipeSignal = 0;
        log_message(0, LOG_INFO, "received signal %d", sig);
    }
}

// In the master: logs a termination signal once, and runs a due log-level re-read.
void masterSignalsCheck()
{
    pipeCheck();
    if (termSignal && !termLogged) {
        termLogged = true;
        log_message(0, LOG_NOTICE, "got signal %d, killing hawks", static_cast<int>(termSignal));
    }
    if (ploverSignal) {
        int sig = ploverSignal;
        ploverSignal = 0;
        log_message(0, LOG_NOTICE, "got plover signal %d, adjusting loglevels", sig);
        loglevel_reread(sig);
        // Each live hawk gets the same signal so it re-reads its own level as well.
        for (int i = 0; i < MODEMD_CARDS; ++i) {
            if (modemd_globals.hawk_pids[i] > 0)
                ::kill(modemd_globals.hawk_pids[i], sig);
        }
    }
}

} // namespace

extern "C" {

// Formats into 4096 bytes, cutting longer messages; with -v, debug messages go out as info. A
// nonzero exit_flag ends the process with status 1 after logging, even when fmt is null.
void log_message(int exit_flag, int priority, const char *fmt, ...)
{
    if (fmt != nullptr) {
        char line[4096];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        if (modemd_globals.verbosity > 0 && priority == LOG_DEBUG)
            priority = LOG_INFO;
        ::syslog(priority, "%s", line);
    }
    if (exit_flag)
        std::exit(1);
}

// In the master: records the signal, stops further launches, sends SIGQUIT to each hawk and clears
// its pid so hawks_reap no longer matches or respawns it; errno is kept because kill may change it
// inside the handler.
void master_signal(int sig)
{
    if (modemd_is_hawk) {
        hawk_signal(sig);
        return;
    }
    int saved = errno;
    termSignal = sig;
    modemd_globals.stop = 1;
    for (int i = 0; i < MODEMD_CARDS; ++i) {
        if (modemd_globals.hawk_pids[i] > 0) {
            ::kill(modemd_globals.hawk_pids[i], SIGQUIT);
            modemd_globals.hawk_pids[i] = 0;
        }
    }
    errno = saved;
}

void hawk_signal(int sig)
{
    termSignal = sig;
}

void pipe_signal(int sig)
{
    pipeSignal = sig;
}

void plover_signal(int sig)
{
    ploverSignal = sig;
}

void modemd_handle(int sig, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: blocked calls come back with EINTR
    ::sigaction(sig, &sa, nullptr);
}

// Exits with status 0 once any termination signal has been recorded, so a hawk ends between steps.
void hawk_signals_check(void)
{
    pipeCheck();
    if (termSignal) {
        log_message(0, LOG_NOTICE, "pid %d got signal %d, going down", static_cast<int>(::getpid()),
                    static_cast<int>(termSignal));
        std::exit(0);
    }
}

// Example: 1500 ms gives 1 s and 500000000 ns; nanosleep writes the remainder back into left, so
// an interrupted sleep resumes with only what is left.
void modemd_sleep_ms(int ms)
{
    struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        if (modemd_is_hawk)
            hawk_signals_check();
        else if (termSignal)
            return; // the master stops: no more waiting
    }
}

void usage(void)
{
    std::fputs(kUsage, stderr);
    std::exit(1);
}

// Sums each argument's length plus its terminator, e.g. "modemd -r" gives 7 + 3 = 10 bytes
// starting at argv[0].
void modemd_set_argument_area(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return;
    argArea = argv[0];
    argAreaLength = 0;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        argAreaLength += std::strlen(argv[i]) + 1;
}

// Does nothing once stopping, and a fork failure ends the master; the child renames itself and
// runs the hawk, and the parent records the pid for reaping and signalling.
int hawk_launch(int index)
{
    if (modemd_globals.stop)
        return 0;
    create_directory(vg_path(card_nv_dir(index)));
    create_directory(vg_path(card_status_dir(index)));
    create_directory(vg_path(card_urc_dir(index)));
    const pid_t master = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        log_message(1, LOG_CRIT, "unable to fork hawk for card%d", index);
    if (pid == 0) {
        modemd_is_hawk = 1;
        // A hawk ends with its master, also one that was killed outright: the master
        // started again launches a new hawk for the card, and two would serve it at once.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
        // The master may have died before prctl took effect; then the parent differs and the hawk
        // marks itself terminated so its first check exits.
        if (::getppid() != master)
            hawk_signal(SIGTERM);
        // The master stops its hawks with SIGQUIT's default action, also when whoever
        // started the daemon left SIGQUIT ignored (as a shell does for a background job).
        ::signal(SIGQUIT, SIG_DFL);
        char name[63];
        std::snprintf(name, sizeof name, "modemd%d", index);
        size_t len = std::strlen(name);
        // The name is written only if it fits with room for the final terminator; the rest of the
        // area is blanked with spaces.
        if (argArea != nullptr && len < argAreaLength - 1) {
            std::memset(argArea, ' ', argAreaLength - 1);
            std::memcpy(argArea, name, len);
            argArea[argAreaLength - 1] = '\0';
        }
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        hawk_run(index);
        std::exit(0);
    }
    modemd_globals.hawk_pids[index] = pid;
    log_message(0, LOG_NOTICE, "launched card%d hawk with pid %d", index, static_cast<int>(pid));
    return 0;
}

// Detaches into its own session and closes descriptors 0 to 16, syslog's included, then points 0,
// 1 and 2 at /dev/null before loglevel_init opens the log again.
void hawk_run(int index)
{
    modemd_sleep_ms(100);
    log_message(0, LOG_INFO, "card%d: starting hawk", index);
    ::setsid();
    if (::chdir("/") != 0) {
        // Nothing depends on the working directory.
    }
    ::umask(022);
    ::closelog(); // its descriptor goes with the others
    for (int fd = 16; fd >= 0; --fd)
        ::close(fd);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    // The hawk's handlers only record the signal; loglevel_init then takes SIGUSR1 for the level
    // re-read that card_main polls.
    modemd_handle(SIGTERM, hawk_signal);
    modemd_handle(SIGINT, hawk_signal);
    modemd_handle(SIGALRM, hawk_signal);
    modemd_handle(SIGPIPE, pipe_signal);
    loglevel_init();
    hawk_signals_check();
    card_main(index);
    log_message(0, LOG_INFO, "card%d: hawk stopped", index);
    std::exit(0);
}

// Reaps at most one child per call without blocking: returns -1 when no children remain, which
// ends master_loop, otherwise 0 or hawk_launch's result.
int hawks_reap(void)
{
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid == -1 && errno == ECHILD) {
        log_message(0, LOG_NOTICE, "all hawks down");
        return -1;
    }
    if (pid <= 0)
        return 0;
    for (int i = 0; i < MODEMD_CARDS; ++i) {
        if (modemd_globals.hawk_pids[i] != pid)
            continue;
        if (WIFEXITED(status))
            log_message(0, LOG_NOTICE, "card%d: pid %d exits with code %d", i, static_cast<int>(pid),
                        WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            log_message(0, LOG_NOTICE, "card%d: pid %d got killed by signal %d", i,
                        static_cast<int>(pid), WTERMSIG(status));
        else if (WIFSTOPPED(status))
            log_message(0, LOG_NOTICE, "card%d: pid %d got stopped by signal %d", i,
                        static_cast<int>(pid), WSTOPSIG(status));
        else
            log_message(0, LOG_NOTICE, "card%d: pid %d terminated", i, static_cast<int>(pid));
        modemd_globals.hawk_pids[i] = 0;
        // With -r the hawk is relaunched after 3 s; a stop signal during that wait sets stop, and
        // hawk_launch then launches nothing.
        if (modemd_globals.respawn) {
            modemd_sleep_ms(3000);
            masterSignalsCheck();
            log_message(0, LOG_INFO, "respawning hawk for card%d", i);
            return hawk_launch(i);
        }
        return 0;
    }
    return 0;
}

// A per-card flag file starting with '1' marks a reset underway, and any other content is deleted;
// the system-wide flag holds "1" while any live hawk's card is underway and is removed otherwise.
int reset_flag_update(void)
{
    int underway = 0;
    for (int i = 0; i < MODEMD_CARDS; ++i) {
        if (modemd_globals.hawk_pids[i] == 0)
            continue;
        const char *flag = vg_path(card_reset_path(i));
        if (::access(flag, R_OK) != 0)
            continue;
        if (readfile(flag)[0] == '1')
            underway = 1;
        else
            dropfile(flag);
    }
    const char *all = vg_path(MODEMD_RESET_PATH);
    if (underway)
        writefile(all, "1");
    else if (::access(all, R_OK) == 0)
        dropfile(all);
    return 0;
}

// Runs until hawks_reap finds no children left; reset flags are refreshed on passes 0, 10, 20 and
// so on.
int master_loop(void)
{
    while (hawks_reap() >= 0) {
        masterSignalsCheck();
        sim_watch();
        // Without a SIM driver nothing paces the loop: wait 100 ms per pass.
        if (!sim_driver_active())
            modemd_sleep_ms(100);
        masterSignalsCheck();
        if (modemd_globals.passes % 10 == 0)
            reset_flag_update();
        ++modemd_globals.passes;
    }
    return 0;
}

// The SIGUSR1 handler that loglevel_init installs is replaced right after by plover_signal, so the
// master re-reads its level and forwards the signal to the hawks.
int modemd_main(int argc, char **argv)
{
    std::memset(&modemd_globals, 0, sizeof modemd_globals);
    modemd_set_argument_area(argc, argv);
    create_directory(vg_path(MODEMD_STATUS_DIR));
    modemd_handle(SIGTERM, master_signal);
    modemd_handle(SIGINT, master_signal);
    modemd_handle(SIGALRM, master_signal);
    modemd_handle(SIGPIPE, pipe_signal);

    log_message(0, LOG_NOTICE, "starting up");
    loglevel_init();
    modemd_handle(SIGUSR1, plover_signal);

    int c;
    while ((c = ::getopt(argc, argv, "rdpvh")) != -1) {
        switch (c) {
        case 'r':
            modemd_globals.respawn = 1;
            break;
        case 'd':
            modemd_globals.dump_frames = 1;
            break;
        case 'p':
            modemd_globals.power_management = 1;
            log_message(0, LOG_NOTICE, "enabling power management");
            break;
        case 'v':
            ++modemd_globals.verbosity;
            log_message(0, LOG_NOTICE, "increasing verbosity");
            break;
        // 'h' and unknown options reach usage, which exits with status 1.
        default:
            usage();
        }
    }

    systeminfo_table *info = systeminfo_init();
    if (info != nullptr) {
        modemd_globals.max_wan_links = systeminfo_getint(info, "MAX_WAN_LINKS");
        systeminfo_free(info);
    }
    // A missing or non-positive MAX_WAN_LINKS falls back to 10.
    if (modemd_globals.max_wan_links < 1)
        modemd_globals.max_wan_links = 10;

    // Shrinks the command line to "modemd", cut to the area's length, with zeros after it.
    if (argArea != nullptr && argAreaLength > 0) {
        std::memset(argArea, 0, argAreaLength);
        const char name[] = "modemd";
        size_t n = std::min(sizeof name, argAreaLength);
        std::memcpy(argArea, name, n);
        argArea[n - 1] = '\0';
    }

    if (sim_driver_open() < 0)
        log_message(1, LOG_CRIT, "unable to open SIM device");

    // Only cards with a non-empty type file get a hawk, launched 200 ms apart.
    for (int i = 0; i < MODEMD_CARDS; ++i) {
        const char *type = readfile(vg_path(strformat("/proc/sysinfo/wwan%d/type", i)));
        if (type[0] == '\0')
            continue;
        hawk_launch(i);
        modemd_sleep_ms(200);
    }

    master_loop();
    sim_driver_close();
    log_message(0, LOG_INFO, "exiting");
    return 0;
}

} // extern "C"
