// Client of modemd's control socket: waits for the card, connects, introduces itself,
// paces commands, classifies answers and reconnects a stalled connection. See
// vgutils_modemd.h.
#include "vgutils.h"
#include "vgutils_modemd.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

const uint32_t kPaceUs = 300000;     // two commands on a connection at least 300 ms apart
const int kAliveTries = 5;           // tests of the alive file, one second apart
const int kFailuresBeforeReconnect = 3;
const int kBusyBeforeReconnect = 16;
const int kBusyRepliesPerCall = 20;
const int kReplyMax = MODEMD_TEXT_SIZE - 1;

// The pacing clock: seconds and microseconds that never jump with the wall clock.
void now(struct timeval *tv)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int clampTimeout(int32_t t)
{
    if (t < MODEMD_TIMEOUT_MIN)
        return MODEMD_TIMEOUT_MIN;
    if (t > MODEMD_TIMEOUT_MAX)
        return MODEMD_TIMEOUT_MAX;
    return t;
}

// The card counts as available while its alive file is readable: up to five tests, one
// second apart.
bool waitForCard(int card)
{
    char path[256];
    snprintf(path, sizeof path, "/tmp/status/modemd/card%d/alive", card);
    for (int i = 0; i < kAliveTries; ++i) {
        if (access(vg_path(path), R_OK) == 0)
            return true;
        sleep(1);
    }
    return false;
}

void closeSocket(modemd_connection *conn)
{
    if (conn->sock >= 0)
        close(conn->sock);
    conn->sock = -1;
}

// Waits up to ms for events on the socket; signals do not cut the wait short. poll's
// result: 1 ready, 0 timed out, -1 failed.
int waitFor(int sock, short events, int64_t deadlineMs)
{
    for (;;) {
        int64_t left = deadlineMs - nowMs();
        if (left < 0)
            left = 0;
        struct pollfd p = {sock, events, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// True when the worker at the other end has gone: it closed or reset its end, as a worker
// does that ended and was started again. An answer waiting to be read is left alone.
bool peerGone(int sock)
{
    struct pollfd p = {sock, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    char c;
    ssize_t n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

extern "C" {

modemd_connection *modemd_init(int card, const char *app)
{
    if (app == NULL || app[0] == '\0' || strlen(app) >= MODEMD_APP_SIZE) {
        syslog(LOG_DEBUG, "invalid app name for modemd connection");
        return NULL;
    }
    modemd_connection *conn = (modemd_connection *)calloc(1, sizeof *conn);
    if (conn == NULL) {
        syslog(LOG_DEBUG, "no mem for modemd connection");
        return NULL;
    }
    conn->sock = -1;
    conn->card = card;
    memcpy(conn->app, app, strlen(app) + 1);
    now(&conn->last);
    if (modemd_open(conn) != 0) {
        modemd_free(conn);
        return NULL;
    }
    return conn;
}

int modemd_open(modemd_connection *conn)
{
    if (conn == NULL)
        return -1;
    closeSocket(conn);
    conn->flags &= ~MODEMD_FLAG_AWAITING;
    if (!waitForCard(conn->card)) {
        syslog(LOG_DEBUG, "modemd%d is currently not available", conn->card);
        return MODEMD_NOT_AVAILABLE;
    }
    conn->failures = 0;
    conn->busy = 0;
    now(&conn->last);

    conn->sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (conn->sock < 0) {
        syslog(LOG_DEBUG, "can't open socket to modemd%d (%s)", conn->card, strerror(errno));
        conn->sock = -1;
        return -1;
    }
    char board[64];
    snprintf(board, sizeof board, "/var/run/modemd%d/server", conn->card);
    const char *path = vg_path(board);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    size_t n = path != NULL ? strlen(path) : 0;
    int rc = -1;
    if (n > 0 && n < sizeof sa.sun_path) {
        memcpy(sa.sun_path, path, n);
        rc = connect(conn->sock, (struct sockaddr *)&sa,
                     (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n));
    } else {
        errno = ENAMETOOLONG;
    }
    if (rc != 0) {
        syslog(LOG_DEBUG, "can't bind to modemd%d (%s)", conn->card, strerror(errno));
        closeSocket(conn);
        return -1;
    }

    modemd_request *req = (modemd_request *)calloc(1, sizeof *req);
    if (req == NULL) {
        closeSocket(conn);
        return -1;
    }
    req->length = snprintf(req->text, sizeof req->text, "%s %s", "init", conn->app);
    req->timeout = 0;
    conn->flags |= MODEMD_FLAG_OPENING;
    rc = modemd_command(conn, req);
    conn->flags &= ~MODEMD_FLAG_OPENING;
    free(req);
    if (rc == 0) {
        conn->flags |= MODEMD_FLAG_INIT;
        return 0;
    }
    syslog(LOG_DEBUG, "cannot initialize modemd%d (%s)", conn->card, strerror(errno));
    closeSocket(conn);
    return -1;
}

int modemd_send(modemd_connection *conn, modemd_request *req)
{
    if (req == NULL || req->length >= MODEMD_TEXT_SIZE) {
        syslog(LOG_DEBUG, "buffer length exceeded");
        return -1;
    }
    // A negative length would send from before the text, an empty command gets no answer
    // and leaves the caller waiting out its time-out.
    if (req->length <= 0) {
        syslog(LOG_DEBUG, "invalid command length %d", (int)req->length);
        return -1;
    }
    if (conn == NULL)
        return -1;

    if (conn->flags & MODEMD_FLAG_INIT) {
        struct timeval t;
        now(&t);
        uint32_t elapsed = uselapsed(&t, &conn->last);
        if (elapsed < kPaceUs)
            usleep(kPaceUs - elapsed);
    }

    // A connection whose last answer did not come in time is replaced first: that answer
    // may still arrive and must not be taken for this command's. So is a connection whose
    // worker has gone meanwhile: the command goes to the new worker instead of failing.
    bool gone = conn->sock >= 0 && !(conn->flags & (MODEMD_FLAG_AWAITING | MODEMD_FLAG_OPENING)) &&
                peerGone(conn->sock);
    if (gone)
        syslog(LOG_DEBUG, "faced stalled modemd%d", conn->card);
    if (conn->sock < 0 || (conn->flags & MODEMD_FLAG_AWAITING) || gone) {
        if (modemd_open(conn) != 0) {
            now(&conn->last);
            return -1;
        }
    }
    if (!waitForCard(conn->card)) {
        syslog(LOG_DEBUG, "modemd%d is currently not available", conn->card);
        return MODEMD_NOT_AVAILABLE;
    }

    signal(SIGPIPE, SIG_IGN);
    bool ok = false;
    int64_t deadline = nowMs() + (int64_t)clampTimeout(req->timeout) * 1000;
    errno = 0;
    int r = waitFor(conn->sock, POLLOUT, deadline);
    if (r > 0) {
        ssize_t sent = send(conn->sock, req->text, (size_t)req->length, 0);
        if (sent == req->length) {
            ok = true;
        } else {
            int e = sent < 0 ? errno : EIO;
            syslog(LOG_DEBUG, "could not send %d bytes to modemd%d (%s)", (int)req->length,
                   conn->card, strerror(e));
            if (e == EPIPE) {
                syslog(LOG_DEBUG, "faced stalled modemd%d", conn->card);
                conn->failures = kFailuresBeforeReconnect;
            }
        }
    } else {
        int e = errno;
        if (r == 0)
            syslog(LOG_DEBUG, "sending to modemd%d timed out", conn->card);
        if (e == EPIPE) {
            syslog(LOG_DEBUG, "faced stalled modemd%d", conn->card);
            conn->failures = kFailuresBeforeReconnect;
        } else {
            syslog(LOG_DEBUG, "cannot send command to modemd%d", conn->card);
        }
    }
    signal(SIGPIPE, SIG_DFL);

    if (!ok) {
        syslog(LOG_DEBUG, "sending to modemd%d failed (%d failures)", conn->card,
               (int)conn->failures + 1);
        if (++conn->failures > kFailuresBeforeReconnect)
            modemd_open(conn);
    }
    // A command that went out is no success yet: the count is cleared by its answer, so
    // that answers failing in a row ("ERROR" included) lead to a reconnect.
    now(&conn->last);
    return ok ? 0 : -1;
}

int modemd_recv(modemd_connection *conn, modemd_request *req)
{
    if (conn == NULL || req == NULL)
        return -1;
    signal(SIGPIPE, SIG_IGN);
    if (conn->sock < 0 && modemd_open(conn) != 0) {
        signal(SIGPIPE, SIG_DFL);
        return -1;
    }
    if (!waitForCard(conn->card)) {
        syslog(LOG_DEBUG, "modemd%d is currently not available", conn->card);
        signal(SIGPIPE, SIG_DFL);
        return MODEMD_NOT_AVAILABLE;
    }

    enum { Success, Busy, Failure } outcome = Failure;
    int64_t deadline = nowMs() + (int64_t)clampTimeout(req->timeout) * 1000;
    int busyReplies = 0;
    char *reply = (char *)malloc(MODEMD_TEXT_SIZE);
    if (reply == NULL) {
        signal(SIGPIPE, SIG_DFL);
        return -1;
    }
    for (;;) {
        memset(req->text, 0, sizeof req->text);
        req->length = -1;
        int r = waitFor(conn->sock, POLLIN, deadline);
        if (r == 0) {
            syslog(LOG_DEBUG, "recv from modemd%d timed out", conn->card);
            conn->flags |= MODEMD_FLAG_AWAITING;
            break;
        }
        if (r < 0)
            break;
        errno = 0;
        ssize_t n = recv(conn->sock, reply, (size_t)kReplyMax, 0);
        if (n <= 0) {
            int e = errno;
            syslog(LOG_DEBUG, "couldn't read from modemd%d (%s)", conn->card,
                   strerror(n == 0 ? ECONNRESET : e));
            if (n < 0 && e == EPIPE) {
                syslog(LOG_DEBUG, "faced stalled modemd%d", conn->card);
                conn->failures = kFailuresBeforeReconnect;
            }
            break;
        }
        // Whatever was late has now been read.
        conn->flags &= ~MODEMD_FLAG_AWAITING;
        reply[n] = '\0';
        if (n >= 2 && memcmp(reply, "OK", 2) == 0) {
            memcpy(req->text, reply + 2, (size_t)n - 2 + 1);
            req->length = (int32_t)(n - 2);
            outcome = Success;
            break;
        }
        if (n >= 5 && memcmp(reply, "ERROR", 5) == 0) {
            memcpy(req->text, reply + 5, (size_t)n - 5 + 1);
            req->length = (int32_t)(n - 5);
            break;
        }
        if (n < 4 || memcmp(reply, "BUSY", 4) != 0) {
            syslog(LOG_DEBUG, "invalid response received from modemd%d", conn->card);
            break;
        }
        int64_t left = deadline - nowMs();
        if (left < 0)
            left = 0;
        syslog(LOG_DEBUG, "modemd%d is busy, remaining timeout is %lu.%lus", conn->card,
               (unsigned long)(left / 1000), (unsigned long)(left % 1000) * 1000ul);
        if (busyReplies >= kBusyRepliesPerCall || left < 1000) {
            memcpy(req->text, reply + 4, (size_t)n - 4 + 1);
            req->length = (int32_t)(n - 4);
            outcome = Busy;
            break;
        }
        ++busyReplies;
    }
    free(reply);

    int result = -1;
    if (outcome == Success) {
        conn->failures = 0;
        conn->busy = 0;
        result = 0;
    } else if (outcome == Busy) {
        syslog(LOG_DEBUG, "modemd%d is busy", conn->card);
        if (++conn->busy > kBusyBeforeReconnect)
            modemd_open(conn);
    } else {
        syslog(LOG_DEBUG, "receiving from modemd%d failed (%d failures)", conn->card,
               (int)conn->failures + 1);
        if (++conn->failures > kFailuresBeforeReconnect)
            modemd_open(conn);
    }
    signal(SIGPIPE, SIG_DFL);
    return result;
}

int modemd_command(modemd_connection *conn, modemd_request *req)
{
    if (conn == NULL)
        return -1;
    if (conn->sock < 0 && modemd_open(conn) != 0)
        return -1;
    if (modemd_send(conn, req) != 0)
        return -1;
    if (modemd_recv(conn, req) == 0)
        return 0;
    syslog(LOG_DEBUG, "command failed");
    return -1;
}

void modemd_free(modemd_connection *conn)
{
    if (conn == NULL)
        return;
    closeSocket(conn);
    free(conn);
}

} // extern "C"
