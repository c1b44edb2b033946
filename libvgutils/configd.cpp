// Configuration-daemon client: one datagram per request, one per reply, on a socket of
// the connection's own that is connected to the daemon's. See vgutils_configd.h.
#include "vgutils_configd.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const int kSetTextMax = CONFIGD_DGRAM_MAX - 2;  // 8190 characters and the NUL

// Every socket gets a path of its own, also on reconnecting: a reply that arrives late
// for an old socket then finds no one instead of the next request's socket.
unsigned int g_generation;

bool has_nul_within(const char *s, size_t cap)
{
    return memchr(s, '\0', cap) != NULL;
}

// Keys go into a line-based protocol: no line breaks, no "=" (which ends a key in a
// write request), and the field must be terminated.
bool key_ok(const char *key, size_t cap)
{
    return has_nul_within(key, cap) && strpbrk(key, "\r\n=") == NULL;
}

bool value_ok(const char *value, size_t cap)
{
    return has_nul_within(value, cap) && strpbrk(value, "\r\n") == NULL;
}

// Formats a key into a buffer of CONFIGD_KEY_SIZE; false when it does not fit in 254
// characters (a cut key would name another key).
bool format_key(char *out, const char *fmt, va_list ap)
{
    char buf[CONFIGD_KEY_SIZE + 1];
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0 || n > CONFIGD_KEY_SIZE - 2)
        return false;
    memcpy(out, buf, (size_t)n + 1);
    return true;
}

bool set_path(char *out, size_t size, const char *text)
{
    size_t n = strlen(text);
    if (n >= size)
        return false;
    memcpy(out, text, n + 1);
    return true;
}

bool fill_sockaddr(struct sockaddr_un *sa, socklen_t *len, const char *path)
{
    memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof sa->sun_path)
        return false;
    memcpy(sa->sun_path, path, n);
    *len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + n);
    return true;
}

// Drops datagrams waiting on the socket: nothing can be the answer to a request that has
// not been sent yet.
void drain(int sock)
{
    char b[64];
    while (recv(sock, b, sizeof b, MSG_DONTWAIT) >= 0) {
    }
}

void reconnect(configd_connection *conn)
{
    __configd_close(conn);
    __configd_open(conn);
}

configd_query *find(configd_connection *conn, const char *key)
{
    for (list_node *n = conn->queries.next; n != &conn->queries; n = n->next) {
        configd_query *q = (configd_query *)n;
        if (strcmp(q->key, key) == 0)
            return q;
    }
    return NULL;
}

}  // namespace

extern "C" {

int __configd_open(configd_connection *conn)
{
    if (conn == NULL)
        return -1;
    if (conn->sock >= 0)
        __configd_close(conn);

    char dir[CONFIGD_PATH_SIZE];
    char path[CONFIGD_PATH_SIZE + 64];
    const char *d = vg_path(CONFIGD_DIR);
    if (d == NULL || !set_path(dir, sizeof dir, d))
        dir[0] = '\0';

    conn->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (conn->sock < 0) {
        syslog(LOG_ERR, "cannot open socket to configd");
        conn->sock = -1;
        return -1;
    }

    snprintf(path, sizeof path, "%s/daemon.sock", dir);
    bool ok = dir[0] != '\0' && set_path(conn->daemon_path, sizeof conn->daemon_path, path);
    snprintf(path, sizeof path, "%s/client.%d.%p.%u", dir, (int)getpid(), (void *)conn, ++g_generation);
    ok = ok && set_path(conn->client_path, sizeof conn->client_path, path);

    struct sockaddr_un sa;
    socklen_t salen = 0;
    if (ok && fill_sockaddr(&sa, &salen, conn->client_path)) {
        struct stat st;
        if (lstat(conn->client_path, &st) == 0)
            unlink(conn->client_path);
        // Only the owner may send to the socket: it is created 0600, not widened later.
        mode_t old = umask(0177);
        ok = bind(conn->sock, (struct sockaddr *)&sa, salen) == 0;
        umask(old);
        if (ok)
            chmod(conn->client_path, 0600);
    } else {
        ok = false;
    }
    if (!ok) {
        syslog(LOG_ERR, "cannot bind to configd");
        close(conn->sock);
        conn->sock = -1;
        conn->client_path[0] = '\0';
        conn->daemon_path[0] = '\0';
        return -1;
    }

    // Replies are taken from the daemon only; when it is not up yet the first send
    // connects.
    if (fill_sockaddr(&sa, &salen, conn->daemon_path))
        connect(conn->sock, (struct sockaddr *)&sa, salen);
    return 0;
}

void __configd_close(configd_connection *conn)
{
    if (conn == NULL)
        return;
    if (conn->sock >= 0) {
        close(conn->sock);
        conn->sock = -1;
    }
    if (conn->client_path[0] != '\0' && access(conn->client_path, F_OK) == 0)
        unlink(conn->client_path);
    conn->client_path[0] = '\0';
    conn->daemon_path[0] = '\0';
}

configd_connection *configd_open(void)
{
    configd_connection *conn = (configd_connection *)calloc(1, sizeof *conn);
    if (conn == NULL) {
        syslog(LOG_ERR, "no mem for configd connection");
        return NULL;
    }
    conn->sock = -1;
    conn->queries.next = &conn->queries;
    conn->queries.prev = &conn->queries;
    if (__configd_open(conn) != 0) {
        free(conn);
        return NULL;
    }
    return conn;
}

void configd_clear(configd_connection *conn)
{
    if (conn == NULL)
        return;
    list_node *n = conn->queries.next;
    while (n != &conn->queries) {
        list_node *next = n->next;
        free(n);
        n = next;
    }
    conn->queries.next = &conn->queries;
    conn->queries.prev = &conn->queries;
    conn->count = 0;
    conn->fetched = 0;
}

void configd_close(configd_connection *conn)
{
    if (conn == NULL)
        return;
    __configd_close(conn);
    configd_clear(conn);
    free(conn);
}

int configd_send(configd_connection *conn, const void *data, int len)
{
    if (conn == NULL || conn->sock < 0 || data == NULL || len <= 0)
        return -1;
    struct sockaddr_un sa;
    socklen_t salen;
    if (!fill_sockaddr(&sa, &salen, conn->daemon_path))
        return -1;
    // Connecting again to the same address is harmless, and a daemon that came up (or
    // restarted) since the socket was made is reached this way.
    if (connect(conn->sock, (struct sockaddr *)&sa, salen) != 0)
        return -1;
    ssize_t n = send(conn->sock, data, (size_t)len, MSG_NOSIGNAL);
    return n < 0 ? -1 : (int)n;
}

int configd_recv(configd_connection *conn, char *buf, int size)
{
    if (conn == NULL || conn->sock < 0 || buf == NULL || size <= 0)
        return -1;
    // SIGPIPE is ignored while waiting; the caller's own disposition comes back after.
    struct sigaction ign, old;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, &old);

    int res = -1;
    struct pollfd p;
    p.fd = conn->sock;
    p.events = POLLIN;
    p.revents = 0;
    int r;
    do {
        r = poll(&p, 1, CONFIGD_TIMEOUT_MS);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & POLLIN)) {
        ssize_t n = recv(conn->sock, buf, (size_t)size - 1, MSG_DONTWAIT);
        if (n >= 0) {
            buf[n] = '\0';
            res = (int)n;
        }
    }
    sigaction(SIGPIPE, &old, NULL);
    return res;
}

int configd_prepare_get(configd_connection *conn, configd_query *q)
{
    if (conn == NULL || q == NULL)
        return -1;
    if (!key_ok(q->key, sizeof q->key)) {
        syslog(LOG_ERR, "refusing configd key with a line break or '='");
        return -1;
    }
    char buf[CONFIGD_DGRAM_MAX];
    int len = snprintf(buf, sizeof buf, "?%s\n", q->key) + 1;  // the NUL is sent too

    if (conn->sock >= 0)
        drain(conn->sock);
    if (configd_send(conn, buf, len) != len) {
        syslog(LOG_ERR, "unable to send query to configd");
        return -1;
    }
    int n = configd_recv(conn, buf, (int)sizeof buf);
    if (n < 2) {
        syslog(LOG_ERR, "no response from configd");
        return -1;
    }
    buf[n - 2] = '\0';  // the LF before the closing NUL
    size_t vlen = strnlen(buf, sizeof q->value - 1);
    memcpy(q->value, buf, vlen);
    q->value[vlen] = '\0';
    return 0;
}

int configd_get(configd_connection *conn, configd_query *queries)
{
    if (conn == NULL)
        return -1;
    if (queries != NULL) {
        for (configd_query *q = queries; q->key[0] != '\0'; q++) {
            if (!key_ok(q->key, sizeof q->key)) {
                syslog(LOG_ERR, "refusing configd key with a line break or '='");
                return -1;
            }
        }
        for (configd_query *q = queries; q->key[0] != '\0'; q++) {
            if (configd_prepare_get(conn, q) != 0) {
                reconnect(conn);
                return -1;
            }
        }
        return 0;
    }
    for (list_node *n = conn->queries.next; n != &conn->queries; n = n->next) {
        if (configd_prepare_get(conn, (configd_query *)n) != 0) {
            reconnect(conn);
            return -1;
        }
    }
    return 0;
}

int configd_set(configd_connection *conn, const configd_query *queries)
{
    if (conn == NULL || queries == NULL)
        return -1;

    char req[CONFIGD_DGRAM_MAX];
    int len = 0;
    for (const configd_query *q = queries; q->key[0] != '\0'; q++) {
        if (!key_ok(q->key, sizeof q->key) || !value_ok(q->value, sizeof q->value)) {
            syslog(LOG_ERR, "refusing configd key or value with a line break or '=' in the key");
            return -1;
        }
        // A stored line starting with "#" is a comment and one starting with "?" is a
        // query: such a key would be written but could never be read back.
        if (q->key[0] == '#' || q->key[0] == '?') {
            syslog(LOG_ERR, "refusing configd key starting with '#' or '?'");
            return -1;
        }
        int n = snprintf(req + len, sizeof req - (size_t)len, "%s=%s\n", q->key, q->value);
        // A request that does not fit is refused whole: a cut one would write a cut value
        // and leave the keys behind it unwritten, and its echo would still match.
        if (n < 0 || len + n > kSetTextMax) {
            syslog(LOG_ERR, "configd request too long");
            return -1;
        }
        len += n;
    }
    if (len == 0)
        return -1;
    len += 1;  // the NUL is part of the datagram

    if (conn->sock >= 0)
        drain(conn->sock);
    if (configd_send(conn, req, len) != len) {
        syslog(LOG_ERR, "unable to send query to configd");
        reconnect(conn);
        return -2;
    }
    // One byte more than the longest request, so that a longer echo shows as such.
    char reply[CONFIGD_DGRAM_MAX + 1];
    int n = configd_recv(conn, reply, (int)sizeof reply);
    if (n != len) {
        syslog(LOG_ERR, "no response from configd");
        reconnect(conn);
        return -3;
    }
    if (memcmp(reply, req, (size_t)len) != 0) {
        syslog(LOG_ERR, "invalid response from configd");
        reconnect(conn);
        return -4;
    }
    return 0;
}

int configd_add_query(configd_connection *conn, const char *fmt, ...)
{
    if (conn == NULL || fmt == NULL)
        return -1;
    char key[CONFIGD_KEY_SIZE];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format_key(key, fmt, ap);
    va_end(ap);
    if (!ok || !key_ok(key, sizeof key)) {
        syslog(LOG_ERR, "refusing configd key: too long, line break or '='");
        return -1;
    }
    if (find(conn, key) != NULL)
        return 0;
    if (conn->count >= CONFIGD_MAX_QUERIES)
        return -1;
    configd_query *q = (configd_query *)calloc(1, sizeof *q);
    if (q == NULL)
        return -1;
    memcpy(q->key, key, sizeof key);
    list_add_tail(&q->node, &conn->queries);  // the list keeps the order of adding
    conn->count++;
    return 0;
}

const char *configd_fetch(configd_connection *conn, const char *fmt, ...)
{
    if (conn == NULL || fmt == NULL)
        return "";
    if (!conn->fetched) {
        if (configd_get(conn, NULL) != 0) {
            syslog(LOG_ERR, "configd_get failed");
            return "";
        }
        conn->fetched = 1;
    }
    char key[CONFIGD_KEY_SIZE];
    va_list ap;
    va_start(ap, fmt);
    bool ok = format_key(key, fmt, ap);
    va_end(ap);
    configd_query *q = ok ? find(conn, key) : NULL;
    if (q == NULL) {
        syslog(LOG_DEBUG, "key '%s' not found", ok ? key : "");
        return "";
    }
    return q->value;
}

}  // extern "C"
