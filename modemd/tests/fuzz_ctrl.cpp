// The control server's command handling over arbitrary commands on a scripted card: the
// first byte picks the card's state ('u' up, 's' suspended, anything else down), the rest
// is the command as one read. Every command gets exactly one answer of at most 4094
// characters, beginning "OK", "ERROR" or "BUSY".
#include "ctrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sHayes(wwan_card *, at_request *block)
{
    // Echo, a line as long as the command's, the final result.
    std::string answer = std::string(block->text) + "\r\n" + std::string(block->length, 'x') + "\r\nOK\r\n";
    std::memset(block->text, 0, sizeof block->text);
    size_t n = answer.size() < sizeof block->text - 1 ? answer.size() : sizeof block->text - 1;
    std::memcpy(block->text, answer.data(), n);
    block->length = static_cast<uint32_t>(n);
    return block->timeout > 100 ? -1 : 0;
}
int sArgs(wwan_card *, char **args, at_request *block)
{
    if (args[0] == nullptr)
        return -1;
    std::snprintf(block->text, sizeof block->text, "%s", args[0]);
    return 0;
}
int sOk(wwan_card *) { return 0; }
int sFail(wwan_card *) { return -1; }
int sItem(wwan_card *, int, at_request *) { return -1; }
int sEnum(wwan_card *, card_port *) { return -1; }
const modem_ops scripted = {1, sOk, sOk, sOk, sOk, sEnum, sFail, sOk, sHayes, sItem, sItem,
                            sArgs, sArgs, sArgs, sArgs, sArgs, sArgs};

wwan_card *card;
ctrl_server *server;
ctrl_client *client;
int peer = -1;

char dir[] = "/tmp/fuzz-modemd-ctrl-XXXXXX";

void removeRoot()
{
    delete_directory(dir);
}

void setUp()
{
    // Whatever a command writes lands in a board root of the target's own, gone at exit.
    if (::mkdtemp(dir) == nullptr)
        std::abort();
    ::setenv("ROUTER_ROOT", dir, 1);
    std::atexit(removeRoot);
    card = static_cast<wwan_card *>(zalloc(sizeof(wwan_card)));
    card->ports.next = card->ports.prev = &card->ports;
    card->networks.next = card->networks.prev = &card->networks;
    card->fd = -1;
    card->sim = -1;
    card->tech = 6;
    std::snprintf(card->name, sizeof card->name, "wwan0");
    std::snprintf(card->model, sizeof card->model, "scripted");
    card->ops = &scripted;
    server = static_cast<ctrl_server *>(zalloc(sizeof(ctrl_server)));
    server->clients.next = server->clients.prev = &server->clients;
    server->sock = -1;
    server->card = card;
    card->server = server;
}

void connectClient()
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    int size = 1 << 16;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    peer = sv[0];
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    client = client_add(server, sv[1]);
    if (client == nullptr)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (card == nullptr)
        setUp();
    if (client == nullptr)
        connectClient();
    if (size == 0)
        return 0;
    card->flags = data[0] == 'u' ? CARD_FLAG_UP : data[0] == 's' ? CARD_FLAG_SUSPENDED : 0;
    at_request *block = static_cast<at_request *>(zalloc(sizeof(at_request)));
    size_t n = size - 1 < AT_TEXT_SIZE - 1 ? size - 1 : AT_TEXT_SIZE - 1;
    std::memcpy(block->text, data + 1, n);
    block->length = static_cast<uint32_t>(n);
    client_command(client, block);
    std::free(block);

    char answer[8192];
    ssize_t got = ::read(peer, answer, sizeof answer);
    if (got <= 0 || got > CTRL_REPLY_MAX)
        __builtin_trap();
    std::string a(answer, static_cast<size_t>(got));
    if (a.compare(0, 2, "OK") != 0 && a != "ERROR" && a != "BUSY")
        __builtin_trap();
    if (::read(peer, answer, sizeof answer) > 0)
        __builtin_trap();
    return 0;
}
