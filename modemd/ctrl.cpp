// The card's control socket: listening, client bookkeeping, reading and splitting a
// command, gating it by the card's state, dispatching it and answering.
#include "ctrl.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <string>
#include <unistd.h>

namespace {

// Texts as they may be logged: the SIM codes of a command hidden. A few buffers, so that
// one log line can show two texts.
const char *masked(const char *text)
{
    // Three buffers are used in turn, so a result stays valid until three further calls have been
    // made.
    static char bufs[3][AT_TEXT_SIZE];
    static int next = 0;
    char *buf = bufs[next];
    next = (next + 1) % 3;
    if (text == nullptr)
        text = "";
    return at_masked_copy(text, std::strlen(text), buf, AT_TEXT_SIZE);
}

// A whole decimal number (blanks around it allowed) in *value; false for anything else.
bool wholeNumber(const char *text, long *value)
{
    // Unlike the cardops.cpp version, leading blanks (skipped by strtol) and trailing blanks or
    // tabs are allowed. The value must also fit an int, so callers may cast it; for example, "
    // 7\t" gives 7, while 7x is refused.
    if (text == nullptr)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    *value = v;
    return true;
}

ctrl_client *clientOf(list_node *n)
{
    // The client is found from its embedded list node by subtracting the node's offset. This is
    // valid only for nodes inside a ctrl_client.
    return reinterpret_cast<ctrl_client *>(reinterpret_cast<char *>(n) - offsetof(ctrl_client, node));
}

void clientFree(ctrl_client *client)
{
    // The client is unlinked and freed without closing its socket; the callers close it first.
    list_del(&client->node);
    std::free(client);
}

// Nested walks over the clients: a client removed inside one is freed only when the
// outermost ends, so that neither the walk nor a handler still holding it touches freed
// memory.
void walkBegin(ctrl_server *server)
{
    // Each walkBegin needs one walkEnd on every return path; otherwise removed clients are never
    // freed.
    ++server->walking;
}

void walkEnd(ctrl_server *server)
{
    // Only the outermost walkEnd frees anything; inner ones just lower the depth.
    if (--server->walking > 0)
        return;
    server->walking = 0;
    // The next pointer is read before a node is freed, so the sweep can continue past it.
    list_node *n = server->clients.next;
    while (n != &server->clients) {
        list_node *next = n->next;
        ctrl_client *c = clientOf(n);
        if (c->removed)
            clientFree(c);
        n = next;
    }
}

// Sends word followed by the payload text. The result is 0 when sent or when the peer was gone (it
// is then removed), and -1 on any other error or a short write.
int replyWrite(ctrl_client *client, const char *what, const char *word, const char *payload,
               size_t payloadSize)
{
    wwan_card *card = client->card;
    log_message(0, LOG_DEBUG, "%s: sending %s to %s", card->name, what, client->name);
    char buf[AT_TEXT_SIZE];
    // A payload is text up to its NUL, never beyond its block.
    int shown = payload != nullptr ? static_cast<int>(::strnlen(payload, payloadSize)) : 0;
    // snprintf returns the length it wanted, so the count is clamped to the CTRL_REPLY_MAX bytes
    // actually in buf, and the NUL is never sent. For example, OK with payload +CSQ: 17,99 sends
    // 13 bytes.
    int n = std::snprintf(buf, CTRL_REPLY_MAX + 1, "%s%.*s", word, shown, payload != nullptr ? payload : "");
    if (n > CTRL_REPLY_MAX)
        n = CTRL_REPLY_MAX;
    if (n < 0)
        n = 0;
    // MSG_NOSIGNAL: a peer gone away gives EPIPE here instead of a signal.
    ssize_t w = ::send(client->sock, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    // client_remove may already have freed the client when no walk is open, so nothing after it
    // touches the client.
    if (w == 0 || (w < 0 && errno == EPIPE)) {
        log_message(0, LOG_INFO, "%s: removing stalled %s", card->name, client->name);
        client_remove(client);
        return 0;
    }
    if (w == n)
        return 0;
    log_message(0, LOG_INFO, "%s: unable to write %d bytes to %s (%s)", card->name, n,
                client->name, std::strerror(w < 0 ? errno : EIO));
    return -1;
}

// Creates the socket's directory for the owner alone, replacing whatever was there.
int ctrlDirCreate(const char *dir)
{
    // If anything is still left at dir after the delete, mkdir below fails and -1 is returned. The
    // directory used is therefore always the one made here.
    delete_directory(dir);
    std::string parent(dir);
    parent.erase(parent.rfind('/'));
    struct stat st;
    // The parent is created only when stat fails on it; if that creation fails, it shows up as
    // mkdir failing below.
    if (!parent.empty() && ::stat(parent.c_str(), &st) != 0)
        create_directory(parent.c_str());
    if (::mkdir(dir, 0700) != 0)
        return -1;
    // chmod sets exactly 0700, whatever the umask removed from mkdir's mode.
    return ::chmod(dir, 0700);
}

} // namespace

extern "C" {

const char *ctrl_dir(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/var/run/modemd%d", index);
    return buf;
}

int server_create(wwan_card *card)
{
    ctrl_server *server = static_cast<ctrl_server *>(zalloc(sizeof(ctrl_server)));
    if (server == nullptr) {
        log_message(0, LOG_ERR, "%s: no mem to create server", card->name);
        return -1;
    }
    // An empty circular list points at itself; every walk in this file stops when it comes back to
    // this head.
    server->clients.next = server->clients.prev = &server->clients;
    server->sock = -1;
    server->next_index = 0;
    server->index = card->index;
    server->card = card;
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s", vg_path(ctrl_dir(card->index)));
    if (ctrlDirCreate(dir) != 0) {
        log_message(0, LOG_ERR, "%s: cannot create %s (%s)", card->name, dir, std::strerror(errno));
        server_destroy(server);
        return -1;
    }
    std::snprintf(server->path, sizeof server->path, "%s/server", dir);

    struct sockaddr_un sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    size_t len = std::strlen(server->path);
    int one = 1;
    server->sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->sock < 0) {
        log_message(0, LOG_ERR, "%s: cannot create UNIX socket (%s)", card->name, std::strerror(errno));
    } else if (::setsockopt(server->sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        log_message(0, LOG_ERR, "%s: setsockopt failed (%s)", card->name, std::strerror(errno));
    } else if (len >= sizeof sa.sun_path) {
        log_message(0, LOG_ERR, "%s: cannot bind socket (%s)", card->name, std::strerror(ENAMETOOLONG));
    } else {
        std::memcpy(sa.sun_path, server->path, len);
        ::unlink(server->path);
        // The address length covers the path bytes without the NUL; the memset sa still holds one
        // after them.
        if (::bind(server->sock, reinterpret_cast<struct sockaddr *>(&sa),
                   static_cast<socklen_t>(len + offsetof(struct sockaddr_un, sun_path))) != 0) {
            log_message(0, LOG_ERR, "%s: cannot bind socket (%s)", card->name, std::strerror(errno));
        } else if (::listen(server->sock, 3) != 0) {
            log_message(0, LOG_ERR, "%s: cannot listen to socket (%s)", card->name, std::strerror(errno));
        } else {
            // The socket is non-blocking, so accept4 in server_accept returns EAGAIN instead of
            // waiting when no client is queued.
            int fl = ::fcntl(server->sock, F_GETFL);
            if (fl < 0 || ::fcntl(server->sock, F_SETFL, fl | O_NONBLOCK) != 0) {
                log_message(0, LOG_ERR, "%s: fcntl on socket failed (%s)", card->name, std::strerror(errno));
            } else {
                // card->server is set only on full success. Every earlier failure ends in
                // server_destroy, which closes the socket and frees the server.
                card->server = server;
                log_message(0, LOG_INFO, "%s: created server at %s (fd %d)", card->name,
                            server->path, server->sock);
                return 0;
            }
        }
    }
    server_destroy(server);
    return -1;
}

void server_destroy(ctrl_server *server)
{
    if (server == nullptr)
        return;
    // Every client is freed, removed ones included, whatever the current walk depth.
    list_node *n = server->clients.next;
    while (n != &server->clients) {
        list_node *next = n->next;
        ctrl_client *c = clientOf(n);
        if (c->sock >= 0)
            ::close(c->sock);
        clientFree(c);
        n = next;
    }
    server->count = 0;
    if (server->sock >= 0)
        ::close(server->sock);
    server->sock = -1;
    // The card's pointer is cleared only if it still refers to this server, so destroying a
    // half-made server from server_create leaves the card's pointer untouched.
    if (server->card != nullptr && server->card->server == server)
        server->card->server = nullptr;
    std::free(server);
}

int server_accept(ctrl_server *server)
{
    wwan_card *card = server->card;
    int sock = -1;
    // accept4 is tried up to three times, with 200 ms pauses between tries, while no connection is
    // queued. Any other accept error returns -1 at once without a log line.
    for (int tries = 0; tries < 3; ++tries) {
        sock = ::accept4(server->sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock >= 0)
            break;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (tries < 2)
            modemd_sleep_ms(200);
    }
    if (sock < 0) {
        log_message(0, LOG_ERR, "%s: cannot accept client (%s)", card->name, std::strerror(errno));
        return -1;
    }
    // Clients run AT commands, reset cards and send messages: only root and the daemon's
    // own user may connect.
    struct ucred cred;
    socklen_t clen = sizeof cred;
    // SO_PEERCRED gives the uid of the connecting process; if the query fails, the client is
    // refused too.
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 ||
        (cred.uid != 0 && cred.uid != ::geteuid())) {
        log_message(0, LOG_ERR, "%s: refusing client of uid %d", card->name,
                    clen == sizeof cred ? static_cast<int>(cred.uid) : -1);
        ::close(sock);
        return -1;
    }
    // client_add leaves the socket open on failure, so it is closed here.
    ctrl_client *client = client_add(server, sock);
    if (client == nullptr) {
        log_message(0, LOG_ERR, "%s: cannot add client", card->name);
        ::close(sock);
        return -1;
    }
    log_message(0, LOG_DEBUG, "%s: fresh client%d has connected", card->name, client->index);
    return 0;
}

ctrl_client *client_add(ctrl_server *server, int sock)
{
    wwan_card *card = server->card;
    // The socket is non-blocking, so reads and sends on this client return at once instead of
    // blocking.
    int fl = ::fcntl(sock, F_GETFL);
    if (fl < 0 || ::fcntl(sock, F_SETFL, fl | O_NONBLOCK) != 0) {
        log_message(0, LOG_ERR, "can't set fd flags (%s)", std::strerror(errno));
        return nullptr;
    }
    // The limit counts clients not yet removed. client_remove lowers count at once, even when
    // freeing waits for a walk to end.
    if (server->count >= CTRL_MAX_CLIENTS) {
        log_message(0, LOG_ERR, "%s: maximum number of clients reached", card->name);
        return nullptr;
    }
    int index = client_index_next(server);
    if (index < 0) {
        log_message(0, LOG_ERR, "%s: maximum number of client indices reached", card->name);
        return nullptr;
    }
    ctrl_client *client = static_cast<ctrl_client *>(zalloc(sizeof(ctrl_client)));
    if (client == nullptr) {
        log_message(0, LOG_ERR, "%s: no mem for adding client", card->name);
        return nullptr;
    }
    client->index = index;
    client->sock = sock;
    client->card = card;
    client->server = server;
    client->failures = 0;
    std::snprintf(client->name, sizeof client->name, "client%d", index);
    // New clients go to the tail, so server_serve reads clients in the order they connected.
    list_add_tail(&client->node, &server->clients);
    ++server->count;
    log_message(0, LOG_DEBUG, "%s: added %s (have %d clients)", card->name, client->name, server->count);
    return client;
}

int client_index_next(ctrl_server *server)
{
    // An out-of-range next_index, such as one that has passed CTRL_MAX_INDEX, starts again at 0.
    if (server->next_index > CTRL_MAX_INDEX || server->next_index < 0)
        server->next_index = 0;
    int start = server->next_index;
    ++server->next_index;
    // From the next index upward, going round once: a few clients holding the top
    // indexes must not refuse a connection while lower ones are free.
    for (int i = 0; i <= CTRL_MAX_INDEX; ++i) {
        // For example, with start at CTRL_MAX_INDEX and that index taken, the next candidate is 0.
        int candidate = (start + i) % (CTRL_MAX_INDEX + 1);
        bool taken = false;
        for (list_node *n = server->clients.next; n != &server->clients; n = n->next) {
            ctrl_client *c = clientOf(n);
            // A client removed but not yet freed does not hold its index, so that index can be
            // reused at once.
            if (!c->removed && c->index == candidate) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return candidate;
    }
    log_message(0, LOG_ERR, "client indices exhauseted");
    return -1;
}

void client_remove(ctrl_client *client)
{
    // A second removal of the same client does nothing, so count is lowered only once.
    if (client == nullptr || client->removed)
        return;
    ctrl_server *server = client->server;
    if (client->sock >= 0)
        ::close(client->sock);
    client->sock = -1;
    --server->count;
    client->removed = 1;
    // Inside a walk, the client stays in the list, marked removed with sock -1, until walkEnd
    // frees it. Outside a walk it is freed here, and the caller's pointer must not be used
    // afterwards.
    if (server->walking == 0)
        clientFree(client);
}

int client_read(ctrl_client *client)
{
    ctrl_server *server = client->server;
    wwan_card *card = client->card;
    // The walk keeps the client in memory across client_command, which may remove it or others.
    walkBegin(server);
    bool failed = true;
    struct pollfd p = {client->sock, POLLIN, 0};
    // poll waits at most 100 ms for data; a timeout or a poll error counts as a failure.
    int r = ::poll(&p, 1, 100);
    if (r < 0) {
        log_message(0, LOG_ERR, "select failed (%s)", std::strerror(errno));
    } else if (r == 0) {
        log_message(0, LOG_DEBUG, "%s: reading from client %s timed out", card->name, client->name);
    } else {
        at_request *block = static_cast<at_request *>(zalloc(sizeof(at_request)));
        if (block != nullptr) {
            errno = 0;
            // A single read takes the whole command, at most 4095 bytes, which leaves room for the
            // NUL set below.
            ssize_t n = ::read(client->sock, block->text, AT_TEXT_SIZE - 1);
            int e = errno;
            if (n == 0 && e == 0) {
                // The peer closed: counted until the limit or the sweep removes it.
            } else if (n <= 0) {
                log_message(0, LOG_INFO, "%s: read failed from %s (%s)", card->name, client->name,
                            std::strerror(e));
                // EAGAIN or EWOULDBLOCK only counts as a failure; any other read error removes the
                // client at once.
                if (e != EAGAIN && e != EWOULDBLOCK) {
                    log_message(0, LOG_INFO, "%s: removing disconnected client %s", card->name,
                                client->name);
                    client_remove(client);
                    std::free(block);
                    walkEnd(server);
                    return -1;
                }
            } else {
                block->text[n] = '\0';
                block->length = static_cast<uint32_t>(n);
                int rc = client_command(client, block);
                // Once the command has removed its own client, failures is left alone; the result
                // only tells whether the reply was sent.
                if (client->removed) {
                    std::free(block);
                    walkEnd(server);
                    return rc == 0 ? 0 : -1;
                }
                // rc is the result of sending the reply, not of the command. A command that failed
                // but whose ERROR reply was sent still resets the failure count.
                if (rc == 0) {
                    client->failures = 0;
                    failed = false;
                }
            }
            std::free(block);
        }
    }
    int result = 0;
    if (failed) {
        result = -1;
        // The client is dropped on the failure after CTRL_MAX_FAILURES in a row; with a limit of
        // 3, for example, the fourth failed read removes it.
        if (++client->failures > CTRL_MAX_FAILURES) {
            log_message(0, LOG_INFO, "%s: disconnecting client %s", card->name, client->name);
            client_remove(client);
        }
    }
    walkEnd(server);
    return result;
}

int client_command(ctrl_client *client, at_request *block)
{
    ctrl_server *server = client->server;
    wwan_card *card = client->card;
    walkBegin(server);
    // Only masked text is logged, so SIM codes in a command do not reach the log.
    log_message(0, LOG_DEBUG, "received '%s'", masked(block->text));

    char **argv = nullptr;
    int argc = 0;
    // A request that cannot be split is answered ERROR at once. The walk is still open, so a
    // client removed by a failed send stays in memory until walkEnd.
    if (makeargv(block->text, &argv, &argc) != 0) {
        log_message(0, LOG_ERR, "%s: %s issued strange request: %s", card->name, client->name,
                    masked(block->text));
        int rc = reply_error(client, block);
        walkEnd(server);
        return rc;
    }

    at_request *reply = static_cast<at_request *>(zalloc(sizeof(at_request)));
    int result = -1;
    bool answered = false;
    int rc = -1;
    char joined[1024];
    joined[0] = '\0';
    // If reply could not be allocated, the command is skipped entirely and ERROR is sent below.
    bool complete = argc > 0 && reply != nullptr;
    if (argc <= 0)
        log_message(0, LOG_ERR, "%s: no command given", card->name);
    for (int i = 0; complete && i < argc; ++i) {
        if (argv[i] == nullptr) {
            log_message(0, LOG_ERR, "%s: argv[%d] is not set", card->name, i);
            complete = false;
            break;
        }
        log_message(0, LOG_DEBUG, "argv[%d] is '%s'", i, masked(argv[i]));
        size_t used = std::strlen(joined);
        // The quoted arguments are joined only for one log line; snprintf stops at the 1024-byte
        // buffer, so long requests are cut short in the log.
        std::snprintf(joined + used, sizeof joined - used, "'%s' ", argv[i]);
    }

    if (complete) {
        const char *cmd = argv[0];
        char **args = argv + 1;
        // init runs in any state and is not logged here.
        if (std::strcmp(cmd, "init") == 0) {
            result = client_init(client, argv[1]);
        } else {
            log_message(0, LOG_INFO, "%s: %s runs %s", card->name, client->name, masked(joined));
            // The gating order is: resume always runs; a suspended card refuses everything else
            // with ERROR; setup and suspend need only a card that is not suspended; every later
            // command needs CARD_FLAG_UP and otherwise gets BUSY.
            if (std::strcmp(cmd, "resume") == 0) {
                result = card_resume(card);
            } else if (card->flags & CARD_FLAG_SUSPENDED) {
                log_message(0, LOG_ERR, "%s: denying command from %s because card is suspended",
                            card->name, client->name);
                // The reply is sent here, and answered keeps the common reply step below from
                // sending a second one.
                rc = reply_error(client, reply);
                answered = true;
            } else if (std::strcmp(cmd, "setup") == 0) {
                result = cmd_setup(card, args);
            } else if (std::strcmp(cmd, "suspend") == 0) {
                result = card_suspend(card);
            } else if (!(card->flags & CARD_FLAG_UP)) {
                log_message(0, LOG_ERR, "%s: denying command from %s because card is not up",
                            card->name, client->name);
                rc = reply_busy(client, reply);
                answered = true;
            } else if (std::strcmp(cmd, "reset") == 0) {
                result = card_reset(card);
            } else if (std::strcmp(cmd, "hayes") == 0) {
                result = cmd_hayes(card, args, reply);
            } else if (std::strcmp(cmd, "scan") == 0) {
                result = card->ops != nullptr && card->ops->scan != nullptr
                             ? card->ops->scan(card, args, reply) : -1;
            } else if (std::strcmp(cmd, "gps") == 0) {
                result = cmd_gps(card, args, reply);
            } else if (std::strcmp(cmd, "sms") == 0) {
                result = card->ops != nullptr && card->ops->sms != nullptr
                             ? card->ops->sms(card, args, reply) : -1;
            } else {
                log_message(0, LOG_ERR, "%s: invalid command '%s'", card->name, masked(cmd));
                result = -1;
            }
        }
    }
    // The arguments are freed before replying; nothing below reads them.
    freeargv(argv);

    if (!answered) {
        // Without a reply block, ERROR is sent with no payload, since reply_error ignores its
        // block anyway.
        if (reply == nullptr) {
            rc = reply_error(client, block);
        } else if (result == 0) {
            // reply_ok sends OK followed by whatever text the handler left in reply, such as the
            // command and answer from cmd_hayes.
            rc = reply_ok(client, reply);
        } else {
            log_message(0, LOG_ERR, "%s: command failed", card->name);
            rc = reply_error(client, reply);
        }
    }
    std::free(reply);
    walkEnd(server);
    // The result is the send status, which client_read uses for its failure count.
    return rc;
}

int client_init(ctrl_client *client, const char *name)
{
    wwan_card *card = client->card;
    if (name == nullptr) {
        log_message(0, LOG_ERR, "%s: no client name specified", card->name);
        // This returns 1, not -1; client_command treats any non-zero result as a failure and
        // answers ERROR.
        return 1;
    }
    char wanted[VG_TOKEN_MAX + 1];
    // The name is cut to VG_TOKEN_MAX characters before trimming, and to the size of client->name
    // after it.
    std::snprintf(wanted, sizeof wanted, "%s", name);
    const char *trimmed = stripwhite(wanted);
    if (trimmed[0] == '\0') {
        log_message(0, LOG_ERR, "%s: client name is empty", card->name);
        return 1;
    }
    char stored[sizeof client->name];
    std::snprintf(stored, sizeof stored, "%s", trimmed);
    ctrl_server *server = client->server;
    walkBegin(server);
    // Names are unique among live clients: an older client with the same name is removed, and the
    // walk keeps it in memory until the loop is done.
    for (list_node *n = server->clients.next; n != &server->clients; n = n->next) {
        ctrl_client *c = clientOf(n);
        if (c == client || c->removed || std::strcmp(c->name, stored) != 0)
            continue;
        log_message(0, LOG_ERR, "%s: client '%s' already exists, kicking it", card->name, stored);
        client_remove(c);
    }
    walkEnd(server);
    // stored is the same size as client->name and NUL-terminated by snprintf, so the whole buffer
    // is copied.
    std::memcpy(client->name, stored, sizeof stored);
    log_message(0, LOG_INFO, "%s: client %s has connected", card->name, client->name);
    return 0;
}

int cmd_setup(wwan_card *card, char **args)
{
    // args[0] is the SIM and args[1] the tech; for example, setup 0 4G-first gives sim 0 with tech
    // 7.
    if (args == nullptr || args[0] == nullptr || args[1] == nullptr || args[0][0] == '\0' ||
        args[1][0] == '\0') {
        log_message(0, LOG_ERR, "%s: need tech and sim", card->name);
        return -1;
    }
    long sim = 0;
    // -1 is accepted as no particular SIM; any other value must be a SIM number below MODEMD_SIMS.
    if (!wholeNumber(args[0], &sim) || sim < -1 || sim >= MODEMD_SIMS) {
        log_message(0, LOG_ERR, "%s: invalid sim %s specified", card->name, args[0]);
        return -1;
    }
    int tech = tech_value(args[1]);
    // A tech may also be given by number. tech_check maps -1 to 6 and refuses numbers not in the
    // table; for example, 5 gives 4G-only and 8 is refused.
    if (tech == -1) {
        long number = 0;
        tech = wholeNumber(args[1], &number) ? tech_check(static_cast<int>(number)) : -1;
    }
    if (tech < 0) {
        log_message(0, LOG_ERR, "%s: invalid tech %s specified", card->name, args[1]);
        return -1;
    }
    // The card's fields are set even when nothing changed, before any setup runs.
    bool changed = card->sim != sim || card->tech != tech;
    card->sim = static_cast<int32_t>(sim);
    card->tech = tech;
    // With the same settings, setup still runs when a specific SIM is wanted but a different one
    // is in the card's slot.
    if (!changed) {
        int current = sim_of_card(card);
        log_message(0, LOG_INFO, "%s: current sim is %d, must be %d", card->name, current, card->sim);
        if (card->sim >= 0 && current != card->sim)
            changed = true;
    }
    // Unchanged settings on the right SIM report success without touching the card.
    return changed ? card_setup(card) : 0;
}

int cmd_hayes(wwan_card *card, char **args, at_request *block)
{
    if (args == nullptr || args[0] == nullptr || args[0][0] == '\0') {
        log_message(0, LOG_ERR, "%s: no hayes command given", card->name);
        return -1;
    }
    // Without a timeout argument, or with an empty one, the default is used.
    long timeout = CTRL_HAYES_TIMEOUT;
    if (args[1] != nullptr && args[1][0] != '\0') {
        if (!wholeNumber(args[1], &timeout) || timeout < 0) {
            log_message(0, LOG_ERR, "%s: invalid timeout '%s' given", card->name, masked(args[1]));
            return -1;
        }
        // The hawk serves nothing else while a command runs: no longer than a client waits.
        if (timeout > CTRL_HAYES_TIMEOUT_MAX)
            timeout = CTRL_HAYES_TIMEOUT_MAX;
    }
    // The command is built into the reply block itself, so after the driver's hayes runs, the
    // block holds the command and answer that reply_ok sends back.
    if (at_request_build(block, args[0]) != 0) {
        log_message(0, LOG_ERR, "%s: invalid hayes command '%s' given", card->name, masked(args[0]));
        return -1;
    }
    block->timeout = static_cast<int32_t>(timeout);
    log_message(0, LOG_DEBUG, "%s: issuing hayes command '%s' (timeout %ld)", card->name,
                masked(args[0]), timeout);
    int rc = card->ops != nullptr && card->ops->hayes != nullptr ? card->ops->hayes(card, block) : -1;
    if (rc == 0) {
        char visible[AT_TEXT_SIZE];
        // The logged answer is bounded by both length and the first NUL, then masked and escaped,
        // so SIM codes and control characters are not logged raw.
        size_t n = block->length < AT_TEXT_SIZE ? block->length : AT_TEXT_SIZE - 1;
        escape(masked(std::string(block->text, ::strnlen(block->text, n)).c_str()), AT_TEXT_SIZE - 1,
               visible, sizeof visible);
        log_message(0, LOG_INFO, "%s: hayes command returned '%s'", card->name, visible);
    } else {
        log_message(0, LOG_ERR, "%s: hayes command '%s' failed", card->name, masked(args[0]));
    }
    return rc;
}

int cmd_gps(wwan_card *card, char **args, at_request *block)
{
    if (args == nullptr || args[0] == nullptr || args[0][0] == '\0') {
        log_message(0, LOG_ERR, "%s: no gps action given", card->name);
        return -1;
    }
    // For digit forms only the first character decides, so 10 means on. args[0] is then rewritten
    // in place as 1 or 0, which fits because it is non-empty.
    if (args[0][0] == '1' || std::strcmp(args[0], "on") == 0) {
        std::strcpy(args[0], "1");
    } else if (args[0][0] == '0' || std::strcmp(args[0], "off") == 0) {
        std::strcpy(args[0], "0");
    } else {
        log_message(0, LOG_ERR, "%s: invalid gps command", card->name);
        return -1;
    }
    return card->ops != nullptr && card->ops->gps != nullptr ? card->ops->gps(card, args, block) : -1;
}

int reply_ok(ctrl_client *client, at_request *block)
{
    // The payload is read no further than the size of the text array.
    return replyWrite(client, "success", "OK", block != nullptr ? block->text : nullptr,
                      sizeof block->text);
}

int reply_error(ctrl_client *client, at_request *block)
{
    (void)block;
    // An error or busy reply carries no payload, only the word.
    return replyWrite(client, "error", "ERROR", nullptr, 0);
}

int reply_busy(ctrl_client *client, at_request *block)
{
    (void)block;
    return replyWrite(client, "busy", "BUSY", nullptr, 0);
}

void client_sweep(ctrl_server *server)
{
    // There is nothing to do without a listening socket or with no live clients.
    if (server == nullptr || server->sock < 0 || server->count <= 0)
        return;
    wwan_card *card = server->card;
    walkBegin(server);
    for (list_node *n = server->clients.next; n != &server->clients; n = n->next) {
        ctrl_client *c = clientOf(n);
        if (c->removed)
            continue;
        if (c->sock < 0) {
            log_message(0, LOG_INFO, "%s: wiping confused %s", card->name, c->name);
            client_remove(c);
            continue;
        }
        // A zero timeout only peeks. POLLRDHUP reports a peer that shut down its writing side, and
        // any error or hangup event in revents also removes the client.
        struct pollfd p = {c->sock, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && p.revents != 0) {
            log_message(0, LOG_INFO, "%s: wiping stalled %s", card->name, c->name);
            client_remove(c);
        } else if (c->failures > CTRL_MAX_FAILURES) {
            log_message(0, LOG_ERR, "%s: wiping %s with too many failures", card->name, c->name);
            client_remove(c);
        }
    }
    walkEnd(server);
}

int server_fds(ctrl_server *server, int *fds, int max)
{
    int n = 0;
    if (server == nullptr)
        return 0;
    // The listening socket comes first, if there is room.
    if (server->sock >= 0 && n < max)
        fds[n++] = server->sock;
    for (list_node *l = server->clients.next; l != &server->clients; l = l->next) {
        ctrl_client *c = clientOf(l);
        // polled is cleared for every client, so server_serve reads only those handed to the
        // caller in this call.
        c->polled = 0;
        // Clients past max are skipped this round and are not marked polled.
        if (c->removed || c->sock < 0 || n >= max)
            continue;
        fds[n++] = c->sock;
        c->polled = 1;
    }
    return n;
}

void server_serve(ctrl_server *server, const fd_set *ready)
{
    if (server == nullptr)
        return;
    walkBegin(server);
    // A descriptor at or above FD_SETSIZE cannot be tested in an fd_set, so it is skipped.
    if (server->sock >= 0 && server->sock < FD_SETSIZE && FD_ISSET(server->sock, ready))
        server_accept(server);
    // Clients in list order, each once; one accepted just now waits for the next pass.
    for (list_node *n = server->clients.next; n != &server->clients; n = n->next) {
        ctrl_client *c = clientOf(n);
        if (c->removed || !c->polled || c->sock < 0 || c->sock >= FD_SETSIZE ||
            !FD_ISSET(c->sock, ready))
            continue;
        // polled is cleared before reading, so a client is read at most once per server_fds call.
        c->polled = 0;
        // client_read may remove c, but the open walk keeps it linked until walkEnd, so n->next is
        // still valid.
        client_read(c);
    }
    walkEnd(server);
}

} // extern "C"
