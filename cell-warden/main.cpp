// cell-warden: the WWAN manager daemon.
#include "cell_warden.h"
#include "cw_log.h"
#include "loglevel.h"

#include "vgutils.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Ends the process at once, also in the middle of an exchange; logs through the
// handler-safe path, since the signal may have landed inside syslog().
void terminate(int)
{
    cwSignalLog(LOG_NOTICE, "Terminating...");
    _exit(0);
}

void brokenPipe(int sig)
{
    cwSignalLogNumber(LOG_WARNING, "received signal ", sig);
}

void handle(int sig, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void writePidFile()
{
    int fd = ::open(vg_path("/var/run/cell-warden.pid"),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return;
    char text[24];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    if (::write(fd, text, static_cast<size_t>(n)) != n) {
        // A pid file that cannot be written is ignored like one that cannot be opened.
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "cell-warden";
    int opt;
    while ((opt = ::getopt(argc, argv, "?hd")) != -1) {
        if (opt == 'd')
            continue;
        std::printf("Usage: %s n", name);
        std::printf("  Example: %s\n", name);
        return 2;
    }
    writePidFile();
    loglevel_init();
    cwSignalLogPrepare("cell-warden");
    cwlog(LOG_ERR, "installing signal handers");
    handle(SIGTERM, terminate);
    handle(SIGINT, terminate);
    handle(SIGALRM, terminate);
    handle(SIGPIPE, brokenPipe);

    CellWarden *warden = new CellWarden();
    if (!warden->init())
        return 1;
    warden->run();
    warden->releaseManagers();
    delete warden;
    return 0;
}
