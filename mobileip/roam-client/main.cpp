// roam-client: the Mobile IP mobile node of the router.
#include "loglevel.h"
#include "roamclient.h"
#include "vgutils.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace {

void closeAllDescriptors()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 0U, ~0U, 0U) == 0)
        return;
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = max - 1; fd >= 0; --fd)
        ::close(static_cast<int>(fd));
}

// Detaches from the starter unless that is process 1; keeps the locked pid file. Returns
// -1 to go on, or the exit status.
int detach()
{
    if (::getppid() == 1)
        return -1;
    pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid > 0)
        _exit(0);
    // Status files readable by all, writable by the daemon only.
    ::umask(022);
    ::setsid();
    closeAllDescriptors();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup(null);
        ::dup(null);
    }
    int fd = ::open(vg_path("/var/run/roam_client.pid"), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return 1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 0; // another instance runs
    char text[32];
    int n = std::snprintf(text, sizeof text, "%ld\n", (long)::getpid());
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text, static_cast<size_t>(n)) != n)
        return 1;
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGTSTP, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    return -1;
}

void logLevelSignal(int, short, void *) { loglevel_reread(SIGUSR1); }

} // namespace

int main()
{
    int status = detach();
    if (status >= 0)
        return status;
    ::umask(022);
    event_init();
    loglevel_init();
    struct event usr1;
    signal_set(&usr1, SIGUSR1, logLevelSignal, nullptr);
    signal_add(&usr1, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    RoamClient *client = new RoamClient(0);
    if (!client->setup()) {
        syslog(LOG_ERR, "Setting up mobile node failed!");
        delete client;
        return 1;
    }
    event_dispatch();
    delete client;
    return 0;
}
